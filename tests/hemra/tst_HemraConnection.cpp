#include "FloodPeer.h"
#include "HemraLink.h"
#include "HemraServerProcess.h"
#include "PauseMeter.h"
#include "SilentPeer.h"
#include "SlowReadFloodPeer.h"
#include "StallRelay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The link under faults: a server that stops reading, a stalled server, refused logins,
// time-outs, floods and a key file that is a pipe. Every wait has its own bound, so a fault
// shows as a failure within seconds instead of a hang.
class tst_HemraConnection : public QObject
{
    Q_OBJECT

private slots:
    void outputCapDropsQueued();
    void unacknowledgedStopNamedAtReset();
    void disconnectFlushIsBounded();
    void disconnectUnderFloodKeepsStop_data();
    void disconnectUnderFloodKeepsStop();
    void operatorDisconnectWinsOverCap();
    void exitFlushBounded();
    void loginTimeout_data();
    void loginTimeout();
    void reconnectWaitResetByLogin();
    void refusedLogin_data();
    void refusedLogin();
    void keyFileIsAPipe();
    void floodReadInSlices_data();
    void floodReadInSlices();
    void errorAnswersMatched();
    void panelLinesLimited();
    void stalledServer();
};

namespace {

const QString capLine =
    QStringLiteral("Hemra has not taken more than 1 MiB of our lines: closing the connection.");

// The client's own send buffer made small, so its lines pile up where it can count them.
void shrinkSendBuffer(Hemra& h)
{
    const int small = 4096;
    ::setsockopt(int(h.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// A silent peer with the client logged in to it.
bool logInSilent(HemraLink& link, SilentPeer& silent)
{
    if (!link.dir->isValid() || !silent.listen())
        return false;
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(silent.port()));
    link.hemra->connectToHemra();
    if (!silent.logIn())
        return false;
    return QTest::qWaitFor([&] { return link.hemra->isConnected(); }, 10000);
}

QString redLineStarting(const HemraRecorder& rec, const QString& start)
{
    for (const HemraRecorder::LogLine& l : rec.logs) {
        if (l.text.startsWith(start) && l.color == QColor(Qt::red))
            return l.text;
    }
    return QString();
}

} // namespace

void tst_HemraConnection::outputCapDropsQueued()
{
    HemraLink link;
    SilentPeer silent;
    QVERIFY(logInSilent(link, silent));
    link.hemra->setHeartbeat(0);
    shrinkSendBuffer(*link.hemra);
    PauseMeter pauses;

    // Bounded: 1 MiB of 100-byte lines is about 10 000 of them.
    const QString pad(90, u'x');
    int written = 0;
    int crossing = -1;
    for (int i = 0; i < 100000 && crossing < 0; ++i) {
        if (link.hemra->sendCmd(QString(), QStringLiteral("M%1").arg(i), pad))
            ++written;
        else
            crossing = i;
    }
    QCOMPARE(crossing, written);
    // The line that crossed the cap is not reported as written, and nothing after it.
    QVERIFY(!link.hemra->isConnected());
    QVERIFY(!link.hemra->sendCmd(QString(), QStringLiteral("M"), QStringLiteral("Stop")));
    QCOMPARE(link.hemra->notSentReason(), QStringLiteral("not connected"));
    QCOMPARE(link.rec->logCount(capLine), 1);
    const QString lost = [&] {
        for (const HemraRecorder::LogLine& l : link.rec->logs)
            if (l.text.contains(QLatin1String("queued command(s) dropped, not sent: ")))
                return l.text;
        return QString();
    }();
    QVERIFY2(!lost.isEmpty(), qPrintable(link.rec->logTexts().join(u'\n')));
    // Most of the 1 MiB was still queued, the crossing line among it; the first lines left.
    const int count = lost.section(u' ', 0, 0).toInt();
    QVERIFY2(count > 5000 && count <= written + 1, qPrintable(lost));
    QVERIFY(lost.contains(QStringLiteral("Wendelor>M%1 ").arg(written - count + 1)));
    // The line that crossed the cap is among the dropped, listed last.
    QVERIFY(lost.endsWith(QStringLiteral("Wendelor>M%1 ").arg(crossing) + pad));
    QVERIFY(lost.contains(QStringLiteral(" more)")));
    QCOMPARE(link.hemra->pendingReconnect(), 1);
    qInfo("cap: %d lines written, %d dropped; longest pause %.1f ms", written, count,
          pauses.longestMs());
}

void tst_HemraConnection::unacknowledgedStopNamedAtReset()
{
    HemraLink link;
    SilentPeer silent;
    link.hemra->setReconnectMax(0);
    link.hemra->setHeartbeat(1);
    // Answers off: only what the link itself knows tells what reached the server.
    link.hemra->setAnswerTimeout(0);
    QVERIFY(logInSilent(link, silent));
    const int fd = int(link.hemra->socketDescriptor());
    const auto inSystem = [fd] {
        int n = 0;
        return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
    };
    // Events until the peer's window is full: from then on the system holds what we write,
    // unacknowledged, and the socket itself nothing.
    const QString pad(500, u'e');
    int held = 0;
    for (int i = 0; i < 2000 && held == 0; ++i) {
        link.hemra->sendEvent(QString(), pad);
        if (inSystem() > 0 && !QTest::qWaitFor([&] { return inSystem() == 0; }, 50))
            held = inSystem();
    }
    QVERIFY2(held > 0, "the peer's window never filled");
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(inSystem() >= held + int(sizeof("Wendelor>M1 Stop")) - 1);
    // A heartbeat goes behind the Stop, and the peer answers it unread, as a server that
    // answers ahead of its reading would: that answer is no proof for the Stop.
    QTest::qWait(1300);
    silent.send("System>Wendelor @Hello Hello! I am System. Nice to meet you!\n");
    // Then silence: the heartbeat drops the link with a reset, which throws away what the
    // system still holds.
    QTRY_VERIFY_WITH_TIMEOUT(!link.hemra->isConnected(), 15000);
    const QString lost = [&] {
        for (const HemraRecorder::LogLine& l : link.rec->logs)
            if (l.text.contains(QLatin1String("queued command(s) dropped, not sent: ")))
                return l.text;
        return QString();
    }();
    QVERIFY2(lost.contains(QLatin1String("Wendelor>M1 Stop")),
             qPrintable(link.rec->logTexts().join(u'\n')));
    QCOMPARE(link.rec->logCount(QStringLiteral("Hemra: M1 Stop (not confirmed: the link dropped)")),
             1);
    QCOMPARE(link.hemra->stopsWaiting(), 1);
}

void tst_HemraConnection::disconnectFlushIsBounded()
{
    HemraLink link;
    SilentPeer silent;
    QVERIFY(logInSilent(link, silent));
    link.hemra->setHeartbeat(0);
    shrinkSendBuffer(*link.hemra);
    // Half the cap queued, well below it.
    const QString pad(90, u'x');
    for (int i = 0; i < 5000; ++i)
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M%1").arg(i), pad));
    // The Stops of the release go out while the link is still up.
    bool stopWritten = false;
    QObject context;
    QObject::connect(link.hemra.get(), &Hemra::disconnecting, &context, [&] {
        stopWritten =
            link.hemra->sendCmd(QString(), QStringLiteral("M0"), QStringLiteral("Stop"), true);
    });

    QElapsedTimer spent;
    spent.start();
    link.hemra->connectB->click();
    QVERIFY(stopWritten);
    // Nothing after the Disconnect counts as written.
    QVERIFY(!link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QTRY_COMPARE_WITH_TIMEOUT(link.hemra->statusL->text(), QStringLiteral("Disconnected"), 5000);
    const qint64 ms = spent.elapsed();
    QVERIFY2(ms >= 900 && ms < 2000, qPrintable(QString::number(ms)));
    QCOMPARE(link.rec->notReady, 1);
    QVERIFY(
        !redLineStarting(*link.rec, QStringLiteral("Hemra did not take our last lines")).isEmpty());
    QVERIFY(!redLineStarting(*link.rec, QString()).isEmpty());
    bool listed = false;
    for (const QString& t : link.rec->logTexts())
        listed = listed || (t.contains(QLatin1String("queued command(s) dropped")) &&
                            t.contains(QLatin1String("Wendelor>M0 Stop")));
    QVERIFY(listed);
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    QCOMPARE(link.hemra->connectB->text(), QStringLiteral("Connect"));
    qInfo("disconnect took %lld ms", ms);
}

void tst_HemraConnection::disconnectUnderFloodKeepsStop_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("lines for another node") << QByteArray("Evil>Other SetValue 1 2 3 4 5 6 7 8");
    QTest::newRow("errors nobody asked for")
        << QByteArray("Evil>Wendelor @SetValue Er: limit switch");
}

void tst_HemraConnection::disconnectUnderFloodKeepsStop()
{
    // Unread input waits on our side when the operator disconnects, and our last lines are
    // not yet taken by the server: a plain close would be a reset that discards them.
    QFETCH(QByteArray, line);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    SlowReadFloodPeer peer(line, 64 * 1024 * 1024);
    QVERIFY(peer.listen());
    peer.start();
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(peer.port()));
    link.hemra->setHeartbeat(0);
    link.hemra->connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 10000);
    link.rec->logs.clear();
    // Without the event loop the client reads nothing: the flood fills the buffers between.
    for (int i = 0; i < 500 && !peer.saturated(); ++i)
        ::usleep(10000);
    QVERIFY(peer.saturated());

