// Drives end to end: the real main window, the local server with a recording node in place of
// the motor, and a virtual gamepad's stick.
#include "DispatchRig.h"
#include "binding/StepRoom.h"
#include "gamepad/Axis.h"
#include "gamepad/Pad.h"

#include <QSignalSpy>
#include <QThread>

#include <algorithm>

namespace {

const QString sample = QStringLiteral("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n"
                                      "DRIVE X CTRL3 B_LX pm16c04-4.ch4 \"SetValue 60000\" "
                                      "\"SetValue -60000\" \"Stop\"\n"
                                      "DRIVE_BAND X 0.15 \"SpeedLow\"\n"
                                      "DRIVE_BAND X 0.50 \"SpeedMiddle\"\n"
                                      "DRIVE_BAND X 0.90 \"SpeedHigh\"\n");

Sint16 raw(double v)
{
    return Sint16(std::lround(v * 32767));
}

QString ch4(const char* command)
{
    return QStringLiteral("Wendelor>pm16c04-4.ch4 ") + QLatin1String(command);
}

// The real main window against the local server's simulated pm16c04-4, with a virtual
// gamepad: the sample and `extra` lines.
class SimulatedRig
{
public:
    HemraServerProcess server;
    QTemporaryDir dir;
    ConfigFile config;
    std::unique_ptr<Body> body;
    VirtualGamepad pad;
    QString error;

    bool up(const char* extra)
    {
        server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
        server.addDevice(QStringLiteral("pm16c04-4"));
        if (!server.start())
            return fail(server.errorString());
        QFile k(dir.filePath(QStringLiteral("Wendelor.key")));
        QFile f(dir.filePath(QStringLiteral("sim.cfg")));
        if (!k.open(QIODevice::WriteOnly) || !f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the files"));
        k.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
        k.close();
        f.write("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n");
        f.write(extra);
        f.close();
        if (!config.read(f.fileName()))
            return fail(QStringLiteral("cannot read the configuration"));
        const auto set = [&](const QString& key, const QString& v) {
            config.add(key, v, u' ' + v);
        };
        set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
        set(QStringLiteral("HEMRA_Port"), QString::number(server.port()));
        set(QStringLiteral("Key_File_Name"), k.fileName());
        body = std::make_unique<Body>(nullptr, config);
        if (!QTest::qWaitFor([&] { return body->hemraClient().isConnected(); }, 10000))
            return fail(QStringLiteral("the program did not log in"));
        if (!pad.attach("Test Pad") ||
            !QTest::qWaitFor([&] { return body->gamepadPump().connectedPads().size() == 1; },
                             10000))
            return fail(QStringLiteral("the virtual gamepad did not show up"));
        return true;
    }
    bool fail(const QString& why)
    {
        error = why;
        return false;
    }
};

} // namespace

class tst_DriveEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void bandsAndLetGo_data();
    void bandsAndLetGo();
    void drivingSticksShowTheirRings();
    void heldAcrossReload_data();
    void heldAcrossReload();
    void boundedDriveEndsByItself();
    void quickStepsAddUp();
};

// Out through the bands with a jitter inside each, back to rest; then held out while the
// operator's control lets go: the motor gets its Stop and nothing more until rest.
void tst_DriveEndToEnd::bandsAndLetGo_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("lock") << "lock";
    QTest::newRow("Stop all") << "stop";
    QTest::newRow("unplugged") << "unplug";
}

