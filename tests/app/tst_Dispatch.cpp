/*
 * Presses buttons and moves axes on a virtual gamepad, then checks which commands come out of the
 * program's main window and in what order. Each test builds its own Rig, brings it up and, where a
 * server is involved, waits for the log-in before the first input. Results are read in two places:
 * the lines recorded by the shutter and motor nodes, and the engine's log lines, which also show
 * commands that could not be sent. To prove that something was not sent, a test sends a harmless
 * later command as a sentinel, waits for it and then compares whole lists, so one extra line fails
 * the test.
 */
#include "DispatchRig.h"

namespace {

// Gives "1" or "0" for a known set and a null string for an unknown one, so a misspelled set name
// fails a comparison with either flag instead of passing as inactive.
QString flagOf(ActionSetTable& sets, const QString& name)
{
    for (const ActionSet* s : sets.records()) {
        if (s->id() == name)
            return s->active() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return QString();
}

// The text of the flag cell shown in a panel for the record on `row`.
QString panelCell(QFrame& panel, int row, int column)
{
    // The panel's one grid, inside its scroll area.
    auto* grid = panel.findChild<QGridLayout*>();
    QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. With a Rig local to each test, held buttons and switched sets do
// not carry over into the next one.
class tst_Dispatch : public QObject
{
    Q_OBJECT

private slots:
    void pressXSendsShutterCommand();
    void dpadDrivesActiveSetOnly();
    void buttonASendsInOrder();
    void shoulderAndBackSwitchSets();
    void untriggeredInputsFireNothing();
    void internalCommands_data();
    void internalCommands();
    void axisAssigns();
    void unplugWhileHeldStopsMotor();
    void closeWhileHeldStopsMotor();
    void nothingOnTheWireWhileNotLoggedIn();
    void setSwitchWhileHeldStopsFirst();
    void disconnectWhileHeldStopsFirst();
    void serverKilledWhileHeld();
    void reloadSendsTheNewCommand();
    void reloadRematchesAndRelinks();
    void switchThenMoveGetsItsStop();
    void stickHeldThroughWalkStaysDead_data();
    void stickHeldThroughWalkStaysDead();
};

void tst_Dispatch::pressXSendsShutterCommand()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST)); // x
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 1"));
    QVERIFY(rig.logText().contains(QStringLiteral(": Hemra: Shutter SetValue 1")));

    // Releasing X fires nothing; Y is the next line the shutter sees.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH)); // y
    // The count covers everything received since the node started recording, so 2 means the line
    // from X plus the one from Y.
    QVERIFY(rig.shutter.waitForLines(2));
    QCOMPARE(rig.shutter.lines(),
             (QList<QByteArray>{"Wendelor>Shutter SetValue 1", "Wendelor>Shutter SetValue 0"}));
    // The log is compared as a whole too: a release of X that was dispatched but not delivered
    // would show up here as a third entry.
    QCOMPARE(rig.engineLines(),
             (QStringList{"Hemra: Shutter SetValue 1", "Hemra: Shutter SetValue 0"}));
}

// The same D-pad press is bound in both sets: up means ch5 in the 2-axis set and ch6 in the 4-axis
// set. With the default set active, a ch6 line here would mean that an inactive set had fired.
void tst_Dispatch::dpadDrivesActiveSetOnly()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(2));
    // A sentinel: the shutter's line arrives after anything else the presses could send.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(1));
    // The sentinel goes to a different node from the one being checked, so a stray motor line gets
    // a little more time to arrive before the exact comparison.
    QTest::qWait(50);
    QCOMPARE(rig.motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch5 SetValue -60000",
                                                   "Wendelor>pm16c04-4.ch5 Stop"}));
}

// One press carries two commands for different channels. The list comparison depends on order, so
// ch4 ahead of ch5 fails just as a missing line does.
void tst_Dispatch::buttonASendsInOrder()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_SOUTH)); // a
    QVERIFY(rig.motor.waitForLines(2));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(1));
    QTest::qWait(50);
    QCOMPARE(rig.motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch5 SpeedHigh",
                                                   "Wendelor>pm16c04-4.ch4 SpeedHigh"}));
}