    // More than the peer's small receive buffer holds, so the last lines wait on our side.
    const QString pad(90, u'x');
    for (int i = 0; i < 500; ++i)
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M%1").arg(i + 1), pad));
    bool stopWritten = false;
    QObject context;
    QObject::connect(link.hemra.get(), &Hemra::disconnecting, &context, [&] {
        stopWritten =
            link.hemra->sendCmd(QString(), QStringLiteral("M0"), QStringLiteral("Stop"), true);
    });

    const qint64 flooded = peer.bytesSent();
    PauseMeter pauses;
    QElapsedTimer spent;
    spent.start();
    link.hemra->connectB->click();
    QVERIFY(stopWritten);
    // The server reads again after a pause, well within the close's bound.
    peer.readAfter(200);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasLine("Wendelor>M0 Stop"), 3000);
    const qint64 toStop = spent.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(link.hemra->statusL->text(), QStringLiteral("Disconnected"), 3000);
    const qint64 toClosed = spent.elapsed();
    QVERIFY2(toClosed < 1200, qPrintable(QString::number(toClosed)));
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), 3000);
    QCOMPARE(peer.lineCount(), 501);
    QVERIFY2(redLineStarting(*link.rec, QString()).isEmpty(),
             qPrintable(link.rec->logTexts().join(u'\n')));
    QCOMPARE(link.rec->notReady, 1);
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    QVERIFY2(pauses.longestMs() < 200, qPrintable(QString::number(pauses.longestMs())));
    qInfo("%.1f MiB flooded before the Disconnect; Stop arrived after %lld ms, Disconnected after "
          "%lld ms, longest "
          "pause %.1f ms",
          flooded / 1048576.0, toStop, toClosed, pauses.longestMs());
}

