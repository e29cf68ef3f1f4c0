#include "gamepad/VirtualPad.h"

#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"
#include "gamepad/XKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// One key of the map: a button, or an axis pushed to one side.
struct KeyBinding
{
    int key;
    int button; // -1 for an axis
    int axis;
    int direction; // +1 or -1 (a trigger is always +1)
    // The X keysyms that make the key (a letter's is the lower case one).
    quint32 keysym;
    quint32 otherKeysym = 0;
};

constexpr KeyBinding keyMap[] = {
    {Qt::Key_Up, SDL_GAMEPAD_BUTTON_DPAD_UP, -1, 0, 0xff52},
    {Qt::Key_Down, SDL_GAMEPAD_BUTTON_DPAD_DOWN, -1, 0, 0xff54},
    {Qt::Key_Left, SDL_GAMEPAD_BUTTON_DPAD_LEFT, -1, 0, 0xff51},
    {Qt::Key_Right, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, -1, 0, 0xff53},
    {Qt::Key_W, -1, SDL_GAMEPAD_AXIS_LEFTY, -1, 'w'},
    {Qt::Key_S, -1, SDL_GAMEPAD_AXIS_LEFTY, +1, 's'},
    {Qt::Key_A, -1, SDL_GAMEPAD_AXIS_LEFTX, -1, 'a'},
    {Qt::Key_D, -1, SDL_GAMEPAD_AXIS_LEFTX, +1, 'd'},
    {Qt::Key_I, -1, SDL_GAMEPAD_AXIS_RIGHTY, -1, 'i'},
    {Qt::Key_K, -1, SDL_GAMEPAD_AXIS_RIGHTY, +1, 'k'},
    {Qt::Key_J, -1, SDL_GAMEPAD_AXIS_RIGHTX, -1, 'j'},
    {Qt::Key_L, -1, SDL_GAMEPAD_AXIS_RIGHTX, +1, 'l'},
    {Qt::Key_Q, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, -1, 0, 'q'},
    {Qt::Key_E, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, -1, 0, 'e'},
    {Qt::Key_Z, SDL_GAMEPAD_BUTTON_SOUTH, -1, 0, 'z'},
    {Qt::Key_X, SDL_GAMEPAD_BUTTON_EAST, -1, 0, 'x'},
    {Qt::Key_C, SDL_GAMEPAD_BUTTON_WEST, -1, 0, 'c'},
    {Qt::Key_V, SDL_GAMEPAD_BUTTON_NORTH, -1, 0, 'v'},
    {Qt::Key_Shift, -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, +1, 0xffe1, 0xffe2},
    {Qt::Key_Space, -1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, +1, ' '},
    {Qt::Key_Backspace, SDL_GAMEPAD_BUTTON_BACK, -1, 0, 0xff08},
    {Qt::Key_Return, SDL_GAMEPAD_BUTTON_START, -1, 0, 0xff0d},
    {Qt::Key_Home, SDL_GAMEPAD_BUTTON_GUIDE, -1, 0, 0xff50},
};

const KeyBinding* bindingOf(int key)
{
    for (const KeyBinding& k : keyMap) {
        if (k.key == key)
            return &k;
    }
    return nullptr;
}

// Typing into a field is typing, not driving.
bool takesText(const QWidget* w)
{
    if (!w)
        return false;
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QTextEdit*>(w))
        return !e->isReadOnly();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(w))
        return !e->isReadOnly();
    if (const auto* c = qobject_cast<const QComboBox*>(w))
        return c->isEditable();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

constexpr Qt::KeyboardModifiers commandModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Escape, Ctrl+R and the like belong to the window; so do keys typed into a field.
bool forTheWindow(const QKeyEvent* event)
{
    return (event->modifiers() & commandModifiers) || takesText(QApplication::focusWidget());
}

// The X protocol's focus events, as they come off the wire: the type in the first byte (the
// top bit marks a sent event), the detail in the second.
constexpr quint8 xFocusIn = 9;
constexpr quint8 xFocusOut = 10;
// Focus events only because the pointer is over a window, or for a child of the focused one.
constexpr quint8 xDetailInferior = 2;
constexpr quint8 xDetailPointer = 5;

} // namespace

