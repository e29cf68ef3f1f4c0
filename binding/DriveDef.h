#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ButtonTable;
class ConfigFile;

// One DRIVE with its bands or its speed line: an axis that drives a motor at a speed set by
// its deflection.
struct DriveDef
{
    struct Band
    {
        double threshold = 0;
        QString command;
    };

    QString id, controllerId, buttonId, target, plus, minus, stop;
    QList<Band> bands; // rising thresholds in (0, 1)
    bool proportional = false;
    QString speedTemplate; // with %v
    int min = 0, max = 0;
    double expo = 0;

    // "SetSpeed %v" with v.
    QString speedCommand(int v) const;
};

// What every drive shares.
struct DriveSettings
{
    double hysteresis = 0.05;
    double deadzone = 0.10;
    int rate = 10; // speed commands a second at most, proportional drives
};

// The drives of a configuration. A line that does not make a sound drive is left out (the
// configuration check names it): an id defined twice or used without its DRIVE line, bands
// not rising in (0, 1), a template without %v, MIN not below MAX, an expo outside 0..1, a
// drive with neither bands nor a speed line, or with both.
struct DriveList
{
    QList<DriveDef> drives;
    DriveSettings settings;

    static DriveList load(const ConfigFile& config);
    const DriveDef* find(const QString& controllerId, const QString& buttonId) const;
};
