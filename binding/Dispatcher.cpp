#include "binding/Dispatcher.h"

#include "binding/Action.h"
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "config/Keywords.h"
#include "config/LineTokenizer.h"

#include <utility>

namespace {

const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor orange(230, 120, 0);

// Other nodes' texts reach the log only as a short excerpt.
constexpr qsizetype maxQuoted = 80;
QString excerpt(const QString& text)
{
    return text.size() <= maxQuoted ? text : text.left(maxQuoted) + QStringLiteral("...");
}

// Remembered senders of commands, for matching Er: answers; the oldest half goes when full.
constexpr qsizetype maxSenders = 512;

QString commandWord(const QString& command)
{
    QString word;
    takeItem(command, word);
    return word;
}

QString slotKey(int padId, const QString& buttonId)
{
    return QString::number(padId) + u'/' + buttonId;
}

} // namespace

Dispatcher::Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent)
    : QObject(parent)
    , assignTable(assigns)
    , actionSetTable(sets)
{
    lease.setSingleShot(true);
    // A coarse timer may end a lease up to 5 % early; a lease lasts what it says.
    lease.setTimerType(Qt::PreciseTimer);
    connect(&lease, &QTimer::timeout, this, &Dispatcher::leaseEnded);
    refusalEnd.setSingleShot(true);
    refusalEnd.setTimerType(Qt::PreciseTimer);
    connect(&refusalEnd, &QTimer::timeout, this, &Dispatcher::expireRefusals);
}

void Dispatcher::configure(const ConfigFile& config, const ButtonTable& buttons,
                           const ActionTable* actions)
{
    deadmen.clear();
    armed.clear();
    for (const QString& line : config.items(QStringLiteral("DEADMAN"))) {
        Deadman d;
        const QString rest = takeItem(line, d.buttonId);
        takeItem(rest, d.controllerId);
        if (d.buttonId.isEmpty())
            continue;
        const ButtonDef* def = buttons.find(d.buttonId);
        d.displayName = def && !def->displayName().isEmpty() ? def->displayName() : d.buttonId;
        deadmen.append(d);
    }

    // Out-of-range values fall back to the defaults; the configuration check reports them.
    leaseMs = Keywords::number(config, QLatin1StringView("Lock_Lease")) * 1000;
    rateMs = Keywords::number(config, QLatin1StringView("Axis_Rate_Limit"));
    for (AxisSlot& slot : axisSlots)
        delete slot.timer;
    axisSlots.clear();

    // Copies: the tables are rebuilt on a reload.
    stopActions.clear();
    if (actions) {
        for (const QString& line : config.items(QStringLiteral("STOP_ALL"))) {
            QString rest = line;
            while (!rest.isEmpty()) {
                QString id;
                rest = takeItem(rest, id);
                if (const Action* a = id.isEmpty() ? nullptr : actions->find(id))
                    stopActions.append({id, a->target(), a->command(), a->isInternal()});
            }
        }
    }
    takeItem(config.value(QStringLiteral("STOP_ALL_BUTTON")), stopButtonId);

    // Dead elements stay dead over a reload, unless their id is gone.
    for (QHash<int, QSet<QString>>* dead : {&swallowed, &walked}) {
        for (QSet<QString>& ids : *dead) {
            for (auto it = ids.begin(); it != ids.end();)
                it = buttons.find(*it) ? std::next(it) : ids.erase(it);
        }
    }

    setFeedback(config.value(QStringLiteral("Pad_Feedback"))
                    .trimmed()
                    .compare(QLatin1StringView("off"), Qt::CaseInsensitive) != 0);
    if (leaseMs > 0 && !refused.isEmpty())
        expireRefusals();
}

const Dispatcher::Deadman* Dispatcher::deadmanFor(const QString& controllerId) const
{
    // A line naming the pad's controller wins over one for every controller.
    const Deadman* general = nullptr;
    for (const Deadman& d : deadmen) {
        if (d.controllerId == controllerId)
            return &d;
        if (d.controllerId.isEmpty() && !general)
            general = &d;
    }
    return general;
}

