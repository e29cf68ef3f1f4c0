#pragma once

#include <QHash>
#include <QString>

// Elements deflected at a Reload drive nothing until they have been at rest: exactly 0 for an
// axis under assigns, the drive's own rest for one under a drive, both when the Reload moved
// the axis from assigns to a drive. Elements are known by the names the pad gives them, so a
// BUTTON id renamed by the Reload changes nothing.
class HeldOverReload
{
public:
    enum class Kind
    {
        None,
        Assigns,
        Drive
    };

    // Before the tables change: what the element was bound to on that pad.
    void note(int padId, const QString& elementName, Kind kind);
    // A Reload begins: what was noted before is forgotten, and notes come now.
    void begin();
    // The Reload's tables are in place; what was noted was for this Reload only.
    void clear();

    struct Needs
    {
        bool zero = false;      // a report of exactly 0
        bool driveRest = false; // the drive's own rest
    };
    // What an element held out over the Reload needs before it counts again, bound to `now`.
    // Without a note (no Reload began) it was under assigns, as far as anyone knows.
    Needs needs(int padId, const QString& elementName, Kind now) const;

private:
    QHash<int, QHash<QString, Kind>> before;
    bool noting = false;
};
