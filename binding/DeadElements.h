#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

class ButtonTable;

// Elements whose changes count for nothing until they are back at rest: those that moved
// while input did not count, and axes a release walk let go while deflected. A dead element
// counts as at rest in every condition.
class DeadElements
{
public:
    bool isDead(int padId, const QString& buttonId) const;
    // Dead because a walk let it go (not because it moved while input did not count).
    bool wasWalked(int padId, const QString& buttonId) const;
    // It moved away from rest while input did not count: its return to rest fires nothing.
    void swallow(int padId, const QString& buttonId);
    // A walk let it go. An axis in the pad's model is at 0 while the stick is still out, so
    // it stays dead until the pad reports rest. A button's physical release is no change for
    // the pad: its next change is a new press, so it is not dead.
    void walked(int padId, const QString& buttonId, bool axis);
    // A change of the element: true when it was dead; rest frees it.
    bool settle(int padId, const QString& buttonId, bool atRest);

    // Over a reload: elements whose id is gone are forgotten.
    void keepKnown(const ButtonTable& buttons);
    void forget(const std::function<bool(int)>& gone);

private:
    QHash<int, QSet<QString>> swallowed;
    QHash<int, QSet<QString>> walkedAxes;
};