VirtualPad::VirtualPad(SDL3c& pump, QObject* parent)
    : QObject(parent)
    , pump(pump)
{
    for (int a = 0; a < axisCount; ++a)
        axisNow.at(a) = restValue(a);
    releaseTimer.setSingleShot(true);
    releaseTimer.setTimerType(Qt::PreciseTimer);
    releaseTimer.setInterval(repeatGraceMs);
    connect(&releaseTimer, &QTimer::timeout, this, &VirtualPad::flushReleases);
    focusOutTimer.setSingleShot(true);
    focusOutTimer.setTimerType(Qt::PreciseTimer);
    focusOutTimer.setInterval(focusGraceMs);
    connect(&focusOutTimer, &QTimer::timeout, this, &VirtualPad::focusLost);
    // Leaving the program's windows lets go, as a hand leaving a real pad would. Under X the
    // focus events say so first; this is for the other platforms, and a second word.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            focusLost();
        else if (clientRepeats && focusAway && isAttached())
            // Wayland's toolkit delivers no press for a key already down when the keyboard
            // comes, nor repeats of it: every press from now on is a new one.
            focusCameBack({});
    });
}

VirtualPad::~VirtualPad()
{
    if (!isAttached())
        return;
    if (qApp) {
        qApp->removeEventFilter(this);
        if (watchingX)
            qApp->removeNativeEventFilter(this);
    }
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) {
        SDL_CloseJoystick(joystick);
        SDL_DetachVirtualJoystick(id);
    }
}

bool VirtualPad::attach()
{
    if (isAttached())
        return true;
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.nbuttons = buttonCount;
    desc.naxes = axisCount;
    desc.name = padName;
    id = SDL_AttachVirtualJoystick(&desc);
    if (!id) {
        lastError = QString::fromUtf8(SDL_GetError());
        return false;
    }
    // A handle of our own to drive it; the pump opens the gamepad when SDL announces it.
    joystick = SDL_OpenJoystick(id);
    if (!joystick) {
        lastError = QString::fromUtf8(SDL_GetError());
        SDL_DetachVirtualJoystick(id);
        id = 0;
        return false;
    }
    keysHeld.clear();
    mouseButton = mouseAxis = -1;
    buttonNow.fill(false);
    for (int a = 0; a < axisCount; ++a)
        axisNow.at(a) = restValue(a);
    keysDown.clear();
    keysElsewhere.clear();
    releasedAt.clear();
    codesDown.clear();
    focusAway = false;
    qApp->installEventFilter(this);
    // Only X's events are read; on another platform the activation change alone tells.
    const QString platform = QGuiApplication::platformName();
    watchingX = platform == QLatin1String("xcb");
    // On Wayland the toolkit makes the repeats itself and marks them: a release that is not
    // marked is the key coming up.
    clientRepeats = platform.startsWith(QLatin1String("wayland"));
    releaseFinal = clientRepeats;
    autoRepeatWasDetectable = false;
    if (watchingX) {
        qApp->installNativeEventFilter(this);
        autoRepeatWasDetectable = XKeys::detectableAutoRepeat();
        releaseFinal = XKeys::setDetectableAutoRepeat(true);
        // A key down already (the Space that ticked the check box) is no press of the pad.
        readKeysDown(true);
    }
    lastError.clear();
    // The pad appears at once rather than at the next tick.
    pump.pollNow();
    return true;
}

void VirtualPad::detach()
{
    if (!isAttached())
        return;
    releaseHeld();
    qApp->removeEventFilter(this);
    if (watchingX) {
        qApp->removeNativeEventFilter(this);
        // The toolkit gets back what it had.
        if (releaseFinal && !autoRepeatWasDetectable)
            XKeys::setDetectableAutoRepeat(false);
    }
    watchingX = false;
    clientRepeats = false;
    releaseFinal = false;
    keysElsewhere.clear();
    focusOutTimer.stop();
    // The pump lets the pad go first: SDL recentres the axes of an open pad it removes, and
    // a trigger's centre is half way, which would read as a press.
    pump.dropPad(instanceId());
    SDL_CloseJoystick(joystick);
    joystick = nullptr;
    SDL_DetachVirtualJoystick(id);
    id = 0;
    pad = nullptr;
    frame = nullptr;
    pump.pollNow();
}

