#include "app/ConfigCheck.h"

#include "binding/ActionSetTable.h"
#include "config/ConfigFile.h"
#include "config/FileCheck.h"
#include "config/Keywords.h"
#include "gamepad/Pads.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <SDL3/SDL_gamepad.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString quoted(QStringView text)
{
    return u'"' + ConfigFile::excerptOf(text) + u'"';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Optional sign, digits, optional point and digits: what people write and every locale reads
// alike. A comma is refused, never taken as a separator.
bool plainNumber(QStringView text)
{
    static const QRegularExpression re(u"\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\z"_s);
    if (text.size() > 64)
        return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return re.matchView(text).hasMatch();
#else
    return re.match(text).hasMatch();
#endif
}

QString plural(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1StringView(n == 1 ? one : many));
}

// A path for a diagnostic: whole unless it is long or holds control characters.
QString shownFile(const QString& path)
{
    if (path.size() > 300)
        return ConfigFile::excerptOf(path);
    for (QChar c : path) {
        if (c.category() == QChar::Other_Control)
            return ConfigFile::excerptOf(path);
    }
    return path;
}

// Other names people give the elements, written in lower case without "-", "_", "." and
// blanks, and the element SDL calls it.
struct Alias
{
    const char* other;
    SDL_GamepadButton button;
    SDL_GamepadAxis axis;
};
constexpr SDL_GamepadButton noButton = SDL_GAMEPAD_BUTTON_INVALID;
constexpr SDL_GamepadAxis noAxis = SDL_GAMEPAD_AXIS_INVALID;
const Alias aliases[] = {
    {"l1", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, noAxis},
    {"r1", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, noAxis},
    {"lb", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, noAxis},
    {"rb", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, noAxis},
    {"leftbumper", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, noAxis},
    {"rightbumper", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, noAxis},
    {"l", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, noAxis},
    {"r", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, noAxis},
    {"l2", noButton, SDL_GAMEPAD_AXIS_LEFT_TRIGGER},
    {"r2", noButton, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER},
    {"lt", noButton, SDL_GAMEPAD_AXIS_LEFT_TRIGGER},
    {"rt", noButton, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER},
    {"zl", noButton, SDL_GAMEPAD_AXIS_LEFT_TRIGGER},
    {"zr", noButton, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER},
    {"l3", SDL_GAMEPAD_BUTTON_LEFT_STICK, noAxis},
    {"r3", SDL_GAMEPAD_BUTTON_RIGHT_STICK, noAxis},
    {"select", SDL_GAMEPAD_BUTTON_BACK, noAxis},
    {"view", SDL_GAMEPAD_BUTTON_BACK, noAxis},
    {"share", SDL_GAMEPAD_BUTTON_BACK, noAxis},
    {"minus", SDL_GAMEPAD_BUTTON_BACK, noAxis},
    {"options", SDL_GAMEPAD_BUTTON_START, noAxis},
    {"menu", SDL_GAMEPAD_BUTTON_START, noAxis},
    {"plus", SDL_GAMEPAD_BUTTON_START, noAxis},
    {"home", SDL_GAMEPAD_BUTTON_GUIDE, noAxis},
    {"mode", SDL_GAMEPAD_BUTTON_GUIDE, noAxis},
    {"up", SDL_GAMEPAD_BUTTON_DPAD_UP, noAxis},
    {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN, noAxis},
    {"left", SDL_GAMEPAD_BUTTON_DPAD_LEFT, noAxis},
    {"right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT, noAxis},
    {"dpadup", SDL_GAMEPAD_BUTTON_DPAD_UP, noAxis},
    {"dpaddown", SDL_GAMEPAD_BUTTON_DPAD_DOWN, noAxis},
    {"dpadleft", SDL_GAMEPAD_BUTTON_DPAD_LEFT, noAxis},
    {"dpadright", SDL_GAMEPAD_BUTTON_DPAD_RIGHT, noAxis},
    {"padup", SDL_GAMEPAD_BUTTON_DPAD_UP, noAxis},
    {"paddown", SDL_GAMEPAD_BUTTON_DPAD_DOWN, noAxis},
    {"padleft", SDL_GAMEPAD_BUTTON_DPAD_LEFT, noAxis},
    {"padright", SDL_GAMEPAD_BUTTON_DPAD_RIGHT, noAxis},
    {"south", SDL_GAMEPAD_BUTTON_SOUTH, noAxis},
    {"east", SDL_GAMEPAD_BUTTON_EAST, noAxis},
    {"west", SDL_GAMEPAD_BUTTON_WEST, noAxis},
    {"north", SDL_GAMEPAD_BUTTON_NORTH, noAxis},
    {"cross", SDL_GAMEPAD_BUTTON_SOUTH, noAxis},
    {"circle", SDL_GAMEPAD_BUTTON_EAST, noAxis},
    {"square", SDL_GAMEPAD_BUTTON_WEST, noAxis},
    {"triangle", SDL_GAMEPAD_BUTTON_NORTH, noAxis},
    {"lx", noButton, SDL_GAMEPAD_AXIS_LEFTX},
    {"ly", noButton, SDL_GAMEPAD_AXIS_LEFTY},
    {"rx", noButton, SDL_GAMEPAD_AXIS_RIGHTX},
    {"ry", noButton, SDL_GAMEPAD_AXIS_RIGHTY},
    {"leftstickx", noButton, SDL_GAMEPAD_AXIS_LEFTX},
    {"leftsticky", noButton, SDL_GAMEPAD_AXIS_LEFTY},
    {"rightstickx", noButton, SDL_GAMEPAD_AXIS_RIGHTX},
    {"rightsticky", noButton, SDL_GAMEPAD_AXIS_RIGHTY},
    {"lefttrig", noButton, SDL_GAMEPAD_AXIS_LEFT_TRIGGER},
    {"righttrig", noButton, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER},
};

QString sdlName(SDL_GamepadButton button, SDL_GamepadAxis axis)
{
    const char* n = button != noButton ? SDL_GetGamepadStringForButton(button)
                                       : SDL_GetGamepadStringForAxis(axis);
    return n ? QString::fromUtf8(n) : QString();
}

// One line on each element, by what it is rather than what one maker prints on it.
struct Description
{
    SDL_GamepadButton button;
    SDL_GamepadAxis axis;
    const char* text;
};
const Description descriptions[] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, noAxis, "button: bottom face button"},
    {SDL_GAMEPAD_BUTTON_EAST, noAxis, "button: right face button"},
    {SDL_GAMEPAD_BUTTON_WEST, noAxis, "button: left face button"},
    {SDL_GAMEPAD_BUTTON_NORTH, noAxis, "button: top face button"},
    {SDL_GAMEPAD_BUTTON_BACK, noAxis, "button: left centre button (Back, Select, View, Share)"},
    {SDL_GAMEPAD_BUTTON_GUIDE, noAxis, "button: middle centre button (Home, Guide)"},
    {SDL_GAMEPAD_BUTTON_START, noAxis, "button: right centre button (Start, Options, Menu)"},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, noAxis, "button: pressing the left stick in (L3)"},
    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, noAxis, "button: pressing the right stick in (R3)"},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, noAxis, "button: left shoulder (L1, LB, L)"},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, noAxis, "button: right shoulder (R1, RB, R)"},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, noAxis, "button: d-pad up"},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, noAxis, "button: d-pad down"},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, noAxis, "button: d-pad left"},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, noAxis, "button: d-pad right"},
    {SDL_GAMEPAD_BUTTON_MISC1, noAxis, "button: extra button (capture, microphone)"},
    {SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1, noAxis, "button: upper right back paddle"},
    {SDL_GAMEPAD_BUTTON_LEFT_PADDLE1, noAxis, "button: upper left back paddle"},
    {SDL_GAMEPAD_BUTTON_RIGHT_PADDLE2, noAxis, "button: lower right back paddle"},
    {SDL_GAMEPAD_BUTTON_LEFT_PADDLE2, noAxis, "button: lower left back paddle"},
    {SDL_GAMEPAD_BUTTON_TOUCHPAD, noAxis, "button: touchpad press"},
    {noButton, SDL_GAMEPAD_AXIS_LEFTX, "axis: left stick, left -1 to right 1"},
    {noButton, SDL_GAMEPAD_AXIS_LEFTY, "axis: left stick, up -1 to down 1"},
    {noButton, SDL_GAMEPAD_AXIS_RIGHTX, "axis: right stick, left -1 to right 1"},
    {noButton, SDL_GAMEPAD_AXIS_RIGHTY, "axis: right stick, up -1 to down 1"},
    {noButton, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, "axis: left trigger (L2, LT, ZL), 0 to 1"},
    {noButton, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, "axis: right trigger (R2, RT, ZR), 0 to 1"},
};

