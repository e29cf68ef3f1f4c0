#include "gamepad/SDL3c.h"

#include "binding/ButtonDef.h"

#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/VirtualPad.h"

#include <QTimer>

#include <SDL3/SDL.h>

SDL3c::SDL3c(QObject* parent)
    : QObject(parent)
{
    // A failure leaves the program without gamepads; start() reports it once the log is wired.
    sdlUp = SDL_Init(SDL_INIT_GAMEPAD);
    if (!sdlUp)
        sdlError = QString::fromUtf8(SDL_GetError());
}

SDL3c::~SDL3c()
{
    delete timer;
    // Detached quietly: the receivers of the pump's signals may already be gone.
    delete virtualPadObject;
    virtualPadObject = nullptr;
    // The gamepads must be closed while SDL is still up.
    pads.deleteAll();
    SDL_Quit();
}

void SDL3c::start()
{
    if (!sdlUp)
        emit log(tr("SDL could not start (%1): no gamepad will be seen.").arg(sdlError),
                 QColor(255, 0, 0));
    delete timer;
    // A child, so that the benchmark can stand the pump's timer aside for its bare timer.
    timer = new QTimer(this);
    timer->setInterval(interval);
    // A coarse timer may fire up to 5% late; the poll interval bounds every press's latency.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &SDL3c::procSDLEvents);
    timer->start();
}

void SDL3c::setPollInterval(int ms)
{
    if (ms < 1 || ms > 100)
        return;
    interval = ms;
    if (timer)
        timer->setInterval(ms);
}

int SDL3c::pollInterval() const
{
    return timer ? timer->interval() : interval;
}

void SDL3c::procSDLEvents()
{
    if (!sdlUp)
        return;
    // Most ticks find nothing, and an idle tick costs what it touches of SDL's cold code.
    // SDL_UpdateJoysticks alone reads the pads and sees hot-plug (udev); the rest of a full
    // pump (signals turned into a quit, SDL's main-thread callbacks, its temporary memory)
    // runs every fullPumpMs. SDL_PollEvent would also push and take back a sentinel event on
    // every tick.
    if (--ticksToFullPump <= 0) {
        SDL_PumpEvents();
        ticksToFullPump = qMax(1, fullPumpMs / qMax(1, pollInterval()));
    } else {
        SDL_UpdateJoysticks();
    }
    // Only what is queued now, one at a time: events queued while these are handled wait for
    // the next tick, and a nested poll from a receiver keeps the order.
    int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_Event event;
    while (queued-- > 0 &&
           SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST) == 1) {
        switch (event.type) {
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
            const int which = static_cast<int>(event.gaxis.which);
            if (leaving(which))
                break;
            const double value = static_cast<float>(event.gaxis.value) / 32767.0f;
            if (pads.setAxis(which, event.gaxis.axis, value)) {
                emit axisChanged();
                emit statChanged(pads.findPad(which));
            }
            break;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case SDL_EVENT_GAMEPAD_BUTTON_UP: {
            const int which = static_cast<int>(event.gbutton.which);
            if (leaving(which))
                break;
            const bool down = event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
            if (pads.setButton(which, event.gbutton.button, down)) {
                emit buttonChanged();
                emit statChanged(pads.findPad(which));
            }
            break;
        }
        case SDL_EVENT_GAMEPAD_ADDED: {
            const int which = static_cast<int>(event.gdevice.which);
            if (pads.openPad(which)) {
                Pad* p = pads.findPad(which);
                if (virtualPadObject && which == virtualPadObject->instanceId())
                    virtualPadObject->padOpened(p);
                emit padConnected(p->frame());
                emit log(
                    tr("[%1] : Controller [%2] Connected").arg(QString::number(which), p->name()),
                    QColor(Qt::black));
            }
            break;
        }
        case SDL_EVENT_GAMEPAD_REMOVED:
            dropPad(static_cast<int>(event.gdevice.which));
            break;
        case SDL_EVENT_QUIT:
            emit quitSignalReceived();
            break;
        default:
            break;
        }
    }
}

void SDL3c::releaseAll()
{
    // By id, so that the walk stays valid whatever the receivers do.
    QList<int> ids;
    for (const Pad* p : pads.list())
        ids.append(p->instanceId());
    for (int id : ids) {
        if (Pad* p = pads.findPad(id))
            releasePad(p);
    }
}

void SDL3c::releaseAllBut(int padId, const QString& buttonId)
{
    QList<int> ids;
    for (const Pad* p : pads.list())
        ids.append(p->instanceId());
    for (int id : ids) {
        if (Pad* p = pads.findPad(id))
            releasePad(p, id == padId ? buttonId : QString());
    }
}

void SDL3c::releasePad(int padId)
{
    if (Pad* p = pads.findPad(padId))
        releasePad(p);
}

bool SDL3c::leaving(int padId) const
{
    // A pad being removed reports its axes back at the first value it ever reported, which
    // for a stick held out at plug-in is a deflection: a move the operator never made. Its
    // removal, queued behind, lets go of everything anyway.
    const Pad* p = pads.findPad(padId);
    return p && p->gamepad() && !SDL_GamepadConnected(p->gamepad());
}

void SDL3c::dropPad(int padId)
{
    // Whatever the gamepad still held must be let go before it disappears.
    if (Pad* p = pads.findPad(padId))
        releasePad(p);
    if (pads.closePad(padId)) {
        emit padDisconnected();
        emit log(tr("[%1] : Controller Disconnected").arg(padId), QColor(Qt::black));
    }
}

PadState* SDL3c::padState(int padId) const
{
    return pads.findPad(padId);
}

void SDL3c::releasePad(Pad* p, const QString& keepButtonId)
{
    const int which = p->instanceId();
    auto kept = [&keepButtonId](const Elem* e) {
        return !keepButtonId.isEmpty() && e->buttonDef() && e->buttonDef()->id() == keepButtonId;
    };
    for (const Button* b : p->buttons()) {
        if (kept(b))
            continue;
        if (pads.setButton(which, b->id(), false)) {
            emit buttonChanged();
            emit statChanged(pads.findPad(which));
        }
    }
    for (const Axis* a : p->axes()) {
        if (kept(a))
            continue;
        // The stick may stay out: the pad keeps where the device last put it.
        if (pads.setAxis(which, a->id(), 0.0, false)) {
            emit axisChanged();
            emit statChanged(pads.findPad(which));
        }
    }
}

void SDL3c::rumble(int padId, int ms)
{
    Pad* p = pads.findPad(padId);
    if (!p || !p->gamepad() || ms <= 0)
        return;
    const SDL_PropertiesID props = SDL_GetGamepadProperties(p->gamepad());
    if (!SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false))
        return;
    // SDL ends the rumble itself once the time is up (it checks on every joystick update).
    SDL_RumbleGamepad(p->gamepad(), 0xFFFF, 0xFFFF, static_cast<Uint32>(qMin(ms, 10000)));
}

void SDL3c::setLight(int padId, int red, int green, int blue)
{
    Pad* p = pads.findPad(padId);
    if (!p || !p->gamepad())
        return;
    const SDL_PropertiesID props = SDL_GetGamepadProperties(p->gamepad());
    if (!SDL_GetBooleanProperty(props, SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false))
        return;
    auto channel = [](int v) { return static_cast<Uint8>(qBound(0, v, 255)); };
    SDL_SetGamepadLED(p->gamepad(), channel(red), channel(green), channel(blue));
}

VirtualPad& SDL3c::virtualPad()
{
    if (!virtualPadObject)
        virtualPadObject = new VirtualPad(*this);
    return *virtualPadObject;
}
