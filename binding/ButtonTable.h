#pragma once

#include "binding/BindingTable.h"
#include "binding/ButtonDef.h"

// The element names of the configuration, each id once, and the "Buttons" panel.
class ButtonTable : public BindingTable<ButtonDef>
{
public:
    ButtonTable();

    // False, with a debug message, when a button with that id is already in the table.
    bool add(const QString& items);

    // The first button naming this SDL element, the one a gamepad element links to, or null.
    ButtonDef* findByElementName(const QString& elementName) const;
};
