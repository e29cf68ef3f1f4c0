/*
 * Runs the Hemra client against a real server process on loopback, with simulated devices and a
 * second node as partners. Before each test a fresh server, key file and client are set up in a
 * temporary directory, and the test then looks at both ends: the client's signals and log lines
 * through a recorder, and the server's own log. Covered are the login, commands and built-in
 * requests, errors and refused headers, reconnecting after the server has gone, and the socket's
 * keep-alive options. Since everything crosses process borders, results are waited for, often by
 * sending a last request whose answer shows that the earlier lines were handled.
 */
#include "HemraRecorder.h"
#include "hemra/Hemra.h"

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// The client against the project's own server on loopback, with a second node to talk to.
class tst_HemraServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test function and again for every data row,
    // so no server, key or log line carries over.
    void init();
    void cleanup();

    void logsIn();
    void wrongKeyRefused();
    void commandsToDevice();
    void builtInsForOtherNodes();
    void eventToSystem();
    void serverGoesAway();
    void attackThroughServer_data();
    void attackThroughServer();
    void deviceErrorShownRed();
    void serverErrorInItsWords();
    void comesBackAfterRestart_data();
    void comesBackAfterRestart();
    void keepAliveOnTheSocket();
    void startedBeforeTheServer();

private:
    bool logIn();

    std::unique_ptr<QTemporaryDir> dir;
    // The directory to go back to, since the tests change the current directory of the whole
    // process.
    QString startDir;
    std::unique_ptr<HemraServerProcess> server;
    std::unique_ptr<Hemra> hemra;
    // Built on a reference to the client, so it has to be destroyed before it.
    std::unique_ptr<HemraRecorder> rec;
};

namespace {
const QStringList wendelorKeys{"alpha", "beta", "gamma"};
// In milliseconds. This is an upper limit for the waits, which end as soon as their condition
// holds.
constexpr int timeout = 30000;
} // namespace

