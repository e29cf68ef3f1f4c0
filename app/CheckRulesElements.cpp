/*
 * Checks BUTTON and CONTROLLER lines and the conditions of assigns against the gamepad elements
 * SDL knows, and offers the lookups other rules build on. Element names come from SDL at run time;
 * the alias and description tables only add help for people, in suggestions and in the printed
 * list. A button counts as linked when its id is defined, its element is known and it owns that
 * element, which checkCondition and linkedElement both test. For this buttonById, elementOfButton
 * and elementOwner must be filled before the checks run.
 */
#include "app/ConfigCheck.h"

#include "config/ConfigFile.h"
#include "config/Keywords.h"
#include "gamepad/Pads.h"

#include <SDL3/SDL_gamepad.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// Rules of BUTTON and CONTROLLER lines and of the conditions of assigns.

namespace {

// Other names people give the elements, written in lower case without "-", "_", "." and
// blanks, and the element SDL calls it.
struct Alias
{
    // Compared with a folded name, so an entry with capitals or separators would not match. One of
    // button and axis is set, the other is noButton or noAxis.
    const char* other;
    SDL_GamepadButton button;
    SDL_GamepadAxis axis;
};
constexpr SDL_GamepadButton noButton = SDL_GAMEPAD_BUTTON_INVALID;
constexpr SDL_GamepadAxis noAxis = SDL_GAMEPAD_AXIS_INVALID;
// Searched from the top, so the first entry that fits wins if a name is listed twice. A new entry
// should not repeat a name SDL itself uses, because those are tried before this table.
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

// Looks at the axis only when button is noButton. The result is empty when SDL has no name for the
// element, and callers must allow for that.
QString sdlName(SDL_GamepadButton button, SDL_GamepadAxis axis)
{
    const char* n = button != noButton ? SDL_GetGamepadStringForButton(button)
                                       : SDL_GetGamepadStringForAxis(axis);
    return n ? QString::fromUtf8(n) : QString();
}

// One line on each element, by what it is rather than what one maker prints on it.
struct Description
{
    // As in Alias, one of button and axis is set; the lookup in elementList compares both, so the
    // unused one must hold its invalid value.
    SDL_GamepadButton button;
    SDL_GamepadAxis axis;
    const char* text;
};
// An element without an entry still appears in elementList, described by its kind alone. The texts
// are read as Latin-1.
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
    // The division is done in float and only then widened, and this matters for the test on
    // equality in checkCondition: a division in double would give slightly different values. The
    // ends are not symmetric: 32767 gives exactly 1, -32768 gives about -1.00003.
    return double(float(raw) / 32767.0f);
}

} // namespace

// Asks SDL for the name of each button value from 0 up and leaves out those without one, so
// positions in the list need not match the enum values.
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

// Finds the element a mistyped name probably means, from the strictest comparison to the loosest,
// and returns it in SDL's spelling. "L2" passes the first two rounds unmatched and becomes
// "lefttrigger" through the aliases; an empty result means no suggestion.
QString ConfigCheck::nearestElement(QStringView name)
{
    static const QStringList known = buttonNames() + axisNames();
    // An empty name gives nothing to compare, and more than 40 characters are not taken for a
    // misspelt element.
    if (name.isEmpty() || name.size() > 40)
        return QString();
    for (const QString& k : known) {
        if (name.compare(k, Qt::CaseInsensitive) == 0)
            return k;
    }
    // Folding drops separators and case, so "Left-Shoulder" becomes "leftshoulder", which is a
    // known name, and "D-Pad_Up" becomes "dpadup", which the aliases turn into "dpup".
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
            // An alias counts only if its element is in the list, so an element SDL has no name
            // for is not suggested.
            if (known.contains(target))
                return target;
        }
    }
    // The last resort works on the name as typed, not on the folded one.
    return Keywords::nearest(name, known, Qt::CaseInsensitive);
}

