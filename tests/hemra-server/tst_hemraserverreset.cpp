// A node that resets its connection while the server is stalled: what it sent during the stall
// is dropped, not run seconds later. A node that closes normally still has its lines handled
// (the Stops of a Disconnect).

#include "HemraServerProcess.h"

#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/socket.h>

class tst_HemraServerReset : public QObject
{
    Q_OBJECT

private slots:
    void linesOfAStall_data();
    void linesOfAStall();
};

namespace {

bool readLine(QTcpSocket& s, QByteArray* line)
{
    for (int i = 0; i < 100 && !s.canReadLine(); ++i)
        s.waitForReadyRead(50);
    if (!s.canReadLine())
        return false;
    *line = s.readLine();
    return true;
}

} // namespace

void tst_HemraServerReset::linesOfAStall_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("reset: dropped") << true;
    QTest::newRow("closed: handled") << false;
}

void tst_HemraServerReset::linesOfAStall()
{
    QFETCH(bool, reset);
    HemraServerProcess server;
    server.addDevice(QStringLiteral("Motor"));
    QVERIFY(server.addNode(QStringLiteral("Pad"), {QStringLiteral("pad-key")}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(5000));
    QByteArray challenge, verdict;
    QVERIFY(readLine(s, &challenge));
    s.write("Pad pad-key\n");
    QVERIFY(readLine(s, &verdict));
    QVERIFY2(verdict.startsWith("System>Pad Ok:"), verdict.constData());

    // The server stops reading; the kernel still takes our line into its buffer.
    const pid_t pid = pid_t(server.pid());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    s.write("Pad>Motor.ch1 SetValue 5000\n");
    QVERIFY(s.waitForBytesWritten(2000));
    QTest::qWait(100);
    if (reset) {
        const struct linger now = {1, 0};
        QCOMPARE(::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now),
                 0);
    }
    s.abort();
    QTest::qWait(100);
    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);

    const QString got = QStringLiteral("Device Motor.ch1 got [SetValue 5000] from Pad");
    if (reset) {
        QVERIFY2(server.waitForLog(QStringLiteral("reset by the peer")),
                 qPrintable(server.logText()));
        QTest::qWait(200);
        QVERIFY2(!server.logText().contains(got), qPrintable(server.logText()));
    } else {
        QVERIFY2(server.waitForLog(got), qPrintable(server.logText()));
    }
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(tst_HemraServerReset)
#include "tst_hemraserverreset.moc"