void tst_DriveEndToEnd::bandsAndLetGo()
{
    QFETCH(QString, how);
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());

    for (double v : {0.3, 0.32, 0.6, 0.58, 0.95, 0.93, 0.4, 0.0})
        QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, raw(v)));
    const QStringList sweep{ch4("SpeedLow"),  ch4("SetValue 60000"), ch4("SpeedMiddle"),
                            ch4("SpeedHigh"), ch4("SpeedLow"),       ch4("Stop")};
    QVERIFY(rig.motor.waitForLines(int(sweep.size())));
    QCOMPARE(rig.motor.lineTexts(), sweep);

    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, raw(-0.6)));
    QVERIFY(rig.motor.waitForLines(int(sweep.size()) + 2));
    // The stick's row and the picture tell the drive's state.
    {
        const QList<Pad*> pads = rig.body->gamepadPump().connectedPads().list();
        QCOMPARE(pads.size(), 1);
        const Axis* lx = nullptr;
        for (const Axis* a : pads.first()->axes())
            lx = a->id() == SDL_GAMEPAD_AXIS_LEFTX ? a : lx;
        QVERIFY(lx && lx->displayLabel());
        QVERIFY2(lx->displayLabel()->text().endsWith(QStringLiteral(" · band 2: SpeedMiddle")),
                 qPrintable(lx->displayLabel()->text()));
    }
    if (how == "lock") {
        scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
        QVERIFY(!scanner.waitForLine("@Lock").isEmpty());
    } else if (how == "stop") {
        rig.body->engine().stopAll();
    } else {
        QVERIFY(rig.pad.detach());
    }
    QVERIFY(rig.motor.waitForLines(int(sweep.size()) + 3));
    QStringList want = sweep + QStringList{ch4("SpeedMiddle"), ch4("SetValue -60000"), ch4("Stop")};
    if (how == "unplug") {
        // SDL reports the stick back at its first value (0.3, out in band 1) on the pad's way
        // out: that must start nothing after the Stop.
        QTest::qWait(300);
        QCOMPARE(rig.motor.lineTexts(), want);
        return;
    }
    QCOMPARE(rig.motor.lineTexts(), want);
    const qsizetype after = rig.motor.lineTexts().size();
    // Still held out, then further: nothing; dead until rest.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, raw(-0.95)));
    QVERIFY(rig.polled(rig.pad));
    QCOMPARE(rig.motor.lineTexts().size(), after);
}

// The drawn pad rings a driving stick at its band edges or its dead zone; the others have none.
void tst_DriveEndToEnd::drivingSticksShowTheirRings()
{
    Rig rig;
    QVERIFY2(rig.up(sample + QStringLiteral("DRIVE Y CTRL3 B_RY pm16c04-4.ch5 \"SetValue 60000\" "
                                            "\"SetValue -60000\" \"Stop\"\n"
                                            "DRIVE_SPEED Y \"SetSpeed %v\" 50 5000 0.5\n"
                                            "DRIVE_Deadzone 0.2\n")),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QList<Pad*> pads = rig.body->gamepadPump().connectedPads().list();
    QCOMPARE(pads.size(), 1);
    const PadPicture* picture = pads.first()->picture();
    QVERIFY(picture);
    QCOMPARE(picture->stickRings(0), (QList<double>{0.15, 0.50, 0.90}));
    QCOMPARE(picture->stickRings(1), QList<double>{0.2});
}

// The right stick held out while the file changes and Reload runs: its next tremble starts
// nothing, whether the Reload gave it a new drive or renamed its drive's controller; it drives
// once it has been back at rest.
void tst_DriveEndToEnd::heldAcrossReload_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("walk"); // what the Reload's walk sends
    const QString rx = QStringLiteral("DRIVE R %1 B_RX pm16c04-4.ch8 \"SetValue 60000\" "
                                      "\"SetValue -60000\" \"Stop\"\n"
                                      "DRIVE_BAND R 0.15 \"SpeedLow\"\n"
                                      "DRIVE_BAND R 0.50 \"SpeedMiddle\"\n"
                                      "DRIVE_BAND R 0.90 \"SpeedHigh\"\n");
    QTest::newRow("a new drive") << QString() << rx.arg(QStringLiteral("CTRL3")) << QStringList{};
    QTest::newRow("its controller renamed")
        << rx.arg(QStringLiteral("CTRL3"))
        << QStringLiteral("CONTROLLER CTRL9 \"*\" \"*\"\n") + rx.arg(QStringLiteral("CTRL9"))
        << QStringList{QStringLiteral("Wendelor>pm16c04-4.ch8 SpeedMiddle"),
                       QStringLiteral("Wendelor>pm16c04-4.ch8 SetValue 60000"),
                       QStringLiteral("Wendelor>pm16c04-4.ch8 Stop")};
}