void tst_Dispatch::shoulderAndBackSwitchSets()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    Body& body = *rig.body;
    // Both panels are opened before the switch, so the cell checks further down test that an open
    // panel is refreshed, not that it is filled correctly when shown.
    body.actions().panel().show();
    body.actionSets().panel().show();

    // Back first, then the shoulder: the shoulder is no trigger, nothing fires.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_BACK));
    QCOMPARE(rig.engineLines(), QStringList());
    QCOMPARE(flagOf(body.actionSets(), QStringLiteral("2AxSET")), QStringLiteral("1"));

    // Shoulder held, then back: "Use 4x".
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    // A single press gives both log lines, with the old set switched off before the new one is
    // switched on.
    QCOMPARE(rig.engineLines(), (QStringList{"Deactivate 2AxSET", "Activate 4AxSET"}));
    QCOMPARE(flagOf(body.actionSets(), QStringLiteral("2AxSET")), QStringLiteral("0"));
    QCOMPARE(flagOf(body.actionSets(), QStringLiteral("4AxSET")), QStringLiteral("1"));
    // The open panels show it: sets on rows 1 and 2, Ac001 on row 7, Ac101 on row 17.
    QCOMPARE(panelCell(body.actionSets().panel(), 1, 1), QStringLiteral("0"));
    QCOMPARE(panelCell(body.actionSets().panel(), 2, 1), QStringLiteral("1"));
    // An action's flag follows its set: Ac001 goes to 0 along with 2AxSET and Ac101 to 1 along
    // with 4AxSET, so one switch has to update both panels.
    QCOMPARE(panelCell(body.actions().panel(), 7, 3), QStringLiteral("0"));
    QCOMPARE(panelCell(body.actions().panel(), 17, 3), QStringLiteral("1"));

    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_LEFT));
    QVERIFY(rig.motor.waitForLines(2));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(1));
    QTest::qWait(50);
    // Commands are compared byte for byte. The two blanks before 60000 belong to the command text
    // and have to reach the motor unchanged.
    QCOMPARE(rig.motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch6 SetValue  60000",
                                                   "Wendelor>pm16c04-4.ch7 SetValue -60000"}));
}

void tst_Dispatch::untriggeredInputsFireNothing()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    VirtualGamepad second("Second Pad");
    // Wait for the second pad to be listed before reading index 1, which would otherwise be out of
    // range.
    QTRY_COMPARE_WITH_TIMEOUT(rig.body->gamepadPump().connectedPads().size(), qsizetype(2), 10000);
    QCOMPARE(rig.body->gamepadPump().connectedPads().list().at(1)->controllerId(),
             QStringLiteral("CTRL4"));

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST, true, &second)); // CTRL4: no assign
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_STICK));          // no BUTTON line
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));       // no assign on an axis
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTY, -20000));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH)); // the sentinel
    QVERIFY(rig.shutter.waitForLines(1));
    QTest::qWait(50);
    // On the first pad the West button sends SetValue 1. A list holding just the sentinel's
    // SetValue 0 therefore shows that the same button on the second pad went nowhere.
    QCOMPARE(rig.shutter.lines(), (QList<QByteArray>{"Wendelor>Shutter SetValue 0"}));
    QCOMPARE(rig.motor.lines(), QList<QByteArray>());
    QCOMPARE(rig.engineLines(), (QStringList{"Hemra: Shutter SetValue 0"}));
}

