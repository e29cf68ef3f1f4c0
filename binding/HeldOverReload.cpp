/*
 * Notes what deflected elements were bound to before a Reload, and derives from that and the new
 * binding what rest each needs; call begin(), note(), needs(), then clear().
 */
#include "binding/HeldOverReload.h"

void HeldOverReload::begin()
{
    before.clear();
    noting = true;
}

void HeldOverReload::clear()
{
    before.clear();
    noting = false;
}

void HeldOverReload::note(int padId, const QString& elementName, Kind kind)
{
    before[padId].insert(elementName, kind);
}

HeldOverReload::Needs HeldOverReload::needs(int padId, const QString& elementName, Kind now) const
{
    // During a Reload an element without a note was bound to nothing, so under a drive it needs
    // only the drive's own rest.
    Kind was = noting ? Kind::None : Kind::Assigns;
    if (noting) {
        auto pad = before.constFind(padId);
        if (pad != before.constEnd())
            was = pad->value(elementName, Kind::None);
    }
    Needs n;
    if (now == Kind::Drive) {
        n.driveRest = true;
        n.zero = was == Kind::Assigns;
    } else {
        // Exactly 0 is a drive's rest too.
        n.zero = true;
    }
    return n;
}
