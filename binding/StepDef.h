#pragma once

#include <QList>
#include <QString>

class ConfigFile;

// One STEP line: a press moves TARGET by DELTA from the position it reports to its POSITION
// query.
struct StepDef
{
    QString id, controllerId, buttonId, target, move; // move holds %p
    double delta = 0;
    QString positionQuery;

    // The move with %p put as `to`.
    QString moveTo(double to) const;
};

// The steps of a configuration. A line that does not make a sound step is left out (the
// configuration check names it): an id defined twice, a move without %p, a DELTA that is not a
// number or is 0, a target without a POSITION line.
struct StepList
{
    QList<StepDef> steps;

    static StepList load(const ConfigFile& config);
    const StepDef* find(const QString& controllerId, const QString& buttonId) const;
};
