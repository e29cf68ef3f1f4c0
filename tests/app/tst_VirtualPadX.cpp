#include "VirtualPadProgram.h"

#include <QTest>

// The real program under a virtual X server, driven by real X key events (xdotool): the
// virtual pad's commands reach the simulated devices of the real server.
class tst_VirtualPadX : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keyPressSendsCommandAndReleaseSendsStop();
    void autoRepeatSendsNothingMore();
    void focusMovedToAnotherClientSendsStop();
    void mouseOnRowsHoldsAndDrags();
};

namespace {
const QString moveUp = QStringLiteral("pm16c04-4.ch5 got [SetValue -60000]");
const QString stopUp = QStringLiteral("pm16c04-4.ch5 got [Stop]");
const QString shutterIn = QStringLiteral("Shutter got [SetValue 1]");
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
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp));
    QTest::qWait(300);
    QVERIFY2(rig.deviceCount(moveUp) == 1 && rig.deviceCount(stopUp) == 1,
             qPrintable(rig.deviceLines()));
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
    // The pad is still there for the next key once the window has the focus again.
    QVERIFY(rig.x.focus(rig.window));
    QTest::qWait(300);
    QVERIFY(rig.key("keydown", "Up"));
    QVERIFY(rig.waitForDevice(moveUp, 2));
    QVERIFY(rig.key("keyup", "Up"));
    QVERIFY(rig.waitForDevice(stopUp, 2));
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
