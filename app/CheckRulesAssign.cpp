/*
 * Checks the lines that say what a press sends and reports each finding with the line it belongs
 * to. collectAssigns first turns the ASSIGN lines into AssignInfo records and lookups by element,
 * target and entry; checkAssign then walks one line in detail and passes its record to the two
 * release checks. Those ask about the whole configuration, so collectAssigns must have seen each
 * ASSIGN before the first checkAssign. It in turn reads the controller, button and action lookups,
 * which have to be filled earlier still.
 */
#include "app/ConfigCheck.h"

#include "binding/ActionSetTable.h"
#include "config/ConfigFile.h"
#include "config/Keywords.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

// Rules of actions, sets, assigns, the dead-man and stop-all: what a press sends and what
// ends it.

namespace {

QString onKey(const QString& controller, const QString& element)
{
    // The line break keeps pairs apart that would otherwise join to the same text, such as "a"
    // with "bc" and "ab" with "c".
    return controller + u'\n' + element;
}

// "M U On" -> "M U Off"; another name gets " off".
QString releaseName(const QString& name)
{
    // Without a blank this is -1 and the whole name becomes the last word; the test of blank below
    // then makes a lone "On" into "On off", not "Off".
    const qsizetype blank = name.lastIndexOf(u' ');
    const QString last = name.mid(blank + 1);
    if (blank >= 0 && last.compare("on"_L1, Qt::CaseInsensitive) == 0)
        return name.left(blank + 1) + (last == "ON"_L1      ? u"OFF"_s
                                       : last.at(0) == u'O' ? u"Off"_s
                                                            : u"off"_s);
    return name + u" off"_s;
}

} // namespace

bool ConfigCheck::ActionInfo::isStop() const
{
    // The whole command has to match: " stop " counts as a Stop, "Stop 1" does not.
    return command.trimmed().compare("Stop"_L1, Qt::CaseInsensitive) == 0;
}

bool ConfigCheck::ActionInfo::setsSpeed() const
{
    // Only the first word decides: "SetSpeed 5" sets a speed, "Move speed" does not.
    const QString word = command.trimmed().section(u' ', 0, 0);
    return word.contains("speed"_L1, Qt::CaseInsensitive);
}

// Joins an unquoted name of several words into one item, in place, and returns how many items the
// list lost. With controller Pad1 and button BtnA, the items M, U, On, Pad1, BtnA match at k = 3:
// they become "M U On", Pad1, BtnA and the result is 2. A quoted first item, or a controller id
// already in second place, leaves the list as it is.
qsizetype ConfigCheck::joinAssignName(Items& items) const
{
    if (items.size() < 3 || items.at(0).quoted || controllerById.contains(items.at(1).text))
        return 0;
    // The name ends before the first bare controller id that a button id follows.
    for (qsizetype k = 1; k + 1 < items.size(); ++k) {
        // A quoted item ends the search, so quoted text is neither swallowed into the name nor
        // taken for the controller.
        if (items.at(k).quoted)
            return 0;
        if (controllerById.contains(items.at(k).text) &&
            buttonById.contains(items.at(k + 1).text)) {
            QStringList parts;
            for (qsizetype i = 0; i < k; ++i)
                parts << items.at(i).text;
            // Built before the removal below, because it still needs the offset of the first word.
            const Item name{parts.join(u' '), false, items.at(0).offset};
            items.remove(0, k);
            items.prepend(name);
            return k - 1;
        }
    }
    return 0;
}

// Reads the items as name, controller, condition triples and action ids, reporting nothing itself.
// The result keeps a pointer to the entry, so the entry must outlive it.
ConfigCheck::AssignInfo ConfigCheck::assignShape(const ConfigItem& e, const Items& items)
{
    AssignInfo a;
    a.entry = &e;
    a.name = items.value(0).text;
    a.controller = items.value(1).text;
    qsizetype i = 2;
    // A "+" with fewer than three items after it ends this loop and the remainder is read as
    // actions; checkAssign reports such a line and returns before it uses the record.
    while (i + 3 <= items.size()) {
        Condition c;
        c.button = items.at(i).text;
        c.thresholdText = items.at(i + 2).text;
        // plainInteger fills c.type before the range is tested, so the order of these terms
        // matters. Type 1 with threshold 0.5 is usable, type 2 is not; an unusable condition gets
        // threshold 0.0, which must not be read as a real one.
        c.usable = Keywords::plainInteger(items.at(i + 1).text, &c.type) && c.type >= -1 &&
                   c.type <= 1 && plainNumber(c.thresholdText);
        c.threshold = c.usable ? c.thresholdText.toDouble() : 0.0;
        a.conditions.append(c);
        i += 3;
        // Only a bare "+" continues the conditions; a quoted one is taken as an action id.
        if (i < items.size() && items.at(i).text == "+"_L1 && !items.at(i).quoted) {
            ++i;
            continue;
        }
        break;
    }
    for (; i < items.size() && !items.at(i).text.isEmpty(); ++i)
        a.actions << items.at(i).text;
    return a;
}

