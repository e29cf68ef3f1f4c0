/*
 * Builds the list of steps from the STEP lines and finds the step that belongs to an element of a
 * controller. load() joins each line with the position query of its target and removes ids defined
 * twice in a second pass. find() returns a pointer into `steps`, which is valid only while that
 * list is left unchanged.
 */
#include "binding/StepDef.h"

#include "binding/DriveDef.h"
#include "config/ConfigFile.h"

#include <QHash>
#include <QSet>

#include <cmath>

QString StepDef::moveTo(double to) const
{
    // replace() changes the string in place, so it works on a copy and the %p in `move` stays for
    // the next press.
    QString out = move;
    return out.replace(QStringLiteral("%p"), DriveDef::positionText(to));
}

StepList StepList::load(const ConfigFile& config)
{
    const QHash<QString, QString> positionOf = DriveList::positionQueries(config);
    StepList list;
    QSet<QString> seen, bad;
    for (const QString& line : config.items(QStringLiteral("STEP"))) {
        const QStringList w = DriveList::itemsOf(line, 7);
        if (w.size() != 6)
            continue;
        if (seen.contains(w[0])) {
            bad.insert(w[0]);
            continue;
        }
        // The id counts as seen before the other items are checked, so a repeated id is dropped
        // even when its first line was faulty.
        seen.insert(w[0]);
        StepDef s;
        s.id = w[0];
        s.controllerId = w[1];
        s.buttonId = w[2];
        s.target = w[3];
        s.move = w[4];
        bool ok = false;
        s.delta = w[5].toDouble(&ok);
        s.positionQuery = positionOf.value(s.target);
        if (!ok || !std::isfinite(s.delta) || s.delta == 0 || !s.move.contains(u"%p") ||
            s.positionQuery.isEmpty())
            continue;
        list.steps.append(s);
    }
    // A repeat shows up after its first line may already have been appended, hence this second
    // pass.
    QList<StepDef> kept;
    for (const StepDef& s : std::as_const(list.steps)) {
        if (!bad.contains(s.id))
            kept.append(s);
    }
    list.steps = kept;
    return list;
}

const StepDef* StepList::find(const QString& controllerId, const QString& buttonId) const
{
    for (const StepDef& s : steps) {
        if (s.buttonId == buttonId && s.controllerId == controllerId)
            return &s;
    }
    return nullptr;
}
