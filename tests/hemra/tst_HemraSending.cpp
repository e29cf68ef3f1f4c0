/*
 * Checks what a Hemra client writes to its socket and what it reports through signals for the same
 * call. Two table-driven tests compare commands, events and answers with the exact bytes a
 * scripted peer receives; the others cover sending before and during the login, the log of sent
 * lines, the masking of the key and the moment of the write. A call made before the login has
 * ended writes nothing, but still raises its signal with a text saying that the client is not
 * ready. Tests of the normal case therefore log in first.
 */
#include "DebugCapture.h"
#include "HemraLink.h"

#include <QTest>

// Every outgoing line: its bytes on the wire, its signal, and when nothing may be written.
class tst_HemraSending : public QObject
{
    Q_OBJECT

private slots:
    void wireLines_data();
    void wireLines();
    void answers_data();
    void answers();
    void busyEvents();
    void notReady();
    void nothingWrittenDuringLogin();
    void sentLinesLogged();
    void keyNeverLeaks();
    void linesLeaveAtOnce();
};

void tst_HemraSending::wireLines_data()
{
    QTest::addColumn<QString>("op"); // cmd, cmdV or event
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("fromCh");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("val");
    // The signal's text and the bytes are separate columns because they differ once a character
    // does not fit the wire's encoding.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("cmd") << "cmd"
                         << "Wendelor"
                         << ""
                         << "Shutter"
                         << "SetValue 1"
                         << ""
                         << "Wendelor>Shutter SetValue 1"
                         << QByteArray("Wendelor>Shutter SetValue 1");
    QTest::newRow("cmd from a channel")
        << "cmd"
        << "Wendelor"
        << "ch1"
        << "Shutter"
        << "Stop"
        << ""
        << "Wendelor.ch1>Shutter Stop" << QByteArray("Wendelor.ch1>Shutter Stop");
    QTest::newRow("cmdV") << "cmdV"
                          << "Wendelor"
                          << ""
                          << "Shutter"
                          << "SetValue"
                          << "5"
                          << "Wendelor>Shutter SetValue 5"
                          << QByteArray("Wendelor>Shutter SetValue 5");
    // With an empty value the blank before it must go too, so the line ends in "SetValue" and not
    // in "SetValue ".
    QTest::newRow("cmdV without value")
        << "cmdV"
        << "Wendelor"
        << ""
        << "Shutter"
        << "SetValue"
        << ""
        << "Wendelor>Shutter SetValue" << QByteArray("Wendelor>Shutter SetValue");
    QTest::newRow("cmdV to a channel")
        << "cmdV"
        << "Wendelor"
        << "c"
        << "Axis.x"
        << "Move"
        << "-1.5"
        << "Wendelor.c>Axis.x Move -1.5" << QByteArray("Wendelor.c>Axis.x Move -1.5");
    // An event has no addressee of its own: it goes to System, and the underscore is put in front
    // of the text by sendEvent().
    QTest::newRow("event") << "event"
                           << "Wendelor"
                           << ""
                           << ""
                           << "Moved 3"
                           << ""
                           << "Wendelor>System _Moved 3" << QByteArray("Wendelor>System _Moved 3");
    QTest::newRow("event from a channel")
        << "event"
        << "Wendelor"
        << "ch2"
        << ""
        << "X"
        << ""
        << "Wendelor.ch2>System _X" << QByteArray("Wendelor.ch2>System _X");
    // The wire is Latin-1: é becomes the single byte e9, and the two Japanese characters, which
    // Latin-1 lacks, become one question mark each. The signal keeps the text as it was given.
    QTest::newRow("outside Latin-1")
        << "cmd"
        << "Wendelor"
        << ""
        << "Shutter"
        << "Set é 日本"
        << ""
        << "Wendelor>Shutter Set é 日本" << QByteArray("Wendelor>Shutter Set \xe9 ??");
    // The server knows this node by the name it logged in with.
    QTest::newRow("node renamed while connected")
        << "cmd"
        << "ノード"
        << ""
        << "Shutter"
        << "Go"
        << ""
        << "Wendelor>Shutter Go" << QByteArray("Wendelor>Shutter Go");
    // Each part looks like a placeholder of QString::arg(). If the line were built by chained
    // arg() calls, a later call would replace the "%1" brought in by an earlier one; the parts
    // must come through literally.
    QTest::newRow("percent signs") << "cmdV"
                                   << "Wendelor"
                                   << "%3"
                                   << "%1"
                                   << "%2"
                                   << "%1"
                                   << "Wendelor.%3>%1 %2 %1" << QByteArray("Wendelor.%3>%1 %2 %1");
}

