/*
 * Moves targets by fixed amounts from the position they report, with one entry per target in
 * `byTarget`. pressed() either extends a move under way or adds to `owed` and asks for the
 * position; answered() then sends the move through send() and judges later polls until the move
 * has ended. The single timer calls due(), which gives up on late answers and sends the next poll.
 * Whatever changes an entry's deadlines has to end in arm(), or the timer would keep running for
 * an old one.
 */
#include "binding/StepRoom.h"

#include "binding/DriveDef.h"
#include "binding/EngineLog.h"
#include "binding/PositionAnswer.h"
#include "config/ConfigFile.h"

#include <cmath>

namespace {

QString wordOf(const QString& command)
{
    // Empty sections are skipped, so a leading blank in the query does not yield an empty word
    // that no answer matches.
    return command.section(u' ', 0, 0, QString::SectionSkipEmpty);
}

bool same(double a, double b)
{
    // The tolerance is relative but never below 1e-9, so 0.1 + 0.2 equals 0.3 here, and near 1000
    // a difference of up to about 1e-6 passes.
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

} // namespace

StepRoom::StepRoom(QObject* parent)
    : QObject(parent)
{
    started.start();
    clock = [this] { return started.elapsed(); };
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &StepRoom::due);
}

void StepRoom::configure(const ConfigFile& config)
{
    // A query that merely polls a move has nothing owed, so it is dropped without a message.
    for (const Under& u : std::as_const(byTarget)) {
        if (u.asking && u.owed != 0)
            emit log(
                tr("Step %1: not sent, the configuration was reloaded; press again").arg(u.def.id),
                EngineLog::orange);
    }
    byTarget.clear();
    defs = StepList::load(config);
    arm();
}

bool StepRoom::steps(const QString& controllerId, const QString& buttonId) const
{
    return defs.find(controllerId, buttonId) != nullptr;
}

const StepDef* StepRoom::find(const QString& controllerId, const QString& buttonId) const
{
    return defs.find(controllerId, buttonId);
}

bool StepRoom::ask(Under& u)
{
    u.askedAt = now();
    u.asking = sender && sender(u.def.target, u.def.positionQuery);
    return u.asking;
}

void StepRoom::pressed(int padId, const QString& controllerId, const QString& buttonId)
{
    const StepDef* def = defs.find(controllerId, buttonId);
    if (!def)
        return;
    auto it = byTarget.find(def->target);
    if (it == byTarget.end())
        it = byTarget.insert(def->target, Under{*def});
    Under& u = *it;
    // For a delta of 2 from position 10, the first press sent 12; a second one during the move
    // sends 14 without asking again.
    if (u.moving && u.def.id == def->id) {
        // Under way: this press adds to the target already sent.
        const double to = u.target + def->delta;
        // The target advances only after a successful send, so a failed one leaves the entry at
        // the position last sent.
        if (sender && sender(def->target, def->moveTo(to))) {
            u.target = to;
            u.padId = padId;
            emit stateChanged(
                padId, def->buttonId,
                QStringLiteral("pos %1 → %2")
                    .arg(DriveDef::positionText(u.lastPos), DriveDef::positionText(u.target)));
        }
        arm();
        return;
    }
    // Replacing the entry also drops what another step of this target still owed. A repeat of the
    // same step while its query is out keeps the entry: three quick presses of 2 owe 6 and share
    // one query.
    if (u.def.id != def->id || !u.asking) {
        // Another step of this target, or none under way: from a fresh position.
        u = Under{*def};
        u.padId = padId;
    }
    u.owed += def->delta;
    if (!u.asking && !ask(u))
        u.owed = 0; // the query was not sent: the log said why
    arm();
}

void StepRoom::send(Under& u, double position)
{
    const double to = position + u.owed;
    // Cleared before the send, so that a move that fails to go out is not added to a later press.
    u.owed = 0;
    u.lastPos = position;
    // lastPos is now the position before the move. Without this reset, a first poll that still
    // reports the start would read as stopped short.
    u.polled = false;
    u.moving = sender && sender(u.def.target, u.def.moveTo(to));
    if (!u.moving)
        return;
    u.target = to;
    u.askedAt = now();
    emit stateChanged(u.padId, u.def.buttonId,
                      QStringLiteral("pos %1 → %2")
                          .arg(DriveDef::positionText(position), DriveDef::positionText(to)));
}

void StepRoom::answered(const QString& from, const QString& word, const QString& text)
{
    auto it = byTarget.find(from);
    // Answers are matched by sender and command word, and dropped when no query is out, such as
    // one that arrives after commandSent() or after the time limit.
    if (it == byTarget.end() || !it->asking || wordOf(it->def.positionQuery) != word)
        return;
    Under& u = *it;
    u.asking = false;
    const std::optional<double> at = PositionAnswer::parse(text);
    if (!at) {
        if (u.moving) {
            u.moving = false; // where it is cannot be known: the next press starts afresh
        } else if (u.owed != 0) {
            emit log(tr("Step %1: the answer of %2 to %3 holds no position: [%4]; the step is "
                        "not sent")
                         .arg(u.def.id, u.def.target, EngineLog::excerpt(word),
                              EngineLog::excerpt(text)),
                     EngineLog::red);
            u.owed = 0;
        }
        arm();
        return;
    }
    // With 12 as the target, polls of 11.5 and again 11.5 end the move as stopped short; 11 and
    // then 11.5 keep it under way.
    if (!u.moving) {
        if (u.owed != 0)
            send(u, *at);
    } else if (same(*at, u.target) || (u.polled && same(*at, u.lastPos))) {
        // There, or stopped short of it.
        u.moving = false;
        u.lastPos = *at;
    } else {
        u.lastPos = *at;
        u.polled = true;
        u.askedAt = now();
    }
    arm();
}

void StepRoom::commandSent(const QString& target)
{
    auto it = byTarget.find(target);
    if (it == byTarget.end())
        return;
    // Clearing `asking` too makes answered() ignore the reply to a query already out, so no move
    // follows the other command.
    it->moving = false;
    it->owed = 0;
    it->asking = false;
    arm();
}

qint64 StepRoom::dueAt() const
{
    qint64 next = -1;
    for (const Under& u : std::as_const(byTarget)) {
        qint64 at = -1;
        // A query that is out sets the deadline even during a move, so the next poll waits for the
        // answer or its time limit.
        if (u.asking)
            at = u.askedAt + answerMs;
        else if (u.moving)
            at = u.askedAt + pollMs;
        if (at >= 0 && (next < 0 || at < next))
            next = at;
    }
    return next;
}

void StepRoom::arm()
{
    const qint64 next = dueAt();
    if (next < 0) {
        timer.stop();
        return;
    }
    // An overdue deadline gives 0, which fires at the next pass of the event loop; a negative
    // interval must not reach the timer.
    timer.start(int(qMax<qint64>(0, next - now())));
}

void StepRoom::due()
{
    const qint64 t = now();
    for (Under& u : byTarget) {
        if (u.asking && t - u.askedAt >= answerMs) {
            u.asking = false;
            // Silent for a lost poll: the step itself was already sent then, and nothing is owed.
            if (!u.moving && u.owed != 0)
                emit log(tr("Step %1: no position from %2 within %3 s; the step is not sent")
                             .arg(u.def.id, u.def.target)
                             .arg(answerMs / 1000.0),
                         EngineLog::orange);
            // Where a moving target is cannot be known now: the next press starts afresh.
            u.moving = false;
            u.owed = 0;
        } else if (!u.asking && u.moving && t - u.askedAt >= pollMs) {
            if (!ask(u))
                u.moving = false;
        }
    }
    arm();
}