void tst_HemraServer::init()
{
    startDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The key file is named by a relative path below, so the change of directory has to come
    // before it is written.
    QVERIFY(QDir::setCurrent(dir->path()));

    server = std::make_unique<HemraServerProcess>();
    QVERIFY(server->addNode(QStringLiteral("Wendelor"), wendelorKeys));
    QVERIFY(server->addNode(QStringLiteral("Tester"), {QStringLiteral("t-key")}));
    QVERIFY(server->addNode(QStringLiteral("Evil"), {QStringLiteral("e-key")}));
    server->addDevice(QStringLiteral("Shutter"));
    server->addDevice(QStringLiteral("pm16c04-4"));
    QVERIFY2(server->start(), qPrintable(server->errorString()));

    QFile keys(QStringLiteral("Wendelor.key"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    // One key per line, the same three that the server was given for this node.
    keys.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
    keys.close();

    hemra = std::make_unique<Hemra>();
    rec = std::make_unique<HemraRecorder>(*hemra);
    // Host and port are read from the server once it is running, and a test that restarts it must
    // ask for the same port, because these fields are not filled again.
    hemra->hostLE->setText(server->host());
    hemra->portLE->setText(QString::number(server->port()));
}

void tst_HemraServer::cleanup()
{
    // The recorder goes before the client it refers to, and the client before its server. The
    // current directory is restored before the temporary one is removed, so the process is not
    // left in a deleted directory.
    rec.reset();
    hemra.reset();
    server.reset();
    QDir::setCurrent(startDir);
    dir.reset();
}

bool tst_HemraServer::logIn()
{
    hemra->connectToHemra();
    // Ends early when the client reports not ready, so a refused login does not use up the whole
    // timeout. The counter runs from the start of the test: after an earlier drop it is already
    // above 0, and the wait would end at once. This is therefore for the first login of a test.
    return QTest::qWaitFor([&] { return hemra->isConnected() || rec->notReady > 0; }, timeout) &&
           hemra->isConnected();
}

void tst_HemraServer::logsIn()
{
    QVERIFY(logIn());
    QCOMPARE(rec->ready, 1);
    QCOMPARE(rec->logTexts().last(), QStringLiteral("Connected To Hemra"));
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Connected"));
    QVERIFY(server->waitForLog(QStringLiteral("logged in"), timeout));
    // Looks for all three keys and not just the one used, since each of them is a secret of the
    // node.
    for (const QString& key : wendelorKeys)
        QCOMPARE(rec->everything().filter(key), QStringList());
}

void tst_HemraServer::wrongKeyRefused()
{
    // init() has already created the client, so this works because the keys are read later than
    // that. The file then holds one key the server does not know.
    QFile keys(QStringLiteral("Wendelor.key"));
    QVERIFY(keys.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keys.write("wrong\n");
    keys.close();

    hemra->connectToHemra();
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, timeout);
    QCOMPARE(rec->ready, 0);
    QVERIFY(!hemra->isConnected());
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(rec->logCount(QStringLiteral("Connected To Hemra")), 0);
    QVERIFY(server->waitForLog(QStringLiteral("refused"), timeout));
}

void tst_HemraServer::commandsToDevice()
{
    QVERIFY(logIn());
    hemra->sendCmdV(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue"),
                    QStringLiteral("1"));
    // Waits until the device has the value before asking for it, so that GetValue must give 1.
    QVERIFY(server->waitForLog(QStringLiteral("Device Shutter got [SetValue 1] from Wendelor"),
                               timeout));
    hemra->sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("GetValue"));
    // Both answers are waited for together; they are told apart below by their order, which
    // follows the order of sending.
    QTRY_COMPARE_WITH_TIMEOUT(rec->anyAnswers.size(), 2, timeout);

    const AMsg set = rec->anyAnswers.at(0);
    QCOMPARE(set.from, QStringLiteral("Shutter"));
    QCOMPARE(set.cmd, QStringLiteral("SetValue"));
    QCOMPARE(set.param1, QStringLiteral("Ok:"));
    const AMsg get = rec->anyAnswers.at(1);
    QCOMPARE(get.cmd, QStringLiteral("GetValue"));
    QCOMPARE(get.param1, QStringLiteral("1"));
    // The device's answers were not answered back.
    QCOMPARE(rec->answers, QStringList());
    QCOMPARE(server->logCount(QStringLiteral("no answer")), 0);
}

void tst_HemraServer::builtInsForOtherNodes()
{
    QVERIFY(logIn());
    TestNode tester(QStringLiteral("Tester"));
    QVERIFY(tester.login(server->port(), {QStringLiteral("t-key")}, timeout));

    tester.send(QStringLiteral("Wendelor"), QStringLiteral("Hello"));
    QCOMPARE(tester.waitForLine("@Hello", timeout),
             QByteArray("Wendelor>Tester @Hello Hello! I am Wendelor. Nice to meet you!"));
    // Addressed to a channel, the request is answered from that channel: ch2 appears in the sender
    // of the answer.
    tester.send(QStringLiteral("Wendelor.ch2"), QStringLiteral("Help"));
    QCOMPARE(tester.waitForLine("@Help", timeout),
             QByteArray("Wendelor.ch2>Tester @Help Commands : Hello Help IsBusy"));

    // Answers and events named like built-ins are handed on, never answered.
    tester.clearLines();
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("@Hello hi"));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("_Hello"));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    // IsBusy was sent last. If its answer is the first line after clearLines(), neither of the two
    // messages before it was answered.
    QVERIFY(tester.waitForLines(1, timeout));
    QCOMPARE(tester.lines().first(), QByteArray("Wendelor>Tester @IsBusy 0"));
    QCOMPARE(rec->anyAnswers.size(), 1);
    // The marks @ and _ are taken off in parsing: "@Hello hi" arrives as an answer whose command
    // is "Hello".
    QCOMPARE(rec->anyAnswers.first().cmd, QStringLiteral("Hello"));
    QCOMPARE(rec->anyEvents.size(), 1);
    QCOMPARE(rec->anyEvents.first().fromNode, QStringLiteral("Tester"));
}

void tst_HemraServer::eventToSystem()
{
    QVERIFY(logIn());
    hemra->setBusy(true);
    // The event is checked in the server's log because no other node is logged in yet. The node
    // that joins later learns the state by asking.
    QVERIFY(server->waitForLog(QStringLiteral("ChangedIsBusy 1"), timeout));
    QCOMPARE(rec->events, QStringList{"Wendelor>System _ChangedIsBusy 1"});

    TestNode tester(QStringLiteral("Tester"));
    QVERIFY(tester.login(server->port(), {QStringLiteral("t-key")}, timeout));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    QCOMPARE(tester.waitForLine("@IsBusy", timeout), QByteArray("Wendelor>Tester @IsBusy 1"));
}