void tst_HemraSending::wireLines()
{
    QFETCH(QString, op);
    QFETCH(QString, node);
    QFETCH(QString, fromCh);
    QFETCH(QString, to);
    QFETCH(QString, text);
    QFETCH(QString, val);
    QFETCH(QString, line);
    QFETCH(QByteArray, wire);

    HemraLink link;
    QVERIFY(link.logIn());
    // Read-only stops typing but not setText(), so the next line can still change the field. For
    // the renamed row the wire must nevertheless say Wendelor.
    QVERIFY(link.hemra->nameOnHemraLE->isReadOnly());
    link.hemra->nameOnHemraLE->setText(node);

    if (op == QLatin1String("cmd"))
        link.hemra->sendCmd(fromCh, to, text);
    else if (op == QLatin1String("cmdV"))
        link.hemra->sendCmdV(fromCh, to, text, val);
    else
        link.hemra->sendEvent(fromCh, text);

    QVERIFY(link.peer->waitForLines(1));
    // The whole list is compared, so an extra line fails the test as well. The key line of the
    // login is no longer in it after logIn().
    QCOMPARE(link.peer->lines(), QList<QByteArray>{wire});
    const QStringList expected{line};
    // A command is reported through the asks and an event through the events; the next two checks
    // make sure that the other lists stay empty.
    QCOMPARE(op == QLatin1String("event") ? link.rec->events : link.rec->asks, expected);
    QCOMPARE(op == QLatin1String("event") ? link.rec->asks : link.rec->events, QStringList());
    QCOMPARE(link.rec->answers, QStringList());
}

void tst_HemraSending::answers_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("answer"); // empty: sendOk
    QTest::addColumn<QByteArray>("wire");

    // This row ends in a newline and the next does not. Both must give the same answer, as must
    // sendOk() and sendAns() with "Ok:".
    QTest::newRow("ok from the addressed channel")
        << "Shutter>Wendelor.ch2 Hello\n"
        << "" << QByteArray("Wendelor.ch2>Shutter @Hello Ok:");
    QTest::newRow("sendAns Ok:") << "Shutter>Wendelor.ch2 Hello"
                                 << "Ok:" << QByteArray("Wendelor.ch2>Shutter @Hello Ok:");
    // Addresses swap places: the channel Shutter.c1 that asked becomes the addressee, and the
    // command comes back with an @ in front.
    QTest::newRow("to the sender's channel") << "Shutter.c1>Wendelor Get"
                                             << "5" << QByteArray("Wendelor>Shutter.c1 @Get 5");
    // The dot without a channel is not copied: "a." is answered as "a".
    QTest::newRow("sender with empty channel") << "a.>Wendelor X"
                                               << "" << QByteArray("Wendelor>a @X Ok:");
    // Whatever the message names as its addressee, the answer comes from this node.
    QTest::newRow("always as this node") << "Shutter>Other.c Get"
                                         << "1" << QByteArray("Wendelor.c>Shutter @Get 1");
    // A channel holding a character such as ; or : is left out of the answer, while its node name
    // stays. The next row shows letters, digits, underscore and hyphen being kept.
    QTest::newRow("channels that are not plain names")
        << "Shutter.c;1>Wendelor.a:b Get"
        << "1" << QByteArray("Wendelor>Shutter @Get 1");
    QTest::newRow("plain channels") << "Shutter.c_1-x>Wendelor.A-9_z Get"
                                    << "1" << QByteArray("Wendelor.A-9_z>Shutter.c_1-x @Get 1");
    // The answer here is one blank, because an empty string in this column selects sendOk(). The
    // wire thus ends in two blanks: the separator and the answer itself.
    QTest::newRow("empty answer") << "Shutter>Wendelor Get"
                                  << " " << QByteArray("Wendelor>Shutter @Get  ");
}

void tst_HemraSending::answers()
{
    QFETCH(QString, received);
    QFETCH(QString, answer);
    QFETCH(QByteArray, wire);

    HemraLink link;
    QVERIFY(link.logIn());
    AMsg m;
    // The message is parsed locally and never sent by the peer, so the answering is tested apart
    // from the receiving.
    QVERIFY(m.parse(received));
    if (answer.isEmpty())
        link.hemra->sendOk(m);
    else
        link.hemra->sendAns(m, answer);

    QVERIFY(link.peer->waitForLines(1));
    QCOMPARE(link.peer->lines(), QList<QByteArray>{wire});
    QCOMPARE(link.rec->answers, QStringList{QString::fromLatin1(wire)});
}