// The extreme values an axis reports, in the scaling of the gamepad model.
double axisValue(int raw)
{
    return double(float(raw) / 32767.0f);
}

} // namespace

QString ConfigCheck::Problem::toString() const
{
    QString place = QStringLiteral("%1:%2").arg(file).arg(std::max(line, 1));
    if (column > 0)
        place += QStringLiteral(":%1").arg(column);
    return QStringLiteral("%1: %2: %3").arg(place, error ? u"error"_s : u"warning"_s, text);
}

ConfigCheck::ConfigCheck(const ConfigFile& config)
{
    collect(config);
    const QList<ConfigFault>& faults = config.faults();
    qsizetype nextFault = 0;
    const QList<ConfigItem>& entries = config.entries();
    for (qsizetype i = 0; i <= entries.size(); ++i) {
        // The reader's faults in reading order, among the directives.
        while (nextFault < faults.size() && faults.at(nextFault).before <= i) {
            const ConfigFault& f = faults.at(nextFault++);
            add(f.file, f.line, f.error, f.text);
        }
        if (i < entries.size() && !entries.at(i).file.isEmpty())
            check(entries.at(i));
    }
    checkKeyFile(config);
}

int ConfigCheck::errorCount() const
{
    int n = 0;
    for (const Problem& p : found)
        n += p.error ? 1 : 0;
    return n;
}