void VirtualPad::releaseHeld()
{
    releaseTimer.stop();
    pendingReleases.clear();
    keysHeld.clear();
    mouseButton = mouseAxis = -1;
    if (!isAttached())
        return;
    apply();
    // Should SDL have missed a change, the pad's own release walk still sends the Stops.
    pump.releasePad(instanceId());
}

void VirtualPad::focusLost()
{
    focusOutTimer.stop();
    focusAway = true;
    keysElsewhere += keysDown;
    keysElsewhere += keysHeld;
    releaseHeld();
    markHeldElsewhere(keysElsewhere);
}

void VirtualPad::focusCameBack(const QList<int>& qtKeysDown)
{
    focusAway = false;
    keysElsewhere.clear();
    for (int key : qtKeysDown) {
        if (bindingOf(key))
            keysElsewhere.insert(key);
    }
    keysDown = keysElsewhere;
    releasedAt.clear();
    markHeldElsewhere(keysElsewhere);
}

QList<int> VirtualPad::keysHeldElsewhere() const
{
    QList<int> keys(keysElsewhere.cbegin(), keysElsewhere.cend());
    std::sort(keys.begin(), keys.end());
    return keys;
}

void VirtualPad::readKeysDown(bool cameBack)
{
    QList<quint32> codes, keysyms;
    if (!XKeys::keysDown(&codes, &keysyms)) {
        focusAway = false;
        return;
    }
    codesDown = QSet<quint32>(codes.cbegin(), codes.cend());
    if (!cameBack)
        return;
    QList<int> keys;
    for (const KeyBinding& k : keyMap) {
        if (keysyms.contains(k.keysym) || (k.otherKeysym && keysyms.contains(k.otherKeysym)))
            keys.append(k.key);
    }
    focusCameBack(keys);
}

void VirtualPad::markHeldElsewhere(const QSet<int>& keys)
{
    if (!pad)
        return;
    QSet<int> elements;
    for (int key : keys) {
        const KeyBinding* k = bindingOf(key);
        elements.insert(k->button >= 0 ? k->button : 1000 + k->axis);
    }
    for (const KeyBinding& k : keyMap) {
        const bool isAxis = k.button < 0;
        const int id = isAxis ? k.axis : k.button;
        pad->showHeldElsewhere(isAxis, id, elements.contains(isAxis ? 1000 + id : id));
    }
}

bool VirtualPad::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!isAttached() || !message || eventType != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto* bytes = static_cast<const quint8*>(message);
    const quint8 type = bytes[0] & 0x7f;
    if (type != xFocusIn && type != xFocusOut)
        return false;
    const quint8 detail = bytes[1];
    if (detail == xDetailPointer)
        return false;
    // The connection carries only this program's windows: a FocusIn is ours, whichever window.
    // One that another client sent is no focus, and keeps nothing held.
    if (type == xFocusIn) {
        if (!(bytes[0] & 0x80)) {
            focusOutTimer.stop();
            // Back from another program: which keys are down now tells which wait. Between
            // the program's own windows only the codes are brought up to date: a release may
            // have gone elsewhere in between.
            readKeysDown(focusAway);
        }
    } else if (detail != xDetailInferior && !focusOutTimer.isActive())
        focusOutTimer.start();
    return false;
}

void VirtualPad::padOpened(Pad* p)
{
    pad = p;
    frame = p ? p->frame() : nullptr;
    if (p)
        p->showVirtual(tr("Virtual pad (not a device): %1").arg(keyMapText()));
    markHeldElsewhere(keysElsewhere);
}

QString VirtualPad::keyMapText()
{
    return tr("arrows d-pad, W/A/S/D left stick, I/J/K/L right stick, Q/E shoulders, Z/X/C/V "
              "A/B/X/Y, Shift left trigger, Space right trigger, Backspace/Return/Home "
              "back/start/guide; or press a row with the mouse "
              "(drag sideways on an axis).");
}

