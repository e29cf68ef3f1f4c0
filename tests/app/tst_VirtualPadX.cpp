#include "VirtualPadProgram.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

// The real program under a virtual X server, driven by real X key events (xdotool): the
// virtual pad's commands reach the simulated devices of the real server.
class tst_VirtualPadX : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keyPressSendsCommandAndReleaseSendsStop();
    void autoRepeatSendsNothingMore();
    void heldEscapeIsOneStopAll();
    void focusMovedToAnotherClientSendsStop();
    void firstPressAfterFocusCameBackDrives();
    void keyHeldAcrossFocusChangeWaits();
    void firstPressAfterWindowWentAwayDrives();
    void releaseGoesOutBeforeWhatFollows();
    void backKeyUsesTheSampleSetSwitch();
    void focusLossLetsGoAtOnceAndRepeatIsNoPress();
    void focusBetweenOwnWindowsLetsGoOfNothing();
    void mouseOnRowsHoldsAndDrags();
};

namespace {
const QString moveUp = QStringLiteral("pm16c04-4.ch5 got [SetValue -60000]");
const QString stopUp = QStringLiteral("pm16c04-4.ch5 got [Stop]");
const QString shutterIn = QStringLiteral("Shutter got [SetValue 1]");
const QString moveDown = QStringLiteral("pm16c04-4.ch5 got [SetValue  60000]");
} // namespace

void tst_VirtualPadX::init()
{
    QString missing;
    if (!XSession::toolsPresent(&missing))
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
}

void tst_VirtualPadX::keyPressSendsCommandAndReleaseSendsStop()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY2(rig.waitForDevice(moveUp), qPrintable(rig.programOutput()));
    QCOMPARE(rig.deviceCount(stopUp), 0);
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp));
    // A button without a release action: one command per press.
    QVERIFY(rig.key("key", "c"));
    QVERIFY(rig.waitForDevice(shutterIn));
    QTest::qWait(300);
    QCOMPARE(rig.deviceCount(moveUp), 1);
    QCOMPARE(rig.deviceCount(stopUp), 1);
    QCOMPARE(rig.deviceCount(shutterIn), 1);
}

void tst_VirtualPadX::autoRepeatSendsNothingMore()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    // Held for a second: the X server repeats the key many times meanwhile.
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp));
    QTest::qWait(1200);
    // No release while held, however X repeats it.
    QVERIFY2(rig.deviceCount(stopUp) == 0, qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp));
    QTest::qWait(300);
    QVERIFY2(rig.deviceCount(moveUp) == 1 && rig.deviceCount(stopUp) == 1,
             qPrintable(rig.deviceLines()));
}

void tst_VirtualPadX::heldEscapeIsOneStopAll()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(QStringLiteral("STOP_ALL Ac007\n")), qPrintable(rig.errorString()));
    // Held past the repeat delay: the repeats reach the window marked as such, also where the
    // server sends them as presses alone.
    QVERIFY(rig.key("keydown", "Escape"));
    QVERIFY2(rig.waitForDevice(stopUp), qPrintable(rig.programOutput()));
    QTest::qWait(1200);
    QVERIFY(rig.key("keyup", "Escape"));
    QTest::qWait(300);
    QVERIFY2(rig.deviceCount(stopUp) == 1, qPrintable(rig.deviceLines()));
}

void tst_VirtualPadX::focusMovedToAnotherClientSendsStop()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    const qulonglong other = rig.x.startOtherClient();
    QVERIFY(other);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(200);
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp));
    // The key stays down; only the focus leaves.
    QVERIFY(rig.x.focus(other));
    QVERIFY2(rig.waitForDevice(stopUp), qPrintable(rig.programOutput()));
    QVERIFY(rig.key("keyup", "Up"));
    QTest::qWait(300);
    QCOMPARE(rig.deviceCount(moveUp), 1);
    QCOMPARE(rig.deviceCount(stopUp), 1);
    // The pad is still there once the window has the focus again. The key came up in the
    // other client, and X says so: its first press here drives.
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(300);
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY2(rig.waitForDevice(moveUp, 2), qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp, 2));
}