int ConfigCheck::warningCount() const
{
    return int(found.size()) - errorCount();
}

QString ConfigCheck::summary(const QString& path) const
{
    return QStringLiteral("%1: %2").arg(path, problemCounts());
}

QString ConfigCheck::problemCounts() const
{
    if (found.isEmpty())
        return QStringLiteral("no problems");
    return QStringLiteral("%1, %2").arg(plural(errorCount(), "error", "errors"),
                                        plural(warningCount(), "warning", "warnings"));
}

QString ConfigCheck::countsText() const
{
    return QStringList{plural(actionCount, "action", "actions"), plural(setCount, "set", "sets"),
                       plural(controllerCount, "controller", "controllers"),
                       plural(buttonCount, "button", "buttons"),
                       plural(assignCount, "assign", "assigns")}
        .join(u", "_s);
}

QStringList ConfigCheck::buttonNames()
{
    QStringList names;
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) {
        if (const char* n = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(i)))
            names << QString::fromUtf8(n);
    }
    return names;
}

QStringList ConfigCheck::axisNames()
{
    QStringList names;
    for (int i = 0; i < SDL_GAMEPAD_AXIS_COUNT; ++i) {
        if (const char* n = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(i)))
            names << QString::fromUtf8(n);
    }
    return names;
}

QString ConfigCheck::nearestElement(QStringView name)
{
    static const QStringList known = buttonNames() + axisNames();
    if (name.isEmpty() || name.size() > 40)
        return QString();
    for (const QString& k : known) {
        if (name.compare(k, Qt::CaseInsensitive) == 0)
            return k;
    }
    QString folded;
    for (QChar c : name) {
        if (c != u'-' && c != u'_' && c != u'.' && !isBlank(c))
            folded += c.toLower();
    }
    for (const QString& k : known) {
        if (folded == k)
            return k;
    }
    for (const Alias& a : aliases) {
        if (folded == QLatin1StringView(a.other)) {
            const QString target = sdlName(a.button, a.axis);
            if (known.contains(target))
                return target;
        }
    }
    return Keywords::nearest(name, known, Qt::CaseInsensitive);
}

QString ConfigCheck::elementList()
{
    QString out;
    const auto line = [&](const QString& name, const QString& text) {
        out += QStringLiteral("%1 %2\n").arg(name, -14).arg(text);
    };
    const auto describe = [](SDL_GamepadButton button, SDL_GamepadAxis axis) {
        for (const Description& d : descriptions) {
            if (d.button == button && d.axis == axis)
                return QString::fromLatin1(d.text);
        }
        return button != noButton ? u"button"_s : u"axis"_s;
    };
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) {
        const auto b = static_cast<SDL_GamepadButton>(i);
        const QString n = sdlName(b, noAxis);
        if (!n.isEmpty())
            line(n, describe(b, noAxis));
    }
    for (int i = 0; i < SDL_GAMEPAD_AXIS_COUNT; ++i) {
        const auto a = static_cast<SDL_GamepadAxis>(i);
        const QString n = sdlName(noButton, a);
        if (!n.isEmpty())
            line(n, describe(noButton, a));
    }
    return out;
}

QList<ConfigCheck::Item> ConfigCheck::splitItems(QStringView text)
{
    QList<Item> items;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (true) {
        while (i < size && isBlank(text.at(i)))
            ++i;
        if (i == size)
            return items;
        if (text.at(i) == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            const qsizetype end = close < 0 ? size : close;
            items.append(Item{text.sliced(i + 1, end - i - 1).toString(), true, i});
            i = close < 0 ? size : close + 1;
            continue;
        }
        const qsizetype start = i;
        while (i < size && !isBlank(text.at(i)))
            ++i;
        items.append(Item{text.sliced(start, i - start).toString(), false, start});
    }
}

