#pragma once

#include "binding/Drive.h"
#include "binding/DriveDef.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ConfigFile;

// The drives of every pad: one state machine per pad and drive, the timer that sends a
// proportional drive's waiting speed, and what the pad panel shows of each.
class DriveRoom : public QObject
{
    Q_OBJECT

public:
    // Sends one command to the drive's target; false when it was not sent.
    using Sender = std::function<bool(const QString& target, const Drive::Command& command)>;

    explicit DriveRoom(QObject* parent = nullptr);

    void setSender(Sender s) { sender = std::move(s); }
    // Time in ms; a monotonic clock unless a test sets its own.
    void setClock(std::function<qint64()> now) { clock = std::move(now); }

    // The DRIVE lines. A drive still defined keeps whether it is dead; one that was moving
    // and is gone or changed gets its STOP first.
    void configure(const ConfigFile& config);
    const DriveList& list() const { return defs; }

    bool drives(const QString& controllerId, const QString& buttonId) const;
    // A reported value of a driving element; accepting: input counts now.
    void changed(int padId, const QString& controllerId, const QString& buttonId, double value,
                 bool accepting);
    // A walk lets the element go: STOP when moving, dead until rest.
    void letGo(int padId, const QString& controllerId, const QString& buttonId);
    // The element stayed deflected over a Reload: dead until rest (with zeroToo, until a report
    // of exactly 0), whether its drive is new, changed or kept.
    void holdUntilRest(int padId, const QString& controllerId, const QString& buttonId,
                       bool zeroToo);
    bool moving(int padId, const QString& buttonId) const;
    bool dead(int padId, const QString& buttonId) const;

    void forget(const std::function<bool(int)>& gone);

    // An answer from `from` to the command word `word`: the position a bounded drive of that
    // target waits for.
    void answered(const QString& from, const QString& word, const QString& text);

signals:
    void log(QString msg, QColor c);
    // padId's element: "rest", "band k: COMMAND" or the speed value last sent.
    void stateChanged(int padId, QString element, QString state);

private:
    struct Key
    {
        int padId;
        QString buttonId;
    };
    Drive* state(int padId, const QString& controllerId, const QString& buttonId);
    void run(int padId, Drive& drive, const std::function<QList<Drive::Command>()>& step);
    // by sent its motor STOP: every other state moving it is at rest now, dead until rest.
    void stoppedElsewhere(const Drive& by);
    void arm();
    void onDue();

    // A round trip longer than this share of the lead makes the motor stop and go.
    static constexpr int longTripOfLead = 3;
    static constexpr qint64 tripWarnEveryMs = 60 * 1000;

    DriveList defs;
    // Drive id -> when its long round trip was last named.
    QHash<QString, qint64> tripNamedAt;
    // Per "pad/element".
    QHash<QString, Drive> states;
    Sender sender;
    std::function<qint64()> clock;
    QElapsedTimer started;
    QTimer dueTimer;
};
