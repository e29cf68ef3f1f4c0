/*
 * Turns lines into button records and looks them up; the first record of an id stays and later
 * ones are dropped.
 */
#include "binding/ButtonTable.h"

#include <QDebug>

ButtonTable::ButtonTable()
    : BindingTable(QStringLiteral("Buttons"),
                   {QStringLiteral("ID of Button"), QStringLiteral("Name of Button")})
{}

bool ButtonTable::add(const QString& items)
{
    auto button = std::make_unique<ButtonDef>(items);
    if (find(button->id())) {
        qDebug() << "The same buttn of id" << button->id() << "has already been registered";
        return false;
    }
    append(std::move(button));
    return true;
}

ButtonDef* ButtonTable::findByElementName(const QString& elementName) const
{
    // Element names, unlike ids, may repeat, so the order of adding decides which button wins.
    for (ButtonDef* button : records()) {
        if (button->elementName() == elementName)
            return button;
    }
    return nullptr;
}
