#include "binding/Dispatcher.h"

#include "binding/Action.h"
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/EngineLog.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "config/Keywords.h"

#include <QSet>

#include <utility>

using namespace EngineLog;

Dispatcher::Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent)
    : QObject(parent)
    , assignTable(assigns)
    , actionSetTable(sets)
{
    connect(&lockOut, &LockOut::log, this, &Dispatcher::log);
    connect(&lockOut, &LockOut::started, this, &Dispatcher::lockStarted);
    connect(&lockOut, &LockOut::ended, this, &Dispatcher::lockEnded);
    connect(&lockOut, &LockOut::locksRefusedChanged, this, &Dispatcher::locksRefusedChanged);
    connect(&rateCap, &RateCap::due, this, &Dispatcher::rateDue);
    driveRoom.setSender([this](const QString& target, const Drive::Command& c) {
        return send(target, c.text, c.cause);
    });
    connect(&driveRoom, &DriveRoom::stateChanged, this, &Dispatcher::driveStateChanged);
    connect(&driveRoom, &DriveRoom::log, this, &Dispatcher::log);
    stepRoom.setSender([this](const QString& target, const QString& command) {
        const bool outer = std::exchange(stepSending, true);
        const bool sent = send(target, command, CommandSender::Cause::Press);
        stepSending = outer;
        return sent;
    });
    connect(&stepRoom, &StepRoom::log, this, &Dispatcher::log);
    connect(&stepRoom, &StepRoom::stateChanged, this, &Dispatcher::driveStateChanged);
}

void Dispatcher::configure(const ConfigFile& config, const ButtonTable& buttons,
                           const ActionTable* actions)
{
    deadman.configure(config, buttons);
    // Out-of-range values fall back to the defaults; the configuration check reports them.
    rateCap.setInterval(Keywords::number(config, QLatin1StringView("Axis_Rate_Limit")));
    stopRule.configure(config, actions);
    // Dead elements stay dead over a reload, unless their id is gone.
    dead.keepKnown(buttons);
    setFeedback(config.value(QStringLiteral("Pad_Feedback"))
                    .trimmed()
                    .compare(QLatin1StringView("off"), Qt::CaseInsensitive) != 0);
    lockOut.setLeaseMs(Keywords::number(config, QLatin1StringView("Lock_Lease")) * 1000);
    driveRoom.configure(config);
    stepRoom.configure(config);
    holdDeflected(buttons);
    heldOverReload.clear();
}

QList<const ButtonDef*> Dispatcher::linkedDefs(const ButtonTable& buttons)
{
    // The pad links an element to the first BUTTON line naming it.
    QList<const ButtonDef*> out;
    QSet<QString> named;
    for (const ButtonDef* b : buttons.records()) {
        if (!named.contains(b->elementName())) {
            named.insert(b->elementName());
            out << b;
        }
    }
    return out;
}

void Dispatcher::prepareReload(const ButtonTable& buttons)
{
    heldOverReload.begin();
    forgetGonePads();
    const QList<const ButtonDef*> linked = linkedDefs(buttons);
    for (int padId : feedbackRule.knownPads()) {
        const PadState* p = pads ? pads->padState(padId) : nullptr;
        if (!p)
            continue;
        for (const ButtonDef* b : linked)
            heldOverReload.note(padId, b->elementName(), kindOf(*p, b->id()));
    }
    walkAll();
}

HeldOverReload::Kind Dispatcher::kindOf(const PadState& p, const QString& buttonId) const
{
    if (driveRoom.drives(p.controllerId(), buttonId))
        return HeldOverReload::Kind::Drive;
    if (assignTable.names(p.controllerId(), buttonId))
        return HeldOverReload::Kind::Assigns;
    return HeldOverReload::Kind::None;
}