void tst_HemraSending::busyEvents()
{
    HemraLink link;
    QVERIFY(link.logIn());
    Hemra& h = *link.hemra;

    h.setBusy(true);
    QVERIFY(h.busy());
    // Setting the same state again must send nothing: three calls, but only two changes, hence two
    // events below.
    h.setBusy(true);
    QVERIFY(h.busy());
    h.setBusy(false);
    QVERIFY(!h.busy());

    QVERIFY(link.peer->waitForLines(2));
    QCOMPARE(link.peer->lines(), QList<QByteArray>({"Wendelor>System _ChangedIsBusy 1",
                                                    "Wendelor>System _ChangedIsBusy 0"}));
    QCOMPARE(link.rec->events,
             QStringList({"Wendelor>System _ChangedIsBusy 1", "Wendelor>System _ChangedIsBusy 0"}));
}

void tst_HemraSending::notReady()
{
    // There is no login in this test, so every call below runs without a connection.
    HemraLink link;
    Hemra& h = *link.hemra;
    AMsg m;
    QVERIFY(m.parse(QStringLiteral("Shutter>Wendelor.ch2 Get")));

    // The return value tells the caller that the command did not go out; the signal checked
    // further down carries the line that would have been sent.
    QVERIFY(!h.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue 1")));
    QVERIFY(!h.sendCmdV(QStringLiteral("c"), QStringLiteral("Shutter"), QStringLiteral("Set"),
                        QStringLiteral("2")));
    QCOMPARE(h.notSentReason(), QStringLiteral("not connected"));
    h.sendEvent(QString(), QStringLiteral("E"));
    h.sendAns(m, QStringLiteral("3"));
    h.sendOk(m);
    // The flag changes even though the event cannot go out.
    h.setBusy(true);
    QVERIFY(h.busy());

    // The rejected line appears in full inside the brackets, with sender and channel, so it can be
    // seen which command was lost.
    QCOMPARE(link.rec->asks, QStringList({"Hemra is not ready (Wendelor>Shutter SetValue 1)",
                                          "Hemra is not ready (Wendelor.c>Shutter Set 2)"}));
    QCOMPARE(link.rec->events,
             QStringList({"Hemra is not ready (Wendelor>System _E)",
                          "Hemra is not ready (Wendelor>System _ChangedIsBusy 1)"}));
    QCOMPARE(link.rec->answers,
             QStringList({"Hemra is not ready (Wendelor.ch2>Shutter @Get 3)",
                          "Hemra is not ready (Wendelor.ch2>Shutter @Get Ok:)"}));
    // The refusals are reported through the signals alone; the log gets no line for them.
    QCOMPARE(link.rec->logs.size(), 0);
}

void tst_HemraSending::nothingWrittenDuringLogin()
{
    HemraLink link;
    QVERIFY(link.dir->isValid());
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    Hemra& h = *link.hemra;
    const QString cmd = QStringLiteral("Early");

    h.connectToHemra();
    QVERIFY(link.peer->waitForClient());
    // An open connection is not enough for sending: the server has not even sent its challenge
    // yet. The reason differs from "not connected", which is given when there is no connection at
    // all.
    QVERIFY(!h.sendCmd(QString(), QStringLiteral("Shutter"), cmd)); // state 0, connection open
    QCOMPARE(h.notSentReason(), QStringLiteral("not logged in"));
    link.peer->send("0\n");
    // Once the key line has arrived, the client is waiting for the server's verdict, which is the
    // second stage where a command must be held back.
    QVERIFY(link.peer->waitForLines(1));
    QVERIFY(!h.sendCmd(QString(), QStringLiteral("Shutter"), cmd)); // state 1
    QCOMPARE(h.notSentReason(), QStringLiteral("not logged in"));
    // The event of this change falls into the login and is dropped. It is not made up for
    // afterwards, as the list of the peer's lines below shows.
    h.setBusy(true);
    link.peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(h.isConnected(), 20000);
    QVERIFY(h.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Late")));

    QVERIFY(link.peer->waitForLines(2));
    // Just the key line and the command after the login. An "Early" line sent late would be found
    // here too.
    QCOMPARE(link.peer->lines(), QList<QByteArray>({"Wendelor key-1", "Wendelor>Shutter Late"}));
    // Two refused commands and the one that went out: a refusal is reported in the same signal as
    // a success.
    QCOMPARE(link.rec->asks.size(), 3);
    QVERIFY(link.rec->asks.at(0).startsWith(QLatin1String("Hemra is not ready (")));
    QVERIFY(link.rec->asks.at(1).startsWith(QLatin1String("Hemra is not ready (")));
}

void tst_HemraSending::sentLinesLogged()
{
    HemraLink link;
    QVERIFY(link.logIn());
    Hemra& h = *link.hemra;
    AMsg m;
    QVERIFY(m.parse(QStringLiteral("Shutter>Wendelor Get")));

    h.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Quiet"));
    // The login has left lines in the log, so the comparison starts from this count.
    const qsizetype before = link.rec->logs.size();
    h.setLogSendingMsg(true);
    h.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue 1"));
    h.sendEvent(QStringLiteral("c"), QStringLiteral("E"));
    h.sendOk(m);
    h.setLogSendingMsg(false);
    h.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Quiet again"));
    // All five lines go out, logged or not: the switch changes the log and not the sending. Three
    // of them were sent while it was on.
    QVERIFY(link.peer->waitForLines(5));

    const QList<HemraRecorder::LogLine> logged = link.rec->logs.mid(before);
    QCOMPARE(logged.size(), 3);
    const QStringList texts{"---- Snd Wendelor>Shutter SetValue 1", "---- Snd Wendelor.c>System _E",
                            "---- Snd Wendelor>Shutter @Get Ok:"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(logged.at(i).text, texts.at(i));
        QCOMPARE(logged.at(i).color, QColor(0, 200, 120));
        QCOMPARE(logged.at(i).color.alpha(), 255);
    }
}

void tst_HemraSending::keyNeverLeaks()
{
    const QByteArray key = "s3cr3t-Key";
    HemraLink link(key + "\n");
    DebugCapture capture;
    // Logging of sent lines is on before the login begins, so the key line is sent at the moment
    // when it would be easiest to log it.
    link.hemra->setLogSendingMsg(true);
    link.hemra->nameOnHemraLE->setText(QStringLiteral("Wendelor"));
    QVERIFY(link.dir->isValid());
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);

    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient());
    link.peer->send("0\n");
    QVERIFY(link.peer->waitForLines(1));
    // The key has to reach the server unchanged; the checks that follow concern the log, the
    // signals and the debug output.
    QCOMPARE(link.peer->lines(), QList<QByteArray>{"Wendelor " + key});
    link.peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 20000);
    link.hemra->sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Go"));
    QVERIFY(link.peer->waitForLines(2));

    // Shows that sent lines really were logged, without which the absence of the key below would
    // mean little.
    QVERIFY(link.rec->logTexts().contains(QStringLiteral("---- Snd Wendelor>Shutter Go")));
    const QString secret = QString::fromLatin1(key);
    // Comparing the filtered list with an empty one, instead of testing a bool, makes a failure
    // print the lines that hold the key.
    QCOMPARE(link.rec->everything().filter(secret), QStringList());
    QCOMPARE((capture.debug + capture.others).filter(secret), QStringList());
    // The mask has eight asterisks although the key has ten characters, so it does not give away
    // the length.
    QVERIFY(link.rec->logTexts().contains(QStringLiteral("sending key [Wendelor][********]")));
}

void tst_HemraSending::linesLeaveAtOnce()
{
    HemraLink link;
    QVERIFY(link.logIn());
    link.hemra->sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Open"));
    // QTcpSocket keeps written data in a buffer and normally passes it on when the event loop
    // runs. Reading here without the loop shows that the line had left by the time sendCmd()
    // returned, which matters if the caller blocks afterwards.
    QVERIFY(link.peer->readWithoutEventLoop());
    // The same for events, after the peer has taken the first line, so that each kind of line is
    // checked by itself.
    link.hemra->sendEvent(QString(), QStringLiteral("Moved"));
    QVERIFY(link.peer->readWithoutEventLoop());
    QCOMPARE(link.peer->lines(),
             QList<QByteArray>({"Wendelor>Shutter Open", "Wendelor>System _Moved"}));
}

QTEST_MAIN(tst_HemraSending)
#include "tst_HemraSending.moc"
