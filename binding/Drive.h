#pragma once

#include "binding/CommandSender.h"
#include "binding/DriveDef.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// One drive on one pad: turns the reported deflections of its axis into the commands for its
// motor. Time is given in ms by the caller, so the machine runs without timers of its own.
class Drive
{
public:
    struct Command
    {
        QString text;
        CommandSender::Cause cause = CommandSender::Cause::Press;
        bool start = false; // part of leaving rest: a start not sent leaves it at rest
    };

    Drive(const DriveDef& def, const DriveSettings& settings);

    const DriveDef& def() const { return d; }
    bool atRest() const { return side == 0; }
    // Let go (a walk) or moved while input did not count: it counts for nothing until it
    // reports rest.
    bool isDead() const { return dead; }

    // A reported deflection at nowMs, while input counts.
    QList<Command> report(double value, qint64 nowMs);
    // A reported deflection while input does not count: one away from rest is ignored, and so
    // is everything after it until rest.
    void refuse(double value);
    // A walk lets it go: its STOP when it is moving; dead until rest.
    QList<Command> letGo();
    // The start just given was not sent: the motor never got its move.
    void startNotSent();
    // Its motor got a STOP from another drive: at rest, dead until rest, like a start not sent.
    void motorStopped() { startNotSent(); }
    // Held out over a Reload: dead until rest; with zeroToo until a report of exactly 0 (it
    // was under assigns before, whose rest that is).
    void holdUntilRest(bool zeroToo);

    // When a speed command waits (proportional drives) or a bounded drive asks its position
    // again: the ms it is due at, or -1.
    qint64 dueAt() const;
    QList<Command> due(qint64 nowMs);

    // Bounded drives. Leaving rest asks the target's position; its answer brings the speed and
    // the move to at most speed × lead past it, and every answer while away from rest renews
    // the move from the position reported. An answer without a number starts nothing.
    bool awaitsPosition() const { return awaiting; }
    bool hasStarted() const { return started; }
    // When the position query now awaited went out.
    qint64 askedAtMs() const { return askedAt; }
    QList<Command> position(std::optional<double> reported, qint64 nowMs);
    // True once per silence: the position was not answered within the lead.
    bool takeLate() { return std::exchange(lateNow, false); }

    // "rest", "band k: COMMAND" or the speed value.
    QString stateText() const;
    // Changes exactly when stateText() does, without making text.
    quint64 stateCode() const
    {
        return (quint64(renewals & 0xff) << 48) | (quint64(side + 1) << 40) |
               (quint64(band) << 32) | quint32(sentValue);
    }

    // The proportional speed for a deflection away from rest, and whether the magnitude is
    // rest when coming down (below the edge minus the hysteresis) or leaves rest going up.
    int speedFor(double magnitude) const;
    bool restDownward(double magnitude) const;
    bool leavesRest(double magnitude) const;

private:
    QList<Command> fromRest(double value, qint64 nowMs);
    // A bounded drive asks its target's position (a start until its first move went out).
    Command ask(qint64 nowMs);
    double speedNow() const;
    qint64 leadMs() const { return qint64(d.lead * 1000); }
    // When a waiting speed command (proportional) and the next position query are due, or -1.
    qint64 speedDueAt() const;
    qint64 askDueAt() const;
    void rest();
    Command speed(int v, int before, bool start) const;
    // Bands (1-based) crossed upward at this magnitude.
    int bandsUp(double magnitude) const;
    // Whether a report of this magnitude ends being dead.
    bool frees(double magnitude) const;
    int periodMs() const;

    DriveDef d;
    DriveSettings s;
    bool dead = false;
    bool zeroOnly = false; // dead until exactly 0, not only until the drive's rest
    int side = 0;          // 0 at rest, else the sign of the deflection it moves with
    int band = 0;          // banded: the band it runs in
    // Proportional: the value last sent, the latest value and when each happened.
    int sentValue = 0;
    int latestValue = 0;
    qint64 sentAt = 0;
    qint64 changedAt = 0;
    // Bounded: whether the first move went out, a position query is out and since when, when
    // the next is due, the last position reported and the target sent from it.
    bool started = false;
    bool awaiting = false;
    qint64 askedAt = 0;
    qint64 nextAsk = 0;
    bool lateSaid = false;
    bool lateNow = false;
    bool haveReported = false;
    double reported = 0;
    double target = 0;
    quint32 renewals = 0;
};
