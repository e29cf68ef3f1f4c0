/*
 * Checks that rumble and light requests made on the SDL3c pump reach a virtual gamepad, and that
 * an unknown pad id or a zero duration produces no call. Each test builds its own Rig, which hands
 * the binding tables to a pump, starts it and attaches one gamepad. Requests go in by SDL instance
 * id, and the calls that arrive at the gamepad are read back from the Feedback lists. These are
 * cleared after attaching where calls are counted, so that connecting cannot add to the result.
 * The last test follows a text from the PadState interface to the label in the pad's frame.
 */
#include "TestBindings.h"
#include "VirtualGamepad.h"

#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_properties.h>

namespace {

// The pump polling, with one virtual gamepad seen by it.
struct Rig
{
    // Members are destroyed in reverse order, so the pad goes first, while the feedback it was
    // given a pointer to and the pump that keeps SDL running still exist. Keep the pad last.
    TestBindings bindings{QStringLiteral("CONTROLLER CTRL3 \"*\" \"*\"\n")};
    SDL3c pump;
    VirtualGamepad::Feedback feedback;
    VirtualGamepad pad;

    Rig()
    {
        pump.setControllerTable(bindings.controllers);
        pump.setButtonTable(bindings.buttons);
        pump.start();
    }

    // Polls once by hand so that the pad is already listed on return, without waiting for the
    // timer. False means that the attach failed or that the pump did not pick the pad up.
    bool attach(bool withMotorAndLight)
    {
        const bool ok = withMotorAndLight ? pad.attachWithFeedback("Feedback Pad", &feedback)
                                          : pad.attach("Plain Pad");
        if (!ok)
            return false;
        pump.pollNow();
        return seen() != nullptr;
    }

    Pad* seen() const { return pump.connectedPads().findPad(pad.instanceId()); }
};

} // namespace

class tst_PadFeedback : public QObject
{
    Q_OBJECT

private slots:
    void rumbleReachesMotorAndEndsByItself_data();
    void rumbleReachesMotorAndEndsByItself();
    void lightTakesEachColour();
    void padWithoutMotorOrLightIsLeftAlone();
    void unknownPadIsNoOp();
    void frameShowsWhatPadWasTold();
};

void tst_PadFeedback::rumbleReachesMotorAndEndsByItself_data()
{
    QTest::addColumn<int>("ms");
    QTest::newRow("200 ms") << 200;
    QTest::newRow("50 ms") << 50;
}

void tst_PadFeedback::rumbleReachesMotorAndEndsByItself()
{
    QFETCH(int, ms);
    Rig rig;
    QVERIFY(rig.attach(true));
    QVERIFY(SDL_GetBooleanProperty(SDL_GetGamepadProperties(rig.seen()->gamepad()),
                                   SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false));
    // Leaves the list empty so that the size of 1 below counts this request alone.
    rig.feedback.rumbles.clear();
    const qint64 askedAt = rig.feedback.clock.elapsed();
    rig.pump.rumble(rig.pad.instanceId(), ms);
    QCOMPARE(rig.feedback.rumbles.size(), 1);
    QVERIFY(rig.feedback.rumbles.first().low > 0 && rig.feedback.rumbles.first().high > 0);
    // SDL turns the motor off once the time is up, through the pump's ticks.
    QTRY_COMPARE_WITH_TIMEOUT(rig.feedback.rumbles.size(), 2, 5000);
    const VirtualGamepad::Feedback::Rumble end = rig.feedback.rumbles.last();
    QCOMPARE(end.low, 0);
    QCOMPARE(end.high, 0);
    // The bounds allow for timer grain: with 200 ms, an end from 195 up to 1199 ms after the
    // request passes.
    const qint64 lasted = end.atMs - askedAt;
    QVERIFY2(lasted >= ms - 5 && lasted < ms + 1000, qPrintable(QString::number(lasted)));
}