void ConfigCheck::collect(const ConfigFile& config)
{
    // Every entry counts here, also those added without a file: they shape the model too.
    for (const ConfigItem& e : config.entries()) {
        const QString key = e.keyword.toUpper();
        if (key == "ACTION"_L1) {
            if (!actionById.contains(e.firstItem)) {
                actionById.insert(e.firstItem, &e);
                ++actionCount;
            }
        } else if (key == "SET"_L1) {
            if (!setByName.contains(e.firstItem))
                setByName.insert(e.firstItem, &e);
            ++setCount;
        } else if (key == "BUTTON"_L1) {
            if (buttonById.contains(e.firstItem))
                continue;
            buttonById.insert(e.firstItem, &e);
            ++buttonCount;
            const QList<Item> items = splitItems(e.itemText);
            const QString element = items.size() > 1 ? items.at(1).text : QString();
            elementOfButton.insert(e.firstItem, element);
            if (!elementOwner.contains(element))
                elementOwner.insert(element, &e);
        } else if (key == "CONTROLLER"_L1) {
            if (!controllerById.contains(e.firstItem)) {
                controllerById.insert(e.firstItem, &e);
                ++controllerCount;
            }
        } else if (key == "ASSIGN"_L1) {
            ++assignCount;
        } else if (key == "DEFAULT_SET"_L1) {
            lastDefaultSet = &e;
        }
    }
}

void ConfigCheck::check(const ConfigItem& e)
{
    if (e.hiddenHashColumn > 0)
        add(e.file, e.line, false,
            QStringLiteral("\"#\" starts no comment here: the apostrophe at column %1 opened a "
                           "quote, so the text after the \"#\" is read as items; put the "
                           "comment on a line of its own")
                .arg(e.apostropheColumn),
            e.hiddenHashColumn);
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    if (!kw) {
        const QString near = Keywords::nearest(e.keyword, Keywords::names());
        add(e, true,
            near.isEmpty() ? QStringLiteral("unknown keyword %1").arg(quoted(e.keyword))
                           : QStringLiteral("unknown keyword %1; did you mean \"%2\"?")
                                 .arg(quoted(e.keyword), near));
        return;
    }
    const QList<Item> items = splitItems(e.itemText);
    if (items.size() < kw->minItems) {
        add(e, true,
            QStringLiteral("%1 needs %2 (%3); this line has %4")
                .arg(QString(kw->name),
                     kw->minItems == 1 ? u"an item"_s
                                       : QStringLiteral("%1 items").arg(kw->minItems),
                     QString(kw->items), plural(int(items.size()), "item", "items")));
        return;
    }
    if (checkExtraItems(e, items))
        return;

    const QString key = e.keyword.toUpper();
    if (kw->number) {
        qint64 v = 0;
        if (!Keywords::plainInteger(e.firstItem, &v) || v < kw->low || v > kw->high) {
            QString text = QStringLiteral("%1 must be a whole number from %2 to %3, not %4")
                               .arg(QString(kw->name))
                               .arg(kw->low)
                               .arg(kw->high)
                               .arg(quoted(e.firstItem));
            if (kw->fallback >= 0)
                text += QStringLiteral("; %1 is used").arg(kw->fallback);
            add(e, true, text);
        }
    } else if (key == "LANG"_L1) {
        if (e.firstItem.compare("English"_L1, Qt::CaseInsensitive) != 0 &&
            e.firstItem.compare("Japanese"_L1, Qt::CaseInsensitive) != 0)
            add(e, true,
                QStringLiteral("lang must be English or Japanese, not %1; Japanese is used")
                    .arg(quoted(e.firstItem)));
    } else if (key == "ACTION"_L1) {
        checkAction(e, items);
    } else if (key == "SET"_L1) {
        checkSet(e, items);
    } else if (key == "DEFAULT_SET"_L1) {
        if (&e == lastDefaultSet && !setByName.contains(e.firstItem))
            add(e, true,
                QStringLiteral("DEFAULT_SET names no set: %1; every set starts inactive")
                    .arg(quoted(e.firstItem)));
    } else if (key == "BUTTON"_L1) {
        checkButton(e, items);
    } else if (key == "CONTROLLER"_L1) {
        checkController(e, items);
    } else if (key == "ASSIGN"_L1) {
        checkAssign(e, items);
    } else if (key == "DEADMAN"_L1) {
        checkDeadman(e, items);
    } else if (key == "STOP_ALL"_L1) {
        checkStopAll(e, items);
    } else {
        checkSetting(e, key);
    }
}

