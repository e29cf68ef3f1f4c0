#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class Action;
class ActionSetTable;
class Assign;
class AssignTable;
class ButtonTable;
class CommandSender;
class ConfigFile;
class PadControl;
class PadState;

// The assign engine and its safety rules: collects and fires the assigns a pad change
// triggers, lets go of everything held before a set switch, reports every command as sent or
// not sent, and keeps the operator controls: the dead-man element, the lock-out that another
// node holds on a lease, and the axis rate cap.
class Dispatcher : public QObject
{
    Q_OBJECT

public:
    Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent = nullptr);

    // Both must outlive the engine, or be reset to null first.
    void setPadControl(PadControl* control) { pads = control; }
    void setCommandSender(CommandSender* sender) { link = sender; }

    // DEADMAN, Lock_Lease and Axis_Rate_Limit; the buttons give the dead-man's display name.
    // Called again on a reload: the per-pad state starts afresh, a lock is kept.
    void configure(const ConfigFile& config, const ButtonTable& buttons);

    // A pad came: its frame shows whether it is armed.
    void padAdded(PadState* p);
    // One reported change of pad p.
    void padStatChanged(PadState* p);
    // One internal command ("--Active", "--Deactive", "--Select" with set names).
    void execInternalCmd(const QString& cmd, const QString& prm);
    // Releases every held element of every pad through the release path.
    void releaseAllHeld();

    // The lock-out. lock() and unlock() answer another node's request: false refuses, with
    // the reason in refusal.
    bool lock(const QString& node, const QString& reason, QString& refusal);
    bool unlock(const QString& node, QString& refusal);
    void operatorUnlock();
    // The program's own link to the server went down: a lock held over it ends.
    void linkDropped();
    QString lockHolder() const { return holder; }

    bool isReleasing() const { return releasing; }
    int axisRateLimit() const { return rateMs; }
    double leaseSeconds() const { return leaseMs / 1000.0; }

signals:
    void log(QString msg, QColor c);
    // The node holding the lock; empty when the gamepads are free.
    void lockChanged(QString holder);

private:
    struct Deadman
    {
        QString buttonId;
        QString controllerId; // empty: every controller
        QString displayName;
    };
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
    struct AxisSlot
    {
        QElapsedTimer sinceEvaluation;
        QTimer* timer = nullptr;
    };

    const Deadman* deadmanFor(const QString& controllerId) const;
    // True when this change was the dead-man letting go, which it has handled.
    bool updateArming(PadState* p, const QString& changedId);
    bool accepting(PadState* p) const;
    // False when the rate cap holds this axis change back for later.
    bool rateAllows(PadState* p, const QString& buttonId);
    void evaluate(PadState* p, const QString& buttonId);
    void fire(const QList<const Assign*>& fireList);
    void send(const Action& action);
    void endLock(const QString& why);
    void forgetGonePads();

    const AssignTable& assignTable;
    ActionSetTable& actionSetTable;
    PadControl* pads = nullptr;
    CommandSender* link = nullptr;
    bool releasing = false;

    QList<Deadman> deadmen;
    QHash<int, bool> armed;
    // Elements that moved while their pad did not accept input: ignored until back at rest.
    QHash<int, QSet<QString>> swallowed;

    QString holder;
    QTimer lease;
    int leaseMs = 30 * 1000;

    int rateMs = 0;
    QHash<QString, AxisSlot> axisSlots;
};