// Internal commands driven by real presses; no server, so only the log tells.
void tst_Dispatch::internalCommands_data()
{
    // The columns are the whole configuration text, the engine log expected after one press of A,
    // and the ids of the sets active afterwards, joined by blanks in table order.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("activeSets");

    const QString base = QStringLiteral("CONTROLLER C \"*\" \"*\"\n"
                                        "BUTTON B_A a A\nBUTTON B_B b B\n"
                                        "ACTION S1a S1a node1 cmd1\nACTION S2a S2a node2 cmd2\n"
                                        "SET S1 S1a\nSET S2 S2a\nDEFAULT_SET S1\n");
    // Two names in one item leave the last one selected and give one log line, not one for each
    // name.
    QTest::newRow("select two names in one item")
        << base + "ACTION I I --Select \"S1 S2\"\nASSIGN x C B_A 0 1 I\n"
        << QStringList{"Select S2"} << "S2";
    // An empty name is still logged, with the trailing blank, but leaves S1 active. The upper-case
    // spelling works like the other rows' --Select and --select, so the case of the command word
    // does not matter.
    QTest::newRow("SELECT with empty command")
        << base + "ACTION I I --SELECT \"\"\nASSIGN x C B_A 0 1 I\n"
        << QStringList{"Select "} << "S1";
    // An unknown command word does nothing at all: no log line and no change to the sets.
    QTest::newRow("unknown command name") << base + "ACTION I I --Toggle S2\nASSIGN x C B_A 0 1 I\n"
                                          << QStringList{} << "S1";
    QTest::newRow("unknown set name activated")
        << base + "ACTION I I --Active Nope\nASSIGN x C B_A 0 1 I\n"
        << QStringList{"Activate Nope"} << "S1";
    // Unlike --Active with an unknown name, which leaves S1 alone, selecting an unknown set still
    // switches the others off, so no set is active at the end.
    QTest::newRow("select unknown set") << base + "ACTION I I --select Nope\nASSIGN x C B_A 0 1 I\n"
                                        << QStringList{"Select Nope"} << "";
    QTest::newRow("internal action in an inactive set")
        << base + "ACTION I I --Active S2\nSET S3 I\nASSIGN x C B_A 0 1 I\n"
        << QStringList{} << "S1";
    // Whether an action is active is decided when its turn comes, not when the button goes down.
    // Assign x switches S1 off first, so y finds S1a inactive, and S2a was inactive from the
    // start.
    QTest::newRow("first assign decides the second")
        << base + "ACTION I I --Deactive S1\nASSIGN x C B_A 0 1 I\nASSIGN y C B_A 0 1 S1a S2a\n"
        << QStringList{"Deactivate S1"} << "";
    // The reverse case: x switches S2 on while S1 stays active, so y sends both S1a and S2a in the
    // order they are listed.
    QTest::newRow("first assign enables the second")
        << base + "ACTION I I --Active S2\nASSIGN x C B_A 0 1 I\nASSIGN y C B_A 0 1 S1a S2a\n"
        << QStringList{"Activate S2", "Hemra: node1 cmd1 (not sent: not connected)",
                       "Hemra: node2 cmd2 (not sent: not connected)"}
        << "S1 S2";
}

void tst_Dispatch::internalCommands()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, expected);
    QFETCH(QString, activeSets);

    Rig rig;
    // The second argument is the port to connect to. The program stays unconnected here, which is
    // why the expected lines end in "not sent: not connected".
    QVERIFY(rig.up(lines, 9));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_SOUTH));
    // There is no wait between the press and this comparison, so the test relies on press()
    // returning after the input has been dispatched.
    QCOMPARE(rig.engineLines(), expected);
    QStringList active;
    for (const ActionSet* s : rig.body->actionSets().records()) {
        if (s->active())
            active << s->id();
    }
    QCOMPARE(active.join(u' '), activeSets);
}

void tst_Dispatch::axisAssigns()
{
    // The two numbers after the button in an ASSIGN line are the type and the value. Type 1 fires
    // above the value and type 0 fires when it is equal, so for a button "0 1" means pressed and
    // "0 0" means released.
    const QString cfg = QStringLiteral("CONTROLLER C \"*\" \"*\"\n"
                                       "BUTTON B_LX leftx LX\nBUTTON B_RY righty RY\n"
                                       "ACTION Over Over dev over\nACTION Full Full dev full\n"
                                       "ASSIGN o C B_LX 1 0.5 Over\nASSIGN f C B_RY 0 1 Full\n");
    Rig rig;
    QVERIFY(rig.up(cfg, 9));

    // Above 0.5 fires on every reported change; at or below it does not.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
    // 20000 / 32767 is about 0.61 and 25000 / 32767 about 0.76. The second move does not cross 0.5
    // again and still fires, which gives two equal lines; 10000, about 0.31, adds none.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 25000));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 10000));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 16383)); // 0.49998...
    const QString over = QStringLiteral("Hemra: dev over (not sent: not connected)");
    QCOMPARE(rig.engineLines(), (QStringList{over, over}));

    // Type 0: exact equality only; full deflection is exactly 1.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTY, 32766));
    // 32766 / 32767 is about 0.99997, close to 1 but not equal, so the count stays at the two
    // lines from the other axis.
    QCOMPARE(rig.engineLines().size(), 2);
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTY, 32767));
    QCOMPARE(rig.engineLines().size(), 3);
    QCOMPARE(rig.engineLines().last(), QStringLiteral("Hemra: dev full (not sent: not connected)"));
}