QString VirtualPad::keyName(bool isAxis, int id)
{
    QStringList keys;
    for (const KeyBinding& k : keyMap) {
        if ((isAxis ? k.axis : k.button) == id)
            keys.append(QKeySequence(k.key).toString(QKeySequence::PortableText));
    }
    return keys.join(u'/');
}

bool VirtualPad::keyChanged(int qtKey, bool down)
{
    if (!bindingOf(qtKey))
        return false;
    const bool changed = down ? !keysHeld.contains(qtKey) : keysHeld.contains(qtKey);
    if (down)
        keysHeld.insert(qtKey);
    else
        keysHeld.remove(qtKey);
    if (changed)
        apply();
    return true;
}

void VirtualPad::setMouseButton(int button)
{
    mouseButton = button >= 0 && button < buttonCount ? button : -1;
    apply();
}

void VirtualPad::setMouseAxis(int axis, double value)
{
    mouseAxis = axis >= 0 && axis < axisCount ? axis : -1;
    mouseAxisValue = qBound(isTrigger(axis) ? 0.0 : -1.0, value, 1.0);
    apply();
}

bool VirtualPad::eventFilter(QObject* watched, QEvent* event)
{
    if (!isAttached())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return keyEvent(watched, static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (watched->isWidgetType())
            return mouseEvent(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
        return false;
    default:
        return false;
    }
}

bool VirtualPad::keyEvent(QObject* watched, QKeyEvent* event)
{
    // Where repeats come as presses alone, a press of a key already down is a repeat: it goes
    // on marked as one, to the widgets too (a held Escape is one Stop all). The window sees
    // each event once, before its widgets. On Wayland the repeats come marked, and a key let
    // go in another program leaves no trace here.
    if (releaseFinal && watchingX && watched->isWindowType() && !event->isAutoRepeat()) {
        const quint32 code = event->nativeScanCode();
        if (event->type() == QEvent::KeyRelease) {
            codesDown.remove(code);
        } else if (codesDown.contains(code)) {
            QKeyEvent repeat(QEvent::KeyPress, event->key(), event->modifiers(),
                             event->nativeScanCode(), event->nativeVirtualKey(),
                             event->nativeModifiers(), event->text(), true, event->count(),
                             event->device());
            repeat.setTimestamp(event->timestamp());
            QCoreApplication::sendEvent(watched, &repeat);
            return true;
        } else {
            codesDown.insert(code);
        }
    }
    const int key = event->key();
    if (!bindingOf(key))
        return false;
    // A key the pad holds is the pad's until let go, wherever the focus went meanwhile.
    const bool held = keysHeld.contains(key);
    // A repeat of a key the pad ignores (held elsewhere) is not the widgets' either: arrows
    // would walk the focus through the window meanwhile.
    if (event->isAutoRepeat())
        return held || !forTheWindow(event);
    if (event->type() == QEvent::KeyRelease) {
        keysDown.remove(key);
        if (keysElsewhere.remove(key)) {
            // Unless a press with the same time makes it half of a repeat pair.
            if (!releaseFinal)
                releasedAt.insert(key, event->timestamp());
            markHeldElsewhere(keysElsewhere);
        }
        if (!held)
            return false;
        if (releaseFinal) {
            flushReleases();
            keyChanged(key, false);
            return true;
        }
        pendingReleases.append({key, event->timestamp()});
        if (!releaseTimer.isActive())
            releaseTimer.start();
        return true;
    }
    keysDown.insert(key);
    // The press of a repeat pair: the key was never let go.
    for (qsizetype i = 0; i < pendingReleases.size(); ++i) {
        if (pendingReleases.at(i).key == key &&
            pendingReleases.at(i).timestamp == event->timestamp()) {
            pendingReleases.removeAt(i);
            if (pendingReleases.isEmpty())
                releaseTimer.stop();
            return true;
        }
    }
    // A key held elsewhere whose release came with the time of this press: still held.
    const auto seen = releasedAt.constFind(key);
    if (seen != releasedAt.constEnd()) {
        const bool pair = *seen == event->timestamp();
        releasedAt.erase(seen);
        if (pair) {
            keysElsewhere.insert(key);
            markHeldElsewhere(keysElsewhere);
            return true;
        }
    }
    // Anything else pressed: the waiting releases go first, in the order they came.
    flushReleases();
    if (forTheWindow(event))
        return false;
    if (keysElsewhere.contains(key))
        return true;
    keyChanged(key, true);
    return true;
}

void VirtualPad::flushReleases()
{
    releaseTimer.stop();
    const QList<PendingRelease> due = std::exchange(pendingReleases, {});
    for (const PendingRelease& r : due)
        keyChanged(r.key, false);
}

bool VirtualPad::mouseEvent(QWidget* receiver, QMouseEvent* event)
{
    if (!frame || !pad || !(receiver == frame || frame->isAncestorOf(receiver)))
        return false;
    const QPoint at = event->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (event->button() != Qt::LeftButton)
            return false;
        bool isAxis = false;
        const int index = pad->elementAt(at, &isAxis);
        if (index < 0)
            return false;
        if (isAxis) {
            dragStartX = at.x();
            setMouseAxis(index, 0.0);
        } else {
            setMouseButton(index);
        }
        return true;
    }
    case QEvent::MouseMove:
        if (mouseAxis >= 0) {
            const double v = double(at.x() - dragStartX) / fullDragPx;
            setMouseAxis(mouseAxis, isTrigger(mouseAxis) ? std::abs(v) : v);
            return true;
        }
        return mouseButton >= 0;
    case QEvent::MouseButtonRelease:
        if (event->button() != Qt::LeftButton || (mouseAxis < 0 && mouseButton < 0))
            return false;
        mouseAxis = mouseButton = -1;
        apply();
        return true;
    default:
        return false;
    }
}