void Dispatcher::padAdded(PadState* p)
{
    if (!p)
        return;
    forgetGonePads();
    const int padId = p->padId();
    knownPads.insert(padId);
    const Deadman* d = deadmanFor(p->controllerId());
    if (!d) {
        p->showArming(PadState::Arming::NoDeadman, QString());
    } else {
        const bool on =
            p->conditionHolds(d->buttonId, 1, 0.5) && !walked.value(padId).contains(d->buttonId);
        armed.insert(padId, on);
        p->showArming(on ? PadState::Arming::Armed : PadState::Arming::NotArmed, d->displayName);
    }
    updateLight(padId, true);
}

void Dispatcher::forgetGonePads()
{
    // What the engine keeps per pad stays bounded by the pads connected.
    if (!pads)
        return;
    auto gone = [this](int padId) { return pads->padState(padId) == nullptr; };
    for (auto it = armed.begin(); it != armed.end();)
        it = gone(it.key()) ? armed.erase(it) : std::next(it);
    for (auto it = swallowed.begin(); it != swallowed.end();)
        it = gone(it.key()) ? swallowed.erase(it) : std::next(it);
    for (auto it = walked.begin(); it != walked.end();)
        it = gone(it.key()) ? walked.erase(it) : std::next(it);
    for (auto it = knownPads.begin(); it != knownPads.end();)
        it = gone(*it) ? knownPads.erase(it) : std::next(it);
    for (auto it = lightShown.begin(); it != lightShown.end();)
        it = gone(it.key()) ? lightShown.erase(it) : std::next(it);
    for (auto it = axisSlots.begin(); it != axisSlots.end();) {
        if (gone(it.key().section(u'/', 0, 0).toInt())) {
            delete it->timer;
            it = axisSlots.erase(it);
        } else {
            ++it;
        }
    }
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
        endInterval(padId, id);
        if (id != stopButtonId && !updateArming(p, id))
            evaluate(p, id);
        // The stick is still where it was: dead until the pad reports it at rest. A button's
        // physical release is no change for the pad, so its next change is a new press.
        if (axis)
            walked[padId].insert(id);
        else
            swallowed[padId].remove(id);
        return;
    }

    if (!stopButtonId.isEmpty() && id == stopButtonId) {
        // The Stop-all element does that and nothing else, whatever else holds.
        if (!settleDead(p, id, false) && p->conditionHolds(id, 1, 0.5))
            stopAll();
        return;
    }
    if (updateArming(p, id))
        return;
    // Whether the movement counts is decided now, before the rate cap holds anything back.
    if (settleDead(p, id))
        return;
    if (axis && !rateAllows(p, id))
        return;
    evaluate(p, id);
}

bool Dispatcher::updateArming(PadState* p, const QString& changedId)
{
    const Deadman* d = deadmanFor(p->controllerId());
    if (!d || d->buttonId != changedId)
        return false;
    const int padId = p->padId();
    // Held: a button pressed, an axis (a trigger) beyond half way; one a walk let go counts
    // only once it has been back at rest.
    bool on = p->conditionHolds(d->buttonId, 1, 0.5);
    if (on && walked.value(padId).contains(changedId))
        on = false;
    if (armed.value(padId, false) == on)
        return false;
    armed.insert(padId, on);
    p->showArming(on ? PadState::Arming::Armed : PadState::Arming::NotArmed, d->displayName);
    updateLight(padId);
    if (on)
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
    if (stopped || !holder.isEmpty())
        return false;
    return !deadmanFor(p->controllerId()) || armed.value(p->padId(), false);
}

bool Dispatcher::isDead(int padId, const QString& buttonId) const
{
    auto in = [padId, &buttonId](const QHash<int, QSet<QString>>& dead) {
        auto it = dead.constFind(padId);
        return it != dead.constEnd() && it->contains(buttonId);
    };
    return in(swallowed) || in(walked);
}

