/*
 * Decides per pad whether its dead-man is held. configure() reads the rules, padAdded() takes a
 * pad's starting state and update() follows the changes, both storing it in a map that armedFor()
 * reads. The configuration hold overrides that map without altering it, so tracking goes on
 * underneath.
 */
#include "binding/DeadmanRule.h"

#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

void DeadmanRule::configure(const ConfigFile& config, const ButtonTable& buttons)
{
    deadmen.clear();
    // Until padAdded() or update() stores a state again, a pad with a dead-man counts as not
    // armed.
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
}

// The result points into deadmen, so it is valid only until the next configure().
const DeadmanRule::Deadman* DeadmanRule::forController(const QString& controllerId) const
{
    const Deadman* general = nullptr;
    for (const Deadman& d : deadmen) {
        if (d.controllerId == controllerId)
            return &d;
        // Only remembered, since a later line may still name the controller; of several general
        // lines the first wins.
        if (d.controllerId.isEmpty() && !general)
            general = &d;
    }
    return general;
}

bool DeadmanRule::armedFor(const PadState& p) const
{
    if (!heldAt.isEmpty())
        return false;
    return !forController(p.controllerId()) || armed.value(p.padId(), false);
}

void DeadmanRule::show(PadState& p, const Deadman* d, bool on) const
{
    if (!heldAt.isEmpty())
        p.showArming(PadState::Arming::Held, heldAt);
    else if (!d)
        p.showArming(PadState::Arming::NoDeadman, QString());
    else
        p.showArming(on ? PadState::Arming::Armed : PadState::Arming::NotArmed, d->displayName);
}

bool DeadmanRule::held(const PadState& p, const Deadman& d, bool dead) const
{
    // A button pressed, an axis (a trigger) beyond half way; one a walk let go counts only
    // once it has been back at rest, however far it is pressed now.
    return !dead && p.conditionHolds(d.buttonId, 1, 0.5);
}

void DeadmanRule::padAdded(PadState& p, bool dead)
{
    const Deadman* d = forController(p.controllerId());
    if (!d) {
        show(p, d, false);
        return;
    }
    const bool on = held(p, *d, dead);
    armed.insert(p.padId(), on);
    show(p, d, on);
}

DeadmanRule::Change DeadmanRule::update(PadState& p, const QString& changedId, bool dead)
{
    const Deadman* d = forController(p.controllerId());
    if (!d || d->buttonId != changedId)
        return Change::None;
    const bool on = held(p, *d, dead);
    if (armed.value(p.padId(), false) == on)
        return Change::None;
    // Stored before LetGo is returned: the caller then releases the pad, and an axis going from
    // 0.4 to 0 in that walk finds false already here and yields None, not a second LetGo.
    armed.insert(p.padId(), on);
    show(p, d, on);
    return on ? Change::Armed : Change::LetGo;
}

void DeadmanRule::forget(const std::function<bool(int)>& gone)
{
    for (auto it = armed.begin(); it != armed.end();)
        it = gone(it.key()) ? armed.erase(it) : std::next(it);
}