void tst_VirtualPadX::firstPressAfterFocusCameBackDrives()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    const qulonglong other = rig.x.startOtherClient();
    QVERIFY(other);
    const struct
    {
        const char* key;
        QString line;
    } keys[] = {
        {"Up", moveUp},
        {"Down", moveDown},
        {"Left", QStringLiteral("pm16c04-4.ch4 got [SetValue  60000]")},
        {"Right", QStringLiteral("pm16c04-4.ch4 got [SetValue -60000]")},
        {"z", QStringLiteral("pm16c04-4.ch5 got [SpeedHigh]")},
        {"x", QStringLiteral("pm16c04-4.ch5 got [SpeedMiddle]")},
        {"c", shutterIn},
        {"v", QStringLiteral("Shutter got [SetValue 0]")},
    };
    for (int round = 1; round <= 2; ++round) {
        // Away to another client and back, no key held.
        QVERIFY(rig.x.focus(other));
        QTest::qWait(300);
        QVERIFY(rig.x.focus(rig.window));
        QTest::qWait(300);
        for (const auto& k : keys) {
            QVERIFY(rig.key("key", k.key));
            QVERIFY2(rig.waitForDevice(k.line, round),
                     qPrintable(QString::fromLatin1(k.key) + QStringLiteral(" drove nothing:\n") +
                                rig.deviceLines()));
        }
    }
    QTest::qWait(300);
    for (const auto& k : keys)
        QVERIFY2(rig.deviceCount(k.line) == 2, qPrintable(rig.deviceLines()));
}

void tst_VirtualPadX::keyHeldAcrossFocusChangeWaits()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    const qulonglong other = rig.x.startOtherClient();
    QVERIFY(other);
    // Pressed in the other client, and still down when the focus comes back: X repeats it
    // into the window meanwhile.
    QVERIFY(rig.x.focus(other));
    QTest::qWait(200);
    QVERIFY(rig.key("keydown", "Down"));
    QTest::qWait(200);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(1200);
    QVERIFY2(rig.deviceCount(moveDown) == 0, qPrintable(rig.deviceLines()));
    // Another key drives meanwhile.
    QVERIFY(rig.key("key", "c"));
    QVERIFY(rig.waitForDevice(shutterIn));
    // Let go, and pressed again: now it drives.
    QVERIFY(rig.key("keyup", "Down"));
    QTest::qWait(200);
    QVERIFY2(rig.deviceCount(moveDown) == 0 && rig.deviceCount(stopUp) == 0,
             qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keydown", "Down"));
    QVERIFY2(rig.waitForDevice(moveDown), qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Down"));
    QVERIFY(rig.waitForDevice(stopUp));

    // Held in the window while the focus goes away and comes back: let go with the focus,
    // and it waits for its release.
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp));
    QVERIFY(rig.x.focus(other));
    QVERIFY(rig.waitForDevice(stopUp, 2));
    QTest::qWait(100);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(1200);
    QVERIFY2(rig.deviceCount(moveUp) == 1, qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp, 2));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp, 3));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(moveDown), 1);
    QCOMPARE(rig.deviceCount(moveUp), 2);
    QCOMPARE(rig.deviceCount(stopUp), 3);
}

void tst_VirtualPadX::firstPressAfterWindowWentAwayDrives()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.startWithRows(), qPrintable(rig.errorString()));
    const QPoint show = rig.rowAt(QStringLiteral("ShowActions"));
    QVERIFY(show.x() >= 0);
    QVERIFY(rig.x.xdotool(
        {QStringLiteral("mousemove"), QString::number(show.x()), QString::number(show.y())}));
    QVERIFY(rig.x.xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    const qulonglong actions = rig.x.waitForWindow(QStringLiteral("Actions"), 10000);
    QVERIFY2(actions, qPrintable(rig.programOutput()));
    QVERIFY(rig.x.focus(actions));
    QTest::qWait(300);
    // The focused window goes away with no window manager to pass the focus on: X takes it
    // from the program, and the program's main window gets it back.
    QVERIFY(rig.x.xdotool({QStringLiteral("windowunmap"), QString::number(actions)}));
    QTest::qWait(300);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(300);
    QVERIFY(rig.key("key", "c"));
    QVERIFY2(rig.waitForDevice(shutterIn), qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY2(rig.waitForDevice(moveUp), qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp));
}

