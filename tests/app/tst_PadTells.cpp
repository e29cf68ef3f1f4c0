// The pads tell the operator, end to end: the real main window, the real server, virtual
// gamepads whose rumble motor and light record what SDL asks of them.

#include "DispatchRig.h"

#include <QPushButton>
#include <QtTest>

namespace {

const QString twoPads = QStringLiteral("Name_On_HEMRA Wendelor\n"
                                       "ACTION M1 \"m1 up\" pm16c04-4.ch5 \"SetValue 100\"\n"
                                       "ACTION M1S \"m1 stop\" pm16c04-4.ch5 Stop\n"
                                       "SET S1 M1 M1S\n"
                                       "DEFAULT_SET S1\n"
                                       "CONTROLLER CTRL3 \"*\" \"*\"\n"
                                       "CONTROLLER CTRL4 \"*\" \"*\"\n"
                                       "BUTTON B_U dpup Up\n"
                                       "BUTTON B_LS leftshoulder LS\n"
                                       "ASSIGN up CTRL3 B_U 0 1 M1\n"
                                       "ASSIGN upoff CTRL3 B_U 0 0 M1S\n"
                                       "ASSIGN up4 CTRL4 B_U 0 1 M1\n"
                                       "ASSIGN upoff4 CTRL4 B_U 0 0 M1S\n"
                                       "STOP_ALL M1S\n");

const VirtualGamepad::Feedback::Light red{255, 0, 0};
const VirtualGamepad::Feedback::Light amber{255, 160, 0};
const VirtualGamepad::Feedback::Light green{0, 255, 0};

bool same(const VirtualGamepad::Feedback::Light& a, const VirtualGamepad::Feedback::Light& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Rumbles started (SDL's own end of a rumble asks for 0, 0).
int rumbles(const VirtualGamepad::Feedback& f)
{
    int n = 0;
    for (const auto& r : f.rumbles)
        n += r.low > 0 || r.high > 0;
    return n;
}

bool lightIs(const VirtualGamepad::Feedback& f, const VirtualGamepad::Feedback::Light& want)
{
    return QTest::qWaitFor([&] { return !f.lights.isEmpty() && same(f.lights.last(), want); },
                           5000);
}

// Waits for `n` rumbles; then until the last has ended, so that an extra one would show (SDL
// only lengthens a rumble asked for again while it runs).
bool rumbledTimes(const VirtualGamepad::Feedback& f, int n)
{
    const bool reached = QTest::qWaitFor([&] { return rumbles(f) >= n; }, 5000);
    QTest::qWait(400);
    return reached && rumbles(f) == n;
}

} // namespace

class tst_PadTells : public QObject
{
    Q_OBJECT

private slots:
    void eachEventRumblesItsPads();
    void deadmanShowsAmber();
    void feedbackOff();
    void waitingStopTurnsLightsRed();
    void refusedStopTurnsLightsRed();
};

void tst_PadTells::eachEventRumblesItsPads()
{
    VirtualGamepad::Feedback a, b;
    Rig rig;
    rig.feedback = &a;
    QVERIFY(rig.up(twoPads));
    QVERIFY(rig.loggedIn());
    VirtualGamepad second;
    QVERIFY(second.attachWithFeedback("Test Pad 2", &b));
    QVERIFY(QTest::qWaitFor(
        [&] { return rig.body->gamepadPump().connectedPads().list().size() == 2; }, 10000));
    QVERIFY(lightIs(a, green));
    QVERIFY(lightIs(b, green));
    QCOMPARE(rumbles(a) + rumbles(b), 0);

    // An error answer to the first pad's command rumbles that pad only.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue 100"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @SetValue Er: limit switch");
    QVERIFY(rumbledTimes(a, 1));
    QCOMPARE(rumbles(b), 0);
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(!rig.motor.waitForLine("Stop").isEmpty());

    // Link down: both lights red; a command the second pad could not send rumbles it alone.
    QTest::mouseClick(rig.body->hemraClient().connectB, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !rig.body->hemraClient().isConnected(); }, 5000));
    QVERIFY(lightIs(a, red));
    QVERIFY(lightIs(b, red));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP, true, &second));
    QVERIFY(rumbledTimes(b, 1));
    QCOMPARE(rumbles(a), 1);
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP, &second));
    QVERIFY(rumbledTimes(b, 2)); // its Stop could not go either
    QCOMPARE(rumbles(a), 1);

    QTest::mouseClick(rig.body->hemraClient().connectB, Qt::LeftButton);
    QVERIFY(rig.loggedIn());
    QVERIFY(lightIs(a, green));
    QVERIFY(lightIs(b, green));

    // A lock rumbles every pad and turns them amber until it ends.
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY(rig.join(scanner));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock scan"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    QVERIFY(rumbledTimes(a, 2));
    QVERIFY(rumbledTimes(b, 3));
    QVERIFY(lightIs(a, amber));
    QVERIFY(lightIs(b, amber));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Unlock"));
    QCOMPARE(scanner.waitForLine("@Unlock"), line("Wendelor>Scanner @Unlock Ok:"));
    QVERIFY(lightIs(a, green));
    QVERIFY(lightIs(b, green));

    // Stop all: every pad rumbles and stays amber until Resume.
    auto* stopAll = rig.body->hemraClient().findChild<QPushButton*>(QStringLiteral("stopAllB"));
    QVERIFY(stopAll);
    QTest::mouseClick(stopAll, Qt::LeftButton);
    QVERIFY(rig.body->engine().isStopped());
    QVERIFY(rumbledTimes(a, 3));
    QVERIFY(rumbledTimes(b, 4));
    QVERIFY(lightIs(a, amber));
    QVERIFY(lightIs(b, amber));
    QTest::mouseClick(stopAll, Qt::LeftButton);
    QVERIFY(!rig.body->engine().isStopped());
    QVERIFY(lightIs(a, green));
    QVERIFY(lightIs(b, green));
}

