#pragma once

class PadState;

// How the dispatch engine lets go of held elements: each held button is released and each
// deflected axis centred through the pads' normal change path, so the engine sees every
// release as an ordinary change and runs its release actions.
class PadControl
{
public:
    virtual ~PadControl() = default;

    virtual void releaseAll() = 0;
    virtual void releasePad(int padId) = 0;
    // The connected pad with this id, or none.
    virtual PadState* padState(int padId) const = 0;

    // Feedback on the pad itself, where it has a motor or a light; a no-op elsewhere.
    virtual void rumble(int /*padId*/, int /*ms*/) {}
    virtual void setLight(int /*padId*/, int /*red*/, int /*green*/, int /*blue*/) {}
};
