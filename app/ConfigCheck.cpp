/*
 * Checks a parsed configuration and gathers its problems in reading order. The constructor does
 * the work: collect() fills the tables of ids, then each entry that has a file goes through
 * check(), with the reader's own faults merged in between, and the key file comes last. check()
 * handles what keywords have in common (unknown names, item counts, number ranges) and passes the
 * rest to a rule found in rules(). Findings go through add() into `found`, from which the counts
 * and firstError() are worked out on demand. The tables point into the configuration's entries, so
 * that list must not change while they are followed.
 */
#include "app/ConfigCheck.h"

#include "config/ConfigFile.h"
#include "config/Keywords.h"

#include <QDir>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

// check() compares its upper-cased keyword with these rows exactly, so a row in mixed case would
// never match. A keyword without a row gets the common checks alone. The table is built on the
// first call and shared by all instances.
const QList<ConfigCheck::Rule>& ConfigCheck::rules()
{
    // Numeric settings need no row: their range is in the keyword table.
    static const QList<Rule> table{
        // Actions and what fires them.
        {"ACTION", &ConfigCheck::checkAction},
        {"SET", &ConfigCheck::checkSet},
        {"DEFAULT_SET", &ConfigCheck::checkDefaultSet},
        {"ASSIGN", &ConfigCheck::checkAssign},
        {"DEADMAN", &ConfigCheck::checkDeadman},
        {"STOP_ALL", &ConfigCheck::checkStopAll},
        // Elements.
        {"BUTTON", &ConfigCheck::checkButton},
        {"CONTROLLER", &ConfigCheck::checkController},
        // Settings.
        {"LANG", &ConfigCheck::checkLang},
        {"STOP_ALL_BUTTON", &ConfigCheck::checkStopAllButton},
        {"PAD_FEEDBACK", &ConfigCheck::checkOnOff},
        {"LOG_SENT", &ConfigCheck::checkOnOff},
        {"LOG_FILE", &ConfigCheck::checkLogFile},
        {"HEMRA_ANSWER_TIMEOUT", &ConfigCheck::checkAnswerTimeout},
        // Drives.
        {"DRIVE", &ConfigCheck::checkDrive},
        {"DRIVE_BAND", &ConfigCheck::checkDriveBand},
        {"DRIVE_SPEED", &ConfigCheck::checkDriveSpeed},
        {"DRIVE_LEAD", &ConfigCheck::checkDriveLead},
        {"POSITION", &ConfigCheck::checkPosition},
        {"STEP", &ConfigCheck::checkStep},
        {"DRIVE_HYSTERESIS", &ConfigCheck::checkFraction},
        {"DRIVE_DEADZONE", &ConfigCheck::checkFraction},
    };
    return table;
}

QString ConfigCheck::quoted(QStringView text)
{
    return u'"' + ConfigFile::excerptOf(text) + u'"';
}

// These six ASCII characters separate items. QChar::isSpace() would also split at a no-break
// space, which here stays inside its item.
bool ConfigCheck::isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool ConfigCheck::plainNumber(QStringView text)
{
    // "5.", ".5" and "+1" match; "1e3", "0,5", " 5" and the empty string do not. \z, unlike $,
    // also refuses a trailing line break.
    static const QRegularExpression re(u"\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\z"_s);
    // The length is tested first, so the expression never runs over a very long item.
    if (text.size() > 64)
        return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // matchView() came with Qt 6.5; older versions take the view through match().
    return re.matchView(text).hasMatch();
#else
    return re.match(text).hasMatch();
#endif
}

QString ConfigCheck::plural(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1StringView(n == 1 ? one : many));
}

QString ConfigCheck::commaHint(const QString& text)
{
    return text.contains(u',') ? u" (write a point, not a comma)"_s : QString();
}

QString ConfigCheck::Problem::toString() const
{
    QString place = QStringLiteral("%1:%2").arg(file).arg(std::max(line, 1));
    if (column > 0)
        place += QStringLiteral(":%1").arg(column);
    return QStringLiteral("%1: %2: %3").arg(place, error ? u"error"_s : u"warning"_s, text);
}

