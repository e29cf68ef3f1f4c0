#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include "binding/LockLines.h"

// The lock-out another node holds on a lease: while it holds, gamepad input counts for
// nothing. The operator's Unlock ends it and refuses that node's Locks until allowed again,
// or until a lease passes without one.
class LockOut : public QObject
{
    Q_OBJECT

public:
    explicit LockOut(QObject* parent = nullptr);

    void setLeaseMs(int ms);
    int leaseMs() const { return leaseLength; }
    double leaseSeconds() const { return leaseLength / 1000.0; }
    QString holder() const { return lockHolder; }
    bool isLocked() const { return !lockHolder.isEmpty(); }
    bool locksRefused() const { return !refused.isEmpty(); }

    // Another node's requests: false refuses, with the reason in refusal.
    bool lock(const QString& node, const QString& reason, QString& refusal);
    bool unlock(const QString& node, QString& refusal);
    void operatorUnlock();
    void allowLocks();
    void linkDropped();
    void leaseEnded();

signals:
    void log(QString msg, QColor c);
    // After the start's line: everything held is to be let go.
    void started(QString node);
    void ended();
    void locksRefusedChanged(bool refused);

private:
    // `limited`: the node's own Unlock, whose line goes through the per-node limit.
    void end(const QString& why, bool limited = false);
    void expireRefusals();
    // A renewal's or a refusal's line, through the per-node limit.
    void logLimited(const QString& node, const QString& line);
    // True when the change's line may be logged.
    bool noteChange(const QString& node);
    void flushLines();

    QString lockHolder;
    QTimer lease;
    int leaseLength = 30 * 1000;
    // Nodes the operator unlocked, with the time since their last Lock.
    QHash<QString, QElapsedTimer> refused;
    QTimer refusalEnd;
    LockLines lines;
    QElapsedTimer clock;
    QTimer linesDue;
};
