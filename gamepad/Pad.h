#pragma once

#include "binding/PadState.h"
#include "gamepad/PadPicture.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <SDL3/SDL_gamepad.h>

class AssignTable;
class Axis;
class Button;
class ButtonDef;
class ButtonTable;
struct DriveList;

// One connected gamepad: its elements, their live values and the panel that shows them.
class Pad : public QObject, public PadState
{
    Q_OBJECT

public:
    // Takes over the open gamepad and closes it when destroyed.
    Pad(int instanceId, SDL_Gamepad* gamepad, const QString& name, const QString& info,
        const QString& controllerId, const ButtonTable* buttonTable, QObject* parent = nullptr);
    ~Pad() override;

    int instanceId() const { return m_instanceId; }
    int padId() const override { return m_instanceId; }
    SDL_Gamepad* gamepad() const { return m_gamepad; }
    QString name() const { return m_name; }
    QString info() const { return m_info; }
    QString controllerId() const override { return m_controllerId; }

    QFrame* frame() const { return m_frame; }
    QFrame* axesFrame() const { return m_axesFrame; }
    QFrame* buttonsFrame() const { return m_buttonsFrame; }
    QLabel* title() const { return m_title; }
    QFrame* headingsFrame() const { return m_headings; }
    PadPicture* picture() const { return m_picture; }

    const QList<Axis*>& axes() const { return m_axes; }
    const QList<Button*>& buttons() const { return m_buttons; }
    bool lastIsAxis() const { return m_lastIsAxis; }
    int lastIndex() const { return m_lastIndex; }

    // A reloaded configuration: a new controller id, and every element linked again.
    void setControllerId(const QString& controllerId);
    void relink(const ButtonTable* buttonTable);

    // Both answer whether the stored value changed; an unknown index changes nothing. A walk
    // sets an axis with reported false: the device did not move it.
    bool setAxis(int axis, double value, bool reported = true);
    bool setButton(int button, bool down);

    // The BUTTON definition of the element that changed last, or none.
    const ButtonDef* changedButtonDef() const override;
    bool changedIsAxis() const override { return m_lastIsAxis; }
    double elementValue(const QString& buttonId) const override;
    double reportedValue(const QString& buttonId) const override;
    // Whether an element linked to buttonId compares with threshold as type asks:
    // 1 value > threshold, -1 value < threshold, 0 equal; any other type never holds.
    bool conditionHolds(const QString& buttonId, int type, double threshold) const override;
    void showArming(Arming arming, const QString& deadmanName) override;
    // While everything is stopped the bar says so, whatever the dead-man element says.
    void showStopped(bool stopped);
    bool isStopped() const { return m_stopped; }
    // Another node holds the lock-out: the pad's input does not count.
    void showLocked(bool locked);
    // Under each element of the picture, what its press sends with these assigns now.
    void showCaptions(const AssignTable& assigns);
    // A drive's state ("rest", "band 2: SpeedMiddle", a speed value) in the row and under the
    // element of the axes linked to buttonId.
    void showDriveState(const QString& buttonId, const QString& state);
    // A stick that drives shows its dead zone (proportional) or band edges as rings.
    void showDriveRings(const DriveList& drives);
    QLabel* armingLabel() const { return m_arming; }
    void showFeedback(const QString& text) override;
    QLabel* feedbackLabel() const { return m_feedback; }

    // An element whose key went down in another program drives nothing until it comes up:
    // its row and its place in the picture say so.
    void showHeldElsewhere(bool isAxis, int id, bool held);
    // Marks the frame as the one of a pad that is not a device, with a word on how to drive it.
    void showVirtual(const QString& text);
    QLabel* virtualLabel() const { return m_virtual; }
    // The SDL index of the element whose row holds the point (global coordinates), or -1;
    // isAxis tells which kind.
    int elementAt(const QPoint& globalPos, bool* isAxis) const;

private:
    int m_instanceId;
    SDL_Gamepad* m_gamepad;
    QString m_name;
    QString m_info;
    QString m_controllerId;
    const ButtonTable* m_buttonTable;

    // Widgets are deleted later and may already be gone with their window.
    QPointer<QLabel> m_title;
    QPointer<QLabel> m_arming;
    QPointer<QLabel> m_feedback;
    QPointer<QLabel> m_virtual;
    QPointer<QFrame> m_frame;
    QPointer<QFrame> m_axesFrame;
    QPointer<QFrame> m_buttonsFrame;
    QPointer<QFrame> m_headings;
    QPointer<PadPicture> m_picture;
    QPointer<QGridLayout> m_frameLayout;
    QPointer<QGridLayout> m_axesLayout;
    QPointer<QGridLayout> m_buttonsLayout;
    QPointer<QGridLayout> m_headingsLayout;

    // The bar shows the stop over the arming, so both are kept.
    void showBar();
    // The headings and both grids share their column widths, so the headings fit them.
    void alignColumns();
    bool m_locked = false;
    Arming m_armingNow = Arming::NoDeadman;
    QString m_deadmanName;
    bool m_stopped = false;

    QList<Axis*> m_axes;
    QList<Button*> m_buttons;
    bool m_lastIsAxis = true;
    int m_lastIndex = 0;
};