void tst_DriveEndToEnd::heldAcrossReload()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, walk);
    Rig rig;
    // Without the sample's CONTROLLER lines first, CTRL9 takes the pad after the Reload.
    const QString base = QStringLiteral("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n");
    const bool renamed = after.startsWith(QLatin1String("CONTROLLER"));
    QVERIFY2(rig.up(base + before), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, raw(0.6)));
    QVERIFY(rig.polled(rig.pad));
    if (!walk.isEmpty())
        QVERIFY(rig.motor.waitForLines(2));

    QFile f(rig.dir.filePath(QStringLiteral("test.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write((renamed ? after + base : base + after).toUtf8());
    f.close();
    rig.body->reloadConfig();
    if (renamed)
        QCOMPARE(rig.firstPad()->controllerId(), QStringLiteral("CTRL9"));
    if (!walk.isEmpty())
        QVERIFY(rig.motor.waitForLines(int(walk.size())));

    for (double v : {0.61, 0.95, 0.6})
        QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, raw(v)));
    QVERIFY(rig.polled(rig.pad));
    // The server keeps each node's lines in order: anything sent before this has arrived with it.
    rig.body->hemraClient().sendCmd(QString(), QStringLiteral("pm16c04-4.ch8"),
                                    QStringLiteral("GetValue"), false);
    QVERIFY(rig.motor.waitForLines(int(walk.size()) + 1));
    QCOMPARE(rig.motor.lineTexts(),
             walk + QStringList{QStringLiteral("Wendelor>pm16c04-4.ch8 GetValue")});

    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, raw(0.05)));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, raw(0.6)));
    QVERIFY(rig.motor.waitForLines(int(walk.size()) + 3));
    QCOMPARE(rig.motor.lineTexts().mid(walk.size() + 1),
             (QStringList{QStringLiteral("Wendelor>pm16c04-4.ch8 SpeedMiddle"),
                          QStringLiteral("Wendelor>pm16c04-4.ch8 SetValue 60000")}));
}

// A bounded drive against the local server's simulated motor: held at SpeedHigh, the move is
// renewed from each reported position, so the motor never reaches a target while the program
// runs; frozen, the program renews nothing and the motor stops by itself within speed x lead
// of the last position it reported.
void tst_DriveEndToEnd::boundedDriveEndsByItself()
{
    SimulatedRig rig;
    QVERIFY2(rig.up("POSITION pm16c04-4.ch3 \"GetValue\"\n"
                    "DRIVE BX CTRL3 B_RX pm16c04-4.ch3 \"SetValue %p\" \"SetValue %p\" \"Stop\"\n"
                    "DRIVE_BAND BX 0.15 \"SpeedLow\" 100\n"
                    "DRIVE_BAND BX 0.50 \"SpeedMiddle\" 1000\n"
                    "DRIVE_BAND BX 0.90 \"SpeedHigh\" 5000\n"
                    "DRIVE_LEAD BX 0.3\n"),
             qPrintable(rig.error));
    HemraServerProcess& server = rig.server;
    VirtualGamepad& pad = rig.pad;

    const QString starts = QStringLiteral("Motor pm16c04-4.ch3 starts at");
    const QString reached = QStringLiteral("(target reached)");
    QVERIFY(pad.setAxis(SDL_GAMEPAD_AXIS_RIGHTX, raw(0.95)));
    // Renewed again and again while held, never reaching a target.
    QVERIFY2(server.waitForLog(starts, 10000, 6), qPrintable(server.logText().right(2000)));
    QCOMPARE(server.logCount(reached), 0);

    // Nothing of the program runs for 1.5 s: the motor ends its move by itself.
    const int startsBefore = server.logCount(starts);
    QThread::msleep(1500);
    QVERIFY2(server.waitForLog(reached, 10000), qPrintable(server.logText().right(2000)));
    // The last target sent was at most 5000 x 0.3 steps past a position the motor reported.
    const QStringList lines = server.logText().split(u'\n');
    QRegularExpression start(
        QStringLiteral("Motor pm16c04-4\\.ch3 starts at (\\S+) toward (\\S+) at "));
    QRegularExpression stop(
        QStringLiteral("Motor pm16c04-4\\.ch3 stops at (\\S+) \\(target reached\\)"));
    double lastTarget = 0, stoppedAt = 0, lastFrom = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = start.match(line);
        if (m.hasMatch()) {
            lastFrom = m.captured(1).toDouble();
            lastTarget = m.captured(2).toDouble();
        }
        const QRegularExpressionMatch n = stop.match(line);
        if (n.hasMatch())
            stoppedAt = n.captured(1).toDouble();
    }
    QCOMPARE(stoppedAt, lastTarget);
    QVERIFY2(lastTarget - lastFrom <= 5000 * 0.3 + 1,
             qPrintable(QStringLiteral("%1 -> %2").arg(lastFrom).arg(lastTarget)));
    QVERIFY(server.logCount(starts) >= startsBefore);

    // Running again, still held: it asks and moves on; let go, the Stop.
    QVERIFY2(server.waitForLog(starts, 10000, startsBefore + 2),
             qPrintable(server.logText().right(2000)));
    QVERIFY(pad.setAxis(SDL_GAMEPAD_AXIS_RIGHTX, 0));
    QVERIFY(server.waitForLog(QStringLiteral("Device pm16c04-4.ch3 got [Stop]"), 10000) ||
            server.waitForLog(QStringLiteral("Motor pm16c04-4.ch3 stops at"), 10000, 2));
}

