/*
 * Keeps actions in file order and indexes them by id, refusing repeats.
 */
#include "binding/ActionTable.h"

#include <QDebug>

ActionTable::ActionTable()
    : BindingTable(QStringLiteral("Actions"),
                   {QStringLiteral("Name"), QStringLiteral("Command"), QStringLiteral("Parameter"),
                    QStringLiteral("Using")})
{}

bool ActionTable::add(const QString& items)
{
    auto action = std::make_unique<Action>(items);
    // A refused action is still owned by the unique_ptr, so it goes with its unplaced labels and
    // leaves no row.
    if (find(action->id())) {
        qDebug() << "Caution !!!! Action of id" << action->id() << "had already registered";
        return false;
    }
    // Copied first, since the move below may be evaluated before the other argument.
    const QString id = action->id();
    byId.insert(id, append(std::move(action)));
    return true;
}

Action* ActionTable::find(const QString& id) const
{
    return byId.value(id, nullptr);
}