void tst_HemraConnection::operatorDisconnectWinsOverCap()
{
    HemraLink link;
    SilentPeer silent;
    QVERIFY(logInSilent(link, silent));
    link.hemra->setHeartbeat(0);
    shrinkSendBuffer(*link.hemra);
    link.hemra->setReconnectMax(1);
    // The release Stops of the Disconnect cross the cap.
    int stops = 0;
    QObject context;
    QObject::connect(link.hemra.get(), &Hemra::disconnecting, &context, [&] {
        const QString pad(90, u'x');
        for (int i = 0; i < 100000; ++i) {
            if (!link.hemra->sendCmd(QString(), QStringLiteral("M%1").arg(i), pad, true))
                return;
            ++stops;
        }
    });
    link.hemra->connectB->click();
    QVERIFY(stops > 5000);
    QCOMPARE(link.rec->logCount(capLine), 1);
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Disconnected"));
    // The operator's choice wins: no reconnection, now or later.
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    QTest::qWait(1500);
    QCOMPARE(silent.accepted(), 1);
    QVERIFY(!link.hemra->isConnected());
}

void tst_HemraConnection::exitFlushBounded()
{
    // A server that takes our lines gets the Stop queued just before the exit.
    {
        HemraLink link;
        QVERIFY(link.logIn());
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
        link.rec.reset();
        link.hemra.reset();
        QVERIFY(link.peer->waitForLines(1, 5000));
        QCOMPARE(link.peer->lines().last(), QByteArray("Wendelor>M1 Stop"));
    }
    // One that does not: the exit waits at most about a second for it.
    HemraLink link;
    SilentPeer silent;
    QVERIFY(logInSilent(link, silent));
    shrinkSendBuffer(*link.hemra);
    const QString pad(90, u'x');
    for (int i = 0; i < 5000; ++i)
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M%1").arg(i), pad, true));
    link.rec.reset();
    QElapsedTimer spent;
    spent.start();
    link.hemra.reset();
    const qint64 ms = spent.elapsed();
    QVERIFY2(ms >= 900 && ms < 1500, qPrintable(QString::number(ms)));
    QTRY_VERIFY_WITH_TIMEOUT(silent.clientGone(), 3000);
    qInfo("exit with a server that does not read took %lld ms", ms);
}