bool ConfigCheck::checkExtraItems(const ConfigItem& e, const QList<Item>& items)
{
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    const qsizetype most = kw->maxItems;
    if (most < 0 || items.size() <= most)
        return false;
    const QString key = e.keyword.toUpper();
    const QString name(kw->name);
    QString takes =
        most == kw->minItems || kw->minItems == 0
            ? QStringLiteral("%1 takes %2").arg(name, plural(int(most), "item", "items"))
            : QStringLiteral("%1 takes at most %2 (%3)")
                  .arg(name, plural(int(most), "item", "items"), QString(kw->items));
    QString text = QStringLiteral("%1, this line has %2, the first extra is %3")
                       .arg(takes)
                       .arg(items.size())
                       .arg(quoted(items.at(most).text));

    // What was most likely meant: a text with blanks written without its quotes.
    const auto joined = [&](qsizetype from, qsizetype to) {
        QStringList parts;
        for (qsizetype i = from; i <= to; ++i)
            parts << items.at(i).text;
        return quoted(parts.join(u' '));
    };
    const qsizetype last = items.size() - 1;
    const qsizetype extra = items.size() - most;
    QString cause;
    if (key == "ACTION"_L1) {
        // A quoted name with a bare last item: the command; a bare name with a quoted last
        // item: the name.
        if (!items.at(1).quoted && items.at(last).quoted)
            cause = QStringLiteral("a display name with blanks goes in double quotes (%1)")
                        .arg(joined(1, 1 + extra));
        else
            cause = QStringLiteral("a command with blanks goes in double quotes (%1)")
                        .arg(joined(3, last));
    } else if (key == "BUTTON"_L1) {
        cause = QStringLiteral("a display name with blanks goes in double quotes (%1)")
                    .arg(joined(2, last));
    } else if (key == "CONTROLLER"_L1) {
        if (!items.at(1).quoted && items.at(last).quoted)
            cause = QStringLiteral("a pattern with blanks goes in double quotes (%1)")
                        .arg(joined(1, 1 + extra));
        else
            cause = QStringLiteral("a pattern with blanks goes in double quotes (%1)")
                        .arg(joined(2, last));
    } else if (key == "DEFAULT_SET"_L1 || key == "KEY_FILE_NAME"_L1 || key == "LOG_FILE"_L1) {
        cause =
            QStringLiteral("a name with blanks goes in double quotes (%1)").arg(joined(0, last));
    }
    if (!cause.isEmpty())
        text += u": "_s + cause;
    add(e, true, text);
    return true;
}

void ConfigCheck::checkStopAll(const ConfigItem& e, const QList<Item>& items)
{
    for (const Item& id : items) {
        if (!actionById.contains(id.text))
            add(e, true,
                QStringLiteral("STOP_ALL: no action has the id %1%2")
                    .arg(quoted(id.text), hiddenNote(e, id)));
        else if (isHidden(e, id))
            add(e, true,
                QStringLiteral("STOP_ALL: action %1%2; it is sent too")
                    .arg(quoted(id.text), hiddenNote(e, id)));
    }
}

void ConfigCheck::checkSetting(const ConfigItem& e, const QString& key)
{
    const QString& value = e.firstItem;
    if (key == "STOP_ALL_BUTTON"_L1) {
        if (!buttonById.contains(value))
            add(e, true,
                QStringLiteral("STOP_ALL_BUTTON: no BUTTON has the id %1").arg(quoted(value)));
    } else if (key == "PAD_FEEDBACK"_L1 || key == "LOG_SENT"_L1) {
        if (value.compare("on"_L1, Qt::CaseInsensitive) != 0 &&
            value.compare("off"_L1, Qt::CaseInsensitive) != 0)
            add(e, true,
                QStringLiteral("%1 must be on or off, not %2; %3 is used")
                    .arg(QString(Keywords::find(key)->name), quoted(value),
                         key == "PAD_FEEDBACK"_L1 ? u"on"_s : u"off"_s));
    } else if (key == "LOG_FILE"_L1) {
        if (value.compare("on"_L1, Qt::CaseInsensitive) == 0 ||
            value.compare("off"_L1, Qt::CaseInsensitive) == 0)
            return;
        const QFileInfo folder(value);
        if (value.isEmpty() || (folder.exists() && !folder.isDir()))
            add(e, true,
                QStringLiteral("Log_File must be on, off or a folder; %1 is not a folder")
                    .arg(quoted(value)));
    }
}