// Three quick presses of start move the simulated motor three steps; the release sends
// nothing; a press while locked moves nothing and says why.
void tst_DriveEndToEnd::quickStepsAddUp()
{
    SimulatedRig rig;
    QVERIFY2(rig.up("POSITION pm16c04-4.ch8 \"GetValue\"\n"
                    "STEP S1 CTRL3 B_STRT pm16c04-4.ch8 \"SetValue %p\" 100\n"),
             qPrintable(rig.error));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(rig.pad.press(SDL_GAMEPAD_BUTTON_START));
        QVERIFY(
            QTest::qWaitFor([&] { return rig.body->gamepadPump().connectedPads().size() == 1; }));
        QTest::qWait(20);
        QVERIFY(rig.pad.release(SDL_GAMEPAD_BUTTON_START));
        QTest::qWait(20);
    }
    QVERIFY2(rig.server.waitForLog(
                 QStringLiteral("Motor pm16c04-4.ch8 stops at 300 (target reached)"), 15000),
             qPrintable(rig.server.logText().right(3000)));
    // Nothing went past it: no SetValue beyond 300.
    QCOMPARE(rig.server.logCount(QStringLiteral("Device pm16c04-4.ch8 got [SetValue 4")), 0);
    QCOMPARE(rig.server.logCount(QStringLiteral("Device pm16c04-4.ch8 got [Stop]")), 0);

    // Locked: the press moves nothing, and the log says why.
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY(rig.server.addNode(scanner.name(), deviceKeys) &&
            scanner.login(rig.server.port(), deviceKeys));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QVERIFY(!scanner.waitForLine("@Lock").isEmpty());
    const QString moves = QStringLiteral("Device pm16c04-4.ch8 got [SetValue");
    const QString asks = QStringLiteral("Device pm16c04-4.ch8 got [GetValue");
    // The step's last look at its target may still be on its way.
    QTest::qWait(StepRoom::pollMs * 2);
    const int movesBefore = rig.server.logCount(moves);
    const int asksBefore = rig.server.logCount(asks);
    QSignalSpy lines(rig.body.get(), &Body::log);
    QVERIFY(rig.pad.press(SDL_GAMEPAD_BUTTON_START));
    QTRY_VERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QList<QVariant>& l) {
        return l.at(0).toString() == QStringLiteral("Step S1 not sent: locked by Scanner");
    }));
    QTest::qWait(300);
    QCOMPARE(rig.server.logCount(moves), movesBefore);
    QCOMPARE(rig.server.logCount(asks), asksBefore);
}

QTEST_MAIN(tst_DriveEndToEnd)
#include "tst_DriveEndToEnd.moc"
