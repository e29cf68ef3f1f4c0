#pragma once

#include <QString>

class ButtonDef;

// What the dispatch engine reads of one connected gamepad, and the one mark it sets on it.
class PadState
{
public:
    // Whether the pad may drive its assigns, as its frame shows it.
    enum class Arming
    {
        NoDeadman, // no dead-man element applies to this pad
        Armed,     // its dead-man element is held
        NotArmed,  // its dead-man element is not held
        Held       // a safety line of the configuration has an error: it drives nothing
    };

    virtual ~PadState() = default;

    virtual int padId() const = 0;
    virtual QString controllerId() const = 0;
    // The BUTTON definition of the element that changed last, or none.
    virtual const ButtonDef* changedButtonDef() const = 0;
    virtual bool changedIsAxis() const = 0;
    // The value of the element linked to buttonId; 0 when no element is.
    virtual double elementValue(const QString& buttonId) const = 0;
    // Where the device itself last put that element. A walk sets an axis to rest in the
    // model while the stick may stay out; this still says where it is. A button's physical
    // release after a walk is no change, so for buttons the model is what counts.
    virtual double reportedValue(const QString& buttonId) const { return elementValue(buttonId); }
    virtual bool conditionHolds(const QString& buttonId, int type, double threshold) const = 0;
    // deadmanName: the dead-man's display name; for Held, where the configuration's error is.
    virtual void showArming(Arming arming, const QString& deadmanName) = 0;
    // What the pad was last told (rumble, light), for pads that cannot show it themselves.
    virtual void showFeedback(const QString& /*text*/) {}
};
