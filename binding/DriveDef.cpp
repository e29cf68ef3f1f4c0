/*
 * Turns the DRIVE lines of a configuration into checked drive definitions and builds the command
 * texts they send. Loading collects the DRIVE lines first, because band, speed and lead lines
 * attach to a drive by its id and are skipped when no such id exists. A faulty line only marks its
 * drive; the marked and incomplete ones drop out together at the end. The text helpers fill %v and
 * %p in the loaded commands each time a drive sends.
 */
#include "binding/DriveDef.h"

#include "config/ConfigFile.h"
#include "config/Keywords.h"
#include "config/LineTokenizer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

double fraction(const ConfigFile& config, const QString& keyword, double low, double high,
                double fallback)
{
    // A value that does not parse or lies outside low..high gives the fallback, not the nearest
    // bound: a hysteresis of 0.6 becomes 0.05, not 0.5.
    bool ok = false;
    const double v = config.value(keyword).trimmed().toDouble(&ok);
    return ok && v >= low && v <= high ? v : fallback;
}

} // namespace

QString DriveDef::speedCommand(int v) const
{
    QString out = speedTemplate;
    return out.replace(QStringLiteral("%v"), QString::number(v));
}

// Callers ask for one item more than they accept, so a surplus item shows in the count instead of
// being dropped silently. An empty item ends the list, so a gap in the middle shortens it.
QStringList DriveList::itemsOf(const QString& line, int most)
{
    QStringList out;
    QStringView rest(line);
    while (!rest.isEmpty() && out.size() < most) {
        QString item;
        rest = takeItem(rest, item);
        if (item.isEmpty())
            break;
        out << item;
    }
    return out;
}

QHash<QString, QString> DriveList::positionQueries(const ConfigFile& config)
{
    QHash<QString, QString> positionOf;
    for (const QString& line : config.items(QStringLiteral("POSITION"))) {
        const QStringList w = itemsOf(line, 3);
        // A malformed line does not claim its target; a later good one still counts.
        if (w.size() == 2 && !positionOf.contains(w[0]) && !w[1].trimmed().isEmpty())
            positionOf.insert(w[0], w[1]);
    }
    return positionOf;
}

QString DriveDef::positionText(double position)
{
    // Whole units stay whole; a fraction keeps what a device can mean.
    const double whole = std::round(position);
    if (std::abs(position - whole) < 1e-6)
        return QString::number(qint64(whole));
    // 2.5 prints as 2.500000 and is cut to 2.5. No bare point can remain, since near-whole values
    // returned above.
    return QString::number(position, 'f', 6).remove(QRegularExpression(QStringLiteral("0+$")));
}

QString DriveDef::moveTo(int side, double position, double speed) const
{
    QString out = side > 0 ? plus : minus;
    // With position 10, speed 4 and lead 0.5 the target is 12 for plus and 8 for minus.
    const double to = position + (side > 0 ? 1 : -1) * speed * lead;
    return out.replace(QStringLiteral("%p"), positionText(to));
}