void tst_VirtualPadX::releaseGoesOutBeforeWhatFollows()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.startWithRows(), qPrintable(rig.errorString()));
    const QPoint x = rig.rowAt(QStringLiteral("x"));
    QVERIFY(x.x() >= 0);
    QVERIFY(rig.x.xdotool(
        {QStringLiteral("mousemove"), QString::number(x.x()), QString::number(x.y())}));
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(rig.key("keydown", "Up"));
        QVERIFY(rig.waitForDevice(moveUp, round));
        // The key comes up and, a moment later, the mouse presses the x row: the release is
        // final, so its Stop goes before the shutter's command.
        QVERIFY(rig.x.xdotool({QStringLiteral("keyup"), QStringLiteral("Up"),
                               QStringLiteral("mousedown"), QStringLiteral("1")}));
        QVERIFY2(rig.waitForDevice(stopUp, round) && rig.waitForDevice(shutterIn, round),
                 qPrintable(rig.deviceLines()));
        QVERIFY(rig.x.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    }
    const QStringList lines = rig.deviceLines().split(u'\n');
    QStringList order;
    for (const QString& line : lines) {
        if (line.contains(stopUp))
            order << QStringLiteral("Stop");
        else if (line.contains(shutterIn))
            order << QStringLiteral("Shutter");
    }
    QCOMPARE(order.join(u' '), QStringLiteral("Stop Shutter Stop Shutter Stop Shutter"));
}

void tst_VirtualPadX::backKeyUsesTheSampleSetSwitch()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    // The sample's set switch: back (Backspace) pressed while the right shoulder (E) is held
    // uses 4Ax, whose Up moves ch6.
    QVERIFY(rig.key("keydown", "e"));
    QVERIFY(rig.key("key", "BackSpace"));
    QVERIFY(rig.key("keyup", "e"));
    QTest::qWait(200);
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY2(rig.waitForDevice(QStringLiteral("pm16c04-4.ch6 got [SetValue  60000]")),
             qPrintable(rig.deviceLines() + u'\n' + rig.programOutput()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(QStringLiteral("pm16c04-4.ch6 got [Stop]")));
    QCOMPARE(rig.deviceCount(moveUp), 0);
}

void tst_VirtualPadX::focusLossLetsGoAtOnceAndRepeatIsNoPress()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    const qulonglong other = rig.x.startOtherClient();
    QVERIFY(other);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(200);
    QList<qint64> letGo;
    QList<qint64> focusRun;
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(rig.key("keydown", "Up"));
        QVERIFY2(rig.waitForDevice(moveUp, round), qPrintable(rig.deviceLines()));
        QTest::qWait(50);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.x.focus(other));
        focusRun << clock.elapsed();
        // Looked at every millisecond, for five seconds at most.
        while (rig.deviceCount(stopUp) < round && clock.elapsed() < 5000)
            QTest::qWait(1);
        letGo << clock.elapsed();
        QVERIFY2(rig.deviceCount(stopUp) == round, qPrintable(rig.deviceLines()));
        // Back while the key is still down: X repeats it into the window, which is no press.
        QVERIFY(rig.x.focus(rig.window));
        QTest::qWait(1200);
        QVERIFY2(rig.deviceCount(moveUp) == round, qPrintable(rig.deviceLines()));
        // Let go here: nothing was held, so no Stop; the next press is a press again.
        QVERIFY(rig.key("keyup", "Up"));
        QTest::qWait(100);
        QCOMPARE(rig.deviceCount(stopUp), round);
    }
    // From the focus change by xdotool (its own run included) to the Stop at the device. The
    // toolkit's own activation change comes about 100 ms after X's, so the fastest of three
    // tells which one let go even on a loaded machine.
    qInfo("focus moved -> Stop at the device: %s ms (xdotool windowfocus alone: %s ms)",
          qPrintable(QString::number(letGo.at(0)) + u' ' + QString::number(letGo.at(1)) + u' ' +
                     QString::number(letGo.at(2))),
          qPrintable(QString::number(focusRun.at(0)) + u' ' + QString::number(focusRun.at(1)) +
                     u' ' + QString::number(focusRun.at(2))));
    QVERIFY2(*std::min_element(letGo.begin(), letGo.end()) < 80, "let go too late");
}