void tst_HemraConnection::loginTimeout_data()
{
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("loginMs");
    QTest::newRow("login shorter") << 5000 << 400;
    QTest::newRow("login longer") << 400 << 2000;
}

void tst_HemraConnection::loginTimeout()
{
    // Each time-out with its own value: the time to the drop tells which one ran.
    QFETCH(int, connectMs);
    QFETCH(int, loginMs);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    link.hemra->setReconnectMax(0);
    link.hemra->setTimeouts(connectMs, loginMs);
    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient(5000));
    QElapsedTimer spent;
    spent.start();
    link.peer->send("0\n");
    QVERIFY(link.peer->waitForLines(1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(link.peer->waitForClientGone(10), 8000);
    const qint64 ms = spent.elapsed();
    QVERIFY2(ms >= loginMs - 100 && ms < loginMs + 1000, qPrintable(QString::number(ms)));
    QCOMPARE(link.rec->logCount(
                 QStringLiteral("Hemra at %1 port %2 did not finish the login within %3 s: "
                                "giving up this attempt.")
                     .arg(link.hemra->hostLE->text(), link.hemra->portLE->text())
                     .arg(loginMs / 1000.0)),
             1);
}

void tst_HemraConnection::reconnectWaitResetByLogin()
{
    HemraLink link;
    QVERIFY(link.logIn());
    link.hemra->setHeartbeat(0);
    const QString again1 = QStringLiteral("Connecting to Hemra again in 1 s.");
    // Dropped, then a failed attempt (2 s), then a login: the next drop waits 1 s again.
    link.peer->closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(again1), 1, 5000);
    QVERIFY(link.peer->waitForClient(5000));
    link.peer->closeClient(); // refused before the challenge: counts as a failed attempt
    QTRY_VERIFY_WITH_TIMEOUT(
        link.rec->logTexts().contains(QStringLiteral("Connecting to Hemra again in 2 s.")), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->connections(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->connections(), 3, 5000);
    link.peer->send("0\n");
    QVERIFY(link.peer->waitForLines(1, 5000));
    link.peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 5000);

    link.peer->closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, 3, 5000);
    QCOMPARE(link.rec->logTexts().last(), again1);
    QCOMPARE(link.hemra->pendingReconnect(), 1);
}

void tst_HemraConnection::refusedLogin_data()
{
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("loggedInAtLast");
    const QByteArray held = "Er: Login refused: Wendelor is already connected.";
    QTest::newRow("old connection held, then let go") << held << 3 << true;
    QTest::newRow("old connection held for good") << held << 6 << false;
    QTest::newRow("wrong key") << QByteArray("Er: Login refused: wrong key.") << 1 << false;
}