bool ConfigCheck::isHidden(const ConfigItem& e, const Item& item)
{
    return e.hiddenFrom >= 0 && item.offset >= e.hiddenFrom;
}

QString ConfigCheck::hiddenNote(const ConfigItem& e, const Item& item)
{
    if (!isHidden(e, item))
        return QString();
    return QStringLiteral(" (from the text after the \"#\" at column %1, which an apostrophe "
                          "keeps from being a comment)")
        .arg(e.hiddenHashColumn);
}

void ConfigCheck::checkDeadman(const ConfigItem& e, const QList<Item>& items)
{
    const QString& id = items.at(0).text;
    if (!buttonById.contains(id)) {
        add(e, true,
            QStringLiteral("DEADMAN: no BUTTON has the id %1; the gamepads it applies to can "
                           "never drive anything")
                .arg(quoted(id)));
        return;
    }
    const QString controller = items.size() > 1 ? items.at(1).text : QString();
    if (!controller.isEmpty() && !controllerById.contains(controller))
        add(e, false,
            QStringLiteral("DEADMAN: no CONTROLLER has the id %1; the line applies to no gamepad")
                .arg(quoted(controller)));
}

void ConfigCheck::checkAction(const ConfigItem& e, const QList<Item>& items)
{
    const QString& id = items.at(0).text;
    const ConfigItem* first = actionById.value(id);
    if (first != &e) {
        add(e, false,
            QStringLiteral("action %1 is already defined at %2; this one is dropped")
                .arg(quoted(id), where(first)));
        return;
    }
    const QString& target = items.at(2).text;
    if (target.isEmpty()) {
        add(e, true, QStringLiteral("action %1 has an empty target").arg(quoted(id)));
        return;
    }
    if (!target.startsWith("--"_L1))
        return;
    if (!ActionSetTable::isSetCommand(target)) {
        const QString near =
            Keywords::nearest(target, {u"--Active"_s, u"--Deactive"_s, u"--Select"_s});
        add(e, true,
            QStringLiteral("action %1: unknown internal command %2%3")
                .arg(quoted(id), quoted(target),
                     near.isEmpty() ? QString()
                                    : QStringLiteral("; did you mean \"%1\"?").arg(near)));
        return;
    }
    for (const Item& name : splitItems(items.at(3).text)) {
        if (!setByName.contains(name.text))
            add(e, true,
                QStringLiteral("action %1: no SET is named %2").arg(quoted(id), quoted(name.text)));
    }
}

void ConfigCheck::checkSet(const ConfigItem& e, const QList<Item>& items)
{
    const QString& name = items.at(0).text;
    const ConfigItem* first = setByName.value(name);
    if (first != &e)
        add(e, false,
            QStringLiteral("set %1 is also defined at %2; both answer to the name")
                .arg(quoted(name), where(first)));
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (!actionById.contains(items.at(i).text))
            add(e, true,
                QStringLiteral("set %1: no action has the id %2%3")
                    .arg(quoted(name), quoted(items.at(i).text), hiddenNote(e, items.at(i))));
        else if (isHidden(e, items.at(i)))
            add(e, true,
                QStringLiteral("set %1: action %2%3; it joins the set")
                    .arg(quoted(name), quoted(items.at(i).text), hiddenNote(e, items.at(i))));
    }
}

void ConfigCheck::checkButton(const ConfigItem& e, const QList<Item>& items)
{
    const QString& id = items.at(0).text;
    const ConfigItem* first = buttonById.value(id);
    if (first != &e) {
        add(e, false,
            QStringLiteral("button %1 is already defined at %2; this one is dropped")
                .arg(quoted(id), where(first)));
        return;
    }
    const QString& element = items.at(1).text;
    static const QStringList known = buttonNames() + axisNames();
    if (!known.contains(element)) {
        const QString near = nearestElement(element);
        add(e, true,
            QStringLiteral("%1 is not a gamepad button or axis name%2")
                .arg(quoted(element), near.isEmpty()
                                          ? QString()
                                          : QStringLiteral("; did you mean \"%1\"?").arg(near)));
        return;
    }
    const ConfigItem* owner = elementOwner.value(element);
    if (owner != &e)
        add(e, false,
            QStringLiteral("element %1 is already named by %2 at %3; this button links to "
                           "nothing")
                .arg(quoted(element), quoted(owner->firstItem), where(owner)));
}

