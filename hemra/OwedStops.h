#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The Stops that are due but did not arrive: not written, lost with the link, or with no
// answer in time. Decides which go out again and when; times come from the caller, so it
// holds no timer and no socket. No other command is ever sent again.
class OwedStops
{
public:
    // While the link stays up, a Stop without an answer is sent again this much later.
    static constexpr qint64 retryMs = 1000;
    // Times it is sent again while the link stays up; each new login sends it once more.
    static constexpr int maxTriesWhileUp = 3;
    static constexpr qsizetype maxOwed = 256;
    static constexpr qsizetype maxTargets = 4096;

    struct Stop
    {
        QString to;
        QString fromCh;
        QString command;
        qint64 sinceMs = 0; // when it was first due
        qint64 dueMs = 0;   // when it goes out again while the link is up
        int tries = 0;      // times sent again while this link stays up
    };

    // The commands Stop all sends, as (target, command).
    void setStopAllCommands(const QList<QPair<QString, QString>>& commands);
    // Whether a release's command may be owed: its word is Stop, or Stop all sends it.
    bool isStop(const QString& to, const QString& command) const;

    // Every command written to `to`, in order: an owed Stop older than it is owed no more.
    // Returns true when that changed what is owed.
    bool written(const QString& to, quint64 serial);
    // A Stop (written with `serial`, or not written at all) did not arrive. `linkUp`: it is
    // due retryMs from now; otherwise at the next login. False when a newer command to the
    // same target has gone since, so nothing is owed.
    bool owe(const Stop& stop, quint64 serial, qint64 nowMs, bool linkUp);
    // An answer from `to` to `command` came late: the device has it. True when that changed
    // what is owed.
    bool answered(const QString& to, const QString& command);
    // After a login every owed Stop is due at once, and goes once: unanswered, it waits for
    // the next login.
    void loggedIn(qint64 nowMs);
    // When the same Stop to `to`, still owed, was first due; `nowMs` when it is not owed.
    qint64 firstDue(const QString& to, const QString& command, qint64 nowMs) const;
    // The Stops to send now, taken out.
    QList<Stop> takeDue(qint64 nowMs);

    int count() const { return int(owed.size()); }
    bool isEmpty() const { return owed.isEmpty(); }
    // The targets, oldest first, each once.
    QStringList targets() const;
    void clear();

private:
    QList<Stop> owed;
    QHash<QString, quint64> lastWritten;
    QList<QPair<QString, QString>> stopAll;
};