void tst_Dispatch::unplugWhileHeldStopsMotor()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));

    // The test sends no release, so the Stop has to come from the pad going away while up is held.
    QVERIFY(rig.pad.detach());
    QVERIFY(rig.motor.waitForLines(2));
    QCOMPARE(rig.motor.lines().at(1), line("Wendelor>pm16c04-4.ch5 Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.body->gamepadPump().connectedPads().size(), qsizetype(0), 10000);
}

void tst_Dispatch::closeWhileHeldStopsMotor()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_RIGHT));
    QVERIFY(rig.motor.waitForLines(2));

    // Closing and destroying the window, as start-up does when the event loop ends.
    rig.body->close();
    // rig.body is null from here on, so the rest of the test reads nothing but the motor node.
    // Both Stops must get out although the window that sent them is being destroyed.
    rig.body.reset();
    QVERIFY(rig.motor.waitForLines(4));
    QStringList stops;
    for (const QByteArray& l : rig.motor.lines().mid(2))
        stops << QString::fromLatin1(l);
    // The two Stops may arrive in either order. Sorting makes the comparison independent of that,
    // and mid(2) has already dropped the two moves.
    stops.sort();
    QCOMPARE(stops, (QStringList{"Wendelor>pm16c04-4.ch4 Stop", "Wendelor>pm16c04-4.ch5 Stop"}));
}

void tst_Dispatch::nothingOnTheWireWhileNotLoggedIn()
{
    // A peer that accepts the connection but never sends a challenge: the client is
    // connected but not logged in.
    QTcpServer peer;
    // With no port given, the system picks a free one, which the rig then gets from serverPort().
    // Listening has to start before the rig comes up, or the client would find nobody to connect
    // to.
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QByteArray received;
    QTcpSocket* accepted = nullptr;
    connect(&peer, &QTcpServer::newConnection, this, [&] {
        // The socket belongs to the server object and is deleted with it, so the test does not
        // delete it.
        accepted = peer.nextPendingConnection();
        connect(accepted, &QTcpSocket::readyRead, this, [&] { received += accepted->readAll(); });
    });

    Rig rig;
    QVERIFY(rig.up(QString(), peer.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(accepted != nullptr, 10000);
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    const QString unsent = QStringLiteral("Hemra: Shutter SetValue 1 (not sent: not logged in)");
    QCOMPARE(rig.engineLines(), QStringList{unsent});
    QCOMPARE(rig.colourOf(unsent), QColor(255, 0, 0));
    // Nothing signals that no data will come, so the test allows 200 ms for stray bytes before it
    // checks that the peer received none.
    QTest::qWait(200);
    QCOMPARE(received, QByteArray());
}

// Switches sets while a motor runs under the old one. The Stop bound to the release belongs to the
// set being left, so it has to go out while that set is still active; afterwards the release would
// no longer reach ch6.
void tst_Dispatch::setSwitchWhileHeldStopsFirst()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());

    // The 4-axis set, then up held: ch6 runs.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch6 SetValue  60000"));

    // Back to the 2-axis set while up is still held: ch6 gets its Stop before the switch.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch6 Stop"));
    // The first switch had nothing held, so no Stop comes before it. In the second, the ch6 Stop
    // stands ahead of both set lines, which proves the order inside the program and not just the
    // order of arrival.
    QCOMPARE(
        rig.engineLines(),
        (QStringList{"Deactivate 2AxSET", "Activate 4AxSET", "Hemra: pm16c04-4.ch6 SetValue  60000",
                     "Hemra: pm16c04-4.ch6 Stop", "Activate 2AxSET", "Deactivate 4AxSET"}));

    // The physical releases find nothing held; a new press drives ch5.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST)); // a sentinel after the releases
    QVERIFY(rig.shutter.waitForLines(1));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(3));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH));
    QVERIFY(rig.shutter.waitForLines(2));
    QTest::qWait(50);
    // If the late release of up had still counted, it would have sent a ch5 Stop under the 2-axis
    // set, between the ch6 Stop and the new ch5 move.
    QCOMPARE(rig.motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch6 SetValue  60000",
                                                   "Wendelor>pm16c04-4.ch6 Stop",
                                                   "Wendelor>pm16c04-4.ch5 SetValue -60000"}));
}

