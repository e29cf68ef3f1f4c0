// A flood of connections that never log in, from 32 loopback addresses other than the
// nodes' own: a logged-in node keeps being answered, a node that starts during the flood
// logs in, and the log counts the refused connections instead of a line for each.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

// Connections the server took from the flood's addresses: one log line each.
int acceptedCount(const HemraServerProcess& server)
{
    static const QRegularExpression taken(QStringLiteral("Connection [0-9]+ from 127\\.0\\.0\\."));
    int n = 0;
    for (const QString& line : server.logText().split(u'\n'))
        n += line.contains(taken) ? 1 : 0;
    return n;
}

} // namespace

class tst_HemraServerFlood : public QObject
{
    Q_OBJECT

private slots:
    void loggedInNodesKeepService();
};

void tst_HemraServerFlood::loggedInNodesKeepService()
{
    HemraServerProcess server;
    server.addDevice(QStringLiteral("Motor"));
    QVERIFY(server.addNode(QStringLiteral("Alpha"), {QStringLiteral("alpha-key")}));
    QVERIFY(server.addNode(QStringLiteral("Late"), {QStringLiteral("late-key")}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TestNode alpha(QStringLiteral("Alpha"));
    QVERIFY(alpha.login(server.port(), {QStringLiteral("alpha-key")}));

    constexpr int floodSeconds = 12;
    QProcess flooder;
    flooder.setProcessChannelMode(QProcess::MergedChannels);
    flooder.start(
        QStringLiteral(WENDELOR_BINARY_DIR "/tests/hemra-server/hemraserver_flooder"),
        {QString::number(server.port()), QStringLiteral("32"), QString::number(floodSeconds)});
    QVERIFY2(flooder.waitForStarted(10000), qPrintable(flooder.errorString()));
    // Well into the flood before anything is judged.
    QTest::qWait(1000);

    // Alpha asks every 100 ms; every request is answered while the flood lasts.
    QElapsedTimer flood;
    flood.start();
    int asked = 0;
    qint64 longestMs = 0;
    bool lateIn = false;
    qint64 lateLoginMs = -1;
    TestNode late(QStringLiteral("Late"));
    while (flood.elapsed() < 7000) {
        alpha.clearLines();
        QElapsedTimer t;
        t.start();
        alpha.send(QStringLiteral("Motor"), QStringLiteral("Stop"));
        ++asked;
        // Well below the time after which a client takes its link for dead.
        QVERIFY2(!alpha.waitForLine("Motor>Alpha @Stop", 3000).isNull(),
                 qPrintable(QStringLiteral("request %1 not answered within 3 s").arg(asked)));
        longestMs = std::max(longestMs, t.elapsed());
        if (!lateIn && flood.elapsed() > 1000) {
            // A node that starts during the flood gets in, from the nodes' own address.
            QElapsedTimer l;
            l.start();
            lateIn = late.login(server.port(), {QStringLiteral("late-key")}, 5000);
            QVERIFY2(lateIn, late.verdict());
            lateLoginMs = l.elapsed();
        }
        QTest::qWait(100);
    }
    QVERIFY(flooder.state() == QProcess::Running);
    QVERIFY(alpha.isConnected());
    QVERIFY(late.isConnected());
    late.send(QStringLiteral("Alpha"), QStringLiteral("Ping"));
    QCOMPARE(alpha.waitForLine("Ping", 10000), QByteArray("Late>Alpha Ping"));

    QVERIFY(flooder.waitForFinished(30000));
    const QString report = QString::fromUtf8(flooder.readAll()).trimmed();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("connected ([0-9]+) .* rate ([0-9]+)")).match(report);
    QVERIFY2(m.hasMatch(), qPrintable(report));
    const qint64 connected = m.captured(1).toLongLong();
    // The flood was one: far more connections than the server would take.
    QVERIFY2(connected > 2000, qPrintable(report));
    // The refused ones are counted once a second, not a line each.
    const int accepted = acceptedCount(server);
    QVERIFY2(
        accepted < connected / 4,
        qPrintable(QStringLiteral("%1 connections logged of %2").arg(accepted).arg(connected)));
    QVERIFY(server.logCount(QStringLiteral("connections refused")) <= floodSeconds + 3);
    QCOMPARE(server.logCount(QStringLiteral("(Alpha) closed")), 0);
    qInfo("%s; %d requests answered, longest %lld ms; a new login took %lld ms; %d connections "
          "logged",
          qPrintable(report), asked, longestMs, lateLoginMs, accepted);
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

QTEST_GUILESS_MAIN(tst_HemraServerFlood)
#include "tst_hemraserverflood.moc"