void Dispatcher::holdDeflected(const ButtonTable& buttons)
{
    if (!pads)
        return;
    forgetGonePads();
    const QList<const ButtonDef*> linked = linkedDefs(buttons);
    for (int padId : feedbackRule.knownPads()) {
        PadState* p = pads->padState(padId);
        if (!p)
            continue;
        for (const ButtonDef* b : linked) {
            const QString& id = b->id();
            if (p->reportedValue(id) == 0.0)
                continue;
            const HeldOverReload::Kind now = kindOf(*p, id);
            const HeldOverReload::Needs needs = heldOverReload.needs(padId, b->elementName(), now);
            // Its assigns and the conditions naming it wait for exactly 0 in any case.
            dead.walked(padId, id, true);
            if (needs.driveRest)
                driveRoom.holdUntilRest(padId, p->controllerId(), id, needs.zero);
        }
    }
}

void Dispatcher::holdForConfiguration(const QString& where)
{
    if (deadman.heldWhere() == where)
        return;
    if (!where.isEmpty())
        walkAll(); // nothing keeps moving under the rule that may be missing
    deadman.setHeld(where);
    forgetGonePads();
    for (int padId : feedbackRule.knownPads()) {
        if (PadState* p = pads ? pads->padState(padId) : nullptr)
            padAdded(p);
    }
}

void Dispatcher::driveAnyway()
{
    const QString where = deadman.heldWhere();
    if (where.isEmpty())
        return;
    holdForConfiguration(QString());
    emit log(tr("Drive anyway: the pads drive although a safety line of the configuration has "
                "an error (%1)")
                 .arg(where),
             orange);
}

void Dispatcher::padAdded(PadState* p)
{
    if (!p)
        return;
    forgetGonePads();
    const int padId = p->padId();
    feedbackRule.padKnown(padId);
    const DeadmanRule::Deadman* d = deadman.forController(p->controllerId());
    deadman.padAdded(*p, d && dead.wasWalked(padId, d->buttonId));
    updateLight(padId, true);
}

void Dispatcher::forgetGonePads()
{
    // What the engine keeps per pad stays bounded by the pads connected.
    if (!pads)
        return;
    const auto gone = [this](int padId) { return pads->padState(padId) == nullptr; };
    deadman.forget(gone);
    dead.forget(gone);
    rateCap.forget(gone);
    feedbackRule.forget(gone);
    driveRoom.forget(gone);
}

void Dispatcher::padStatChanged(PadState* p)
{
    if (!p)
        return;
    const ButtonDef* d = p->changedButtonDef();
    if (!d)
        return;
    const QString id = d->id();
    const int padId = p->padId();
    const bool axis = p->changedIsAxis();

    if (releasing) {
        // A walk lets this element go: its release runs now, and nothing held back of it
        // may come later.
        rateCap.endInterval(padId, id);
        drive(p, id, true);
        if (id != stopRule.buttonId() && !updateArming(p, id))
            evaluate(p, id);
        dead.walked(padId, id, axis);
        return;
    }

    if (!stopRule.buttonId().isEmpty() && id == stopRule.buttonId()) {
        // The Stop-all element does that and nothing else, whatever else holds.
        if (!settleDead(p, id, false) && p->conditionHolds(id, 1, 0.5))
            stopAll();
        return;
    }
    if (updateArming(p, id))
        return;
    // A drive has its own rate and its own rest; the element's assigns follow as before.
    drive(p, id, false);
    // A step's press that does not count says why; a dead element's says nothing.
    const bool stepPress =
        !axis && p->elementValue(id) != 0.0 && stepRoom.steps(p->controllerId(), id);
    if (stepPress && !dead.isDead(padId, id)) {
        const QString why = notCountingReason(p);
        if (!why.isEmpty())
            emit log(tr("Step %1 not sent: %2").arg(stepRoom.find(p->controllerId(), id)->id, why),
                     red);
    }
    // Whether the movement counts is decided now, before the rate cap holds anything back.
    if (settleDead(p, id))
        return;
    if (axis && !rateCap.allows(padId, id, p->elementValue(id) == 0.0))
        return;
    if (stepPress) {
        const int outerPad = std::exchange(currentPad, padId);
        stepRoom.pressed(padId, p->controllerId(), id);
        currentPad = outerPad;
    }
    evaluate(p, id);
}