DriveList DriveList::load(const ConfigFile& config)
{
    DriveList list;
    list.settings.hysteresis =
        fraction(config, QStringLiteral("DRIVE_Hysteresis"), 0, 0.5, list.settings.hysteresis);
    list.settings.deadzone =
        fraction(config, QStringLiteral("DRIVE_Deadzone"), 0, 0.9, list.settings.deadzone);
    list.settings.rate = Keywords::number(config, QLatin1StringView("DRIVE_Rate"));
    if (list.settings.rate <= 0)
        list.settings.rate = 10;

    // Maps an id to its index in list.drives. Nothing is removed from that list before the final
    // filter, so the indexes stay valid.
    QHash<QString, qsizetype> byId;
    QSet<QString> bad;
    for (const QString& line : config.items(QStringLiteral("DRIVE"))) {
        const QStringList w = itemsOf(line, 8);
        if (w.size() != 7)
            continue;
        if (byId.contains(w[0])) {
            // A repeated id drops the first definition too, as neither can be preferred.
            bad.insert(w[0]);
            continue;
        }
        DriveDef d;
        d.id = w[0];
        d.controllerId = w[1];
        d.buttonId = w[2];
        d.target = w[3];
        d.plus = w[4];
        d.minus = w[5];
        d.stop = w[6];
        byId.insert(d.id, list.drives.size());
        list.drives.append(d);
    }
    for (const QString& line : config.items(QStringLiteral("DRIVE_BAND"))) {
        // A fourth item: the band's speed in units a second, for a bounded drive.
        const QStringList w = itemsOf(line, 5);
        bool ok = false;
        const double t = w.size() >= 3 ? w[1].toDouble(&ok) : 0;
        bool speedOk = true;
        const double speed = w.size() == 4 ? w[3].toDouble(&speedOk) : 0;
        auto it = w.isEmpty() ? byId.constEnd() : byId.constFind(w[0]);
        if (it == byId.constEnd())
            continue;
        DriveDef& d = list.drives[*it];
        const double last = d.bands.isEmpty() ? 0 : d.bands.last().threshold;
        // The test of ok must come first: it is false below three items, which keeps w[2] from
        // being read out of range. Thresholds must rise strictly, so 0.3 after 0.3 marks the
        // drive.
        if (!ok || t <= last || t >= 1 || w[2].isEmpty() || w.size() > 4 || !speedOk ||
            (w.size() == 4 && !(speed > 0))) {
            bad.insert(d.id);
            continue;
        }
        d.bands.append({t, w[2], speed});
    }
    for (const QString& line : config.items(QStringLiteral("DRIVE_SPEED"))) {
        const QStringList w = itemsOf(line, 6);
        auto it = w.isEmpty() ? byId.constEnd() : byId.constFind(w[0]);
        if (it == byId.constEnd())
            continue;
        DriveDef& d = list.drives[*it];
        bool okMin = false, okMax = false, okExpo = true;
        const int min = w.size() >= 4 ? w[2].toInt(&okMin) : 0;
        const int max = w.size() >= 4 ? w[3].toInt(&okMax) : 0;
        const double expo = w.size() >= 5 ? w[4].toDouble(&okExpo) : 0;
        // The size test guards w[1]. A second speed line for the same drive is caught by
        // d.proportional; a missing expo stays 0, which is a linear curve.
        if (w.size() < 4 || w.size() > 5 || d.proportional || !w[1].contains(u"%v") || !okMin ||
            !okMax || min >= max || !okExpo || expo < 0 || expo > 1) {
            bad.insert(d.id);
            continue;
        }
        d.proportional = true;
        d.speedTemplate = w[1];
        d.min = min;
        d.max = max;
        d.expo = expo;
    }
    const QHash<QString, QString> positionOf = positionQueries(config);
    QSet<QString> leads;
    for (const QString& line : config.items(QStringLiteral("DRIVE_LEAD"))) {
        const QStringList w = itemsOf(line, 3);
        auto it = w.isEmpty() ? byId.constEnd() : byId.constFind(w[0]);
        if (it == byId.constEnd())
            continue;
        DriveDef& d = list.drives[*it];
        bool ok = false;
        const double lead = w.size() == 2 ? w[1].toDouble(&ok) : 0;
        if (!ok || lead < 0.1 || lead > 5 || leads.contains(d.id)) {
            bad.insert(d.id);
            continue;
        }
        leads.insert(d.id);
        d.lead = lead;
        // Empty when the target has no position query, which the soundness test below refuses.
        d.positionQuery = positionOf.value(d.target);
    }
    const auto sound = [](const DriveDef& d) {
        // Without a lead the move commands go out as written, so a %p would reach the device
        // unfilled.
        const bool places = d.plus.contains(u"%p") || d.minus.contains(u"%p");
        if (!d.bounded())
            return !places;
        if (!d.plus.contains(u"%p") || !d.minus.contains(u"%p") || d.positionQuery.isEmpty())
            return false;
        for (const DriveDef::Band& b : d.bands) {
            if (!(b.speed > 0))
                return false;
        }
        return true;
    };
    QList<DriveDef> kept;
    for (const DriveDef& d : std::as_const(list.drives)) {
        // The inequality holds only for exactly one of speed line and bands; both or neither
        // fails.
        if (!bad.contains(d.id) && (d.proportional != !d.bands.isEmpty()) && sound(d))
            kept.append(d);
    }
    list.drives = kept;
    return list;
}

// The pointer goes into drives and lasts only while that list is unchanged; null when no drive
// matches.
const DriveDef* DriveList::find(const QString& controllerId, const QString& buttonId) const
{
    for (const DriveDef& d : drives) {
        if (d.buttonId == buttonId && d.controllerId == controllerId)
            return &d;
    }
    return nullptr;
}
