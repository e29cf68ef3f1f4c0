#pragma once

#include <QHash>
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
        double speed = 0; // units a second, for a bounded drive
    };

    QString id, controllerId, buttonId, target, plus, minus, stop;
    QList<Band> bands; // rising thresholds in (0, 1)
    bool proportional = false;
    QString speedTemplate; // with %v
    int min = 0, max = 0;
    double expo = 0;
    // Bounded (lead > 0): the move's target is at most `lead` seconds of travel ahead of the
    // position the target last reported to its POSITION query; PLUS and MINUS hold %p for it.
    double lead = 0;
    QString positionQuery;

    bool bounded() const { return lead > 0; }
    // "SetSpeed %v" with v.
    QString speedCommand(int v) const;
    // PLUS (side > 0) or MINUS with %p: position ± speed × lead.
    QString moveTo(int side, double position, double speed) const;
    // The number that stands for %p, as the device reads it.
    static QString positionText(double position);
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
// drive with neither bands nor a speed line, or with both. A bounded drive is left out too
// when its lead is outside 0.1 to 5 s, a band lacks its speed, PLUS or MINUS lacks %p, or its
// target has no POSITION line; so is a drive with %p and no lead.
struct DriveList
{
    QList<DriveDef> drives;
    DriveSettings settings;

    static DriveList load(const ConfigFile& config);
    // The targets' POSITION queries: the first line of each target counts.
    static QHash<QString, QString> positionQueries(const ConfigFile& config);
    // The first `most` items of a directive's item text, up to the first empty one.
    static QStringList itemsOf(const QString& line, int most);
    const DriveDef* find(const QString& controllerId, const QString& buttonId) const;
};