bool VirtualPad::isTrigger(int axis)
{
    return axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER;
}

Sint16 VirtualPad::restValue(int axis)
{
    // A virtual trigger reads its joystick range -32768..32767 as 0..32767.
    return isTrigger(axis) ? Sint16(SDL_JOYSTICK_AXIS_MIN) : Sint16(0);
}

void VirtualPad::apply()
{
    if (!isAttached())
        return;
    std::array<bool, buttonCount> buttons{};
    std::array<double, axisCount> axes{};
    for (int key : keysHeld) {
        const KeyBinding* k = bindingOf(key);
        if (k->button >= 0)
            buttons.at(k->button) = true;
        else
            axes.at(k->axis) += k->direction;
    }
    if (mouseButton >= 0)
        buttons.at(mouseButton) = true;

    bool changed = false;
    for (int b = 0; b < buttonCount; ++b) {
        if (buttons.at(b) == buttonNow.at(b))
            continue;
        buttonNow.at(b) = buttons.at(b);
        SDL_SetJoystickVirtualButton(joystick, b, buttons.at(b));
        changed = true;
    }
    for (int a = 0; a < axisCount; ++a) {
        double v = a == mouseAxis ? mouseAxisValue : axes.at(a);
        Sint16 raw = 0;
        if (isTrigger(a)) {
            v = qBound(0.0, v, 1.0);
            raw = Sint16(std::lround(SDL_JOYSTICK_AXIS_MIN + v * 65535.0));
        } else {
            // Full deflection reads as exactly 1 either way.
            v = qBound(-1.0, v, 1.0);
            raw = Sint16(std::lround(v * SDL_JOYSTICK_AXIS_MAX));
        }
        if (raw == axisNow.at(a))
            continue;
        axisNow.at(a) = raw;
        SDL_SetJoystickVirtualAxis(joystick, a, raw);
        changed = true;
    }
    // SDL reads a virtual pad only when it polls: a press let go before the next tick would
    // never be seen. The pump takes each state now; a receiver that changes the pad again
    // meanwhile is seen by the poll after it.
    if (changed && !applying) {
        applying = true;
        pump.pollNow();
        applying = false;
    }
}
