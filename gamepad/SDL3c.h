#pragma once

#include "binding/PadControl.h"
#include "gamepad/Pads.h"

#include <QColor>
#include <QObject>
#include <QString>

class ButtonTable;
class ControllerTable;
class Pad;
class QFrame;
class QTimer;
class VirtualPad;

// The gamepad event pump: polls SDL every 10 ms (or as set) on the main thread and reports
// what changed.
class SDL3c : public QObject, public PadControl
{
    Q_OBJECT

public:
    explicit SDL3c(QObject* parent = nullptr);
    ~SDL3c() override;

    // Both tables must outlive the pump; set them before start().
    void setControllerTable(const ControllerTable& table) { pads.setControllerTable(&table); }
    void setButtonTable(const ButtonTable& table) { pads.setButtonTable(&table); }

    const Pads& connectedPads() const { return pads; }
    // The tables were rebuilt: match and link every connected gamepad again.
    void rematchPads() { pads.rematch(); }

    // The poll period in milliseconds, 1 to 100; another value leaves it as it was.
    // Takes effect at once when polling already runs.
    void setPollInterval(int ms);
    // The running timer's period once polling runs.
    int pollInterval() const;
    static constexpr int defaultPollInterval = 10;

    // Reports every held button as released and every deflected axis as centred, through the
    // same signals as a real change, so that release actions go out before shut-down.
    void releaseAll() override;
    void releaseAllBut(int padId, const QString& buttonId) override;
    // The same for one pad; an unknown id does nothing.
    void releasePad(int padId) override;
    PadState* padState(int padId) const override;
    // Lets go of what the pad holds and removes it now, as its removal would; SDL's own
    // removal afterwards finds nothing. Unknown ids do nothing.
    void dropPad(int padId);
    // A short rumble and the colour of the light, on pads that SDL says have them.
    void rumble(int padId, int ms) override;
    void setLight(int padId, int red, int green, int blue) override;

    // The keyboard-and-mouse pad, made on first use; detached and gone with the pump.
    VirtualPad& virtualPad();
    bool hasVirtualPad() const { return virtualPadObject != nullptr; }

    // Takes what SDL has now, as a tick would; for a change that must not wait for the next.
    void pollNow() { procSDLEvents(); }

    // Whether SDL came up; without it no gamepad is ever seen.
    bool sdlStarted() const { return sdlUp; }

signals:
    void log(QString msg, QColor c = QColor(Qt::black));
    void quitSignalReceived();
    void padConnected(QFrame* f);
    void padDisconnected();
    void buttonChanged();
    void axisChanged();
    void statChanged(Pad* p);

public slots:
    void start();

private slots:
    void procSDLEvents();

private:
    // SDL has seen the pad go; its removal event is still queued.
    bool leaving(int padId) const;
    // Every held element of p, except the one linked to keepButtonId.
    void releasePad(Pad* p, const QString& keepButtonId = QString());

    QTimer* timer = nullptr;
    bool sdlUp = false;
    QString sdlError;
    int interval = defaultPollInterval;
    // A full SDL pump at least this often; the ticks between only update the joysticks.
    static constexpr int fullPumpMs = 100;
    int ticksToFullPump = 0;
    Pads pads;
    VirtualPad* virtualPadObject = nullptr;
};
