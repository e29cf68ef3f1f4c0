#include "binding/AssignTable.h"

AssignTable::AssignTable()
    : BindingTable(QStringLiteral("Assigns"),
                   {QStringLiteral("Controller ID"), QStringLiteral("Events"),
                    QStringLiteral("ActionIds"), QStringLiteral("Actions")})
{}

void AssignTable::add(const QString& items, const ActionTable& actionTable)
{
    append(std::make_unique<Assign>(items, actionTable));
}

QList<const Assign*>
AssignTable::triggered(const QString& controllerId, const QString& buttonId,
                       const std::function<bool(const AssignCondition&)>& holds) const
{
    QList<const Assign*> fireList;
    for (const Assign* assign : records()) {
        if (assign->controllerId() != controllerId ||
            assign->conditions().constFirst().buttonId() != buttonId)
            continue;
        bool all = true;
        for (const AssignCondition& condition : assign->conditions()) {
            if (!holds(condition)) {
                all = false;
                break;
            }
        }
        if (all)
            fireList.append(assign);
    }
    return fireList;
}
