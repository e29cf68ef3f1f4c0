#pragma once

#include "binding/BindingTable.h"
#include "binding/ControllerDef.h"

// The accepted controllers, each id once, in the order gamepads are matched against them,
// and the "Controllers" panel.
class ControllerTable : public BindingTable<ControllerDef>
{
public:
    ControllerTable();

    // False, with a debug message, when a controller with that id is already in the table.
    bool add(const QString& items);
};