ConfigCheck::ConfigCheck(const ConfigFile& config, const QString& folder)
    : baseFolder(folder.isEmpty() ? QDir::currentPath() : folder)
{
    // Must come before the walk: a rule may look up an id that is defined further down.
    collect(config);
    const QList<ConfigFault>& faults = config.faults();
    qsizetype nextFault = 0;
    const QList<ConfigItem>& entries = config.entries();
    // The loop runs one step past the last entry to pick up faults met after it. With 2 entries, a
    // fault whose `before` is 2 is added at i = 2, when both entries are done.
    for (qsizetype i = 0; i <= entries.size(); ++i) {
        // The reader's faults in reading order, among the directives.
        while (nextFault < faults.size() && faults.at(nextFault).before <= i) {
            const ConfigFault& f = faults.at(nextFault++);
            add(f.file, f.line, f.error, f.text);
            // The first place found is kept, whether it comes from here or from a misspelled
            // keyword in check().
            if (f.stoppedReading && safetyAt.isEmpty())
                safetyAt = QStringLiteral("%1:%2").arg(f.file).arg(f.line);
        }
        // Entries without a file have no line to report, so they are not checked one by one,
        // though collect() has counted them.
        if (i < entries.size() && !entries.at(i).file.isEmpty())
            check(entries.at(i));
    }
    // Runs after the walk because the last Key_File_Name line counts, so its problem stands at the
    // end of the list.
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

QString ConfigCheck::firstError() const
{
    // Follows the order in which problems were added, not the line numbers; warnings before the
    // first error are passed over.
    for (const Problem& p : found) {
        if (p.error)
            return QStringLiteral("%1:%2").arg(p.file).arg(qMax(1, p.line));
    }
    return QString();
}

QString ConfigCheck::countsText() const
{
    // Actions, controllers and buttons count once per id, while sets and assigns count every line,
    // repeated names included. Drives and steps are counted from their lists of first definitions.
    QStringList parts{plural(actionCount, "action", "actions"), plural(setCount, "set", "sets"),
                      plural(controllerCount, "controller", "controllers"),
                      plural(buttonCount, "button", "buttons"),
                      plural(assignCount, "assign", "assigns")};
    if (!driveOrder.isEmpty())
        parts << plural(int(driveOrder.size()), "drive", "drives");
    if (!stepOrder.isEmpty())
        parts << plural(int(stepOrder.size()), "step", "steps");
    return parts.join(u", "_s);
}

// Cuts the text at blanks and keeps each item's offset, which isHidden() needs later. For go "a b"
// x it returns go at 0, a b (quoted) at 3 and x at 9; the offset of a quoted item is that of its
// opening quote.
ConfigCheck::Items ConfigCheck::splitItems(QStringView text)
{
    Items items;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (true) {
        while (i < size && isBlank(text.at(i)))
            ++i;
        if (i == size)
            return items;
        if (text.at(i) == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            // A quote that is never closed takes everything up to the end of the text as one item.
            const qsizetype end = close < 0 ? size : close;
            // A pair of quotes with nothing between them still gives an item, empty but counted.
            // There is no escape character, so a quoted item can't hold a double quote.
            items.append(Item{text.sliced(i + 1, end - i - 1).toString(), true, i});
            i = close < 0 ? size : close + 1;
            continue;
        }
        const qsizetype start = i;
        // A quote inside a bare item does not open a quoted one: a"b c" gives the two items a"b
        // and c".
        while (i < size && !isBlank(text.at(i)))
            ++i;
        items.append(Item{text.sliced(start, i - start).toString(), false, start});
    }
}

void ConfigCheck::collect(const ConfigFile& config)
{
    // Every entry counts here, also those added without a file: they shape the model too.
    for (const ConfigItem& e : config.entries()) {
        // Keywords match in any letter case, but ids are stored as written, so the tables tell a1
        // from A1.
        const QString key = e.keyword.toUpper();
        if (key == "ACTION"_L1) {
            // The first definition of an id wins; a repeated line changes neither the tables nor
            // the count.
            if (!actionById.contains(e.firstItem)) {
                actionById.insert(e.firstItem, &e);
                ++actionCount;
                const Items items = splitItems(e.itemText);
                // Item counts are not checked yet at this point. value() gives an empty item where
                // at() would fail on a line that is too short.
                ActionInfo info{items.value(2).text, items.value(3).text};
                // Only Stop actions sent to a named outside target are listed; targets starting
                // with "--" are internal.
                if (info.isStop() && !info.internal() && !info.target.isEmpty())
                    stopsOfTarget[info.target].append(e.firstItem);
                actionInfo.insert(e.firstItem, info);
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
            const Items items = splitItems(e.itemText);
            const QString element = items.size() > 1 ? items.at(1).text : QString();
            elementOfButton.insert(e.firstItem, element);
            // Several buttons may name the same element; the first one owns it, while
            // elementOfButton keeps the element of each accepted button.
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
            // Unlike the ids above, a later DEFAULT_SET line replaces an earlier one.
            lastDefaultSet = &e;
        } else if (key == "STOP_ALL"_L1) {
            // Ids add up over all STOP_ALL lines. They are not tested against the actions here,
            // since an ACTION line may still follow.
            for (const Item& id : splitItems(e.itemText))
                inStopAll.insert(id.text, true);
        } else if (key == "DRIVE"_L1) {
            if (driveById.contains(e.firstItem))
                continue;
            const Items items = splitItems(e.itemText);
            driveById.insert(
                e.firstItem,
                DriveInfo{
                    &e, items.value(1).text, items.value(2).text, items.value(3).text, {}, {}, {}});
            driveOrder << e.firstItem;
        } else if (key == "POSITION"_L1) {
            if (!positionOf.contains(e.firstItem))
                positionOf.insert(e.firstItem, &e);
        } else if (key == "STEP"_L1) {
            if (!stepById.contains(e.firstItem)) {
                stepById.insert(e.firstItem, &e);
                stepOrder << e.firstItem;
            }
        }
    }
    // Lines that name drives and assigns, once every id they may name is known.
    for (const ConfigItem& e : config.entries()) {
        const QString key = e.keyword.toUpper();
        if (key == "DRIVE_BAND"_L1 || key == "DRIVE_SPEED"_L1 || key == "DRIVE_LEAD"_L1) {
            const auto d = driveById.find(e.firstItem);
            // A line for an unknown drive is left out of the tables. The choice below yields a
            // reference, so append() changes the list inside the stored DriveInfo and not a copy.
            if (d != driveById.end())
                (key == "DRIVE_BAND"_L1    ? d->bands
                 : key == "DRIVE_SPEED"_L1 ? d->speeds
                                           : d->leads)
                    .append(&e);
        }
    }
    // Comes last because the end of an unquoted assign name is told by the controller ids, which
    // must all be known by then.
    collectAssigns(config);
}

void ConfigCheck::check(const ConfigItem& e)
{
    // Only a warning, and the checks go on: the items after the "#" are really read, so they can
    // cause errors of their own below.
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
        static const QStringList safety{u"DEADMAN"_s, u"STOP_ALL"_s, u"STOP_ALL_BUTTON"_s,
                                        u"Lock_Lease"_s, u"Axis_Rate_Limit"_s};
        // `near` is compared in the spelling the keyword table uses. A misspelled safety keyword
        // means its rule is not in force, so its place is kept for safetyFault().
        if (safety.contains(near) && safetyAt.isEmpty())
            safetyAt = where(&e);
        add(e, true,
            near.isEmpty() ? QStringLiteral("unknown keyword %1").arg(quoted(e.keyword))
                           : QStringLiteral("unknown keyword %1; did you mean \"%2\"?")
                                 .arg(quoted(e.keyword), near));
        return;
    }
    // Not const, because joinAssignName() may replace several items with one.
    Items items = splitItems(e.itemText);
    const QString key = e.keyword.toUpper();
    // Must run before the item counts, which would otherwise blame the split name for extra items.
    // After this error the line is checked further with the name joined.
    if (key == "ASSIGN"_L1 && joinAssignName(items) > 0)
        add(e, true,
            QStringLiteral("assign names with blanks go in double quotes (%1)")
                .arg(quoted(items.at(0).text)));
    // The rules called below rely on this test when they index the required items.
    if (items.size() < kw->minItems) {
        add(e, true,
            QStringLiteral("%1 needs %2 (%3); this line has %4")
                .arg(QString(kw->name),
                     kw->minItems == 1 ? u"an item"_s
                                       : QStringLiteral("%1 items").arg(kw->minItems),
                     QString(kw->items), plural(int(items.size()), "item", "items")));
        return;
    }
    // Order matters: a line with too many items gets that one error and no more, and a numeric
    // setting is finished once its range is checked.
    if (checkExtraItems(e, items) || checkNumber(e))
        return;
    for (const Rule& rule : rules()) {
        if (key == QLatin1StringView(rule.keyword)) {
            (this->*rule.check)(e, items);
            return;
        }
    }
}

// Returns whether the keyword is numeric, not whether its value is good: true also follows a
// reported error, so that check() stops there.
bool ConfigCheck::checkNumber(const ConfigItem& e)
{
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    if (!kw->number)
        return false;
    qint64 v = 0;
    // Both limits are allowed values: with a range of 1 to 60, 60 passes and 61 is an error.
    if (!Keywords::plainInteger(e.firstItem, &v) || v < kw->low || v > kw->high) {
        QString text = QStringLiteral("%1 must be a whole number from %2 to %3, not %4")
                           .arg(QString(kw->name))
                           .arg(kw->low)
                           .arg(kw->high)
                           .arg(quoted(e.firstItem));
        // A negative fallback means there is no value to name in the message.
        if (kw->fallback >= 0)
            text += QStringLiteral("; %1 is used").arg(kw->fallback);
        add(e, true, text);
    }
    return true;
}

// Returns true when it has reported an error, which makes check() skip the number test and the
// rule.
bool ConfigCheck::checkExtraItems(const ConfigItem& e, const Items& items)
{
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    // A negative maximum means any number of items is accepted.
    const qsizetype most = kw->maxItems;
    if (most < 0 || items.size() <= most)
        return false;
    const QString key = e.keyword.toUpper();
    const QString name(kw->name);
    // "at most" and the list of items appear only when some items are required and others
    // optional; otherwise the plain count says enough.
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
    // The surplus tells how far a split text reaches. With a limit of 4, the line a1 Big red node
    // "go" has 5 items, so extra is 1 and joined(1, 2) suggests "Big red".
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
        // The name is the last item of the line, so everything from index 2 on belongs to it.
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
    } else if (key.startsWith("DRIVE"_L1)) {
        // This covers every keyword starting with DRIVE. No joined text is offered, as the command
        // does not stand at one common index.
        cause = QStringLiteral("a command with blanks goes in double quotes");
    }
    // Other keywords get the counts and the first extra item without a guess at the cause.
    if (!cause.isEmpty())
        text += u": "_s + cause;
    add(e, true, text);
    return true;
}