void tst_HemraServer::serverGoesAway()
{
    QVERIFY(logIn());
    QVERIFY(server->stop());
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, timeout);
    QVERIFY(!hemra->isConnected());
    // The button's text shows that an attempt is pending, and that pressing it now would call that
    // off.
    QCOMPARE(hemra->connectB->text(), QStringLiteral("Cancel reconnect"));
    // The count is taken with the drop already logged, so the last two lines belong to it, and
    // index "before" will be the first line of the next attempt.
    const qsizetype before = rec->logs.size();
    QCOMPARE(rec->logTexts().mid(before - 2),
             QStringList({"Disconnected from Hemra", "Connecting to Hemra again in 1 s."}));

    // With nothing listening, the attempt after a second reports why it failed and waits
    // twice as long for the next.
    QTRY_COMPARE_WITH_TIMEOUT(rec->logs.size(), before + 2, timeout);
    QVERIFY(rec->logTexts().at(before).startsWith(
        QStringLiteral("Can't connect to Hemra at 127.0.0.1 port %1: ").arg(server->port())));
    QCOMPARE(rec->logTexts().last(), QStringLiteral("Connecting to Hemra again in 2 s."));
    // Not ready is signalled for the loss of the login and not again for an attempt that fails.
    QCOMPARE(rec->notReady, 1);
}

void tst_HemraServer::attackThroughServer_data()
{
    // Every row ends in Hello, which the client would answer, behind a header that is quoted or
    // has a second >. With the first row, an answer that copied the addressee would begin with
    // "Wendelor.q>pm16c04-4 SetValue 99999" and so read as a command to that device.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("quoted header holding a command")
        << QByteArray("\"Evil>Wendelor.q>pm16c04-4 SetValue 99999\" Hello");
    QTest::newRow("second greater-than")
        << QByteArray("Evil>Wendelor.q>pm16c04-4 SetValue 9 Hello");
    QTest::newRow("quoted plain header") << QByteArray("\"Evil>Wendelor\" Hello");
    QTest::newRow("blank in a quoted channel")
        << QByteArray("\"Evil>Wendelor.pm16c04-4 SetValue 1\" Hello");
}

void tst_HemraServer::attackThroughServer()
{
    QFETCH(QByteArray, line);
    QVERIFY(logIn());
    TestNode evil(QStringLiteral("Evil"));
    QVERIFY(evil.login(server->port(), {QStringLiteral("e-key")}, timeout));

    evil.sendLine(line);
    // A plain request afterwards shows the line was handled before it.
    evil.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    QCOMPARE(evil.waitForLine("@IsBusy", timeout), QByteArray("Wendelor>Evil @IsBusy 0"));
    // The refusal is logged by the server, so the line is stopped there and not by the client.
    QVERIFY(server->waitForLog(QStringLiteral("refused, header is not"), timeout));
    QCOMPARE(server->logCount(QStringLiteral("Device pm16c04-4 got")), 0);
    QCOMPARE(server->logCount(QStringLiteral("sender is not this node")), 0);
    // The client's one answer is the one to IsBusy, so the Hello in the line got none.
    QCOMPARE(rec->answers, QStringList{"Wendelor>Evil @IsBusy 0"});
}

void tst_HemraServer::deviceErrorShownRed()
{
    QVERIFY(logIn());
    hemra->sendCmd(QString(), QStringLiteral("pm16c04-4.ch5"), QStringLiteral("SetValue far"));
    hemra->sendCmd(QString(), QStringLiteral("pm16c04-4.ch5"), QStringLiteral("SetValue 5"));
    // Waits for the second answer as well. Otherwise the check that the Ok adds no line could run
    // before the Ok had arrived.
    QTRY_COMPARE_WITH_TIMEOUT(rec->anyAnswers.size(), 2, timeout);
    // The failure in red with the device's own text; the Ok stays out of the panel.
    const QString er = QStringLiteral("pm16c04-4.ch5: SetValue Er: SetValue needs a number.");
    QCOMPARE(rec->logCount(er), 1);
    QCOMPARE(rec->logs.last().text, er);
    QCOMPARE(rec->logs.last().color, QColor(Qt::red));
}

void tst_HemraServer::serverErrorInItsWords()
{
    QVERIFY(logIn());
    QVERIFY(hemra->sendCmd(QStringLiteral("ch1"), QStringLiteral("Nobody.ch5"),
                           QStringLiteral("Stop"), true));
    // The server's answer names the node it could not reach: the red line gives its words,
    // and the Stop is owed.
    const QString line = QStringLiteral(
        "Hemra: Nobody.ch5 Stop (not confirmed: Hemra says \"Er: Node Nobody is not connected.\")");
    QTRY_COMPARE_WITH_TIMEOUT(rec->logCount(line), 1, timeout);
    // An answer alone does not settle a Stop: this one was answered with Er, so it still counts as
    // waiting.
    QCOMPARE(hemra->stopsWaiting(), 1);
}

