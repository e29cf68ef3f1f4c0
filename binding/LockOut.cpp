/*
 * Grants one node at a time a lock on a lease and keeps the nodes refused after the operator's
 * Unlock. A Lock from the holder restarts the lease; an Unlock, the operator, a lease run out or a
 * dropped link all finish in end(), which emits ended(). Lines about renewals, refusals and
 * changes are counted in LockLines, and a repeating timer brings out its summaries while some are
 * pending. An empty holder means unlocked, so a node's name must not be empty.
 */
#include "binding/LockOut.h"

#include "binding/EngineLog.h"

using namespace EngineLog;

LockOut::LockOut(QObject* parent)
    : QObject(parent)
{
    lease.setSingleShot(true);
    // A coarse timer may end a lease up to 5 % early; a lease lasts what it says.
    lease.setTimerType(Qt::PreciseTimer);
    connect(&lease, &QTimer::timeout, this, &LockOut::leaseEnded);
    refusalEnd.setSingleShot(true);
    refusalEnd.setTimerType(Qt::PreciseTimer);
    connect(&refusalEnd, &QTimer::timeout, this, &LockOut::expireRefusals);
    clock.start();
    linesDue.setInterval(250);
    connect(&linesDue, &QTimer::timeout, this, &LockOut::flushLines);
}

void LockOut::setLeaseMs(int ms)
{
    // The length is also the wait of refused nodes, so a shorter one may free some at once. A
    // lease already running keeps its old end until it is renewed.
    leaseLength = ms;
    if (leaseLength > 0 && !refused.isEmpty())
        expireRefusals();
}

void LockOut::flushLines()
{
    for (const LockLines::Note& n : lines.takeDue(clock.elapsed()))
        emit log(n.text, n.red ? red : black);
    if (!lines.pending())
        linesDue.stop();
}

void LockOut::logLimited(const QString& node, const QString& line)
{
    flushLines();
    if (lines.allowLine(node, clock.elapsed()))
        emit log(line, black);
    // flushLines() may just have stopped this timer, and the line counted since then needs it
    // again.
    if (!linesDue.isActive())
        linesDue.start();
}

bool LockOut::noteChange(const QString& node)
{
    flushLines();
    const bool shown = lines.noteChange(node, clock.elapsed());
    if (!linesDue.isActive())
        linesDue.start();
    return shown;
}

bool LockOut::lock(const QString& node, const QString& reason, QString& refusal)
{
    // Waits that are over are cleared first, so that a node is not refused because the timer has
    // yet to fire.
    expireRefusals();
    auto r = refused.find(node);
    if (r != refused.end()) {
        // Each refused Lock restarts the wait: the node must stay quiet a lease long.
        r->start();
        refusal = tr("The operator took over.");
        logLimited(node, tr("Lock from %1 refused: %2").arg(excerpt(node), refusal));
        // Sets the timer for the restarted wait: with a lease of 30 s, a Lock refused 20 s after
        // the operator's Unlock moves the end from 30 s to 50 s.
        expireRefusals();
        return false;
    }
    if (isLocked() && lockHolder != node) {
        refusal = tr("Locked by %1.").arg(lockHolder);
        logLimited(node, tr("Lock from %1 refused: %2").arg(excerpt(node), refusal));
        return false;
    }
    // Starting a running timer restarts it, so this one line serves both a new lock and a renewal.
    lease.start(leaseLength);
    if (lockHolder == node) {
        logLimited(node, tr("Lock by %1 renewed.").arg(excerpt(node)));
        return true;
    }
    lockHolder = node;
    if (noteChange(node))
        emit log(
            reason.isEmpty()
                ? tr("Locked by %1 (no reason given): gamepad input is ignored.").arg(node)
                : tr("Locked by %1 (%2): gamepad input is ignored.").arg(node, excerpt(reason)),
            orange);
    emit started(node);
    return true;
}

bool LockOut::unlock(const QString& node, QString& refusal)
{
    // Without a lock there is nothing to end, so an Unlock from any node succeeds and is not
    // logged.
    if (!isLocked())
        return true;
    if (lockHolder != node) {
        refusal = tr("Locked by %1.").arg(lockHolder);
        logLimited(node, tr("Unlock from %1 refused: %2").arg(excerpt(node), refusal));
        return false;
    }
    end(tr("Unlocked by %1.").arg(node), true);
    return true;
}

void LockOut::operatorUnlock()
{
    if (!isLocked())
        return;
    // Copied because end() clears the holder.
    const QString node = lockHolder;
    end(tr("Unlocked by the operator (the lock was %1's).").arg(node));
    // Read before the node is added, so that locksRefusedChanged(true) comes only when the list
    // stops being empty.
    const bool first = refused.isEmpty();
    refused[node].start();
    emit log(tr("Locks from %1 are refused until Allow locks, or until %2 s pass without one.")
                 .arg(node, QString::number(leaseSeconds())),
             orange);
    expireRefusals();
    if (first)
        emit locksRefusedChanged(true);
}

void LockOut::allowLocks()
{
    if (refused.isEmpty())
        return;
    refused.clear();
    refusalEnd.stop();
    emit log(tr("Locks allowed again."), orange);
    emit locksRefusedChanged(false);
}

void LockOut::expireRefusals()
{
    if (refused.isEmpty())
        return;
    qint64 next = -1;
    for (auto it = refused.begin(); it != refused.end();) {
        // With a lease of 30000 ms, nodes quiet for 12000 and 25000 ms have 18000 and 5000 left,
        // and the timer is set to 5000.
        const qint64 left = leaseLength - it->elapsed();
        if (left <= 0) {
            emit log(tr("Locks from %1 are allowed again: none came for %2 s.")
                         .arg(it.key(), QString::number(leaseSeconds())),
                     orange);
            it = refused.erase(it);
            continue;
        }
        next = next < 0 ? left : qMin(next, left);
        ++it;
    }
    if (refused.isEmpty()) {
        refusalEnd.stop();
        emit locksRefusedChanged(false);
    } else {
        refusalEnd.start(int(next));
    }
}

void LockOut::leaseEnded()
{
    if (isLocked())
        end(tr("Lock by %1 ended: its lease of %2 s ran out without a renewal.")
                .arg(lockHolder, QString::number(leaseSeconds())));
}

void LockOut::linkDropped()
{
    if (isLocked())
        end(tr("Lock by %1 ended: the link to Hemra dropped.").arg(lockHolder));
}

// noteChange() stands first in its condition so that the change is counted even when the line is
// logged anyway.
void LockOut::end(const QString& why, bool limited)
{
    lease.stop();
    // The operator's Unlock, a lease run out and a dropped link are always logged.
    const bool shown = noteChange(lockHolder) || !limited;
    // Cleared before the signals, so that whoever handles them finds the lock gone.
    lockHolder.clear();
    if (shown)
        emit log(why, orange);
    emit ended();
}