void tst_Dispatch::disconnectWhileHeldStopsFirst()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));

    Hemra& client = rig.body->hemraClient();
    // One button serves to connect and to disconnect. Checking its text first makes sure that the
    // click ends the connection.
    QCOMPARE(client.connectB->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(client.connectB, Qt::LeftButton);
    QVERIFY(rig.motor.waitForLines(2));
    QCOMPARE(rig.motor.lines().at(1), line("Wendelor>pm16c04-4.ch5 Stop"));
    QTRY_VERIFY_WITH_TIMEOUT(client.statusL->text() == QStringLiteral("Disconnected"), 10000);
    const QString stop = QStringLiteral("Hemra: pm16c04-4.ch5 Stop");
    QCOMPARE(rig.engineLines().last(), stop);
    // Black marks a command that went out and red one that did not. Together with the missing "not
    // sent" suffix, this shows that the Stop left before the link closed.
    QCOMPARE(rig.colourOf(stop), QColor(0, 0, 0));
}

void tst_Dispatch::serverKilledWhileHeld()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));

    // The port is kept so that the new server can be started on the same one, where the client
    // will look for it.
    const quint16 port = rig.server.port();
    rig.server.process().kill();
    QVERIFY(rig.server.process().waitForFinished(10000));
    Hemra& client = rig.body->hemraClient();
    // The release has to come after the client has noticed the loss. Earlier, the Stop could be
    // written to the dying link and would not be the unsent case this test is about.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 10000);
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    const QString unsent = QStringLiteral("Hemra: pm16c04-4.ch5 Stop (not sent: not connected)");
    QTRY_COMPARE_WITH_TIMEOUT(rig.engineLines().last(), unsent, 10000);
    QCOMPARE(rig.colourOf(unsent), QColor(255, 0, 0));

    // The server back on the same port and the program logged in again: the Stop that could
    // not go out is sent again, said in orange, and the next press goes out too.
    QVERIFY2(rig.server.start({QStringLiteral("--port"), QString::number(port)}),
             qPrintable(rig.server.errorString()));
    // New nodes are needed because the rig's own shutter and motor were logged in to the server
    // that was killed.
    TestNode shutter(QStringLiteral("Shutter"));
    TestNode motor(QStringLiteral("pm16c04-4"));
    QVERIFY(shutter.login(port, deviceKeys) && motor.login(port, deviceKeys));
    // The client reconnects by itself.
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 60000);
    QVERIFY(motor.waitForLines(1));
    QCOMPARE(motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch5 Stop"}));
    // The delay differs from run to run, so the line is matched by pattern, for example "(sent
    // again, 3.2 s late)".
    const QRegularExpression again(
        QStringLiteral("^Hemra: pm16c04-4\\.ch5 Stop \\(sent again, \\d+\\.\\d s late\\)$"));
    QString againLine;
    for (const QString& l : rig.engineLines())
        againLine = again.match(l).hasMatch() ? l : againLine;
    QVERIFY2(!againLine.isEmpty(), qPrintable(rig.engineLines().join(u'\n')));
    QCOMPARE(rig.colourOf(againLine), QColor(230, 120, 0));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(shutter.waitForLines(1));
    QTest::qWait(50);
    QCOMPARE(shutter.lines(), (QList<QByteArray>{"Wendelor>Shutter SetValue 1"}));
    // Just the one Stop: it is not repeated by later traffic, and the earlier SetValue is not
    // replayed, which would have started the motor again.
    QCOMPARE(motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch5 Stop"}));
}

namespace {
// Returns a null string when the sample cannot be read. Callers notice it because the texts they
// look for in the sample are then not found.
QString sampleText()
{
    QFile f(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The file is closed when f goes out of scope, so the new text is flushed before the caller
// presses Reload. An empty text counts as a failure, since zero bytes are written.
bool rewrite(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) > 0;
}
} // namespace

void tst_Dispatch::reloadSendsTheNewCommand()
{
    Rig rig;
    const QString sample = sampleText();
    // Guards the replacement below: without this text in the sample, the replace would change
    // nothing and the later failure would be hard to explain.
    QVERIFY(sample.contains(QStringLiteral("\"SetValue 1\"")));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    Body& body = *rig.body;
    body.actions().panel().show();

    // Up is held while the file changes and Reload is pressed.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    QString changed = sample;
    changed.replace(QStringLiteral("\"SetValue 1\""), QStringLiteral("\"SetValue 7\""));
    changed += QStringLiteral("\nACTION Ac999 \"New one\" Shutter \"SetValue 9\"\n");
    QVERIFY(rewrite(rig.dir.filePath(QStringLiteral("test.cfg")), changed));
    body.form().ReloadConfig->click();

    // The Stop of the held button goes out under the old bindings, before anything else.
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    QVERIFY(rig.logText().contains(
        QStringLiteral("Configuration reloaded: %1 (the server settings in the file differ "
                       "from the strip; the connection is kept): 27 actions, 2 sets, 2 "
                       "controllers, 18 buttons, 14 assigns")
            .arg(rig.dir.filePath(QStringLiteral("test.cfg")))));

    // The open panel stays open and shows the new rows.
    QVERIFY(body.actions().panel().isVisible());
    QCOMPARE(body.actions().size(), 27);
    // Panel rows count from 1. The sample's 26 actions plus the appended one make 27, so row 27
    // shows the new action and row 28 must be absent.
    QCOMPARE(panelCell(body.actions().panel(), 1, 2), QStringLiteral("SetValue 7"));
    QCOMPARE(panelCell(body.actions().panel(), 27, 0), QStringLiteral("New one"));
    QCOMPARE(panelCell(body.actions().panel(), 28, 0), QStringLiteral("<none>"));
    QCOMPARE(panelCell(body.actionSets().panel(), 1, 1), QStringLiteral("1")); // DEFAULT_SET

    // Letting go of up later sends no second Stop; X sends the new command on the same link.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 7"));
    QVERIFY(body.hemraClient().isConnected());
    QTest::qWait(50);
    QCOMPARE(rig.motor.lines(), (QList<QByteArray>{"Wendelor>pm16c04-4.ch5 SetValue -60000",
                                                   "Wendelor>pm16c04-4.ch5 Stop"}));
    QCOMPARE(rig.firstPad()->controllerId(), QStringLiteral("CTRL3"));
}

void tst_Dispatch::reloadRematchesAndRelinks()
{
    Rig rig;
    const QString sample = sampleText();
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    Body& body = *rig.body;
    VirtualGamepad second("Second Pad");
    QTRY_COMPARE_WITH_TIMEOUT(body.gamepadPump().connectedPads().size(), qsizetype(2), 10000);

    // X and Y swap their BUTTON lines, the first controller no longer takes "Test Pad", and
    // the poll gets faster.
    QString changed = sample;
    // Edits the configuration by pattern and reports whether the pattern was there, so a change in
    // the sample's wording fails at the edit and not in some later check.
    const auto swap = [&](const char* from, const char* to) {
        const QRegularExpression re{QString::fromLatin1(from)};
        const bool found = re.match(changed).hasMatch();
        changed.replace(re, QLatin1String(to));
        return found;
    };
    QVERIFY(swap("B_X\\s+\"x\"", "B_X \"@\""));
    QVERIFY(swap("B_Y\\s+\"y\"", "B_Y \"x\""));
    QVERIFY(swap("B_X \"@\"", "B_X \"y\""));
    // "Test Pad" no longer fits CTRL3 and falls through to CTRL4, while "Second Pad" now fits
    // CTRL3. The pads keep their places in the list and trade controllers.
    QVERIFY(swap("CONTROLLER\\s+CTRL3\\s+\"\\*\"", "CONTROLLER CTRL3 \"Second*\""));
    changed += QStringLiteral("\nPoll_Interval 2\n");
    QVERIFY(rewrite(rig.dir.filePath(QStringLiteral("test.cfg")), changed));
    body.form().ReloadConfig->click();

    const QList<Pad*>& pads = body.gamepadPump().connectedPads().list();
    QCOMPARE(pads.at(0)->controllerId(), QStringLiteral("CTRL4"));
    QCOMPARE(pads.at(1)->controllerId(), QStringLiteral("CTRL3"));
    QVERIFY(pads.at(1)->title()->text().startsWith(QStringLiteral("CTRL3 (Second Pad")));
    QCOMPARE(body.gamepadPump().pollInterval(), 2);

    // The first pad is CTRL4 now, where nothing is assigned; on the second, X is "Sh Open".
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST, true, &second));
    // Before the reload, x on CTRL3 sent SetValue 1. Now x is linked to B_Y, whose command is
    // SetValue 0, and the first pad's press adds no line.
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 0"));
    QTest::qWait(50);
    QCOMPARE(rig.shutter.lines(), (QList<QByteArray>{"Wendelor>Shutter SetValue 0"}));
    for (const Button* b : pads.at(1)->buttons()) {
        if (b->name() == QStringLiteral("x"))
            QCOMPARE(b->displayLabel()->text(), QStringLiteral("Y"));
    }
}

