/*
 * Keeps the Stops that still have to reach their targets. owe enters one, takeDue hands it out and
 * forgets it, so a Stop that fails again must be owed again with its raised tries. written and
 * answered cancel entries, and loggedIn makes all of them due. Serials must grow with each command
 * written, as they alone tell whether a target has had a newer one.
 */
#include "hemra/OwedStops.h"

#include "hemra/SentRecord.h"

#include <limits>

void OwedStops::setStopAllCommands(const QList<QPair<QString, QString>>& commands)
{
    stopAll = commands;
}

bool OwedStops::isStop(const QString& to, const QString& command) const
{
    if (SentRecord::commandWord(command) == QLatin1String("Stop"))
        return true;
    return stopAll.contains(qMakePair(to, command));
}

bool OwedStops::written(const QString& to, quint64 serial)
{
    if (lastWritten.size() >= maxTargets && !lastWritten.contains(to)) {
        // Forgetting only lets more be owed: the safe side.
        lastWritten.clear();
    }
    lastWritten.insert(to, serial);
    const qsizetype before = owed.size();
    owed.removeIf([&](const Stop& s) { return s.to == to; });
    return owed.size() != before;
}

bool OwedStops::owe(const Stop& stop, quint64 serial, qint64 nowMs, bool linkUp)
{
    const auto last = lastWritten.constFind(stop.to);
    // A Stop with serial 7 is dropped once 9 went to the same target; its own serial does not
    // count as newer.
    if (last != lastWritten.constEnd() && *last > serial)
        return false;
    Stop s = stop;
    // With the link up, tries 0 to 2 mean due in 1000 ms; from 3 on, or with the link down, the
    // largest time parks it until loggedIn.
    s.dueMs =
        linkUp && s.tries < maxTriesWhileUp ? nowMs + retryMs : std::numeric_limits<qint64>::max();
    for (Stop& o : owed) {
        // A repeated Stop is merged: the earliest times keep its age and urgency, the highest
        // tries keep the limit.
        if (o.to == s.to && o.command == s.command) {
            o.sinceMs = qMin(o.sinceMs, s.sinceMs);
            o.dueMs = qMin(o.dueMs, s.dueMs);
            o.tries = qMax(o.tries, s.tries);
            return true;
        }
    }
    owed.append(s);
    if (owed.size() > maxOwed)
        owed.removeFirst();
    return true;
}

bool OwedStops::answered(const QString& to, const QString& command)
{
    const QString word = SentRecord::commandWord(command);
    const qsizetype before = owed.size();
    owed.removeIf(
        [&](const Stop& s) { return s.to == to && SentRecord::commandWord(s.command) == word; });
    return owed.size() != before;
}

void OwedStops::loggedIn(qint64 nowMs)
{
    // The login's send is the last while this link stays up.
    for (Stop& s : owed) {
        s.dueMs = nowMs;
        s.tries = maxTriesWhileUp;
    }
}

qint64 OwedStops::firstDue(const QString& to, const QString& command, qint64 nowMs) const
{
    qint64 since = nowMs;
    for (const Stop& s : owed) {
        if (s.to == to && s.command == command)
            since = qMin(since, s.sinceMs);
    }
    return since;
}

QList<OwedStops::Stop> OwedStops::takeDue(qint64 nowMs)
{
    QList<Stop> due;
    for (qsizetype i = 0; i < owed.size();) {
        // takeAt moves the next entry into place i, so i advances only when nothing was taken.
        if (owed.at(i).dueMs <= nowMs)
            due << owed.takeAt(i);
        else
            ++i;
    }
    return due;
}

QStringList OwedStops::targets() const
{
    QStringList names;
    for (const Stop& s : owed) {
        if (!names.contains(s.to))
            names << s.to;
    }
    return names;
}

void OwedStops::clear()
{
    owed.clear();
    lastWritten.clear();
}