void Dispatcher::drive(PadState* p, const QString& buttonId, bool walk)
{
    if (!driveRoom.drives(p->controllerId(), buttonId))
        return;
    const int outerPad = std::exchange(currentPad, p->padId());
    if (walk)
        driveRoom.letGo(p->padId(), p->controllerId(), buttonId);
    else
        driveRoom.changed(p->padId(), p->controllerId(), buttonId, p->elementValue(buttonId),
                          accepting(p));
    currentPad = outerPad;
}

void Dispatcher::rateDue(int padId, const QString& buttonId)
{
    // The latest value, whatever came in between; its life was decided when it came.
    PadState* q = pads ? pads->padState(padId) : nullptr;
    if (q && !settleDead(q, buttonId))
        evaluate(q, buttonId);
}

bool Dispatcher::updateArming(PadState* p, const QString& changedId)
{
    const int padId = p->padId();
    const DeadmanRule::Change change =
        deadman.update(*p, changedId, dead.wasWalked(padId, changedId));
    if (change == DeadmanRule::Change::None)
        return false;
    updateLight(padId);
    if (change == DeadmanRule::Change::Armed)
        return false;

    // Let go: every element still held on this pad gets its release actions, and so does the
    // dead-man element itself.
    const ReleaseWalk walk(releasing);
    if (pads)
        pads->releasePad(padId);
    evaluate(p, changedId);
    return true;
}

bool Dispatcher::accepting(PadState* p) const
{
    if (stopRule.isStopped() || lockOut.isLocked())
        return false;
    return deadman.armedFor(*p);
}

QString Dispatcher::notCountingReason(PadState* p) const
{
    if (stopRule.isStopped())
        return tr("stopped (press Resume)");
    if (lockOut.isLocked())
        return tr("locked by %1").arg(excerpt(lockOut.holder()));
    if (!deadman.armedFor(*p))
        return tr("not armed");
    return QString();
}

bool Dispatcher::settleDead(PadState* p, const QString& buttonId, bool checkAccepting)
{
    const int padId = p->padId();
    const bool atRest = p->elementValue(buttonId) == 0.0;
    if (dead.settle(padId, buttonId, atRest)) {
        rateCap.endInterval(padId, buttonId);
        return true;
    }
    if (checkAccepting && !accepting(p)) {
        // A press that never fired: its release fires nothing either.
        if (!atRest)
            dead.swallow(padId, buttonId);
        rateCap.endInterval(padId, buttonId);
        return true;
    }
    return false;
}

void Dispatcher::evaluate(PadState* p, const QString& buttonId)
{
    const int padId = p->padId();
    const bool atRest = p->elementValue(buttonId) == 0.0;
    if (dead.settle(padId, buttonId, atRest))
        return;
    if (!releasing && !accepting(p)) {
        if (!atRest)
            dead.swallow(padId, buttonId);
        return;
    }

    // Every condition is tested against the same pad state before anything runs; the list
    // is a copy, so whatever the actions do to the pads cannot invalidate it. A dead element
    // counts as at rest.
    const QList<const Assign*> fireList = assignTable.triggered(
        p->controllerId(), buttonId, [this, p, padId](const AssignCondition& c) {
            if (dead.isDead(padId, c.buttonId()))
                return c.holds(0.0);
            return p->conditionHolds(c.buttonId(), c.type(), c.threshold());
        });
    if (fireList.isEmpty())
        return;

    // A release: the change to rest of a button or an axis (exactly 0), or anything a walk
    // lets go. A stick moving toward rest but not there is still driving: a press.
    const CommandSender::Cause cause =
        releasing || atRest ? CommandSender::Cause::Release : CommandSender::Cause::Press;
    const Kept outerKept = kept;
    const int outerPad = currentPad;
    currentPad = padId;
    // A press that switches sets keeps its own release: whatever it starts after the switch
    // is stopped by it, under the sets then active.
    if (!releasing && !atRest)
        kept = {padId, buttonId};
    fire(fireList, cause, p, buttonId);
    kept = outerKept;
    currentPad = outerPad;
}

