#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include "gamepad/Pad.h"

#include <array>

class QKeyEvent;
class QMouseEvent;
class QWidget;
class SDL3c;

// A gamepad made of the keyboard and the mouse, for rehearsing without one. It is an SDL
// virtual gamepad, so its changes take the same road as a real pad's: SDL, the pump, the
// controller match, the engine and its safety rules.
//
// Keys (while a window of the program has the keyboard focus, not in a text field):
//   arrows = d-pad, W/A/S/D = left stick, I/J/K/L = right stick (full deflection),
//   Q / E = left / right shoulder, Z/X/C/V = A/B/X/Y, Shift = left trigger, Space = right
//   trigger, Backspace / Return / Home = back / start / guide. A held key holds its element;
//   auto-repeat is no new press.
// Mouse, in the pad's frame: pressing on a row holds that element until the button is let
// go; on an axis row, dragging sideways deflects in proportion (full at fullDragPx).
// When no window of the program has the focus any more, everything held is released. A key
// that was down then, or that X reports down when the focus comes back, drives nothing until
// it has come up (it may be held in another program); every other key drives at its first
// press. On Wayland a key down when the focus comes gets no press at all, so every press
// after the focus came back drives.
class VirtualPad : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static constexpr const char* padName = "Wendelor virtual pad";
    static constexpr int fullDragPx = 100;
    // How long a key's release waits for the press that would make it an auto-repeat the
    // platform did not mark (X sends the pair with one time stamp, not always together).
    // Where the X server sends repeats as presses alone, a release is final and goes at once.
    static constexpr int repeatGraceMs = 30;
    // How long a FocusOut waits for the FocusIn of another window of the program that X sends
    // with it when the focus only moves between them.
    static constexpr int focusGraceMs = 5;
    // The standard layout: a b x y back guide start, both sticks and shoulders, the d-pad.
    static constexpr int buttonCount = SDL_GAMEPAD_BUTTON_DPAD_RIGHT + 1;
    static constexpr int axisCount = SDL_GAMEPAD_AXIS_COUNT;

    explicit VirtualPad(SDL3c& pump, QObject* parent = nullptr);
    // Detaches without release actions: by then nothing may reach the engine any more.
    ~VirtualPad() override;

    // Attaches the SDL virtual gamepad and starts listening to keys; false with error().
    bool attach();
    // Releases everything held (the release actions go out), then detaches.
    void detach();
    bool isAttached() const { return id != 0; }
    // SDL's instance id while attached, else 0.
    int instanceId() const { return static_cast<int>(id); }
    QString error() const { return lastError; }

    // Lets go of everything held by keys and mouse; the pad stays attached.
    void releaseHeld();
    // The keyboard went to another program: lets go, and ignores the presses of every key down
    // now until its release has been seen, so that a repeat arriving when the focus comes back
    // is no press.
    void focusLost();
    // The keyboard came back: the keys down now wait for their release, the others drive.
    void focusCameBack(const QList<int>& qtKeysDown);
    // The keys that drive nothing until they come up.
    QList<int> keysHeldElsewhere() const;
    // Whether a release goes at once (X sends a held key's repeats as presses alone; on
    // Wayland the toolkit marks the repeats it makes).
    bool releaseIsFinal() const { return releaseFinal; }

    // The pump opened this pad's Pad: its frame says that it is virtual and takes the mouse.
    void padOpened(Pad* pad);

    // The same as the keys and the mouse do, for callers without events.
    // A key of the map pressed or let go; false for a key outside the map.
    bool keyChanged(int qtKey, bool down);
    // The element the mouse holds: a button (-1 none), or an axis (-1 none) at value.
    void setMouseButton(int button);
    void setMouseAxis(int axis, double value);

    // Current raw joystick value of an axis and state of a button as last set.
    Sint16 axisValue(int axis) const { return axisNow.at(axis); }
    bool buttonDown(int button) const { return buttonNow.at(button); }

    // The key map as the frame shows it.
    static QString keyMapText();
    // The keys that drive one element ("Z", "A/D"); empty for an element without a key.
    static QString keyName(bool isAxis, int id);

    // X's FocusIn and FocusOut, which come before the toolkit's own activation change.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyEvent(QObject* watched, QKeyEvent* event);
    // The releases waiting out the grace, in order.
    void flushReleases();
    bool mouseEvent(QWidget* receiver, QMouseEvent* event);
    // Writes the wanted state to the virtual joystick and lets the pump see it at once, so
    // that no state is lost between two polls.
    void apply();
    static Sint16 restValue(int axis);
    static bool isTrigger(int axis);

    SDL3c& pump;
    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;
    QString lastError;
    // Both go with the pad when SDL removes it.
    QPointer<Pad> pad;
    QPointer<QWidget> frame;

    QSet<int> keysHeld;
    struct PendingRelease
    {
        int key;
        quint64 timestamp;
    };
    QList<PendingRelease> pendingReleases;
    QTimer releaseTimer;
    QTimer focusOutTimer;
    bool watchingX = false;
    // Wayland: the toolkit makes and marks the repeats, and delivers nothing of a key that was
    // down before the keyboard came.
    bool clientRepeats = false;
    // The keys of the map pressed in a window of the program and not yet let go.
    QSet<int> keysDown;
    // Keys held in another program: they drive nothing until they come up. Where a release
    // may be half of a repeat pair, its time: the press with that time is the other half.
    QSet<int> keysElsewhere;
    QHash<int, quint64> releasedAt;
    bool focusAway = false;
    // A release is final: the toolkit's connection gets a held key's repeats as presses alone,
    // which are marked here. The key codes down, as the window saw them.
    bool releaseFinal = false;
    bool autoRepeatWasDetectable = false;
    QSet<quint32> codesDown;
    void markHeldElsewhere(const QSet<int>& keys);
    // Asks the X server which keys are down; cameBack: the keys of the map among them wait.
    void readKeysDown(bool cameBack);
    int mouseButton = -1;
    int mouseAxis = -1;
    double mouseAxisValue = 0.0;
    int dragStartX = 0;
    bool applying = false;

    std::array<Sint16, axisCount> axisNow{};
    std::array<bool, buttonCount> buttonNow{};
};