void ConfigCheck::checkController(const ConfigItem& e, const QList<Item>& items)
{
    const QString& id = items.at(0).text;
    const ConfigItem* first = controllerById.value(id);
    if (first != &e) {
        add(e, false,
            QStringLiteral("controller %1 is already defined at %2; this one is dropped")
                .arg(quoted(id), where(first)));
        return;
    }
    for (qsizetype i = 1; i < 3; ++i) {
        if (!Pads::wildcardRegex(items.at(i).text).isValid())
            add(e, true,
                QStringLiteral("controller %1: pattern %2 never matches (a \"[\" is not closed)")
                    .arg(quoted(id), quoted(items.at(i).text)));
    }
}

void ConfigCheck::checkAssign(const ConfigItem& e, const QList<Item>& items)
{
    const QString& name = items.at(0).text;
    const QString& controller = items.at(1).text;
    if (!controllerById.contains(controller))
        add(e, true,
            QStringLiteral("assign %1: no CONTROLLER has the id %2; the assign never fires")
                .arg(quoted(name), quoted(controller)));

    // Conditions as the model reads them: a triple, then "+" before each further triple.
    qsizetype i = 2;
    QHash<QString, QString> equalTo; // button id -> threshold of a type-0 condition
    while (true) {
        if (i + 3 > items.size()) {
            add(e, true,
                QStringLiteral("assign %1: a condition after \"+\" needs a button id, a type "
                               "and a threshold")
                    .arg(quoted(name)));
            return;
        }
        const QString& button = items.at(i).text;
        const QString& type = items.at(i + 1).text;
        const QString& threshold = items.at(i + 2).text;
        checkCondition(e, button, type, threshold);
        qint64 t = 0;
        if (Keywords::plainInteger(type, &t) && t == 0 && plainNumber(threshold)) {
            const auto other = equalTo.constFind(button);
            if (other != equalTo.constEnd() && other->toDouble() != threshold.toDouble())
                add(e, true,
                    QStringLiteral("assign %1: %2 cannot equal both %3 and %4; the assign can "
                                   "never be triggered")
                        .arg(quoted(name), quoted(button), *other, threshold));
            equalTo.insert(button, threshold);
        }
        i += 3;
        if (i < items.size() && items.at(i).text == "+"_L1 && !items.at(i).quoted) {
            ++i;
            continue;
        }
        break;
    }

    int fired = 0;
    for (; i < items.size() && !items.at(i).text.isEmpty(); ++i) {
        if (actionById.contains(items.at(i).text)) {
            ++fired;
            if (isHidden(e, items.at(i)))
                add(e, true,
                    QStringLiteral("assign %1: action %2%3; it is sent too")
                        .arg(quoted(name), quoted(items.at(i).text), hiddenNote(e, items.at(i))));
        } else {
            add(e, true,
                QStringLiteral("assign %1: no action has the id %2%3")
                    .arg(quoted(name), quoted(items.at(i).text), hiddenNote(e, items.at(i))));
        }
    }
    if (fired == 0)
        add(e, true,
            QStringLiteral("assign %1 has no actions; it sends nothing").arg(quoted(name)));
}

