#pragma once

#include "binding/BindingDef.h"

#include <QList>

class Action;
class ActionTable;

// One SET line: a named group of actions that are switched on and off together.
class ActionSet : public BindingDef
{
public:
    ActionSet(const QString& items, const ActionTable& actionTable);

    bool active() const { return isActive; }
    // The member actions in the order listed; they are the action table's own records.
    const QList<Action*>& actions() const { return members; }

    // Only the set's own flag; ActionSetTable passes it on to the members.
    void setActive(bool on);

private:
    QList<Action*> members;
    bool isActive = true;
};
