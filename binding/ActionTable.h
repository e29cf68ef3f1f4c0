#pragma once

#include "binding/Action.h"
#include "binding/BindingTable.h"

#include <QHash>

// The actions of the configuration, each id once, and the "Actions" panel.
class ActionTable : public BindingTable<Action>
{
public:
    ActionTable();

    // False, with a debug message, when an action with that id is already in the table.
    bool add(const QString& items);

    void clear()
    {
        byId.clear();
        BindingTable::clear();
    }

    // The first action with exactly this id, or null.
    Action* find(const QString& id) const;

private:
    // Ids are unique, so the index answers "the first with that id" in constant time; SET
    // and ASSIGN lines look every action id up.
    QHash<QString, Action*> byId;
};
