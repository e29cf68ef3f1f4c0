#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include "binding/CommandSender.h"
#include "binding/DeadElements.h"
#include "binding/DeadmanRule.h"
#include "binding/DriveRoom.h"
#include "binding/HeldOverReload.h"
#include "binding/LockOut.h"
#include "binding/PadFeedback.h"
#include "binding/RateCap.h"
#include "binding/StepRoom.h"
#include "binding/StopAllRule.h"

class Action;
class ActionSetTable;
class ActionTable;
class Assign;
class AssignTable;
class ButtonDef;
class ButtonTable;
class ConfigFile;
class PadControl;
class PadState;

// The assign engine: collects and fires the assigns a pad change triggers, lets go of
// everything held before a set switch, and reports every command as sent or not sent. It
// keeps the order of events and walks; each safety rule is a class of its own: the dead-man
// (DeadmanRule), dead elements (DeadElements), the lock-out (LockOut), the axis rate cap
// (RateCap), Stop all (StopAllRule) and what each pad is told (PadFeedback).
//
// Dead elements. An element the engine let go (a release walk) or ignored (moved while input
// did not count) stays dead until it is back at rest: its changes fire nothing and it counts
// as at rest in every condition. A walk releases a button in the pad's model, so the button's
// physical release comes as no change and its next change is a new press; an axis walked to 0
// in the model still reports the stick's next value, so a walked axis is dead until a report
// of exactly 0.
class Dispatcher : public QObject
{
    Q_OBJECT

public:
    Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent = nullptr);

    // Both must outlive the engine, or be reset to null first.
    void setPadControl(PadControl* control)
    {
        pads = control;
        feedbackRule.setPads(control);
    }
    void setCommandSender(CommandSender* sender) { link = sender; }

    // DEADMAN, Lock_Lease, Axis_Rate_Limit, STOP_ALL (its ids looked up in `actions`),
    // STOP_ALL_BUTTON and Pad_Feedback; the buttons give the dead-man's display name.
    // Called again on a reload: arming and rate intervals start afresh; a lock, a stop, the
    // refused lockers and the dead elements are kept, and every element that is still
    // deflected drives nothing until it has been at rest.
    void configure(const ConfigFile& config, const ButtonTable& buttons,
                   const ActionTable* actions = nullptr);
    // Before a Reload changes the tables: lets go of everything held and notes what each
    // element was bound to, for the rest its next configure() asks of it.
    void prepareReload(const ButtonTable& buttons);

    // A safety line of the configuration has an error at `where` (empty: none): no pad drives
    // until a configure() without it, or until the operator's driveAnyway().
    void holdForConfiguration(const QString& where);
    void driveAnyway();
    QString configurationHold() const { return deadman.heldWhere(); }

    // A pad came: its frame shows whether it is armed, its light the state.
    void padAdded(PadState* p);
    // One reported change of pad p.
    void padStatChanged(PadState* p);
    // One internal command ("--Active", "--Deactive", "--Select" with set names).
    void execInternalCmd(const QString& cmd, const QString& prm);
    // Releases every held element of every pad through the release path.
    void releaseAllHeld();

    // Stop all: releases everything held, sends every STOP_ALL action whatever the flags say,
    // logs what went out, then ignores gamepad input until resume(). Again while stopped: the
    // same once more, still stopped.
    void stopAll();
    void resume();
    bool isStopped() const { return stopRule.isStopped(); }

    // The lock-out. lock() and unlock() answer another node's request: false refuses, with
    // the reason in refusal.
    bool lock(const QString& node, const QString& reason, QString& refusal);
    bool unlock(const QString& node, QString& refusal);
    // The operator's Unlock: the lock ends and its node's next Locks are refused until
    // allowLocks(), or until a lease passes without a Lock from it.
    void operatorUnlock();
    void allowLocks();
    bool locksRefused() const { return lockOut.locksRefused(); }
    // The program's own link to the server went down: a lock held over it ends.
    void linkDropped();
    // The lease ran out without a renewal; its timer calls this.
    void leaseEnded();
    QString lockHolder() const { return lockOut.holder(); }

public slots:
    // An Er: answer from `target` to a command word we sent it: the pad that last sent it
    // rumbles.
    void commandFailed(const QString& target, const QString& command);
    // A command the link gave up waiting an answer for: its pad rumbles, every pad for Stop
    // all's.
    void commandUnconfirmed(const QString& target, const QString& command);
    // Whether the link is up (logged in) and answering; the lights show both together.
    void setLinkUp(bool up);
    void setLinkAnswering(bool answering);
    // While any Stop waits for the link to be written, every pad's light is red.
    void setStopsWaiting(bool waiting);
    // While a Stop that a device answered with Er: is open, every pad's light is red: its
    // motor may still be moving. (The Er: itself rumbles the pad that sent it.)
    void setStopsRefused(bool open);
    // Any answer to a command of ours: a bounded drive's position comes this way.
    void answered(const QString& from, const QString& command, const QString& text);

