// Drives end to end: the real main window, the local server with a recording node in place of
// the motor, and a virtual gamepad's stick.
#include "DispatchRig.h"
#include "gamepad/Axis.h"
#include "gamepad/Pad.h"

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

QTEST_MAIN(tst_DriveEndToEnd)
#include "tst_DriveEndToEnd.moc"