void tst_HemraConnection::refusedLogin()
{
    QFETCH(QByteArray, refusal);
    QFETCH(int, refusals);
    QFETCH(bool, loggedInAtLast);
    HemraLink link;
    QVERIFY(link.logIn());
    link.hemra->setHeartbeat(0);
    link.hemra->setReconnectMax(1);
    // A drop the client did not ask for; the server still holds the old connection.
    link.peer->closeClient();
    int refused = 0;
    for (int attempt = 2; attempt <= 8; ++attempt) {
        if (!link.peer->waitForClient(3000))
            break;
        QTRY_COMPARE_WITH_TIMEOUT(link.peer->connections(), attempt, 3000);
        link.peer->send("0\n");
        QVERIFY(link.peer->waitForLines(1, 3000));
        if (refused == refusals) {
            link.peer->send("System>Wendelor Ok:\n");
            break;
        }
        link.peer->send(refusal + '\n');
        ++refused;
        QVERIFY(link.peer->waitForClientGone(3000));
        QTRY_COMPARE_WITH_TIMEOUT(link.hemra->statusL->text(), QStringLiteral("Disconnected"),
                                  3000);
        if (link.hemra->pendingReconnect() == 0)
            break;
    }
    QCOMPARE(link.rec->logCount(QStringLiteral("Hemra refused the login: ") + refusal),
             qMin(refused, refusals));
    if (loggedInAtLast) {
        QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 3000);
        QCOMPARE(link.rec->ready, 2);
        return;
    }
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    QVERIFY(!link.hemra->isConnected());
    const int attempts = link.peer->connections();
    if (refusal.contains("wrong key")) {
        QCOMPARE(attempts, 2);
        // What to look at: the node's key file against the server's copy.
        const QString advice = redLineStarting(*link.rec, QStringLiteral("Compare the key file "));
        QVERIFY2(advice.contains(QStringLiteral("Wendelor.key")) &&
                     advice.contains(QStringLiteral("server's copy for node Wendelor")),
                 qPrintable(advice));
    } else {
        QCOMPARE(refused, 6); // the first refusal and five more attempts
        QVERIFY(!redLineStarting(*link.rec, QStringLiteral("Hemra refused the login 6 times"))
                     .isEmpty());
    }
    QTest::qWait(1200);
    QCOMPARE(link.peer->connections(), attempts);
}

void tst_HemraConnection::keyFileIsAPipe()
{
    HemraLink link;
    QVERIFY(link.dir->isValid());
    QFile::remove(QStringLiteral("Wendelor.key"));
    QCOMPARE(::mkfifo("Wendelor.key", 0600), 0);
    // Should the client open the pipe after all, a writer frees it within 3 s, so the fault
    // shows as a long pause instead of a hang.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        for (int i = 0; i < 300 && !done; ++i)
            ::usleep(10000);
        if (!done) {
            const int fd = ::open("Wendelor.key", O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    PauseMeter pauses;
    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient(5000));
    link.peer->send("0\n");
    const QString path = QFileInfo(QStringLiteral("Wendelor.key")).absoluteFilePath();
    const QString why =
        QStringLiteral("Key file [%1] is not a regular file: not reading it.").arg(path);
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(why), 1, 5000);
    done = true;
    rescue.join();
    QVERIFY2(pauses.longestMs() < 200, qPrintable(QString::number(pauses.longestMs())));
    QVERIFY(!redLineStarting(*link.rec, QStringLiteral("I have no key")).isEmpty());
    QVERIFY(link.peer->waitForClientGone(5000));
    QCOMPARE(link.peer->lines(), QList<QByteArray>());
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    qInfo("longest pause %.1f ms", pauses.longestMs());
}

void tst_HemraConnection::floodReadInSlices_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("answers"); // each line reaches the client as an answer
    QTest::newRow("errors nobody asked for")
        << QByteArray("Evil>Wendelor @SetValue Er: limit switch") << true;
    QTest::newRow("lines for another node")
        << QByteArray("Evil>Other SetValue 1 2 3 4 5 6 7 8") << false;
}

