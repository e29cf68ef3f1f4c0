/*
 * Keeps one Drive per pad and element and turns reported values, let-gos, timer expiries and
 * position answers into motor commands. An entry point finds its Drive, hands a step to run(),
 * which sends the commands the step returns, and then calls arm(), so that the single-shot timer
 * fits the earliest due time left. A Drive is made from its definition on the first call that
 * needs it and stays until configure() or forget() drops it. Without a sender each command counts
 * as not sent.
 */
#include "binding/DriveRoom.h"

#include "binding/EngineLog.h"
#include "binding/PositionAnswer.h"
#include "config/ConfigFile.h"

namespace {

QString keyOf(int padId, const QString& buttonId)
{
    // The pad id stands first and holds no slash, so padOf() can read it back whatever the button
    // id holds: "2/a/b" gives 2.
    return QString::number(padId) + u'/' + buttonId;
}

int padOf(const QString& key)
{
    return key.section(u'/', 0, 0).toInt();
}

} // namespace

DriveRoom::DriveRoom(QObject* parent)
    : QObject(parent)
{
    started.start();
    // Milliseconds since construction; due times and position round trips are measured on this
    // clock, not on the time of day.
    clock = [this] { return started.elapsed(); };
    dueTimer.setSingleShot(true);
    dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer, &QTimer::timeout, this, &DriveRoom::onDue);
}

void DriveRoom::configure(const ConfigFile& config)
{
    // Loaded beside the old definitions, since a drive that still moves is stopped through its old
    // target and STOP.
    const DriveList fresh = DriveList::load(config);
    QHash<QString, Drive> kept;
    for (auto it = states.begin(); it != states.end(); ++it) {
        // Nothing may keep running over a reload: a walk before it has stopped it already.
        if (!it->atRest())
            run(padOf(it.key()), *it, [&] { return it->letGo(); });
        const DriveDef& old = it->def();
        if (const DriveDef* now = fresh.find(old.controllerId, old.buttonId)) {
            // The Drive is built anew from the new definition, so only being dead carries over.
            // letGo() serves just to set that here; the commands it returns are not sent.
            Drive d(*now, fresh.settings);
            if (it->isDead())
                d.letGo();
            kept.insert(it.key(), d);
        }
    }
    defs = fresh;
    states = kept;
    arm();
}

bool DriveRoom::drives(const QString& controllerId, const QString& buttonId) const
{
    return defs.find(controllerId, buttonId) != nullptr;
}

Drive* DriveRoom::state(int padId, const QString& controllerId, const QString& buttonId)
{
    // The key leaves out the controller, so a state made for another controller on this pad is not
    // handed out or replaced. The pointer returned goes into the hash: fetch it again after
    // anything is inserted or erased.
    const QString key = keyOf(padId, buttonId);
    auto it = states.find(key);
    if (it != states.end())
        return it->def().controllerId == controllerId ? &*it : nullptr;
    const DriveDef* def = defs.find(controllerId, buttonId);
    if (!def)
        return nullptr;
    return &*states.insert(key, Drive(*def, defs.settings));
}

void DriveRoom::run(int padId, Drive& drive, const std::function<QList<Drive::Command>()>& step)
{
    const quint64 before = drive.stateCode();
    const QList<Drive::Command> commands = step();
    bool stopped = false;
    // A failed start drops the rest of the list, while another failed command does not keep the
    // later ones from being tried.
    for (const Drive::Command& c : commands) {
        const bool sent = sender && sender(drive.def().target, c);
        stopped =
            stopped || (c.cause == CommandSender::Cause::Release && c.text == drive.def().stop);
        if (!sent && c.start) {
            // The motor never got its move: no later speed may go to it alone.
            drive.startNotSent();
            break;
        }
    }
    // Compared after the sending, so that a change made by startNotSent() is announced too, and
    // one step emits at most one signal for this drive.
    if (drive.stateCode() != before)
        emit stateChanged(padId, drive.def().buttonId, drive.stateText());
    if (stopped)
        stoppedElsewhere(drive);
}

void DriveRoom::stoppedElsewhere(const Drive& by)
{
    // Another pad (or element) driving the same motor would otherwise go on as if it still
    // ran, and its next band would send a lone speed command to a stopped motor.
    const QString& target = by.def().target;
    // The drive that stopped is told apart by its address, so `by` must be the entry in states,
    // not a copy.
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (&*it == &by || it->atRest() || it->def().target != target)
            continue;
        it->motorStopped();
        emit stateChanged(padOf(it.key()), it->def().buttonId, it->stateText());
    }
}

void DriveRoom::changed(int padId, const QString& controllerId, const QString& buttonId,
                        double value, bool accepting)
{
    Drive* d = state(padId, controllerId, buttonId);
    if (!d)
        return;
    // Only the first two cases can send commands; refuse() runs outside run(), so nothing is sent
    // or announced for a drive at rest.
    if (accepting)
        run(padId, *d, [&] { return d->report(value, clock()); });
    else if (!d->atRest())
        run(padId, *d,
            [&] { return d->letGo(); }); // input stopped counting without a walk: stop it anyway
    else
        d->refuse(value);
    arm();
}