void Dispatcher::fire(const QList<const Assign*>& fireList, CommandSender::Cause cause, PadState* p,
                      const QString& buttonId)
{
    const bool press = cause == CommandSender::Cause::Press;
    // Once a set switch has let go of the press itself (the dead-man went with it), what the
    // press would start has no release left: it is not sent. Its set switches still run, so
    // the press ends under the sets it asked for.
    bool letGo = false;
    QStringList notSent;
    for (const Assign* a : fireList) {
        for (const Action* action : a->actions()) {
            // Read now: an internal command earlier in this event already counts.
            if (!action->active())
                continue;
            if (action->isInternal()) {
                execInternalCmd(action->target(), action->command());
                if (press && (!accepting(p) || p->elementValue(buttonId) == 0.0))
                    letGo = true;
                continue;
            }
            if (letGo) {
                if (!notSent.contains(action->id()))
                    notSent << action->id();
                continue;
            }
            send(action->target(), action->command(), cause);
        }
    }
    if (!notSent.isEmpty())
        emit log(tr("Not sent after the set switch let go of %1: %2; press again.")
                     .arg(buttonId, notSent.join(QStringLiteral(", "))),
                 orange);
}

bool Dispatcher::send(const QString& target, const QString& command, CommandSender::Cause cause,
                      QString* reason)
{
    const CommandSender::Result r = link ? link->sendCommand(target, command, cause)
                                         : CommandSender::Result{false, QStringLiteral("no link")};
    if (r.sent) {
        emit log(QStringLiteral("Hemra: %1 %2").arg(target, command), black);
        feedbackRule.noteSender(currentPad, target, command);
        if (!stepSending)
            stepRoom.commandSent(target);
    } else {
        emit log(QStringLiteral("Hemra: %1 %2 (not sent: %3)").arg(target, command, r.reason), red);
        if (currentPad >= 0)
            rumble(currentPad, tr("%1 %2 not sent").arg(target, excerpt(command)));
    }
    if (reason)
        *reason = r.reason;
    return r.sent;
}

void Dispatcher::execInternalCmd(const QString& cmd, const QString& prm)
{
    // A motor started under the sets now active gets its Stop from those sets: everything
    // held is let go before any flag changes. The operator presses again under the new sets.
    if (ActionSetTable::isSetCommand(cmd))
        walkAll();
    for (const QString& line : actionSetTable.execInternalCmd(cmd, prm))
        emit log(line, black);
}

void Dispatcher::releaseAllHeld()
{
    walkAll();
}

void Dispatcher::walkAll()
{
    // Also inside a walk: a release action that switches sets first lets go of everything
    // still held, on every pad, so those Stops too run under the sets they were pressed with.
    // Each nested walk starts with one element fewer held, so the nesting ends. The press
    // running a switch, when there is one, stays held throughout.
    if (!pads)
        return;
    const ReleaseWalk walk(releasing);
    if (kept.padId >= 0)
        pads->releaseAllBut(kept.padId, kept.buttonId);
    else
        pads->releaseAll();
}

void Dispatcher::stopAll()
{
    const bool wasStopped = stopRule.isStopped();
    // Input counts no more from here on; the walk's releases still run.
    stopRule.setStopped(true);
    const Kept outerKept = std::exchange(kept, Kept{});
    const int outerPad = std::exchange(currentPad, -1);
    walkAll();

    QStringList sent, notSent, notRun;
    currentPad = PadFeedback::everyPad;
    for (const StopAllRule::StopAction& s : stopRule.actions()) {
        if (s.internal) {
            // Stop all changes no set: after Resume the bindings are the ones left.
            notRun << s.id;
            continue;
        }
        QString reason;
        if (send(s.target, s.command, CommandSender::Cause::Release, &reason))
            sent << QStringLiteral("%1 %2").arg(s.target, s.command);
        else
            notSent << QStringLiteral("%1 %2 (%3)").arg(s.target, s.command, reason);
    }
    kept = outerKept;
    currentPad = outerPad;

    const StopAllRule::Summary summary = StopAllRule::summary(sent, notSent, notRun);
    emit log(summary.line, summary.red ? red : orange);
    rumbleAll(tr("Stop all"));
    updateLights();
    if (!wasStopped)
        emit stoppedChanged(true);
}