void tst_PadTells::deadmanShowsAmber()
{
    VirtualGamepad::Feedback a;
    Rig rig;
    rig.feedback = &a;
    QVERIFY(rig.up(twoPads + QStringLiteral("DEADMAN B_LS\n")));
    QVERIFY(rig.loggedIn());
    QVERIFY(lightIs(a, amber));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(lightIs(a, green));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(lightIs(a, amber));
}

void tst_PadTells::feedbackOff()
{
    VirtualGamepad::Feedback a;
    Rig rig;
    rig.feedback = &a;
    QVERIFY(rig.up(twoPads + QStringLiteral("Pad_Feedback off\n")));
    QVERIFY(rig.loggedIn());
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY(rig.join(scanner));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock scan"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Unlock"));
    QCOMPARE(scanner.waitForLine("@Unlock"), line("Wendelor>Scanner @Unlock Ok:"));
    rig.body->engine().stopAll();
    rig.body->engine().resume();
    QTest::mouseClick(rig.body->hemraClient().connectB, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !rig.body->hemraClient().isConnected(); }, 5000));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QTest::qWait(200);
    QCOMPARE(rumbles(a), 0);
    QCOMPARE(a.lights.size(), 0);
}

// A Stop the motor does not answer is owed: while it waits, the light is red although the
// link is up, the pad that sent it rumbles; once the Stop sent again is answered, green.
void tst_PadTells::waitingStopTurnsLightsRed()
{
    VirtualGamepad::Feedback a;
    Rig rig;
    rig.feedback = &a;
    QVERIFY(rig.up(twoPads + QStringLiteral("HEMRA_Answer_Timeout 0.5\n")));
    QVERIFY(rig.loggedIn());
    QVERIFY(lightIs(a, green));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue 100"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @SetValue Ok:");
    rig.motor.clearLines();
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    rig.motor.clearLines();

    QVERIFY(lightIs(a, red));
    QVERIFY(rig.body->hemraClient().isConnected());
    QVERIFY(rumbledTimes(a, 1));
    QCOMPARE(rig.motor.waitForLine("Stop", 5000), line("Wendelor>pm16c04-4.ch5 Stop"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @Stop Ok:");
    QVERIFY(lightIs(a, green));
}

// A Stop the device answers with Er: leaves its motor perhaps running: the pad rumbles, and
// the light stays red until a later Stop to it is confirmed.
void tst_PadTells::refusedStopTurnsLightsRed()
{
    VirtualGamepad::Feedback a;
    Rig rig;
    rig.feedback = &a;
    QVERIFY(rig.up(twoPads));
    QVERIFY(rig.loggedIn());
    QVERIFY(lightIs(a, green));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue 100"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @SetValue Ok:");
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @Stop Er: limit switch");
    QVERIFY(lightIs(a, red));
    QVERIFY(rumbledTimes(a, 1));
    QTRY_VERIFY(rig.firstPad()->feedbackLabel()->text().contains(
        QStringLiteral("Light red: a Stop was refused")));
    // The operator moves and stops it again; that Stop confirmed, the light is green.
    rig.motor.clearLines();
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue 100"));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @SetValue Ok:");
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    QVERIFY(lightIs(a, red));
    rig.motor.sendLine("pm16c04-4.ch5>Wendelor @Stop Ok:");
    QVERIFY(lightIs(a, green));
}

QTEST_MAIN(tst_PadTells)
#include "tst_PadTells.moc"
