#pragma once

#include "binding/StepDef.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class ConfigFile;

// Fixed steps: each press of a STEP element asks its target's position and moves it by DELTA
// from there. Presses while a step to the same target is under way add to that step's target,
// so quick presses add up. A step is under way from its press until its target reports the
// position the step sent, or the same position twice (it stopped short), or another command
// goes to that target (a Stop, say); then the next press starts afresh from a reported
// position, so a step never adds to a move that something else ended.
class StepRoom : public QObject
{
    Q_OBJECT

public:
    // Sends a press's command to the target; false when it was not sent.
    using Sender = std::function<bool(const QString& target, const QString& command)>;

    // How often a step under way asks where its target is, and how long an answer may take.
    static constexpr int pollMs = 200;
    static constexpr int answerMs = 1000;

    explicit StepRoom(QObject* parent = nullptr);

    void setSender(Sender s) { sender = std::move(s); }
    void setClock(std::function<qint64()> now) { clock = std::move(now); }

    // The STEP lines; what was under way is dropped, a press still waiting for its position
    // is not sent (said in orange).
    void configure(const ConfigFile& config);
    const StepList& list() const { return defs; }
    bool steps(const QString& controllerId, const QString& buttonId) const;
    const StepDef* find(const QString& controllerId, const QString& buttonId) const;

    // A press of a stepping element while input counts, by pad padId.
    void pressed(int padId, const QString& controllerId, const QString& buttonId);
    // An answer from `from` to the command word `word`.
    void answered(const QString& from, const QString& word, const QString& text);
    // Another command went out to `target`: no step adds to what it did.
    void commandSent(const QString& target);

    // When a step next asks or gives up asking (ms of the clock), or -1; due() does it. The
    // room's own timer calls due() on time.
    qint64 dueAt() const;
    void due();

signals:
    void log(QString msg, QColor c);
    // padId's element: "pos N → M", the position reported and the target sent.
    void stateChanged(int padId, QString element, QString state);

private:
    struct Under
    {
        StepDef def;
        int padId = -1;
        double owed = 0;     // presses waiting for the position
        bool asking = false; // a position query is out
        qint64 askedAt = 0;
        bool moving = false; // its move went out and has not ended
        double target = 0;
        double lastPos = 0;
        bool polled = false; // lastPos came from a poll after the move
    };
    bool ask(Under& u);
    void send(Under& u, double position);
    void arm();
    qint64 now() const { return clock(); }

    StepList defs;
    QHash<QString, Under> byTarget;
    Sender sender;
    std::function<qint64()> clock;
    QElapsedTimer started;
    QTimer timer;
};
