// Connections that never log in: hundreds of them, from one or many loopback addresses,
// must not keep a real node out nor disturb the nodes already logged in.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

class tst_HemraServerPending : public QObject
{
    Q_OBJECT

private slots:
    void idleConnections_data();
    void idleConnections();
};

void tst_HemraServerPending::idleConnections_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("addresses");
    // Idle connections the server may still hold once the flood is over.
    QTest::addColumn<int>("maxLeft");
    QTest::addColumn<int>("waitMs");

    // A long time-out, so that only the caps can make room.
    const QStringList longTimeout{QStringLiteral("--login-timeout"), QStringLiteral("60")};
    QTest::newRow("one address: the per-address cap") << longTimeout << 300 << 1 << 4 << 0;
    QTest::newRow("many addresses: the overall cap") << longTimeout << 300 << 75 << 16 << 0;
    QTest::newRow("login time-out frees the slots")
        << QStringList{QStringLiteral("--login-timeout"), QStringLiteral("1")} << 16 << 16 << 0
        << 2500;
}

void tst_HemraServerPending::idleConnections()
{
    QFETCH(QStringList, args);
    QFETCH(int, idle);
    QFETCH(int, addresses);
    QFETCH(int, maxLeft);
    QFETCH(int, waitMs);

    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Alpha"), {QStringLiteral("alpha-key")}));
    QVERIFY(server.addNode(QStringLiteral("Wendelor"), {QStringLiteral("w-key")}));
    QVERIFY2(server.start(args), qPrintable(server.errorString()));
    TestNode alpha(QStringLiteral("Alpha"));
    QVERIFY(alpha.login(server.port(), {QStringLiteral("alpha-key")}));

    // Loopback is all of 127/8: each address is a peer of its own.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < idle; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        const QHostAddress from(
            QStringLiteral("127.0.0.%1").arg(addresses == 1 ? 1 : 2 + i % addresses));
        QVERIFY(socket->bind(from));
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        sockets.push_back(std::move(socket));
        if (i % 10 == 9) {
            // Alpha's requests keep being answered while the connections pour in.
            alpha.clearLines();
            QElapsedTimer t;
            t.start();
            alpha.send(QStringLiteral("System"), QStringLiteral("Hello"));
            QVERIFY(!alpha.waitForLine("@Hello", 5000).isNull());
            QVERIFY2(t.elapsed() < 1000, QByteArray::number(t.elapsed()));
        }
    }
    // Settled: every socket connected and either kept or closed by the server.
    const auto stillOpen = [&sockets] {
        return int(std::count_if(sockets.cbegin(), sockets.cend(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        }));
    };
    const auto stillConnecting = [&sockets] {
        return int(std::count_if(sockets.cbegin(), sockets.cend(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectingState ||
                   s->state() == QAbstractSocket::HostLookupState;
        }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(stillConnecting(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(stillOpen() <= maxLeft, 5000);
    if (waitMs > 0) {
        QTest::qWait(waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stillOpen(), 0, 10000);
        QVERIFY(server.waitForLog(QStringLiteral("no login line within the login time-out"), 10000,
                                  idle));
    }

    // The real node gets in, from loopback like the flood and from a flooded address. A
    // flooded address is let in again once it has been quiet for a moment (its own rate of
    // new connections), so the node tries again as a client does.
    auto real = std::make_unique<TestNode>(QStringLiteral("Wendelor"));
    int tries = 1;
    while (!real->login(server.port(), {QStringLiteral("w-key")}) && tries < 20) {
        QVERIFY2(addresses == 1, real->verdict());
        QTest::qWait(250);
        real = std::make_unique<TestNode>(QStringLiteral("Wendelor"));
        ++tries;
    }
    QVERIFY2(real->isConnected(), real->verdict());
    real->send(QStringLiteral("Alpha"), QStringLiteral("Ping"));
    QCOMPARE(alpha.waitForLine("Ping"), QByteArray("Wendelor>Alpha Ping"));
    QVERIFY(alpha.isConnected());
    QCOMPARE(server.logCount(QStringLiteral("(Alpha) closed")), 0);
    qInfo("%d idle connections from %d addresses: %d left open, real node logged in (try %d)", idle,
          addresses, stillOpen(), tries);
    sockets.clear();
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

QTEST_GUILESS_MAIN(tst_HemraServerPending)
#include "tst_hemraserverpending.moc"