public:
    // Pad_Feedback: off tells the pads nothing (a light already lit is switched off).
    void setFeedback(bool on);
    bool feedback() const { return feedbackRule.enabled(); }

    bool isReleasing() const { return releasing; }
    // DRIVE lines as loaded (bad ones left out), for the Assigns window.
    const DriveList& drives() const { return driveRoom.list(); }
    const StepList& steps() const { return stepRoom.list(); }
    int axisRateLimit() const { return rateCap.interval(); }
    double leaseSeconds() const { return lockOut.leaseSeconds(); }

    // How long a pad rumbles for one event.
    static constexpr int rumbleMs = PadFeedback::rumbleMs;

signals:
    void log(QString msg, QColor c);
    // The node holding the lock; empty when the gamepads are free.
    void lockChanged(QString holder);
    void stoppedChanged(bool stopped);
    // True while a node's Locks are refused after the operator's Unlock.
    void locksRefusedChanged(bool refused);
    // A drive's state for the pad panel: "rest", "band k: COMMAND" or the speed value sent.
    void driveStateChanged(int padSerial, QString element, QString state);

private:
    // Marks a release walk for its length; a nested walk leaves the mark to the outermost.
    class ReleaseWalk
    {
    public:
        explicit ReleaseWalk(bool& flag)
            : mark(flag)
            , outer(!flag)
        {
            mark = true;
        }
        ~ReleaseWalk()
        {
            if (outer)
                mark = false;
        }
        ReleaseWalk(const ReleaseWalk&) = delete;
        ReleaseWalk& operator=(const ReleaseWalk&) = delete;

    private:
        bool& mark;
        bool outer;
    };
    // The element whose press runs a set switch: the switch lets go of everything else.
    struct Kept
    {
        int padId = -1;
        QString buttonId;
    };

    // True when this change was the dead-man letting go, which it has handled.
    bool updateArming(PadState* p, const QString& changedId);
    bool accepting(PadState* p) const;
    // True when the change counts for nothing: the element is dead (its return to rest frees
    // it) or, with checkAccepting, input does not count now (the element becomes dead).
    bool settleDead(PadState* p, const QString& buttonId, bool checkAccepting = true);
    void rateDue(int padId, const QString& buttonId);
    // A driving element changed (walk: a walk lets it go), evaluated as pad p's.
    void drive(PadState* p, const QString& buttonId, bool walk);
    void evaluate(PadState* p, const QString& buttonId);
    // Why a press does not count now, for a step's red line; empty when it counts.
    QString notCountingReason(PadState* p) const;
    // p and buttonId: the element whose change fired the list.
    void fire(const QList<const Assign*>& fireList, CommandSender::Cause cause, PadState* p,
              const QString& buttonId);
    bool send(const QString& target, const QString& command, CommandSender::Cause cause,
              QString* reason = nullptr);
    void walkAll();
    void lockStarted(const QString& node);
    void lockEnded();
    void forgetGonePads();
    HeldOverReload::Kind kindOf(const PadState& p, const QString& buttonId) const;
    // The BUTTON lines the pads link their elements to: the first naming each element.
    static QList<const ButtonDef*> linkedDefs(const ButtonTable& buttons);
    // After a reload: what the device still holds out waits for its rest.
    void holdDeflected(const ButtonTable& buttons);

    // Pad feedback.
    void updateLight(int padId, bool force = false);
    void updateLights();
    void rumble(int padId, const QString& why);
    void rumbleAll(const QString& why);
    void tellSender(const QString& target, const QString& command, const QString& why);

    const AssignTable& assignTable;
    ActionSetTable& actionSetTable;
    PadControl* pads = nullptr;
    CommandSender* link = nullptr;
    bool releasing = false;
    Kept kept;
    // The pad whose change is being evaluated; -1 outside an evaluation.
    int currentPad = -1;

    DeadmanRule deadman;
    DeadElements dead;
    LockOut lockOut;
    RateCap rateCap;
    StopAllRule stopRule;
    PadFeedback feedbackRule;
    PadFeedback::State linkState;
    DriveRoom driveRoom;
    StepRoom stepRoom;
    // True while the step room sends: its own commands do not end its steps.
    bool stepSending = false;
    HeldOverReload heldOverReload;
};