// A press that switches sets and then moves: the switch lets go of the rest, the move goes
// out, and the press's own release stops it under the sets then active.
void tst_Dispatch::switchThenMoveGetsItsStop()
{
    Rig rig;
    // One press of start runs To4 and then Ac105, in that order, so the 4-axis set is active by
    // the time the ch6 move has its turn. The release of start runs Ac107, the Stop for ch6.
    QVERIFY2(rig.up(QStringLiteral("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n"
                                   "ACTION To4 To4 --Select 4AxSET\n"
                                   "ASSIGN \"Sw Go\" CTRL3 B_STRT 0 1 To4 Ac105\n"
                                   "ASSIGN \"Sw Stop\" CTRL3 B_STRT 0 0 Ac107\n")),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_START));
    QVERIFY(rig.motor.waitForLines(3));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_START));
    QVERIFY(rig.motor.waitForLines(4));
    // The switch has already stopped ch5 and let go of up. If this release still counted, the
    // 4-axis set would send ch6 a second Stop.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.polled(rig.pad));
    QTest::qWait(50);
    QCOMPARE(
        rig.motor.lineTexts(),
        (QStringList{"Wendelor>pm16c04-4.ch5 SetValue -60000", "Wendelor>pm16c04-4.ch5 Stop",
                     "Wendelor>pm16c04-4.ch6 SetValue  60000", "Wendelor>pm16c04-4.ch6 Stop"}));
}

