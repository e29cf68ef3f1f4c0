#pragma once

#include "binding/Action.h"
#include "binding/BindingTable.h"

// The actions of the configuration, each id once, and the "Actions" panel.
class ActionTable : public BindingTable<Action>
{
public:
    ActionTable();

    // False, with a debug message, when an action with that id is already in the table.
    bool add(const QString& items);

    // The first action with exactly this id, or null.
    Action* find(const QString& id) const;
};
