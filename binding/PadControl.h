#pragma once

#include <QString>

class PadState;

// How the dispatch engine lets go of held elements: each held button is released and each
// deflected axis centred through the pads' normal change path, so the engine sees every
// release as an ordinary change and runs its release actions. The release is made in the
// pads' model: a button's physical release that follows is no change, so the button's next
// reported change is a new press.
class PadControl
{
public:
    virtual ~PadControl() = default;

    virtual void releaseAll() = 0;
    // As releaseAll(), except the element linked to `buttonId` on pad `padId`, which keeps its
    // value: the press that runs a set switch keeps its own release for later.
    virtual void releaseAllBut(int padId, const QString& buttonId) = 0;
    virtual void releasePad(int padId) = 0;
    // The connected pad with this id, or none.
    virtual PadState* padState(int padId) const = 0;

    // Feedback on the pad itself, where it has a motor or a light; a no-op elsewhere.
    virtual void rumble(int /*padId*/, int /*ms*/) {}
    virtual void setLight(int /*padId*/, int /*red*/, int /*green*/, int /*blue*/) {}
};
