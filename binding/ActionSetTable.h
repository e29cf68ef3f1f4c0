#pragma once

#include "binding/ActionSet.h"
#include "binding/BindingTable.h"

#include <QStringList>

class ActionTable;

// The action sets of the configuration (names may repeat) and the "Action Sets" panel.
class ActionSetTable : public BindingTable<ActionSet>
{
public:
    ActionSetTable();

    void add(const QString& items, const ActionTable& actionTable);

    // Every set named `name` becomes active with its actions, every other set inactive with
    // its actions; an action in several sets ends with the flag of the last of them.
    void select(const QString& name);

    // Switches every set named `name`, and its actions; other sets are left alone.
    void setActive(const QString& name, bool on);

    // Runs one internal command ("--Active", "--Deactive", "--Select" in any letter case)
    // with its set names and returns the log lines it produces; other names do nothing.
    QStringList execInternalCmd(const QString& cmd, const QString& prm);

    // Whether cmd names one of the internal commands, in any letter case.
    static bool isSetCommand(const QString& cmd);
};