void DriveRoom::letGo(int padId, const QString& controllerId, const QString& buttonId)
{
    // state() makes the Drive if there is none yet, so an element that never reported is let go as
    // well.
    if (Drive* d = state(padId, controllerId, buttonId))
        run(padId, *d, [&] { return d->letGo(); });
    arm();
}

void DriveRoom::holdUntilRest(int padId, const QString& controllerId, const QString& buttonId,
                              bool zeroToo)
{
    Drive* d = state(padId, controllerId, buttonId);
    if (!d)
        return;
    // The STOP goes out first; the demand for rest is set last, on a drive that was let go.
    if (!d->atRest())
        run(padId, *d, [&] { return d->letGo(); });
    d->holdUntilRest(zeroToo);
    arm();
}

bool DriveRoom::moving(int padId, const QString& buttonId) const
{
    // Looked up without state(), so asking never makes a Drive; an unknown element is not moving.
    auto it = states.constFind(keyOf(padId, buttonId));
    return it != states.constEnd() && !it->atRest();
}

bool DriveRoom::dead(int padId, const QString& buttonId) const
{
    auto it = states.constFind(keyOf(padId, buttonId));
    return it != states.constEnd() && it->isDead();
}

void DriveRoom::arm()
{
    // A negative due time means that nothing waits. With due times -1, 1500 and 1200 at clock 1150
    // the timer starts with 50 ms; a time already past gives 0.
    qint64 next = -1;
    for (const Drive& d : std::as_const(states)) {
        const qint64 at = d.dueAt();
        if (at >= 0 && (next < 0 || at < next))
            next = at;
    }
    if (next < 0) {
        dueTimer.stop();
        return;
    }
    dueTimer.start(int(qMax<qint64>(0, next - clock())));
}

void DriveRoom::onDue()
{
    // One reading serves the whole pass. The timer was set for the earliest drive only, so each
    // state is checked for being due by now.
    const qint64 now = clock();
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (it->dueAt() >= 0 && it->dueAt() <= now)
            run(padOf(it.key()), *it, [&] { return it->due(now); });
        if (it->takeLate()) {
            const DriveDef& d = it->def();
            emit log(tr("Drive %1: no position from %2 within %3 s; the motor stops at its last "
                        "target")
                         .arg(d.id, d.target)
                         .arg(d.lead),
                     EngineLog::orange);
        }
    }
    arm();
}

void DriveRoom::answered(const QString& from, const QString& word, const QString& text)
{
    const qint64 now = clock();
    std::optional<double> at;
    bool parsed = false;
    for (auto it = states.begin(); it != states.end(); ++it) {
        const DriveDef& d = it->def();
        // One answer may serve several drives. They match on the target and the first word of
        // their query, leading spaces skipped, and only while they wait for a position.
        if (!d.bounded() || d.target != from || !it->awaitsPosition() ||
            d.positionQuery.section(u' ', 0, 0, QString::SectionSkipEmpty) != word)
            continue;
        // Parsed once, and only when a drive waits for it.
        if (!parsed) {
            at = PositionAnswer::parse(text);
            parsed = true;
        }
        // Read before position() runs, because that step may change it and the log line below
        // tells of the state before.
        const bool moving = it->hasStarted();
        // The position's round trip, through the server and the device: past a third of the
        // lead, the motor reaches its target before the next renewal comes.
        const qint64 trip = now - it->askedAtMs();
        // With a lead of 1.5 s the limit is 1500: a trip of 500 ms gives 1500 and passes, 501 ms
        // gives 1503 and is named.
        if (trip * longTripOfLead > qint64(d.lead * 1000)) {
            auto named = tripNamedAt.constFind(d.id);
            if (named == tripNamedAt.constEnd() || now - *named >= tripWarnEveryMs) {
                tripNamedAt.insert(d.id, now);
                emit log(tr("Drive %1: the round trip of %2 ms is long for DRIVE_LEAD %3")
                             .arg(d.id)
                             .arg(trip)
                             .arg(d.lead),
                         EngineLog::orange);
            }
        }
        // Run without a position too, so that the drive learns its query brought none.
        run(padOf(it.key()), *it, [&] { return it->position(at, now); });
        if (!at)
            emit log(tr("Drive %1: the answer of %2 to %3 holds no position: [%4]; %5")
                         .arg(d.id, d.target, EngineLog::excerpt(word), EngineLog::excerpt(text),
                              moving ? tr("nothing is renewed, the motor stops at its last target")
                                     : tr("the drive does not move")),
                     EngineLog::red);
    }
    arm();
}

void DriveRoom::forget(const std::function<bool(int)>& gone)
{
    // States go as they are, with no STOP sent: let a moving drive go first. The timer may still
    // fire for an erased one; onDue() then arms it for what is left.
    for (auto it = states.begin(); it != states.end();)
        it = gone(padOf(it.key())) ? states.erase(it) : std::next(it);
}
