/*
 * Fills the list of accepted controllers, keeping the first record of each id.
 */
#include "binding/ControllerTable.h"

#include <QDebug>

ControllerTable::ControllerTable()
    : BindingTable(QStringLiteral("Controllers"),
                   {QStringLiteral("Type Id"), QStringLiteral("Other Info")})
{}

bool ControllerTable::add(const QString& items)
{
    // Parsed before the check because the id comes from the record; a duplicate is freed on
    // return.
    auto controller = std::make_unique<ControllerDef>(items);
    if (find(controller->id())) {
        qDebug() << "The same controller of id" << controller->id()
                 << "has already been registered";
        return false;
    }
    append(std::move(controller));
    return true;
}
