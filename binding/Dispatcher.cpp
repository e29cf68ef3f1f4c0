#include "binding/Dispatcher.h"

#include "binding/Action.h"
#include "binding/ActionSetTable.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "config/Keywords.h"
#include "config/LineTokenizer.h"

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

} // namespace

Dispatcher::Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent)
    : QObject(parent)
    , assignTable(assigns)
    , actionSetTable(sets)
{
    lease.setSingleShot(true);
    connect(&lease, &QTimer::timeout, this, [this] {
        endLock(tr("Lock by %1 ended: its lease of %2 s ran out without a renewal.")
                    .arg(holder, QString::number(leaseSeconds())));
    });
}

void Dispatcher::configure(const ConfigFile& config, const ButtonTable& buttons)
{
    deadmen.clear();
    armed.clear();
    swallowed.clear();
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
    const Deadman* d = deadmanFor(p->controllerId());
    if (!d) {
        p->showArming(PadState::Arming::NoDeadman, QString());
        return;
    }
    const bool on = p->conditionHolds(d->buttonId, 1, 0.5);
    armed.insert(p->padId(), on);
    p->showArming(on ? PadState::Arming::Armed : PadState::Arming::NotArmed, d->displayName);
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
    if (updateArming(p, id))
        return;
    if (p->changedIsAxis() && !rateAllows(p, id))
        return;
    evaluate(p, id);
}

bool Dispatcher::updateArming(PadState* p, const QString& changedId)
{
    const Deadman* d = deadmanFor(p->controllerId());
    if (!d || d->buttonId != changedId)
        return false;
    // Held: a button pressed, an axis (a trigger) beyond half way.
    const bool on = p->conditionHolds(d->buttonId, 1, 0.5);
    const int padId = p->padId();
    if (armed.value(padId, false) == on)
        return false;
    armed.insert(padId, on);
    p->showArming(on ? PadState::Arming::Armed : PadState::Arming::NotArmed, d->displayName);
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
    if (!holder.isEmpty())
        return false;
    return !deadmanFor(p->controllerId()) || armed.value(p->padId(), false);
}

bool Dispatcher::rateAllows(PadState* p, const QString& buttonId)
{
    // Releases, and the return to rest that ends a movement, are never held back.
    if (rateMs <= 0 || releasing)
        return true;
    const int padId = p->padId();
    AxisSlot& slot = axisSlots[QString::number(padId) + u'/' + buttonId];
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
            auto it = axisSlots.find(QString::number(padId) + u'/' + buttonId);
            if (!q || it == axisSlots.end())
                return;
            // The latest value, whatever came in between.
            it->sinceEvaluation.start();
            evaluate(q, buttonId);
        });
    }
    if (!slot.timer->isActive())
        slot.timer->start(int(qMax<qint64>(1, rateMs - slot.sinceEvaluation.elapsed())));
    return false;
}

void Dispatcher::evaluate(PadState* p, const QString& buttonId)
{
    const int padId = p->padId();
    const bool atRest = p->elementValue(buttonId) == 0.0;
    QSet<QString>& ignored = swallowed[padId];
    // A press that never fired: its release fires nothing either.
    if (ignored.contains(buttonId)) {
        if (atRest)
            ignored.remove(buttonId);
        return;
    }
    if (!releasing && !accepting(p)) {
        if (!atRest)
            ignored.insert(buttonId);
        return;
    }

    // Every condition is tested against the same pad state before anything runs; the list
    // is a copy, so whatever the actions do to the pads cannot invalidate it. An element
    // whose press was ignored counts as at rest.
    const QList<const Assign*> fireList =
        assignTable.triggered(p->controllerId(), buttonId, [p, &ignored](const AssignCondition& c) {
            if (ignored.contains(c.buttonId()))
                return c.holds(0.0);
            return p->conditionHolds(c.buttonId(), c.type(), c.threshold());
        });
    fire(fireList);
}

void Dispatcher::fire(const QList<const Assign*>& fireList)
{
    for (const Assign* a : fireList) {
        for (const Action* action : a->actions()) {
            // Read now: an internal command earlier in this event already counts.
            if (!action->active())
                continue;
            if (action->isInternal())
                execInternalCmd(action->target(), action->command());
            else
                send(*action);
        }
    }
}

void Dispatcher::send(const Action& action)
{
    const CommandSender::Result r = link ? link->sendCommand(action.target(), action.command(),
                                                           CommandSender::Cause::Press)
                                         : CommandSender::Result{false, QStringLiteral("no link")};
    if (r.sent)
        emit log(QStringLiteral("Hemra: %1 %2").arg(action.target(), action.command()), black);
    else
        emit log(QStringLiteral("Hemra: %1 %2 (not sent: %3)")
                     .arg(action.target(), action.command(), r.reason),
                 red);
}

void Dispatcher::execInternalCmd(const QString& cmd, const QString& prm)
{
    // A motor started under the sets now active gets its Stop from those sets: everything
    // held is let go before any flag changes. The operator presses again under the new sets.
    if (ActionSetTable::isSetCommand(cmd))
        releaseAllHeld();
    for (const QString& line : actionSetTable.execInternalCmd(cmd, prm))
        emit log(line, black);
}

void Dispatcher::releaseAllHeld()
{
    // Also inside a walk: a release action that switches sets first lets go of everything
    // still held, on every pad, so those Stops too run under the sets they were pressed with.
    // Each nested walk starts with one element fewer held, so the nesting ends.
    if (!pads)
        return;
    const ReleaseWalk walk(releasing);
    pads->releaseAll();
}

bool Dispatcher::lock(const QString& node, const QString& reason, QString& refusal)
{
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
    if (!holder.isEmpty())
        endLock(tr("Unlocked by the operator (the lock was %1's).").arg(holder));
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
    emit lockChanged(QString());
}
