#pragma once

#include "binding/Assign.h"
#include "binding/BindingTable.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

class ActionTable;
struct DriveDef;
struct StepDef;

// The assigns of the configuration in file order, and the "Assigns" panel.
class AssignTable : public BindingTable<Assign>
{
public:
    AssignTable();

    void add(const QString& items, const ActionTable& actionTable);
    // One row for a drive, below the assigns: its controller, "DRIVE X (B_LX)", its target
    // and its commands. Add the assigns first.
    void addDrive(const DriveDef& drive);
    // One row for a step, below the drives: its controller, "STEP S1 (B_STRT)", its target and
    // its move with DELTA. Add the drives first.
    void addStep(const StepDef& step);
    qsizetype driveRows() const { return drives.size(); }
    // A bounded drive's or a step's row shows the position its target reported and the
    // target sent ("pos 1200 → 2700") after its target; empty text shows the target alone.
    void showPosition(const QString& controllerId, const QString& buttonId, const QString& text);
    // The assigns' rows and the drives' rows.
    void clear();

    // The assigns a change of element `buttonId` on a pad with `controllerId` fires, in table
    // order: those whose first condition names that element and whose every condition
    // `holds` (tested in order, stopping at the first failure). Nothing is run here.
    QList<const Assign*> triggered(const QString& controllerId, const QString& buttonId,
                                   const std::function<bool(const AssignCondition&)>& holds) const;

    // Whether an assign of that controller has a condition on the element.
    bool names(const QString& controllerId, const QString& buttonId) const;

private:
    struct Row
    {
        QString controllerId, buttonId, target;
    };
    std::vector<std::unique_ptr<BindingCells>> drives; // drives' rows, then steps'
    std::vector<Row> rows;
};
