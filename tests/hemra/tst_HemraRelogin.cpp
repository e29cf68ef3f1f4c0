/*
 * Drives a Hemra client against a scripted peer through three endings after which it must stop
 * connecting by itself. Each test sets the reconnect limit to 1, plays the server's lines by hand,
 * and then waits long enough for another attempt to show before it checks the connection count.
 * The peer counts connections over the whole test, including closed ones, so a login step has to
 * name the number of the connection it expects, starting at 1.
 */
#include "HemraLink.h"

#include <QRegularExpression>
#include <QTest>

// The logins that must not go on by themselves: a name in use by a live connection, a
// take-over, and a link that keeps dropping right after its login.
class tst_HemraRelogin : public QObject
{
    Q_OBJECT

private slots:
    void nameInUseRetriedFiveTimes();
    void takenOverStaysDown();
    void quickDropsStayDown();
};

namespace {

const QColor red(Qt::red);

// The pattern is searched for anywhere in a line, so callers anchor it with ^ when the line must
// start with it. Matches keep the order in which they were logged.
QList<HemraRecorder::LogLine> logsMatching(const HemraRecorder& rec, const QString& pattern)
{
    const QRegularExpression re(pattern);
    QList<HemraRecorder::LogLine> out;
    for (const HemraRecorder::LogLine& l : rec.logs) {
        if (re.match(l.text).hasMatch())
            out << l;
    }
    return out;
}

// Takes the challenge, reads the key and answers `reply`.
bool loginAnswered(ScriptedPeer& peer, int connection, const QByteArray& reply)
{
    // The wait is for a count reached, not for an event, so a connection made before this call is
    // accepted at once.
    if (!QTest::qWaitFor([&] { return peer.connections() >= connection; }, 10000))
        return false;
    peer.send("0\n");
    if (!peer.waitForLines(1, 10000))
        return false;
    peer.send(reply);
    return true;
}

} // namespace

void tst_HemraRelogin::nameInUseRetriedFiveTimes()
{
    HemraLink link;
    link.hemra->setReconnectMax(1);
    QVERIFY(link.peer->listen());
    link.peer->aim(*link.hemra);
    link.hemra->connectToHemra();
    const QByteArray refusal = "System>Wendelor Er: Login refused: Wendelor is in use by a live "
                               "connection from 127.0.0.1:5555.\n";
    // The single connectToHemra() above has to lead to all six connections: the first login and
    // five retries the client makes by itself. On failure the message gives the connection at
    // which the loop ended.
    for (int connection = 1; connection <= 6; ++connection)
        QVERIFY2(loginAnswered(*link.peer, connection, refusal),
                 qPrintable(QString::number(connection)));
    const QString shown = QStringLiteral(
        "Hemra refused the login: Wendelor is in use by a live connection from 127.0.0.1:5555.");
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(shown), 6, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        logsMatching(*link.rec, QStringLiteral("^Hemra refused the login 6 times")).size(), 1,
        5000);
    // Leaves time for a seventh attempt to appear; without the pause the count of 6 would prove
    // nothing.
    QTest::qWait(2500);
    QCOMPARE(link.peer->connections(), 6);
    QCOMPARE(link.hemra->pendingReconnect(), 0);
}

void tst_HemraRelogin::takenOverStaysDown()
{
    HemraLink link;
    link.hemra->setReconnectMax(1);
    QVERIFY(link.logIn());
    // A Stop that went out to its last byte and was answered is not named when the link
    // ends.
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(link.peer->waitForLines(1));
    link.peer->send("M1>Wendelor @Stop Ok:\n");
    // The answer has to be handled before the take-over line is sent, or the Stop would still be
    // open when the link ends.
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->anyAnswers.size(), 1, 5000);
    link.peer->send("System>Wendelor _TakenOver 127.0.0.1:4242\n");
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, 1, 5000);
    const QList<HemraRecorder::LogLine> l = logsMatching(
        *link.rec, QStringLiteral("^Taken over by a login from 127\\.0\\.0\\.1:4242: not "
                                  "connecting again by itself\\.$"));
    QCOMPARE(l.size(), 1);
    QCOMPARE(l.at(0).color, red);
    for (const HemraRecorder::LogLine& line : link.rec->logs)
        QVERIFY2(!line.text.contains(QLatin1String("Stop")), qPrintable(line.text));
    QCOMPARE(link.hemra->stopsWaiting(), 0);
    QTest::qWait(2000);
    QCOMPARE(link.peer->connections(), 1);
    QCOMPARE(link.hemra->pendingReconnect(), 0);
    // The operator's Connect tries again.
    QVERIFY(link.peer->logIn(*link.hemra));
}

void tst_HemraRelogin::quickDropsStayDown()
{
    HemraLink link;
    link.hemra->setReconnectMax(1);
    QVERIFY(link.logIn());
    // Drops 1 and 2 are each followed by a login on connection 2 and 3. The third drop gets none,
    // so the count must stay at 3.
    for (int drop = 1; drop <= 3; ++drop) {
        link.peer->closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, drop, 5000);
        if (drop < 3) {
            QVERIFY(loginAnswered(*link.peer, drop + 1, "System>Wendelor Ok: welcome\n"));
            QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 5000);
        }
    }
    const QList<HemraRecorder::LogLine> l =
        logsMatching(*link.rec, QStringLiteral("^The connection to Hemra dropped 3 times within "
                                               "10 s of the login: not connecting again"));
    QCOMPARE(l.size(), 1);
    QCOMPARE(l.at(0).color, red);
    QTest::qWait(2000);
    QCOMPARE(link.peer->connections(), 3);
}

QTEST_MAIN(tst_HemraRelogin)
#include "tst_HemraRelogin.moc"
