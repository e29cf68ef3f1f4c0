#include "WaylandPadProgram.h"

#include <QElapsedTimer>
#include <QTest>

// The real program natively on a Wayland compositor (headless sway), driven by virtual
// keyboards (wtype) and focus changes (swaymsg): the virtual pad's commands reach the
// simulated devices of the real server.
class tst_VirtualPadWayland : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void windowOpensAndKeysDrive();
    void heldKeyRepeatsSendNothingMore();
    void focusToAnotherClientReleasesAndFirstPressBackDrives();
    void keyHeldAcrossFocusChangeWaits();
    void quickPressesEachHaveTheirStop();
};

namespace {
const QString moveUp = QStringLiteral("pm16c04-4.ch5 got [SetValue -60000]");
const QString stopUp = QStringLiteral("pm16c04-4.ch5 got [Stop]");
const QString moveDown = QStringLiteral("pm16c04-4.ch5 got [SetValue  60000]");
const QString shutterIn = QStringLiteral("Shutter got [SetValue 1]");
} // namespace

void tst_VirtualPadWayland::init()
{
    QString missing;
    if (!WaylandSession::toolsPresent(&missing))
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
}

void tst_VirtualPadWayland::windowOpensAndKeysDrive()
{
    WaylandPadProgram rig;
    QVERIFY2(rig.start(false), qPrintable(rig.errorString()));
    // A button without a release action: one command per press.
    QVERIFY2(rig.wl.wtype({QStringLiteral("-k"), QStringLiteral("c")}),
             qPrintable(rig.wl.errorString()));
    QVERIFY2(rig.waitForDevice(shutterIn), qPrintable(rig.programOutput()));
    QVERIFY(rig.wl.hold(QStringLiteral("Up")));
    QVERIFY2(rig.waitForDevice(moveUp), qPrintable(rig.deviceLines()));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(stopUp), 0);
    QVERIFY(rig.wl.letGo());
    QVERIFY2(rig.waitForDevice(stopUp), qPrintable(rig.deviceLines()));
    QTest::qWait(300);
    QCOMPARE(rig.deviceCount(shutterIn), 1);
    QCOMPARE(rig.deviceCount(moveUp), 1);
    QCOMPARE(rig.deviceCount(stopUp), 1);
}

void tst_VirtualPadWayland::heldKeyRepeatsSendNothingMore()
{
    WaylandPadProgram rig;
    QVERIFY2(rig.start(false), qPrintable(rig.errorString()));
    // Held past the compositor's repeat delay: the toolkit repeats the key meanwhile.
    QVERIFY(rig.wl.hold(QStringLiteral("Up")));
    QVERIFY2(rig.waitForDevice(moveUp), qPrintable(rig.deviceLines()));
    QTest::qWait(1500);
    QVERIFY2(rig.deviceCount(stopUp) == 0 && rig.deviceCount(moveUp) == 1,
             qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.letGo());
    QVERIFY2(rig.waitForDevice(stopUp), qPrintable(rig.deviceLines()));
    QTest::qWait(300);
    QVERIFY2(rig.deviceCount(moveUp) == 1 && rig.deviceCount(stopUp) == 1,
             qPrintable(rig.deviceLines()));
}

void tst_VirtualPadWayland::focusToAnotherClientReleasesAndFirstPressBackDrives()
{
    WaylandPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    QStringList letGo;
    for (int round = 1; round <= 3; ++round) {
        const int before = 2 * (round - 1);
        QVERIFY(rig.wl.hold(QStringLiteral("Up")));
        QVERIFY2(rig.waitForDevice(moveUp, before + 1), qPrintable(rig.deviceLines()));
        // The key stays down; only the focus leaves.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.wl.focus(WaylandSession::otherTitle()));
        // Looked at every millisecond, for ten seconds at most.
        while (rig.deviceCount(stopUp) < before + 1 && clock.elapsed() < 10000)
            QTest::qWait(1);
        letGo << QString::number(clock.elapsed());
        QVERIFY2(rig.deviceCount(stopUp) == before + 1, qPrintable(rig.deviceLines()));
        // It comes up in the other client.
        QVERIFY(rig.wl.letGo());
        QVERIFY2(rig.wl.waitForOther("release Up"), qPrintable(rig.wl.errorString()));
        QVERIFY(rig.focusProgram());
        QTest::qWait(200);
        QCOMPARE(rig.deviceCount(moveUp), before + 1);
        // Back: the first press drives, and its release stops.
        QVERIFY(rig.wl.hold(QStringLiteral("Up")));
        QVERIFY2(rig.waitForDevice(moveUp, before + 2),
                 qPrintable(QStringLiteral("the first press after the focus came back drove "
                                           "nothing:\n") +
                            rig.deviceLines()));
        QVERIFY(rig.wl.letGo());
        QVERIFY2(rig.waitForDevice(stopUp, before + 2), qPrintable(rig.deviceLines()));
    }
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(moveUp), 6);
    QCOMPARE(rig.deviceCount(stopUp), 6);
    qInfo("focus moved (swaymsg run included) -> Stop at the device: %s ms",
          qPrintable(letGo.join(u' ')));
}

