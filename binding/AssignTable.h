#pragma once

#include "binding/Assign.h"
#include "binding/BindingTable.h"

#include <QList>

#include <functional>

class ActionTable;

// The assigns of the configuration in file order, and the "Assigns" panel.
class AssignTable : public BindingTable<Assign>
{
public:
    AssignTable();

    void add(const QString& items, const ActionTable& actionTable);

    // The assigns a change of element `buttonId` on a pad with `controllerId` fires, in table
    // order: those whose first condition names that element and whose every condition
    // `holds` (tested in order, stopping at the first failure). Nothing is run here.
    QList<const Assign*> triggered(const QString& controllerId, const QString& buttonId,
                                   const std::function<bool(const AssignCondition&)>& holds) const;
};