bool Dispatcher::settleDead(PadState* p, const QString& buttonId, bool checkAccepting)
{
    const int padId = p->padId();
    const bool atRest = p->elementValue(buttonId) == 0.0;
    if (isDead(padId, buttonId)) {
        // Only the way back to rest frees it; any other value leaves it dead.
        if (atRest) {
            swallowed[padId].remove(buttonId);
            walked[padId].remove(buttonId);
        }
        endInterval(padId, buttonId);
        return true;
    }
    if (checkAccepting && !accepting(p)) {
        // A press that never fired: its release fires nothing either.
        if (!atRest)
            swallowed[padId].insert(buttonId);
        endInterval(padId, buttonId);
        return true;
    }
    return false;
}

bool Dispatcher::rateAllows(PadState* p, const QString& buttonId)
{
    // Releases, and the return to rest that ends a movement, are never held back.
    if (rateMs <= 0 || releasing)
        return true;
    const int padId = p->padId();
    AxisSlot& slot = axisSlots[slotKey(padId, buttonId)];
    const bool atRest = p->elementValue(buttonId) == 0.0;
    if (atRest || !slot.sinceEvaluation.isValid() || slot.sinceEvaluation.elapsed() >= rateMs) {
        if (slot.timer)
            slot.timer->stop();
        slot.sinceEvaluation.start();
        return true;
    }
    if (!slot.timer) {
        slot.timer = new QTimer(this);
        slot.timer->setSingleShot(true);
        slot.timer->setTimerType(Qt::PreciseTimer);
        connect(slot.timer, &QTimer::timeout, this, [this, padId, buttonId] {
            PadState* q = pads ? pads->padState(padId) : nullptr;
            auto it = axisSlots.find(slotKey(padId, buttonId));
            if (!q || it == axisSlots.end())
                return;
            // The latest value, whatever came in between; its life was decided when it came.
            it->sinceEvaluation.start();
            if (!settleDead(q, buttonId))
                evaluate(q, buttonId);
        });
    }
    if (!slot.timer->isActive())
        slot.timer->start(int(qMax<qint64>(1, rateMs - slot.sinceEvaluation.elapsed())));
    return false;
}

void Dispatcher::endInterval(int padId, const QString& buttonId)
{
    if (axisSlots.isEmpty())
        return;
    auto it = axisSlots.find(slotKey(padId, buttonId));
    if (it != axisSlots.end() && it->timer)
        it->timer->stop();
}