void tst_VirtualPadWayland::keyHeldAcrossFocusChangeWaits()
{
    WaylandPadProgram rig;
    QVERIFY2(rig.start(), qPrintable(rig.errorString()));
    // Pressed in the other client, and still down when the focus comes back.
    QVERIFY(rig.focusOther());
    QVERIFY(rig.wl.hold(QStringLiteral("Down")));
    QVERIFY2(rig.wl.waitForOther("press Down"), qPrintable(rig.wl.errorString()));
    QVERIFY(rig.focusProgram());
    QTest::qWait(1200);
    QVERIFY2(rig.deviceCount(moveDown) == 0, qPrintable(rig.deviceLines()));
    // Another key drives meanwhile.
    QVERIFY(rig.wl.wtype({QStringLiteral("-k"), QStringLiteral("c")}));
    QVERIFY2(rig.waitForDevice(shutterIn), qPrintable(rig.deviceLines()));
    // Let go here, and pressed again: now it drives.
    QVERIFY(rig.wl.letGo());
    QTest::qWait(200);
    QVERIFY2(rig.deviceCount(moveDown) == 0 && rig.deviceCount(stopUp) == 0,
             qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.hold(QStringLiteral("Down")));
    QVERIFY2(rig.waitForDevice(moveDown), qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.letGo());
    QVERIFY(rig.waitForDevice(stopUp));

    // Held in the window while the focus goes away and comes back: let go with the focus,
    // and it drives nothing until it has come up and is pressed again.
    QVERIFY(rig.wl.hold(QStringLiteral("Up")));
    QVERIFY(rig.waitForDevice(moveUp));
    QVERIFY(rig.focusOther());
    QVERIFY(rig.waitForDevice(stopUp, 2));
    QVERIFY(rig.focusProgram());
    QTest::qWait(1200);
    QVERIFY2(rig.deviceCount(moveUp) == 1, qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.letGo());
    QTest::qWait(200);
    QVERIFY2(rig.deviceCount(stopUp) == 2, qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.hold(QStringLiteral("Up")));
    QVERIFY2(rig.waitForDevice(moveUp, 2), qPrintable(rig.deviceLines()));
    QVERIFY(rig.wl.letGo());
    QVERIFY(rig.waitForDevice(stopUp, 3));
    QTest::qWait(200);
    QCOMPARE(rig.deviceCount(moveDown), 1);
    QCOMPARE(rig.deviceCount(moveUp), 2);
    QCOMPARE(rig.deviceCount(stopUp), 3);
}

void tst_VirtualPadWayland::quickPressesEachHaveTheirStop()
{
    WaylandPadProgram rig;
    QVERIFY2(rig.start(false), qPrintable(rig.errorString()));
    // One keyboard, pressed and let go twenty times as fast as the compositor takes it.
    constexpr int presses = 20;
    QStringList args;
    for (int i = 0; i < presses; ++i)
        args << QStringLiteral("-P") << QStringLiteral("Up") << QStringLiteral("-p")
             << QStringLiteral("Up");
    QVERIFY2(rig.wl.wtype(args), qPrintable(rig.wl.errorString()));
    QVERIFY2(rig.waitForDevice(stopUp, presses, 20000), qPrintable(rig.deviceLines()));
    QTest::qWait(300);
    QStringList order;
    for (const QString& line : rig.deviceLines().split(u'\n')) {
        if (line.contains(moveUp))
            order << QStringLiteral("move");
        else if (line.contains(stopUp))
            order << QStringLiteral("Stop");
    }
    QStringList expected;
    for (int i = 0; i < presses; ++i)
        expected << QStringLiteral("move") << QStringLiteral("Stop");
    QCOMPARE(order.join(u' '), expected.join(u' '));
}

QTEST_GUILESS_MAIN(tst_VirtualPadWayland)
#include "tst_VirtualPadWayland.moc"
