/*
 * Keeps two sets of ids per pad, one for movement that did not count and one for axes let go by a
 * walk. An element in either is dead; settle() takes it out of both at rest, while wasWalked()
 * tells the second kind apart for the dead-man.
 */
#include "binding/DeadElements.h"

#include "binding/ButtonTable.h"

namespace {

bool in(const QHash<int, QSet<QString>>& dead, int padId, const QString& buttonId)
{
    auto it = dead.constFind(padId);
    return it != dead.constEnd() && it->contains(buttonId);
}

} // namespace

bool DeadElements::isDead(int padId, const QString& buttonId) const
{
    return in(swallowed, padId, buttonId) || in(walkedAxes, padId, buttonId);
}

bool DeadElements::wasWalked(int padId, const QString& buttonId) const
{
    return in(walkedAxes, padId, buttonId);
}

void DeadElements::swallow(int padId, const QString& buttonId)
{
    swallowed[padId].insert(buttonId);
}

void DeadElements::walked(int padId, const QString& buttonId, bool axis)
{
    if (axis) {
        walkedAxes[padId].insert(buttonId);
        return;
    }
    // A button let go by a walk is freed here, so its next press counts.
    auto it = swallowed.find(padId);
    if (it != swallowed.end())
        it->remove(buttonId);
}

bool DeadElements::settle(int padId, const QString& buttonId, bool atRest)
{
    if (!isDead(padId, buttonId))
        return false;
    // Only the way back to rest frees it; any other value leaves it dead.
    if (atRest) {
        swallowed[padId].remove(buttonId);
        walkedAxes[padId].remove(buttonId);
    }
    // Also true for the change that just freed it, so the return to rest itself fires nothing.
    return true;
}

void DeadElements::keepKnown(const ButtonTable& buttons)
{
    for (QHash<int, QSet<QString>>* dead : {&swallowed, &walkedAxes}) {
        for (QSet<QString>& ids : *dead) {
            // erase() returns the next element, so the loop steps forward itself only when nothing
            // is removed.
            for (auto it = ids.begin(); it != ids.end();)
                it = buttons.find(*it) ? std::next(it) : ids.erase(it);
        }
    }
}

void DeadElements::forget(const std::function<bool(int)>& gone)
{
    for (QHash<int, QSet<QString>>* dead : {&swallowed, &walkedAxes}) {
        for (auto it = dead->begin(); it != dead->end();)
            it = gone(it.key()) ? dead->erase(it) : std::next(it);
    }
}
