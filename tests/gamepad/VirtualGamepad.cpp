/*
 * Attaches a virtual SDL joystick of gamepad type, opens it and drives its buttons and axes, so
 * that input needs no hardware. attach() settles which elements exist; setButton() and setAxis()
 * use the same masks to refuse missing elements and to turn standard indices into the joystick's
 * own. An id of 0 means detached throughout.
 */
#include "VirtualGamepad.h"

#include <SDL3/SDL_init.h>

#include <bit>

VirtualGamepad::VirtualGamepad(const QByteArray& name, Uint32 buttonMask, Uint32 axisMask)
{
    attach(name, buttonMask, axisMask);
}

VirtualGamepad::~VirtualGamepad()
{
    detach();
}

namespace {

bool SDLCALL recordRumble(void* userdata, Uint16 low, Uint16 high)
{
    auto* f = static_cast<VirtualGamepad::Feedback*>(userdata);
    f->rumbles.append({low, high, f->clock.elapsed()});
    return true;
}

bool SDLCALL recordLight(void* userdata, Uint8 red, Uint8 green, Uint8 blue)
{
    static_cast<VirtualGamepad::Feedback*>(userdata)->lights.append({red, green, blue});
    return true;
}

} // namespace

bool VirtualGamepad::attachWithFeedback(const QByteArray& name, Feedback* feedback)
{
    if (isAttached())
        return false;
    // attach() installs the callbacks only while record is set; it is cleared again so that a
    // later plain attach() records nothing.
    record = feedback;
    if (record)
        record->clock.start();
    const bool ok = attach(name);
    record = nullptr;
    return ok;
}

bool VirtualGamepad::attach(const QByteArray& name, Uint32 buttonMask, Uint32 axisMask)
{
    if (isAttached())
        return false;
    padName = name;
    // Bits beyond the standard elements are dropped; only a mask of exactly 0 means all of them.
    buttons = buttonMask ? buttonMask & allButtons : allButtons;
    axes = axisMask ? axisMask & allAxes : allAxes;

    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.nbuttons = static_cast<Uint16>(std::popcount(buttons));
    desc.naxes = static_cast<Uint16>(std::popcount(axes));
    desc.button_mask = buttons;
    desc.axis_mask = axes;
    desc.name = padName.constData();
    if (record) {
        desc.userdata = record;
        desc.Rumble = recordRumble;
        desc.SetLED = recordLight;
    }
    id = SDL_AttachVirtualJoystick(&desc);
    if (!id)
        return false;
    // A handle of our own, so that the pad can be driven whoever else has it open.
    joystick = SDL_OpenJoystick(id);
    // A pad without a handle could not be driven, so the attachment is undone.
    if (!joystick) {
        SDL_DetachVirtualJoystick(id);
        id = 0;
        return false;
    }
    return true;
}

bool VirtualGamepad::detach()
{
    if (!isAttached())
        return false;
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
        // SDL was shut down and took the virtual joystick with it.
        joystick = nullptr;
        id = 0;
        return false;
    }
    SDL_CloseJoystick(joystick);
    joystick = nullptr;
    const bool ok = SDL_DetachVirtualJoystick(id);
    id = 0;
    return ok;
}

bool VirtualGamepad::setButton(SDL_GamepadButton b, bool down)
{
    if (!isAttached() || b < 0 || b >= SDL_GAMEPAD_BUTTON_COUNT || !(buttons & bit(b)))
        return false;
    return SDL_SetJoystickVirtualButton(joystick, compactIndex(buttons, b), down);
}

bool VirtualGamepad::setAxis(SDL_GamepadAxis a, Sint16 value)
{
    if (!isAttached() || a < 0 || a >= SDL_GAMEPAD_AXIS_COUNT || !(axes & bit(a)))
        return false;
    return SDL_SetJoystickVirtualAxis(joystick, compactIndex(axes, a), value);
}

int VirtualGamepad::compactIndex(Uint32 mask, int index)
{
    // Counts the present elements below index: with buttons 0, 1, 6 and 11 in the mask, index 11
    // gives 3.
    return std::popcount(mask & ((1u << index) - 1u));
}
