/*
 * Switches action sets together with their member actions, either directly by name or through the
 * internal commands. execInternalCmd splits the parameter into set names and hands them one by one
 * to setActive or select, which both go through switchSet, so a set's flag and its actions' flags
 * change in the same step.
 */
#include "binding/ActionSetTable.h"

#include "binding/Action.h"
#include "config/LineTokenizer.h"

namespace {

void switchSet(ActionSet* set, bool on)
{
    set->setActive(on);
    for (Action* action : set->actions())
        action->setActive(on);
}

} // namespace

ActionSetTable::ActionSetTable()
    : BindingTable(QStringLiteral("Action Sets"),
                   {QStringLiteral("Set Name"), QStringLiteral("Status")})
{}

void ActionSetTable::add(const QString& items, const ActionTable& actionTable)
{
    append(std::make_unique<ActionSet>(items, actionTable));
}

void ActionSetTable::select(const QString& name)
{
    // Sets are switched in table order, so if A and a later B share an action, selecting A ends
    // with that action off.
    for (ActionSet* set : records())
        switchSet(set, set->id() == name);
}

void ActionSetTable::setActive(const QString& name, bool on)
{
    for (ActionSet* set : records()) {
        if (set->id() == name)
            switchSet(set, on);
    }
}

QStringList ActionSetTable::execInternalCmd(const QString& cmd, const QString& prm)
{
    const QString upper = cmd.toUpper();
    QStringList lines;
    QStringView rest = prm;
    QString item;
    if (upper == QLatin1String("--ACTIVE") || upper == QLatin1String("--DEACTIVE")) {
        const bool on = upper == QLatin1String("--ACTIVE");
        while (!rest.isEmpty()) {
            // takeItem puts the next item into item and returns what is left, so the loop ends
            // when the text is used up.
            rest = takeItem(rest, item);
            // Trailing blanks of a quoted parameter leave an empty item: no set name.
            if (item.isEmpty())
                continue;
            setActive(item, on);
            lines
                << (on ? QStringLiteral("Activate %1") : QStringLiteral("Deactivate %1")).arg(item);
        }
    } else if (upper == QLatin1String("--SELECT")) {
        // Each name undoes the selection before it, so a parameter of two sets, A then B, leaves A
        // off and B on, and only B is logged.
        QString last;
        while (!rest.isEmpty()) {
            rest = takeItem(rest, item);
            // An empty item would switch every set off; it only comes from trailing blanks.
            if (item.isEmpty())
                continue;
            select(item);
            last = item;
        }
        lines << QStringLiteral("Select %1").arg(last);
    }
    return lines;
}

bool ActionSetTable::isSetCommand(const QString& cmd)
{
    const QString upper = cmd.toUpper();
    return upper == QLatin1String("--ACTIVE") || upper == QLatin1String("--DEACTIVE") ||
           upper == QLatin1String("--SELECT");
}
