#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

// A virtual SDL gamepad for tests. SDL's joystick subsystem must be initialised (for example
// by an SDL3c) to attach; a gamepad still attached when SDL shuts down is gone with it.
class VirtualGamepad
{
public:
    // What SDL asked the pad's motors and light to do, in order, with the time since attach.
    struct Feedback
    {
        struct Rumble
        {
            int low, high;
            qint64 atMs;
        };
        struct Light
        {
            int red, green, blue;
        };
        QList<Rumble> rumbles;
        QList<Light> lights;
        QElapsedTimer clock;
    };

    // Masks of 0 mean every standard button and axis.
    static constexpr Uint32 allButtons = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1u;
    static constexpr Uint32 allAxes = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1u;

    static constexpr Uint32 bit(SDL_GamepadButton b) { return 1u << b; }
    static constexpr Uint32 bit(SDL_GamepadAxis a) { return 1u << a; }

    VirtualGamepad() = default;
    explicit VirtualGamepad(const QByteArray& name, Uint32 buttonMask = 0, Uint32 axisMask = 0);
    ~VirtualGamepad();
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;

    bool attach(const QByteArray& name, Uint32 buttonMask = 0, Uint32 axisMask = 0);
    // A pad with a rumble motor and a colour light that record into feedback, which must
    // outlive the attachment.
    bool attachWithFeedback(const QByteArray& name, Feedback* feedback);
    bool detach();
    bool isAttached() const { return id != 0; }
    SDL_JoystickID instanceId() const { return id; }
    QByteArray name() const { return padName; }

    // Buttons and axes by their standard gamepad index; false when the pad lacks them.
    bool setButton(SDL_GamepadButton b, bool down);
    bool press(SDL_GamepadButton b) { return setButton(b, true); }
    bool release(SDL_GamepadButton b) { return setButton(b, false); }
    // Raw joystick reading; trigger axes map -32768..32767 onto 0..32767.
    bool setAxis(SDL_GamepadAxis a, Sint16 value);

private:
    // With a mask, joystick indices count only the elements present.
    static int compactIndex(Uint32 mask, int index);

    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;
    QByteArray padName;
    Uint32 buttons = 0;
    Uint32 axes = 0;
    Feedback* record = nullptr;
};