void ConfigCheck::checkCondition(const ConfigItem& e, const QString& buttonId,
                                 const QString& typeText, const QString& thresholdText)
{
    const QString shown = QStringLiteral("[%1 %2 %3]")
                              .arg(ConfigFile::excerptOf(buttonId), ConfigFile::excerptOf(typeText),
                                   ConfigFile::excerptOf(thresholdText));
    bool usable = true;
    qint64 type = 0;
    if (!Keywords::plainInteger(typeText, &type)) {
        add(e, true,
            QStringLiteral("condition %1: type %2 is not a number; write -1, 0 or 1")
                .arg(shown, quoted(typeText)));
        usable = false;
    } else if (type < -1 || type > 1) {
        add(e, true,
            QStringLiteral("condition %1: type %2 is not -1, 0 or 1; it never holds")
                .arg(shown)
                .arg(type));
        usable = false;
    }
    if (!plainNumber(thresholdText)) {
        add(e, true,
            QStringLiteral("condition %1: threshold %2 is not a plain number%3")
                .arg(shown, quoted(thresholdText),
                     thresholdText.contains(u',') ? u" (write a point, not a comma)"_s
                                                  : QString()));
        usable = false;
    }

    if (!buttonById.contains(buttonId)) {
        add(e, true,
            QStringLiteral("condition %1: no BUTTON has the id %2").arg(shown, quoted(buttonId)));
        return;
    }
    const QString element = elementOfButton.value(buttonId);
    static const QStringList buttonElements = buttonNames();
    static const QStringList axisElements = axisNames();
    const bool isButton = buttonElements.contains(element);
    const bool isAxis = axisElements.contains(element);
    if ((!isButton && !isAxis) || elementOwner.value(element) != buttonById.value(buttonId)) {
        add(e, true,
            QStringLiteral("condition %1: button %2 links to no element; the assign can never "
                           "be triggered")
                .arg(shown, quoted(buttonId)));
        return;
    }
    if (!usable)
        return;

    const double th = thresholdText.toDouble();
    if (isButton) {
        const bool holds = type == 0 ? (th == 0.0 || th == 1.0) : type == 1 ? th < 1.0 : th > 0.0;
        if (!holds)
            add(e, true,
                QStringLiteral("condition %1 never holds: a button is only 0 or 1").arg(shown));
        return;
    }

    const bool trigger =
        element == QString::fromUtf8(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) ||
        element == QString::fromUtf8(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    const int lowRaw = trigger ? 0 : -32768;
    const double low = axisValue(lowRaw);
    const double high = axisValue(32767);
    if (type == 1 && !(th < high)) {
        add(e, true,
            QStringLiteral("condition %1 never holds: the axis reaches at most %2")
                .arg(shown)
                .arg(high));
    } else if (type == -1 && !(th > low)) {
        add(e, true,
            QStringLiteral("condition %1 never holds: the axis reaches at least %2")
                .arg(shown)
                .arg(low));
    } else if (type == 0) {
        bool reachable = false;
        if (std::isfinite(th) && th >= low - 1 && th <= high + 1) {
            const long near = std::lround(th * 32767.0);
            for (long raw = near - 1; raw <= near + 1 && !reachable; ++raw)
                reachable = raw >= lowRaw && raw <= 32767 && axisValue(int(raw)) == th;
        }
        if (!reachable)
            add(e, true,
                QStringLiteral("condition %1 never holds: no value of axis %2 equals %3 (it "
                               "moves in steps of 1/32767); use type 1 or -1")
                    .arg(shown, quoted(element), thresholdText));
    }
}

void ConfigCheck::checkKeyFile(const ConfigFile& config)
{
    const QList<ConfigItem>& entries = config.entries();
    const ConfigItem* line = nullptr;
    for (const ConfigItem& e : entries) {
        if (e.keyword.compare("Key_File_Name"_L1, Qt::CaseInsensitive) == 0)
            line = &e;
    }
    const QString name =
        line ? line->firstItem : QStringLiteral("Wendelor.key"); // the settings strip's default
    if (name.isEmpty())
        return; // reported as a line without its item
    QString file;
    int lineNo = 0;
    if (line && !line->file.isEmpty()) {
        file = line->file;
        lineNo = line->line;
    } else if (!config.topFiles().isEmpty()) {
        file = config.topFiles().constFirst();
    }

    const QFileInfo info(name);
    if (!info.exists()) {
        const QString node = config.value(u"Name_On_HEMRA"_s, u"Wendelor"_s);
        add(file, lineNo, true,
            QStringLiteral("key file %1 is missing: it must be at %2 and hold the keys of node "
                           "%3, one key per line; the server's administrator gives each node "
                           "its NODE.key (scripts/run.sh makes one for the local server)")
                .arg(quoted(name), shownFile(info.absoluteFilePath()), quoted(node)));
        return;
    }
    if (!FileCheck::isRegularFile(name)) {
        add(file, lineNo, true,
            QStringLiteral("key file %1 is not a regular file").arg(quoted(name)));
        return;
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        add(file, lineNo, true, QStringLiteral("key file %1 can't be read").arg(quoted(name)));
        return;
    }
    // A key is one non-blank line; the first 64 KiB are enough to find one.
    if (f.read(64 * 1024).trimmed().isEmpty()) {
        add(file, lineNo, true, QStringLiteral("key file %1 is empty").arg(quoted(name)));
        return;
    }
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        add(file, lineNo, false,
            QStringLiteral("key file %1 is readable by others; make it private (chmod 600)")
                .arg(quoted(name)));
}

void ConfigCheck::add(const ConfigItem& e, bool error, const QString& text)
{
    add(e.file, e.line, error, text);
}

void ConfigCheck::add(const QString& file, int line, bool error, const QString& text, int column)
{
    found.append(Problem{file, line, error, text, column});
}

QString ConfigCheck::where(const ConfigItem* e)
{
    if (!e)
        return QString();
    if (e->file.isEmpty())
        return QStringLiteral("the command line");
    return QStringLiteral("%1:%2").arg(e->file).arg(e->line);
}