void Dispatcher::resume()
{
    if (!stopRule.isStopped())
        return;
    stopRule.setStopped(false);
    // What is still held was let go or ignored: it stays dead until back at rest.
    emit log(tr("Resumed: gamepad input counts again; press again to move."), orange);
    updateLights();
    emit stoppedChanged(false);
}

bool Dispatcher::lock(const QString& node, const QString& reason, QString& refusal)
{
    return lockOut.lock(node, reason, refusal);
}

bool Dispatcher::unlock(const QString& node, QString& refusal)
{
    return lockOut.unlock(node, refusal);
}

void Dispatcher::operatorUnlock()
{
    lockOut.operatorUnlock();
}

void Dispatcher::allowLocks()
{
    lockOut.allowLocks();
}

void Dispatcher::leaseEnded()
{
    lockOut.leaseEnded();
}

void Dispatcher::linkDropped()
{
    lockOut.linkDropped();
}

void Dispatcher::lockStarted(const QString& node)
{
    releaseAllHeld();
    rumbleAll(tr("locked by %1").arg(node));
    updateLights();
    emit lockChanged(node);
}

void Dispatcher::lockEnded()
{
    updateLights();
    emit lockChanged(QString());
}

void Dispatcher::commandFailed(const QString& target, const QString& command)
{
    tellSender(target, command, tr("Er: from %1 to %2").arg(excerpt(target), excerpt(command)));
}

void Dispatcher::commandUnconfirmed(const QString& target, const QString& command)
{
    tellSender(target, command,
               tr("no answer from %1 to %2").arg(excerpt(target), excerpt(command)));
}

void Dispatcher::tellSender(const QString& target, const QString& command, const QString& why)
{
    const int padId = feedbackRule.senderOf(target, command);
    if (padId == PadFeedback::everyPad)
        rumbleAll(why);
    else if (padId >= 0)
        rumble(padId, why);
}

void Dispatcher::setLinkUp(bool up)
{
    if (linkState.linkUp == up)
        return;
    linkState.linkUp = up;
    updateLights();
}

void Dispatcher::setLinkAnswering(bool answering)
{
    if (linkState.linkAnswering == answering)
        return;
    linkState.linkAnswering = answering;
    updateLights();
}

void Dispatcher::setStopsWaiting(bool waiting)
{
    if (linkState.stopsWaiting == waiting)
        return;
    linkState.stopsWaiting = waiting;
    updateLights();
}

void Dispatcher::answered(const QString& from, const QString& command, const QString& text)
{
    driveRoom.answered(from, command, text);
    stepRoom.answered(from, command, text);
}

void Dispatcher::setStopsRefused(bool open)
{
    if (linkState.stopRefused == open)
        return;
    linkState.stopRefused = open;
    updateLights();
}

void Dispatcher::setFeedback(bool on)
{
    if (feedbackRule.enabled() == on)
        return;
    feedbackRule.setEnabled(on);
    updateLights();
}

void Dispatcher::updateLight(int padId, bool force)
{
    PadState* p = pads ? pads->padState(padId) : nullptr;
    if (!p)
        return;
    PadFeedback::State s = linkState;
    s.locked = lockOut.isLocked();
    s.stopped = stopRule.isStopped();
    s.armed = deadman.armedFor(*p);
    feedbackRule.show(padId, s, force);
}

void Dispatcher::updateLights()
{
    forgetGonePads();
    for (int padId : feedbackRule.knownPads())
        updateLight(padId);
}

void Dispatcher::rumble(int padId, const QString& why)
{
    feedbackRule.rumble(padId, why);
}

void Dispatcher::rumbleAll(const QString& why)
{
    forgetGonePads();
    for (int padId : feedbackRule.knownPads())
        rumble(padId, why);
}
