#include "FloodPeer.h"
#include "HemraLink.h"

#include <QTcpServer>
#include <QTest>

// A broken or hostile server, bad settings and failed attempts: a clear line, no crash,
// and a client that can connect again afterwards.
class tst_HemraFaults : public QObject
{
    Q_OBJECT

private slots:
    void overlongLine_data();
    void overlongLine();
    void longestLineKept();
    void badPort_data();
    void badPort();
    void failedAttemptLogged();
    void closedMidLogin_data();
    void closedMidLogin();
    void floodingPeerNeverReads();
};

namespace {

const QString overlong =
    QStringLiteral("Hemra sent more than 1 MiB without a line feed: closing the connection.");

void sendInChunks(ScriptedPeer& peer, const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024)
        peer.send(bytes.mid(at, 64 * 1024));
}

} // namespace

void tst_HemraFaults::overlongLine_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("in place of the challenge") << false;
    QTest::newRow("after the login") << true;
}

void tst_HemraFaults::overlongLine()
{
    QFETCH(bool, loggedIn);
    HemraLink link;
    if (loggedIn) {
        QVERIFY(link.logIn());
    } else {
        QVERIFY(link.dir->isValid());
        QVERIFY(link.peer->listen());
        link.peer->aim(*link.hemra);
        link.hemra->connectToHemra();
        QVERIFY(link.peer->waitForClient());
    }

    sendInChunks(*link.peer, QByteArray(Hemra::maxPendingLine + 1, 'x'));
    QVERIFY(link.peer->waitForClientGone(60000));
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, 1, 20000);
    QCOMPARE(link.rec->logCount(overlong), 1);
    QVERIFY(!link.hemra->isConnected());
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(link.rec->vlogs.size(), loggedIn ? 2 : 0);
}

void tst_HemraFaults::longestLineKept()
{
    // Exactly the limit without a line feed is still a line once its line feed comes.
    HemraLink link;
    QVERIFY(link.logIn());
    const QByteArray head = "Shutter>Wendelor Help ";
    const QByteArray name(Hemra::maxPendingLine - head.size(), 'x');
    sendInChunks(*link.peer, head + name);
    link.peer->send("\n");

    QVERIFY(link.peer->waitForLines(1, 60000));
    QCOMPARE(link.peer->lines().first(),
             "Wendelor>Shutter @Help Er: Command [" + name + "] not found.");
    QCOMPARE(link.rec->logCount(overlong), 0);
    QVERIFY(link.hemra->isConnected());
}

void tst_HemraFaults::badPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("0") << "0";
    QTest::newRow("65536") << "65536";
    QTest::newRow("-1") << "-1";
    QTest::newRow("beyond 32 bits") << "4294967297";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("trailing letters") << "6057x";
    QTest::newRow("the peer's port wrapped") << "<wrapped>";
}

void tst_HemraFaults::badPort()
{
    QFETCH(QString, port);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    if (port == QLatin1String("<wrapped>"))
        port = QString::number(link.peer->port() + 65536);
    link.hemra->portLE->setText(port);

    link.hemra->connectToHemra();
    const QString why =
        QStringLiteral("Hemra port [%1] is not a number from 1 to 65535: not connecting.")
            .arg(port);
    QCOMPARE(link.rec->logTexts(), QStringList{why});
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(link.hemra->pendingReconnect(), 0);

    // Nothing was left under way: a good port connects at once and no failure follows.
    link.peer->aim(*link.hemra);
    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient());
    QCOMPARE(link.peer->connections(), 1);
    QCOMPARE(link.rec->logTexts(), QStringList{why});
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Connecting"));
}

void tst_HemraFaults::failedAttemptLogged()
{
    HemraLink link;
    QVERIFY(link.dir->isValid());
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(port));

    link.hemra->connectToHemra();
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logs.size(), 2, 30000);
    QCOMPARE(link.rec->logTexts().last(), QStringLiteral("Connecting to Hemra again in 1 s."));
    const QString prefix =
        QStringLiteral("Can't connect to Hemra at 127.0.0.1 port %1: ").arg(port);
    const QString line = link.rec->logTexts().first();
    QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
    QCOMPARE(link.rec->notReady, 0);
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Disconnected"));

    // The failed attempt leaves the client free for the next one.
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient());
}

