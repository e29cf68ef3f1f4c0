/*
 * Lists the assigns, with extra display rows for drives and steps below them, and finds the
 * assigns that an element's change fires. Assigns are records of the base table; drives and steps
 * exist here only as cells plus the texts needed to find and rewrite their target cell. The row of
 * an extra line is computed from the number of assigns present when it is added, so assigns have
 * to come first.
 */
#include "binding/AssignTable.h"

#include "binding/DriveDef.h"
#include "binding/StepDef.h"

#include <QStringList>

AssignTable::AssignTable()
    : BindingTable(QStringLiteral("Assigns"),
                   {QStringLiteral("Controller ID"), QStringLiteral("Events"),
                    QStringLiteral("ActionIds"), QStringLiteral("Actions")})
{}

void AssignTable::add(const QString& items, const ActionTable& actionTable)
{
    append(std::make_unique<Assign>(items, actionTable));
}

void AssignTable::addDrive(const DriveDef& d)
{
    auto cells = std::make_unique<BindingCells>();
    cells->add(d.controllerId);
    cells->add(QStringLiteral("DRIVE %1 (%2)").arg(d.id, d.buttonId));
    cells->add(d.target);
    QString commands = QStringLiteral("[%1] [%2] [%3]").arg(d.plus, d.minus, d.stop);
    if (d.proportional) {
        commands += QStringLiteral(" [%1] %2..%3 expo %4")
                        .arg(d.speedTemplate)
                        .arg(d.min)
                        .arg(d.max)
                        .arg(d.expo);
    } else {
        QStringList bands;
        for (const DriveDef::Band& b : d.bands)
            bands << QStringLiteral("%1 [%2]").arg(b.threshold).arg(b.command);
        commands += u' ' + bands.join(u' ');
    }
    if (d.bounded())
        commands += QStringLiteral(" lead %1 s").arg(d.lead);
    cells->add(commands);
    // Row 0 is the header and the assigns fill the rows after it: with 5 assigns and 2 extra rows
    // already there, the new one goes in row 8.
    cells->placeInRow(gridLayout(), int(size() + qsizetype(drives.size()) + 1));
    drives.push_back(std::move(cells));
    // drives and rows grow together, because showPosition uses one index for both.
    rows.push_back({d.controllerId, d.buttonId, d.target});
}

void AssignTable::addStep(const StepDef& st)
{
    auto cells = std::make_unique<BindingCells>();
    cells->add(st.controllerId);
    cells->add(QStringLiteral("STEP %1 (%2)").arg(st.id, st.buttonId));
    cells->add(st.target);
    cells->add(QStringLiteral("[%1] %2").arg(st.move, DriveDef::positionText(st.delta)));
    cells->placeInRow(gridLayout(), int(size() + qsizetype(drives.size()) + 1));
    drives.push_back(std::move(cells));
    rows.push_back({st.controllerId, st.buttonId, st.target});
}

void AssignTable::showPosition(const QString& controllerId, const QString& buttonId,
                               const QString& text)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows.at(i);
        // The search goes on after a match, so every row with this controller and element is
        // updated.
        if (r.controllerId != controllerId || r.buttonId != buttonId || !drives.at(i))
            continue;
        // Cell 2 holds the target. Its text is rebuilt from the stored target each time, so
        // successive positions replace one another instead of piling up.
        if (QLabel* target = drives.at(i)->size() > 2 ? drives.at(i)->at(2) : nullptr)
            target->setText(text.isEmpty() ? r.target : r.target + QStringLiteral(" · ") + text);
    }
}

void AssignTable::clear()
{
    // Destroying the cells deletes their labels, which takes the extra rows out of the grid; the
    // base class then drops the assigns.
    drives.clear();
    rows.clear();
    BindingTable::clear();
}

QList<const Assign*>
AssignTable::triggered(const QString& controllerId, const QString& buttonId,
                       const std::function<bool(const AssignCondition&)>& holds) const
{
    QList<const Assign*> fireList;
    for (const Assign* assign : records()) {
        if (assign->controllerId() != controllerId ||
            assign->conditions().constFirst().buttonId() != buttonId)
            continue;
        bool all = true;
        for (const AssignCondition& condition : assign->conditions()) {
            if (!holds(condition)) {
                all = false;
                break;
            }
        }
        if (all)
            fireList.append(assign);
    }
    return fireList;
}

bool AssignTable::names(const QString& controllerId, const QString& buttonId) const
{
    for (const Assign* assign : records()) {
        if (assign->controllerId() != controllerId)
            continue;
        for (const AssignCondition& condition : assign->conditions()) {
            // Unlike triggered, this looks at every condition, so an element used only as a second
            // or later condition counts too.
            if (condition.buttonId() == buttonId)
                return true;
        }
    }
    return false;
}