bool ConfigCheck::isHidden(const ConfigItem& e, const Item& item)
{
    // Both offsets count from the start of the item text. An item that begins before the "#" and
    // runs past it is not hidden; a negative hiddenFrom means the line hides nothing.
    return e.hiddenFrom >= 0 && item.offset >= e.hiddenFrom;
}

QString ConfigCheck::hiddenNote(const ConfigItem& e, const Item& item)
{
    // Empty for an ordinary item, so callers can append the note to a message without testing
    // first.
    if (!isHidden(e, item))
        return QString();
    return QStringLiteral(" (from the text after the \"#\" at column %1, which an apostrophe "
                          "keeps from being a comment)")
        .arg(e.hiddenHashColumn);
}

void ConfigCheck::add(const ConfigItem& e, bool error, const QString& text)
{
    // Leaves the column at 0, so the problem stands for the whole line; a caller that knows the
    // column uses the other overload.
    add(e.file, e.line, error, text);
}

void ConfigCheck::add(const QString& file, int line, bool error, const QString& text, int column)
{
    // The order of these calls is the order of the report, and firstError() depends on it.
    found.append(Problem{file, line, error, text, column});
}

QString ConfigCheck::where(const ConfigItem* e)
{
    if (!e)
        return QString();
    // An entry without a file has no line worth showing, so its origin is named instead.
    if (e->file.isEmpty())
        return QStringLiteral("the command line");
    return QStringLiteral("%1:%2").arg(e->file).arg(e->line);
}