void ConfigCheck::collectAssigns(const ConfigFile& config)
{
    for (const ConfigItem& e : config.entries()) {
        if (e.keyword.compare("ASSIGN"_L1, Qt::CaseInsensitive) != 0)
            continue;
        Items items = splitItems(e.itemText);
        joinAssignName(items);
        // Name, controller and one triple make five items, counted after the name was joined. This
        // guarantees each stored record at least one condition, on which the release checks rely
        // when they call first().
        if (items.size() < 5)
            continue;
        const AssignInfo a = assignShape(e, items);
        for (const Condition& c : a.conditions) {
            const QString element = linkedElement(c.button);
            // The first line in file order stays; without the test, insert would replace it with a
            // later one.
            if (!element.isEmpty() && !firstAssignOn.contains(onKey(a.controller, element)))
                firstAssignOn.insert(onKey(a.controller, element), &e);
        }
        // Only the first condition decides whether an assign counts as the release of its element.
        // An entry here silences checkReleasePath for that controller and element, whatever
        // actions the assign has.
        if (!a.conditions.isEmpty() && a.conditions.first().usable &&
            holdsAtRest(a.conditions.first())) {
            const QString element = linkedElement(a.conditions.first().button);
            if (!element.isEmpty())
                releaseOn.insert(onKey(a.controller, element), true);
        }
        for (const QString& id : a.actions) {
            const auto info = actionInfo.constFind(id);
            if (info != actionInfo.constEnd() && !info->internal() &&
                !assignToTarget.contains(info->target))
                assignToTarget.insert(info->target, {&e, id});
        }
        // Stored before the append, so the size is the index the new record is about to get. An
        // index stays valid when the list grows and moves its records.
        assignOfEntry.insert(&e, assigns.size());
        assigns.append(a);
    }
}