void tst_PadFeedback::lightTakesEachColour()
{
    Rig rig;
    QVERIFY(rig.attach(true));
    QVERIFY(SDL_GetBooleanProperty(SDL_GetGamepadProperties(rig.seen()->gamepad()),
                                   SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false));
    rig.feedback.lights.clear();
    const int id = rig.pad.instanceId();
    rig.pump.setLight(id, 0, 200, 0);
    rig.pump.setLight(id, 255, 0, 0);
    rig.pump.setLight(id, 255, 160, 0);
    // Out of range is held to the nearest end.
    rig.pump.setLight(id, 300, -4, 128);
    // A failed QCOMPARE leaves the function, so the indexes 0 to 3 below are in range.
    QCOMPARE(rig.feedback.lights.size(), 4);
    const QList<VirtualGamepad::Feedback::Light>& l = rig.feedback.lights;
    QCOMPARE((QList<int>{l[0].red, l[0].green, l[0].blue}), (QList<int>{0, 200, 0}));
    QCOMPARE((QList<int>{l[1].red, l[1].green, l[1].blue}), (QList<int>{255, 0, 0}));
    QCOMPARE((QList<int>{l[2].red, l[2].green, l[2].blue}), (QList<int>{255, 160, 0}));
    // The request 300, -4, 128 arrives as 255, 0, 128: red is brought down, green up, and blue
    // passes unchanged.
    QCOMPARE((QList<int>{l[3].red, l[3].green, l[3].blue}), (QList<int>{255, 0, 128}));
}

void tst_PadFeedback::padWithoutMotorOrLightIsLeftAlone()
{
    Rig rig;
    QVERIFY(rig.attach(false));
    SDL_Gamepad* g = rig.seen()->gamepad();
    QVERIFY(!SDL_GetBooleanProperty(SDL_GetGamepadProperties(g),
                                    SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false));
    QVERIFY(!SDL_GetBooleanProperty(SDL_GetGamepadProperties(g),
                                    SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false));
    rig.pump.rumble(rig.pad.instanceId(), 200);
    rig.pump.setLight(rig.pad.instanceId(), 255, 0, 0);
    // Gives the running pump some ticks, so that a call made late would show too.
    QTest::qWait(50);
    QVERIFY(rig.feedback.rumbles.isEmpty());
    QVERIFY(rig.feedback.lights.isEmpty());
    QVERIFY(rig.seen());
}

void tst_PadFeedback::unknownPadIsNoOp()
{
    Rig rig;
    QVERIFY(rig.attach(true));
    rig.feedback.rumbles.clear();
    rig.feedback.lights.clear();
    // No pad has this id, as the rig attaches a single one.
    rig.pump.rumble(rig.pad.instanceId() + 1000, 200);
    rig.pump.setLight(rig.pad.instanceId() + 1000, 1, 2, 3);
    // The pad is known here, but a duration of 0 must not reach the motor either.
    rig.pump.rumble(rig.pad.instanceId(), 0);
    QVERIFY(rig.feedback.rumbles.isEmpty());
    QVERIFY(rig.feedback.lights.isEmpty());
}

void tst_PadFeedback::frameShowsWhatPadWasTold()
{
    Rig rig;
    QVERIFY(rig.attach(false));
    Pad* p = rig.seen();
    QWidget window;
    // isVisible() is true only when the ancestors are visible as well, so the frame has to sit in
    // a window that is shown.
    p->frame()->setParent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(p->feedbackLabel());
    QVERIFY(!p->feedbackLabel()->isVisible());
    // Through the engine's view of the pad.
    PadState* state = rig.pump.padState(rig.pad.instanceId());
    QCOMPARE(state, static_cast<PadState*>(p));
    state->showFeedback(QStringLiteral("Rumble: <b>Er:</b> from Shutter"));
    QVERIFY(p->feedbackLabel()->isVisible());
    QCOMPARE(p->feedbackLabel()->text(), QStringLiteral("Rumble: <b>Er:</b> from Shutter"));
    // The text alone would compare equal in any format; plain text is what makes the <b> tags show
    // as typed.
    QCOMPARE(p->feedbackLabel()->textFormat(), Qt::PlainText);
    // An empty text hides the label again.
    state->showFeedback(QString());
    QVERIFY(!p->feedbackLabel()->isVisible());
}

QTEST_MAIN(tst_PadFeedback)
#include "tst_PadFeedback.moc"