// A stick held at 0.9 through Reload, or Disconnect then Connect: its next reports send
// nothing; back at rest and moved again, it drives.
void tst_Dispatch::stickHeldThroughWalkStaysDead_data()
{
    QTest::addColumn<QString>("walk");
    QTest::newRow("Reload") << "reload";
    QTest::newRow("Disconnect then Connect") << "reconnect";
}

void tst_Dispatch::stickHeldThroughWalkStaysDead()
{
    QFETCH(QString, walk);
    // Above 0.1 the stick sends "drive" on each reported change, and at exactly 0 it sends "Stop".
    // A stick that is not held dead would therefore answer every move made below.
    const QString cfg = QStringLiteral("CONTROLLER C \"*\" \"*\"\nBUTTON B_LX leftx LX\n"
                                       "ACTION Dr Dr pm16c04-4.ch4 drive\n"
                                       "ACTION Sp Sp pm16c04-4.ch4 Stop\n"
                                       "ASSIGN dr C B_LX 1 0.1 Dr\nASSIGN sp C B_LX 0 0 Sp\n");
    Rig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 29490));
    QVERIFY(rig.motor.waitForLines(1));

    Hemra& client = rig.body->hemraClient();
    if (walk == "reload") {
        QTest::mouseClick(rig.body->form().ReloadConfig, Qt::LeftButton);
    } else {
        QTest::mouseClick(client.connectB, Qt::LeftButton);
        // The same button is clicked twice, so the test waits for the disconnect to finish before
        // the second click, which then connects again.
        QTRY_VERIFY_WITH_TIMEOUT(client.statusL->text() == QStringLiteral("Disconnected"), 10000);
        QTest::mouseClick(client.connectB, Qt::LeftButton);
        QVERIFY(rig.loggedIn());
    }
    QVERIFY(rig.motor.waitForLines(2));
    QCOMPARE(rig.motor.lines().at(1), line("Wendelor>pm16c04-4.ch4 Stop"));

    // The jitter of the held stick, then its way back to rest: nothing goes out.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 29818));
    // 29818 and 30146 are about 0.91 and 0.92, well above 0.1, and would each send "drive" if the
    // stick were live.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 30146));
    // Reaching 0 matches the Stop assign but sends nothing, because the motor already had its
    // Stop. It does bring the stick back to life, so 16000, about 0.49, gives the third and last
    // line.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 16000));
    QVERIFY(rig.motor.waitForLines(3));
    QTest::qWait(50);
    QCOMPARE(rig.motor.lineTexts(),
             (QStringList{"Wendelor>pm16c04-4.ch4 drive", "Wendelor>pm16c04-4.ch4 Stop",
                          "Wendelor>pm16c04-4.ch4 drive"}));
}

// Supplies main() with the application object that the widgets need. The .moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Dispatch)
#include "tst_Dispatch.moc"