void tst_HemraFaults::closedMidLogin_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the server sends before it closes
    QTest::addColumn<int>("keyLines");
    QTest::newRow("before the challenge") << QByteArray() << 0;
    QTest::newRow("inside the challenge") << QByteArray("12") << 0;
    QTest::newRow("after the challenge") << QByteArray("3\n") << 1;
}

void tst_HemraFaults::closedMidLogin()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, keyLines);

    // Seven keys: the next challenge 0 must not be joined to a left-over "12" (120 picks k1).
    HemraLink link("k0\nk1\nk2\nk3\nk4\nk5\nk6\n");
    QVERIFY(link.dir->isValid());
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    link.hemra->connectToHemra();
    QVERIFY(link.peer->waitForClient());
    if (!sent.isEmpty()) {
        link.peer->send(sent);
        if (keyLines)
            QVERIFY(link.peer->waitForLines(keyLines));
        else
            QTest::qWait(100); // lets the partial line reach the client before the close
    }
    link.peer->closeClient();

    QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, 1, 20000);
    QCOMPARE(link.rec->ready, 0);
    QVERIFY(!link.hemra->isConnected());
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(link.rec->logTexts().mid(link.rec->logs.size() - 2),
             QStringList({"Disconnected from Hemra", "Connecting to Hemra again in 1 s."}));
    QCOMPARE(link.rec->logCount(QStringLiteral("Connected To Hemra")), 0);

    // A clean start on the next connection.
    QVERIFY(link.peer->logIn(*link.hemra));
    QCOMPARE(link.rec->ready, 1);
    QVERIFY(link.rec->logTexts().contains(QStringLiteral("Connected To Hemra")));
    const QStringList vlogs = link.rec->vlogs;
    QCOMPARE(vlogs.at(vlogs.size() - 2), QStringLiteral("msg from hemra[0]"));
}

void tst_HemraFaults::floodingPeerNeverReads()
{
    // Every Help asks for an answer that the peer never takes.
    HemraLink link;
    QVERIFY(link.dir->isValid());
    FloodPeer flood("S>Wendelor Help", 4'000'000);
    QVERIFY(flood.listen());
    flood.start();
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(flood.port()));
    link.hemra->connectToHemra();

    // Once our output is backed up, S's requests beyond its share go unanswered, said once
    // in orange, so the answers nobody takes stop piling up and the link stays.
    const QString leftOut = QStringLiteral("Left ");
    const QString tail =
        QStringLiteral(" requests of S unanswered: Wendelor's output is backed up.");
    const auto leftLines = [&] {
        QList<HemraRecorder::LogLine> out;
        for (const HemraRecorder::LogLine& l : link.rec->logs) {
            if (l.text.startsWith(leftOut) && l.text.endsWith(tail))
                out << l;
        }
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!leftLines().isEmpty(), 20000);
    QCOMPARE(leftLines().constFirst().color, QColor(230, 120, 0));
    QVERIFY(link.hemra->isConnected());
    const QString full =
        QStringLiteral("Hemra has not taken more than 1 MiB of our lines: closing the connection.");
    QTRY_VERIFY_WITH_TIMEOUT(flood.finished(), 30000);
    QCOMPARE(link.rec->logCount(full), 0);
    QCOMPARE(leftLines().size(), 1);

    // The operator ends it, unless the system already gave up on a peer that takes nothing
    // for 20 s (a slow build reads the flood for longer than that).
    if (link.hemra->isConnected())
        link.hemra->connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(!link.hemra->isConnected(), 5000);

    // And it keeps working: a sound server logs it in.
    QVERIFY(link.peer->listen());
    QVERIFY(link.peer->logIn(*link.hemra));
}

QTEST_MAIN(tst_HemraFaults)
#include "tst_HemraFaults.moc"