void tst_HemraConnection::floodReadInSlices()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, answers);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    FloodPeer flood(line, 1000000);
    QVERIFY(flood.listen());
    flood.start();
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(flood.port()));
    link.hemra->setHeartbeat(0);
    // The peer answers no command: its Stop is not named as unconfirmed.
    link.hemra->setAnswerTimeout(0);
    link.hemra->connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 10000);
    // Only what reaches the panel is counted: a recorder of every message would itself
    // stall the thread.
    link.rec.reset();
    int panel = 0;
    int asks = 0;
    QObject context;
    // When the peer goes, the Stop is named: no answered heartbeat showed that it arrived.
    QObject::connect(link.hemra.get(), &Hemra::log, &context, [&](const QString& text) {
        if (text != QLatin1String("Hemra: M1 Stop (not confirmed: the link dropped)"))
            ++panel;
    });
    QObject::connect(link.hemra.get(), &Hemra::anyAsk, &context, [&] { ++asks; });
    // Lines handled in one go, without the event loop in between: a call queued at the first
    // runs as soon as the loop has its turn again.
    int inOneGo = 0;
    int mostInOneGo = 0;
    qint64 handled = 0;
    QObject::connect(link.hemra.get(), &Hemra::anyAns, &context, [&] {
        ++handled;
        if (inOneGo++ == 0)
            QMetaObject::invokeMethod(
                &context, [&] { inOneGo = 0; }, Qt::QueuedConnection);
        mostInOneGo = qMax(mostInOneGo, inOneGo);
    });

    // Meanwhile a 10 ms timer (the gamepad poll) keeps its turns and a Stop goes out.
    PauseMeter pauses;
    QElapsedTimer spent;
    spent.start();
    QTest::qWait(50);
    QVERIFY(link.hemra->isConnected());
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QTRY_VERIFY_WITH_TIMEOUT(flood.finished() || spent.elapsed() > 3000, 20000);
    // What the peer wrote is still being read: the pauses are watched for a while more.
    QTest::qWait(1000);
    QVERIFY(!flood.closedByClient());
    // The loop kept its turns: the 5 ms timer ticked on, and no pause was a freeze. How long
    // the pauses are is measured by bench_FloodRead.
    QVERIFY2(pauses.tickCount() >= 20, qPrintable(QString::number(pauses.tickCount())));
    QVERIFY2(pauses.longestMs() < 1000, qPrintable(QString::number(pauses.longestMs())));
    if (answers) {
        // Read in slices, a few at most in one turn of the loop (a turn serves both the
        // socket and the slice timer), and many of them.
        QVERIFY2(mostInOneGo <= 4 * HemraConnection::sliceLines,
                 qPrintable(QString::number(mostInOneGo)));
        QVERIFY2(handled > 10 * HemraConnection::sliceLines, qPrintable(QString::number(handled)));
    }
    // Nothing of it reaches the panel.
    QVERIFY2(panel <= 2, qPrintable(QString::number(panel)));
    QCOMPARE(asks, 0);
    qInfo("%lld lines sent in %lld ms, %lld answers handled, at most %d in one go, %d ticks",
          qint64(flood.linesSent()), spent.elapsed(), handled, mostInOneGo, pauses.tickCount());
}

void tst_HemraConnection::errorAnswersMatched()
{
    HemraLink link;
    QVERIFY(link.logIn());
    QSignalSpy errors(link.hemra.get(), &Hemra::errorAnswer);
    QVERIFY(link.hemra->sendCmd(QStringLiteral("c1"), QStringLiteral("M1.ax"),
                                QStringLiteral("SetValue 5")));
    QVERIFY(link.peer->waitForLines(1));
    const qsizetype before = link.rec->logs.size();
    // Answers nobody asked for: another node, another channel, another command, a second
    // answer to one command. Then the one that was asked for.
    link.peer->send("Evil>Wendelor.c1 @SetValue Er: limit switch\n"
                    "M1>Wendelor.c1 @SetValue Er: limit switch\n"
                    "M1.ax>Wendelor @SetValue Er: limit switch\n"
                    "M1.ax>Wendelor.c1 @Stop Er: limit switch\n"
                    "M1.ax>Wendelor.c1 @SetValue Er: limit switch\n"
                    "M1.ax>Wendelor.c1 @SetValue Er: limit switch\n"
                    "Wendelor>Wendelor Hello\n");
    QVERIFY(link.peer->waitForLines(2));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("M1.ax"));
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("SetValue"));
    const QList<HemraRecorder::LogLine> shown = link.rec->logs.mid(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text, QStringLiteral("M1.ax: SetValue Er: limit switch"));
    QCOMPARE(shown.first().color, QColor(Qt::red));
    QCOMPARE(link.rec->anyAnswers.size(), 6);
}

