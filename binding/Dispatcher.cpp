#include "binding/Dispatcher.h"

#include "binding/Action.h"
#include "binding/ActionSetTable.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/CommandSender.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"

namespace {
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
} // namespace

Dispatcher::Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent)
    : QObject(parent)
    , assignTable(assigns)
    , actionSetTable(sets)
{}

void Dispatcher::padStatChanged(PadState* p)
{
    if (!p)
        return;
    const ButtonDef* d = p->changedButtonDef();
    if (!d)
        return;

    // Every condition is tested against the same pad state before anything runs; the list
    // is a copy, so whatever the actions do to the pads cannot invalidate it.
    const QList<const Assign*> fireList =
        assignTable.triggered(p->controllerId(), d->id(), [p](const AssignCondition& c) {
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
    const CommandSender::Result r = link ? link->sendCommand(action.target(), action.command())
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
    // A release action that switches sets runs inside this walk; the walk itself goes on.
    if (releasing || !pads)
        return;
    releasing = true;
    pads->releaseAll();
    releasing = false;
}