void Dispatcher::evaluate(PadState* p, const QString& buttonId)
{
    const int padId = p->padId();
    const bool atRest = p->elementValue(buttonId) == 0.0;
    if (isDead(padId, buttonId)) {
        if (atRest) {
            swallowed[padId].remove(buttonId);
            walked[padId].remove(buttonId);
        }
        return;
    }
    if (!releasing && !accepting(p)) {
        if (!atRest)
            swallowed[padId].insert(buttonId);
        return;
    }

    // Every condition is tested against the same pad state before anything runs; the list
    // is a copy, so whatever the actions do to the pads cannot invalidate it. A dead element
    // counts as at rest.
    const QList<const Assign*> fireList = assignTable.triggered(
        p->controllerId(), buttonId, [this, p, padId](const AssignCondition& c) {
            if (isDead(padId, c.buttonId()))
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
    for (const Assign* a : fireList) {
        for (const Action* action : a->actions()) {
            // Read now: an internal command earlier in this event already counts.
            if (!action->active())
                continue;
            if (action->isInternal()) {
                execInternalCmd(action->target(), action->command());
                // A switch that let go of the press itself (the dead-man went with it): what
                // the press would start now has no release left, so it does not start.
                if (press && (!accepting(p) || p->elementValue(buttonId) == 0.0)) {
                    emit log(tr("The rest of the press of %1 is not run: the set switch let go "
                                "of it; press again.")
                                 .arg(buttonId),
                             orange);
                    return;
                }
                continue;
            }
            send(action->target(), action->command(), cause);
        }
    }
}

bool Dispatcher::send(const QString& target, const QString& command, CommandSender::Cause cause,
                      QString* reason)
{
    const CommandSender::Result r = link ? link->sendCommand(target, command, cause)
                                         : CommandSender::Result{false, QStringLiteral("no link")};
    if (r.sent) {
        emit log(QStringLiteral("Hemra: %1 %2").arg(target, command), black);
        noteSender(target, command);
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
    const bool wasStopped = stopped;
    // Input counts no more from here on; the walk's releases still run.
    stopped = true;
    const Kept outerKept = std::exchange(kept, Kept{});
    const int outerPad = std::exchange(currentPad, -1);
    walkAll();

    QStringList sent, notSent, notRun;
    for (const StopAction& s : stopActions) {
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

    QString line = tr("Stop all: everything held released; sent: %1")
                       .arg(sent.isEmpty() ? tr("nothing") : sent.join(QStringLiteral(", ")));
    if (!notSent.isEmpty())
        line += tr("; NOT SENT: %1").arg(notSent.join(QStringLiteral(", ")));
    if (!notRun.isEmpty())
        line += tr("; not run (internal): %1").arg(notRun.join(QStringLiteral(", ")));
    line += tr("; gamepad input is ignored until Resume.");
    // Anything that could not go out makes the line red: a failure never reads as done.
    emit log(line, notSent.isEmpty() ? orange : red);
    rumbleAll(tr("Stop all"));
    updateLights();
    if (!wasStopped)
        emit stoppedChanged(true);
}

void Dispatcher::resume()
{
    if (!stopped)
        return;
    stopped = false;
    // What is still held was let go or ignored: it stays dead until back at rest.
    emit log(tr("Resumed: gamepad input counts again; press again to move."), orange);
    updateLights();
    emit stoppedChanged(false);
}

bool Dispatcher::lock(const QString& node, const QString& reason, QString& refusal)
{
    expireRefusals();
    auto r = refused.find(node);
    if (r != refused.end()) {
        // Each refused Lock restarts the wait: the node must stay quiet a lease long.
        r->start();
        refusal = tr("The operator took over.");
        expireRefusals();
        return false;
    }
    if (!holder.isEmpty() && holder != node) {
        refusal = tr("Locked by %1.").arg(holder);
        return false;
    }
    lease.start(leaseMs);
    if (holder == node)
        return true; // a renewal
    holder = node;
    emit log(reason.isEmpty()
                 ? tr("Locked by %1 (no reason given): gamepad input is ignored.").arg(node)
                 : tr("Locked by %1 (%2): gamepad input is ignored.").arg(node, excerpt(reason)),
             orange);
    releaseAllHeld();
    rumbleAll(tr("locked by %1").arg(node));
    updateLights();
    emit lockChanged(holder);
    return true;
}

bool Dispatcher::unlock(const QString& node, QString& refusal)
{
    if (holder.isEmpty())
        return true;
    if (holder != node) {
        refusal = tr("Locked by %1.").arg(holder);
        return false;
    }
    endLock(tr("Unlocked by %1.").arg(node));
    return true;
}

void Dispatcher::operatorUnlock()
{
    if (holder.isEmpty())
        return;
    const QString node = holder;
    endLock(tr("Unlocked by the operator (the lock was %1's).").arg(node));
    const bool first = refused.isEmpty();
    refused[node].start();
    emit log(tr("Locks from %1 are refused until Allow locks, or until %2 s pass without one.")
                 .arg(node, QString::number(leaseSeconds())),
             orange);
    expireRefusals();
    if (first)
        emit locksRefusedChanged(true);
}

void Dispatcher::allowLocks()
{
    if (refused.isEmpty())
        return;
    refused.clear();
    refusalEnd.stop();
    emit log(tr("Locks allowed again."), orange);
    emit locksRefusedChanged(false);
}

void Dispatcher::expireRefusals()
{
    if (refused.isEmpty())
        return;
    qint64 next = -1;
    for (auto it = refused.begin(); it != refused.end();) {
        const qint64 left = leaseMs - it->elapsed();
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

void Dispatcher::leaseEnded()
{
    if (!holder.isEmpty())
        endLock(tr("Lock by %1 ended: its lease of %2 s ran out without a renewal.")
                    .arg(holder, QString::number(leaseSeconds())));
}

void Dispatcher::linkDropped()
{
    if (!holder.isEmpty())
        endLock(tr("Lock by %1 ended: the link to Hemra dropped.").arg(holder));
}

void Dispatcher::endLock(const QString& why)
{
    lease.stop();
    holder.clear();
    emit log(why, orange);
    updateLights();
    emit lockChanged(QString());
}

void Dispatcher::noteSender(const QString& target, const QString& command)
{
    if (currentPad < 0)
        return;
    lastSender.insert(target + u' ' + commandWord(command), Sender{currentPad, ++sendSerial});
    if (lastSender.size() <= maxSenders)
        return;
    const quint64 keepFrom = sendSerial - quint64(maxSenders / 2);
    for (auto it = lastSender.begin(); it != lastSender.end();)
        it = it->serial <= keepFrom ? lastSender.erase(it) : std::next(it);
}

void Dispatcher::commandFailed(const QString& target, const QString& command)
{
    auto it = lastSender.constFind(target + u' ' + commandWord(command));
    if (it == lastSender.constEnd())
        return;
    rumble(it->padId, tr("Er: from %1 to %2").arg(excerpt(target), excerpt(command)));
}

void Dispatcher::setLinkUp(bool up)
{
    if (linkUp == up)
        return;
    linkUp = up;
    updateLights();
}

void Dispatcher::setLinkAnswering(bool answering)
{
    if (linkAnswering == answering)
        return;
    linkAnswering = answering;
    updateLights();
}

void Dispatcher::setFeedback(bool on)
{
    if (feedbackOn == on)
        return;
    if (!on && pads) {
        // Nothing may stay lit that no longer tells the truth.
        for (int padId : std::as_const(knownPads)) {
            if (PadState* p = pads->padState(padId)) {
                pads->setLight(padId, 0, 0, 0);
                p->showFeedback(QString());
            }
        }
    }
    feedbackOn = on;
    lightShown.clear();
    updateLights();
}

bool Dispatcher::armedFor(PadState* p) const
{
    return !deadmanFor(p->controllerId()) || armed.value(p->padId(), false);
}

void Dispatcher::updateLight(int padId, bool force)
{
    if (!feedbackOn || !pads)
        return;
    PadState* p = pads->padState(padId);
    if (!p)
        return;
    // The first that applies wins.
    int r = 0, g = 255, b = 0;
    QString text = tr("Light green: ready");
    if (!linkUp || !linkAnswering) {
        r = 255, g = 0;
        text = linkUp ? tr("Light red: not answering") : tr("Light red: link down");
    } else if (!holder.isEmpty() || stopped || !armedFor(p)) {
        r = 255, g = 160;
        text = !holder.isEmpty() ? tr("Light amber: locked")
               : stopped         ? tr("Light amber: stopped")
                                 : tr("Light amber: not armed");
    }
    const int colour = (r << 16) | (g << 8) | b;
    auto shown = lightShown.find(padId);
    const bool newColour = force || shown == lightShown.end() || shown->colour != colour;
    const bool newText = force || shown == lightShown.end() || shown->text != text;
    lightShown.insert(padId, {colour, text});
    if (newColour)
        pads->setLight(padId, r, g, b);
    if (newText)
        p->showFeedback(text);
}

void Dispatcher::updateLights()
{
    forgetGonePads();
    for (int padId : std::as_const(knownPads))
        updateLight(padId);
}

void Dispatcher::rumble(int padId, const QString& why)
{
    if (!feedbackOn || !pads)
        return;
    PadState* p = pads->padState(padId);
    if (!p)
        return;
    pads->rumble(padId, rumbleMs);
    p->showFeedback(lightShown.value(padId).text + tr("; rumbled: %1").arg(why));
}

void Dispatcher::rumbleAll(const QString& why)
{
    forgetGonePads();
    for (int padId : std::as_const(knownPads))
        rumble(padId, why);
}