void tst_HemraServer::comesBackAfterRestart_data()
{
    QTest::addColumn<int>("failedAttempts"); // before the server is up again
    QTest::newRow("at once") << 0;
    QTest::newRow("after two failed attempts") << 2;
}

void tst_HemraServer::comesBackAfterRestart()
{
    QFETCH(int, failedAttempts);
    QVERIFY(logIn());
    const QString port = QString::number(server->port());
    QVERIFY(server->stop());
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, timeout);
    if (failedAttempts > 0) {
        // The wait doubles with each failure: 1 s after the drop, 2 s after one failed attempt, 4
        // s after two. For failedAttempts = 2 the line to wait for is 1 << 2 = 4 s, and the server
        // starts only once it has been logged.
        const QString next =
            QStringLiteral("Connecting to Hemra again in %1 s.").arg(1 << failedAttempts);
        QTRY_COMPARE_WITH_TIMEOUT(rec->logCount(next), 1, timeout);
    }

    // The same port again, as a restarted server has.
    QVERIFY2(server->start({QStringLiteral("--port"), port}), qPrintable(server->errorString()));
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // The login at the start made it 1, so 2 means that the client came back without any call from
    // the test.
    QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 2, timeout);
    qInfo("server restart to next login, after %d failed attempts: %lld ms", failedAttempts,
          sinceRestart.elapsed());
    // The pending wait plus 20 s for the login itself: 21000 ms for the first row and 24000 ms for
    // the second.
    QVERIFY(sinceRestart.elapsed() < (1 << failedAttempts) * 1000 + 20000);
    QCOMPARE(rec->logCount(QStringLiteral("Connected To Hemra")), 2);

    // A press after the reconnection reaches the device; nothing from before is replayed.
    hemra->sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue 1"));
    QVERIFY(server->waitForLog(QStringLiteral("Device Shutter got [SetValue 1] from Wendelor"),
                               timeout));
    // One command in the whole log of the device, as nothing was sent to it before the restart.
    QCOMPARE(server->logCount(QStringLiteral("Device Shutter got")), 1);

    // Disconnect pressed by the operator: no reconnection.
    const int logins = server->logCount(QStringLiteral("logged in"));
    hemra->connectB->click();
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 2, timeout);
    QCOMPARE(hemra->pendingReconnect(), 0);
    // Longer than the 1 s after which a first reconnection would start, so the unchanged number of
    // logins does mean that none was tried.
    QTest::qWait(1500);
    QCOMPARE(server->logCount(QStringLiteral("logged in")), logins);
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
}

void tst_HemraServer::keepAliveOnTheSocket()
{
    QVERIFY(logIn());
    // A pulled cable must show within about 20 s: 10 s idle, then 3 probes 2 s apart.
    const int fd = int(hemra->socketDescriptor());
    QVERIFY(fd >= 0);
    // Gives -1 when the call fails. None of the expected values is negative, so an option that
    // cannot be read fails its check.
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // 10 s of silence and 3 probes of 2 s each make 16 s until a dead connection is given up.
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    // Keep-alive sends no probe while our lines wait for an acknowledgement: unacknowledged
    // data ends the connection after 20 s too.
    QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 20000);
}

void tst_HemraServer::startedBeforeTheServer()
{
    // The program may start before the server: the first attempt fails and is repeated.
    const QString port = QString::number(server->port());
    // The port was noted before the stop, and the restart below asks for it again, because the
    // client keeps trying the one entered in init().
    QVERIFY(server->stop());
    hemra->connectToHemra();
    // The log line is the proof that an attempt has failed; starting the server earlier could let
    // the first attempt succeed.
    QTRY_VERIFY_WITH_TIMEOUT(
        rec->logTexts().contains(QStringLiteral("Connecting to Hemra again in 1 s.")), timeout);
    QVERIFY2(server->start({QStringLiteral("--port"), port}), qPrintable(server->errorString()));
    // This first login comes from the client's own repeated attempt, since connectToHemra() was
    // called once and before the server was back.
    QTRY_COMPARE_WITH_TIMEOUT(rec->ready, 1, timeout);
    QVERIFY(hemra->isConnected());
}

QTEST_MAIN(tst_HemraServer)
#include "tst_HemraServer.moc"
