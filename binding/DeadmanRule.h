#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class ButtonTable;
class ConfigFile;
class PadState;

// The dead-man: per controller, the element that must be held for a pad to drive anything,
// and per pad whether it is held (armed).
class DeadmanRule
{
public:
    struct Deadman
    {
        QString buttonId;
        QString controllerId; // empty: every controller
        QString displayName;
    };
    enum class Change
    {
        None,
        Armed,
        LetGo // the pad's held elements are to be let go
    };

    // The DEADMAN lines; the buttons give the display name. Arming starts afresh.
    void configure(const ConfigFile& config, const ButtonTable& buttons);

    // A line naming the controller wins over one for every controller; none: no dead-man.
    const Deadman* forController(const QString& controllerId) const;
    // True when the pad may drive: no dead-man applies, or it is held.
    bool armedFor(const PadState& p) const;

    // A pad came. dead: its dead-man element was let go by a walk and has not been at rest
    // since, so holding it does not count.
    void padAdded(PadState& p, bool dead);
    // The element changedId of p changed; dead as above. Shows the new arming on the pad.
    Change update(PadState& p, const QString& changedId, bool dead);

    void forget(const std::function<bool(int)>& gone);

    // A safety line of the configuration has an error at `where`: no pad is armed, whatever
    // it holds, until this is cleared (an empty `where`). Pads are shown so at their next
    // padAdded() or update().
    void setHeld(const QString& where) { heldAt = where; }
    const QString& heldWhere() const { return heldAt; }

private:
    void show(PadState& p, const Deadman* d, bool on) const;
    bool held(const PadState& p, const Deadman& d, bool dead) const;

    QList<Deadman> deadmen;
    QHash<int, bool> armed;
    QString heldAt;
};