void tst_HemraConnection::panelLinesLimited()
{
    HemraLink link;
    QVERIFY(link.logIn());
    link.hemra->setLogSendingMsg(true);
    for (int i = 0; i < 30; ++i)
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop")));
    QVERIFY(link.peer->waitForLines(30));
    const qsizetype before = link.rec->logs.size();
    QByteArray answers;
    for (int i = 0; i < 30; ++i)
        answers += "M1>Wendelor @Stop Ok:\n";
    link.peer->send(answers + "M1>Wendelor IsBusy\n");
    QVERIFY(link.peer->waitForLines(31));
    QCOMPARE(link.rec->logs.mid(before).size(), 10 + 1); // and the logged IsBusy answer
    const QString summary = QStringLiteral("20 more answers from M1 left out of the log.");
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(summary), 1, 3000);
}

void tst_HemraConnection::stalledServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(startDir); });
    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Wendelor"), {QStringLiteral("k")}));
    server.addDevice(QStringLiteral("Shutter"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QFile keys(QStringLiteral("Wendelor.key"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("k\n");
    keys.close();
    StallRelay relay(server.port());
    QVERIFY(relay.listen());

    Hemra hemra;
    HemraRecorder rec(hemra);
    QSignalSpy answering(&hemra, &Hemra::answeringChanged);
    hemra.hostLE->setText(QStringLiteral("127.0.0.1"));
    hemra.portLE->setText(QString::number(relay.port()));
    hemra.setReconnectMax(1);
    hemra.setHeartbeat(1);
    hemra.connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(hemra.isConnected(), 10000);
    // The heartbeat's answers keep it answering, and stay out of the panel.
    QTest::qWait(2500);
    QCOMPARE(answering.size(), 0);
    QVERIFY(rec.logTexts().filter(QLatin1String("Hello")).isEmpty());
    PauseMeter pauses;

    // The server stalls: "not answering" after two heartbeats.
    relay.setStalled(true);
    QElapsedTimer spent;
    spent.start();
    QTRY_COMPARE_WITH_TIMEOUT(answering.size(), 1, 4000);
    const qint64 toSilent = spent.elapsed();
    QVERIFY2(toSilent >= 1000 && toSilent < 2500, qPrintable(QString::number(toSilent)));
    QCOMPARE(answering.at(0).at(0).toBool(), false);
    QCOMPARE(hemra.statusL->text(), QStringLiteral("Not answering"));
    QVERIFY(!redLineStarting(rec, QStringLiteral("Hemra is not answering")).isEmpty());
    // A press is not written; a release is.
    QVERIFY(!hemra.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue 7")));
    QCOMPARE(hemra.notSentReason(), QStringLiteral("Hemra not answering"));
    QVERIFY(hemra.sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("Stop"), true));

    // Back before four heartbeats: the Stop arrives, the press never does.
    relay.setStalled(false);
    QTRY_COMPARE_WITH_TIMEOUT(answering.size(), 2, 3000);
    QVERIFY(hemra.isConnected());
    QCOMPARE(hemra.statusL->text(), QStringLiteral("Connected"));
    QVERIFY(server.waitForLog(QStringLiteral("Device Shutter got [Stop] from Wendelor"), 5000));
    QCOMPARE(server.logCount(QStringLiteral("got [SetValue 7]")), 0);

    // Stalled for good: aborted after four heartbeats, then back by itself once it answers.
    relay.setStalled(true);
    spent.restart();
    QTRY_COMPARE_WITH_TIMEOUT(rec.notReady, 1, 8000);
    const qint64 toDrop = spent.elapsed();
    QVERIFY2(toDrop >= 3000 && toDrop < 5000, qPrintable(QString::number(toDrop)));
    QVERIFY(!redLineStarting(rec, QStringLiteral("Hemra has not answered our heartbeat for"))
                 .isEmpty());
    QCOMPARE(hemra.pendingReconnect(), 1);
    relay.setStalled(false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.ready, 2, 10000);
    QVERIFY(hemra.isConnected());
    QVERIFY(hemra.isAnswering());
    QVERIFY2(pauses.longestMs() < 100, qPrintable(QString::number(pauses.longestMs())));
    qInfo("not answering after %lld ms, dropped after %lld ms, longest pause %.1f ms", toSilent,
          toDrop, pauses.longestMs());
}

QTEST_MAIN(tst_HemraConnection)
#include "tst_HemraConnection.moc"