// Builds the printable list of elements, one per line, buttons first and then axes, each in the
// order of SDL's enum.
QString ConfigCheck::elementList()
{
    QString out;
    const auto line = [&](const QString& name, const QString& text) {
        // The negative width aligns the name to the left and pads it to 14 characters; a longer
        // name is not cut.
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

// Checks a BUTTON line in three stages: the id, the element name, then who owns the element. Each
// stage relies on the one before, so the first two return when they fail.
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
    // This comparison is exact, so "A" is reported although "a" is an element; nearestElement then
    // offers the right spelling.
    if (!known.contains(element)) {
        const QString near = nearestElement(element);
        add(e, true,
            QStringLiteral("%1 is not a gamepad button or axis name%2")
                .arg(quoted(element), near.isEmpty()
                                          ? QString()
                                          : QStringLiteral("; did you mean \"%1\"?").arg(near)));
        return;
    }
    // Of several buttons that name one element, a single one owns it and the others link to
    // nothing. The table must have an owner for each element used by a button that holds its id,
    // because the message reads the owner's first item.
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
    // Items 1 and 2 are the two patterns of the controller, and each is tested on its own, so both
    // can be reported.
    for (qsizetype i = 1; i < 3; ++i) {
        if (!Pads::wildcardRegex(items.at(i).text).isValid())
            add(e, true,
                QStringLiteral("controller %1: pattern %2 never matches (a \"[\" is not closed)")
                    .arg(quoted(id), quoted(items.at(i).text)));
    }
}

// Checks one condition of an assign: first that its parts can be read, then that the button links
// to an element, last whether the element can reach a value that makes it hold. Type 1 means above
// the threshold, -1 below it and 0 equal to it.
void ConfigCheck::checkCondition(const ConfigItem& e, const QString& buttonId,
                                 const QString& typeText, const QString& thresholdText)
{
    const QString shown = QStringLiteral("[%1 %2 %3]")
                              .arg(ConfigFile::excerptOf(buttonId), ConfigFile::excerptOf(typeText),
                                   ConfigFile::excerptOf(thresholdText));
    // Faults in type and threshold are only noted here, so that a bad button id is still reported
    // in the same pass. The test of the reachable range needs both values and is skipped if either
    // is unusable.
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
    const bool anAxis = axisElements.contains(element);
    // A button that lost its element to another button is treated like one with an unknown
    // element: neither can trigger anything.
    if ((!isButton && !anAxis) || elementOwner.value(element) != buttonById.value(buttonId)) {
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
        // With only 0 and 1 possible, type 1 needs a threshold below 1 and type -1 one above 0. So
        // "above 1" and "equal to 0.5" are reported, while "above 0.5" passes.
        const bool holds = type == 0 ? (th == 0.0 || th == 1.0) : type == 1 ? th < 1.0 : th > 0.0;
        if (!holds)
            add(e, true,
                QStringLiteral("condition %1 never holds: a button is only 0 or 1").arg(shown));
        return;
    }

    const bool trigger =
        element == QString::fromUtf8(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) ||
        element == QString::fromUtf8(SDL_GetGamepadStringForAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    // A trigger rests at the low end of its range, so "below 0" is reported for a trigger but can
    // hold on a stick. The stick's low end lies just under -1, so "below -1" can still hold there.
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
        // lround has no defined result for values that do not fit a long, so infinite and far-off
        // thresholds are sorted out first. The margin of 1 is wide enough not to exclude a
        // reachable value.
        if (std::isfinite(th) && th >= low - 1 && th <= high + 1) {
            const long near = std::lround(th * 32767.0);
            // Rounding may land beside the right step, so both neighbours are tried too. For 0.5,
            // 16383.5 rounds to 16384, and none of 16383, 16384 and 16385 gives exactly 0.5, so it
            // is reported. For 1, raw 32767 fits; 32768 would be out of range.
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

// Returns the element a button really controls, or an empty string if the id is unknown, the
// element is no SDL name or another button owns it. Callers that need to tell these cases apart
// must look in buttonById themselves.
QString ConfigCheck::linkedElement(const QString& buttonId) const
{
    const auto b = buttonById.constFind(buttonId);
    if (b == buttonById.constEnd())
        return QString();
    const QString element = elementOfButton.value(buttonId);
    static const QStringList known = buttonNames() + axisNames();
    if (!known.contains(element) || elementOwner.value(element) != *b)
        return QString();
    return element;
}

// Expects SDL's exact spelling, as linkedElement returns it; an empty string is no axis.
bool ConfigCheck::isAxis(const QString& element)
{
    static const QStringList axes = axisNames();
    return axes.contains(element);
}

// Tells whether a condition is already true while nobody touches the gamepad. "Above -0.5" holds
// at rest, "above 0" does not.
bool ConfigCheck::holdsAtRest(const Condition& c)
{
    // Every element rests at 0: a released button, a centred stick, a trigger let go.
    if (c.type == 0)
        return c.threshold == 0.0;
    // Any type other than 0 and 1 is treated as -1 here, so the type should have been checked
    // before.
    return c.type == 1 ? 0.0 > c.threshold : 0.0 < c.threshold;
}