void tst_VirtualPadX::focusBetweenOwnWindowsLetsGoOfNothing()
{
    VirtualPadProgram rig;
    QVERIFY2(rig.startWithRows(), qPrintable(rig.errorString()));
    const QPoint show = rig.rowAt(QStringLiteral("ShowActions"));
    QVERIFY(show.x() >= 0);
    QVERIFY(rig.x.xdotool(
        {QStringLiteral("mousemove"), QString::number(show.x()), QString::number(show.y())}));
    QVERIFY(rig.x.xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    const qulonglong actions = rig.x.waitForWindow(QStringLiteral("Actions"), 10000);
    QVERIFY2(actions, qPrintable(rig.programOutput()));
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(200);
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp));
    // To the program's other window and back, the key held all along.
    QVERIFY(rig.x.focus(actions));
    QTest::qWait(300);
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(300);
    QVERIFY2(rig.deviceCount(stopUp) == 0, qPrintable(rig.deviceLines()));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(moveUp), 1);
    QCOMPARE(rig.deviceCount(stopUp), 1);
}

void tst_VirtualPadX::mouseOnRowsHoldsAndDrags()
{
    VirtualPadProgram rig;
    // The left stick to the right past 0.4 moves ch4; back at rest it stops.
    QVERIFY2(rig.startWithRows(QStringLiteral("ASSIGN \"LX R\" CTRL3 B_LX 1 0.4 Ac009\n"
                                              "ASSIGN \"LX 0\" CTRL3 B_LX 0 0 Ac010\n")),
             qPrintable(rig.errorString()));
    const QPoint up = rig.rowAt(QStringLiteral("dpup"));
    const QPoint stick = rig.rowAt(QStringLiteral("leftx"));
    QVERIFY(up.x() >= 0 && stick.x() >= 0);
    auto mouse = [&rig](const char* action, const QPoint& at = QPoint(-1, -1)) {
        QStringList args{QString::fromLatin1(action)};
        if (at.x() >= 0)
            args << QString::number(at.x()) << QString::number(at.y());
        else
            args << QStringLiteral("1");
        return rig.x.xdotool(args);
    };
    // Held while the mouse button is down, let go with it.
    QVERIFY(mouse("mousemove", up));
    QVERIFY(mouse("mousedown"));
    QVERIFY2(rig.waitForDevice(moveUp), qPrintable(rig.deviceLines()));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(stopUp), 0);
    QVERIFY(mouse("mouseup"));
    QVERIFY(rig.waitForDevice(stopUp));
    // Dragged 60 px to the right: 0.6 of full deflection.
    const QString moveRight = QStringLiteral("pm16c04-4.ch4 got [SetValue -60000]");
    const QString stopRight = QStringLiteral("pm16c04-4.ch4 got [Stop]");
    QVERIFY(mouse("mousemove", stick));
    QVERIFY(mouse("mousedown"));
    QVERIFY(mouse("mousemove", stick + QPoint(30, 0)));
    QTest::qWait(100);
    QCOMPARE(rig.deviceCount(moveRight), 0);
    QVERIFY(mouse("mousemove", stick + QPoint(60, 4)));
    QVERIFY2(rig.waitForDevice(moveRight), qPrintable(rig.deviceLines()));
    QVERIFY(mouse("mouseup"));
    QVERIFY2(rig.waitForDevice(stopRight), qPrintable(rig.deviceLines()));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(moveUp), 1);
    QCOMPARE(rig.deviceCount(stopUp), 1);
    QCOMPARE(rig.deviceCount(moveRight), 1);
    QCOMPARE(rig.deviceCount(stopRight), 1);
}

QTEST_GUILESS_MAIN(tst_VirtualPadX)
#include "tst_VirtualPadX.moc"