void ConfigCheck::checkDeadman(const ConfigItem& e, const QList<Item>& items)
{
    const QString& id = items.at(0).text;
    if (!buttonById.contains(id)) {
        add(e, true,
            QStringLiteral("DEADMAN: no BUTTON has the id %1; the gamepads it applies to can "
                           "never drive anything")
                .arg(quoted(id)));
        // With no such button the controller is not looked at, so the line gets one finding, not
        // two.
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
    // Addresses are compared, not contents: e must be the very object the lookup points to, as a
    // copy would be reported as its own duplicate.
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
    // The fourth item may hold several set names, so it is split again and each unknown name gets
    // its own finding.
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
    // Unlike a repeated action, a repeated set stays in use, so its members are still checked
    // below.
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

void ConfigCheck::checkDefaultSet(const ConfigItem& e, const Items&)
{
    // Only the last DEFAULT_SET line is judged; an earlier one that names no set passes without a
    // finding.
    if (&e == lastDefaultSet && !setByName.contains(e.firstItem))
        add(e, true,
            QStringLiteral("DEFAULT_SET names no set: %1; every set starts inactive")
                .arg(quoted(e.firstItem)));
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
        // t is also 0 when the type is not a number, so the result of plainInteger has to be
        // tested first.
        if (Keywords::plainInteger(type, &t) && t == 0 && plainNumber(threshold)) {
            const auto other = equalTo.constFind(button);
            // Compared as numbers: "1" and "1.0" agree, while B 0 1 + B 0 0 is reported.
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

    // Counts only ids that exist, so a line whose actions are all unknown ends as one without
    // actions and skips the release checks.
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
    if (fired == 0) {
        add(e, true,
            QStringLiteral("assign %1 has no actions; it sends nothing").arg(quoted(name)));
        return;
    }
    const auto shape = assignOfEntry.constFind(&e);
    if (shape != assignOfEntry.constEnd()) {
        checkReleasePath(assigns.at(*shape));
        checkReleaseBound(assigns.at(*shape));
    }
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

// Looks for a press that starts a move while no assign of the same controller and element fires at
// rest. The release may stand further down in the file than the press, which is why releaseOn must
// be complete by now.
void ConfigCheck::checkReleasePath(const AssignInfo& a)
{
    const Condition& first = a.conditions.first();
    if (!first.usable || holdsAtRest(first))
        return;
    const QString element = linkedElement(first.button);
    if (element.isEmpty() || releaseOn.contains(onKey(a.controller, element)))
        return;
    // A move: a command to a target that some action stops, other than a speed.
    QStringList stops;
    QSet<QString> named;
    for (const QString& id : a.actions) {
        const auto info = actionInfo.constFind(id);
        if (info == actionInfo.constEnd() || info->internal() || info->isStop() ||
            info->setsSpeed())
            continue;
        const QStringList s = stopsOfTarget.value(info->target);
        // Only the first stop action of a target is proposed, and once: two moves of one motor
        // suggest a single stop.
        if (!s.isEmpty() && !named.contains(s.first())) {
            named.insert(s.first());
            stops << s.first();
        }
    }
    if (stops.isEmpty())
        return;
    const bool axis = isAxis(element);
    // A button, or an axis with any other condition, gets "0 0". An axis pressed at "1 0.5" gets
    // "-1 0.5", and one pressed at "-1 -0.5" gets "1 -0.5": the same threshold from the other
    // side, as the user wrote it.
    QString rest = u"0 0"_s;
    if (axis && first.type == 1 && first.threshold > 0)
        rest = u"-1 "_s + first.thresholdText;
    else if (axis && first.type == -1 && first.threshold < 0)
        rest = u"1 "_s + first.thresholdText;
    // For "M U On" on Pad1 and button BtnA, with MStop as the stop, the proposal reads ASSIGN "M U
    // Off" Pad1 BtnA 0 0 MStop. All texts go into one arg() call, so a "%1" inside a name is not
    // filled in by a later one.
    add(*a.entry, false,
        QStringLiteral("assign %1: nothing is sent when %2 %3, so a move it starts is never "
                       "stopped; add ASSIGN \"%4\" %5 %2 %6 %7")
            .arg(quoted(a.name), ConfigFile::excerptOf(first.button),
                 axis ? u"returns to rest"_s : u"is released"_s,
                 ConfigFile::excerptOf(releaseName(a.name)), ConfigFile::excerptOf(a.controller),
                 ConfigFile::excerptOf(rest), ConfigFile::excerptOf(stops.join(u' '))));
}

// The counterpart of checkReleasePath: it takes only assigns that fire at rest and says nothing
// when STOP_ALL lists no action.
void ConfigCheck::checkReleaseBound(const AssignInfo& a)
{
    const Condition& first = a.conditions.first();
    if (inStopAll.isEmpty() || !first.usable || !holdsAtRest(first) ||
        linkedElement(first.button).isEmpty())
        return;
    QStringList late;
    QSet<QString> named;
    for (const QString& id : a.actions) {
        const auto info = actionInfo.constFind(id);
        // What remains is each unlisted, external action that is not a Stop, named once: MStop,
        // Beep, Beep leaves just Beep, and the message uses the singular.
        if (info == actionInfo.constEnd() || info->internal() || info->isStop() ||
            inStopAll.contains(id) || named.contains(id))
            continue;
        named.insert(id);
        late << id;
    }
    if (late.isEmpty())
        return;
    const bool one = late.size() == 1;
    add(*a.entry, false,
        QStringLiteral("assign %1 fires at rest, so %2 %3 sent as a release though %4 neither a "
                       "Stop nor in STOP_ALL: %5 while \"not answering\" and inside Stop all, "
                       "and %6 never sent again later")
            .arg(quoted(a.name), ConfigFile::excerptOf(late.join(u", "_s)),
                 one ? u"is"_s : u"are"_s, one ? u"it is"_s : u"they are"_s,
                 one ? u"it goes out"_s : u"they go out"_s, one ? u"is"_s : u"are"_s));
}
