// The simulated motor controller of hemra-server: a channel moves toward its target at its
// speed, a speed command changes a move under way, Stop holds the position, and the log
// tells each start and stop with the position.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <memory>

class tst_HemraServerMotor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void moveSpeedUpAndStop();
    void shortMoveReachesItsTarget();
    void speedCommands_data();
    void speedCommands();
    void otherDevicesTakeMotorCommands_data();
    void otherDevicesTakeMotorCommands();

private:
    // The answer text after "@COMMAND " to a request on a channel.
    QByteArray ask(const QString& to, const QString& text);
    double position(const QString& to);

    HemraServerProcess m_server;
    std::unique_ptr<TestNode> m_node;
};

void tst_HemraServerMotor::initTestCase()
{
    QVERIFY(m_server.addNode(QStringLiteral("Alpha"), {QStringLiteral("a0")}));
    m_server.addDevice(QStringLiteral("pm16c04-4"));
    m_server.addDevice(QStringLiteral("Shutter"));
    // A lab's own node name, simulated.
    m_server.addDevice(QStringLiteral("Stage_2"));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_node = std::make_unique<TestNode>(QStringLiteral("Alpha"));
    QVERIFY(m_node->login(m_server.port(), {QStringLiteral("a0")}));
}

void tst_HemraServerMotor::cleanupTestCase()
{
    m_node.reset();
    QVERIFY2(m_server.stop(), qPrintable(m_server.output()));
}

QByteArray tst_HemraServerMotor::ask(const QString& to, const QString& text)
{
    m_node->clearLines();
    m_node->send(to, text);
    const QByteArray command = text.section(u' ', 0, 0).toUtf8();
    const QByteArray line = m_node->waitForLine(" @" + command + ' ');
    const qsizetype at = line.indexOf(" @" + command + ' ');
    return at < 0 ? QByteArray("(no answer)") : line.mid(at + command.size() + 3);
}

double tst_HemraServerMotor::position(const QString& to)
{
    bool ok = false;
    const QByteArray text = ask(to, QStringLiteral("GetValue"));
    const double p = text.toDouble(&ok);
    return ok ? p : qQNaN();
}

void tst_HemraServerMotor::moveSpeedUpAndStop()
{
    const QString ch = QStringLiteral("pm16c04-4.ch4");
    QCOMPARE(ask(ch, QStringLiteral("SpeedLow")), QByteArray("Ok:"));
    QCOMPARE(position(ch), 0.0);

    // Ok: comes when the move starts: at 100 steps a second it would take 1000 s.
    QElapsedTimer sinceSend;
    sinceSend.start();
    QCOMPARE(ask(ch, QStringLiteral("SetValue 100000")), QByteArray("Ok:"));
    QElapsedTimer sinceOk;
    sinceOk.start();
    QVERIFY(m_server.waitForLog(
        QStringLiteral("Motor pm16c04-4.ch4 starts at 0 toward 100000 at 100 steps/s")));
    QTest::qWait(300);
    // Bounds that hold however slow the machine: the move ran at least from the answer to
    // the question, at most from the command to the answer.
    const qint64 leastMs = sinceOk.elapsed();
    const double p1 = position(ch);
    const qint64 mostMs = sinceSend.elapsed();
    QVERIFY2(p1 >= 100 * leastMs / 1000.0 - 1 && p1 <= 100 * mostMs / 1000.0 + 1,
             qPrintable(QStringLiteral("%1 after %2..%3 ms").arg(p1).arg(leastMs).arg(mostMs)));

    // SpeedHigh takes over the move at once.
    sinceSend.restart();
    QCOMPARE(ask(ch, QStringLiteral("SpeedHigh")), QByteArray("Ok:"));
    sinceOk.restart();
    QTest::qWait(200);
    const qint64 fastLeastMs = sinceOk.elapsed();
    const double p2 = position(ch);
    const qint64 fastMostMs = sinceSend.elapsed();
    QVERIFY2(p2 - p1 >= 5000 * fastLeastMs / 1000.0 - 1 &&
                 p2 - p1 <= 5000 * fastMostMs / 1000.0 + 100,
             qPrintable(QStringLiteral("%1 -> %2 after %3..%4 ms")
                            .arg(p1)
                            .arg(p2)
                            .arg(fastLeastMs)
                            .arg(fastMostMs)));

    // Stop holds the channel where it is; the log says where.
    QCOMPARE(ask(ch, QStringLiteral("Stop")), QByteArray("Ok:"));
    QVERIFY(m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch4 stops at ")));
    const QRegularExpression stopLine(
        QStringLiteral("Motor pm16c04-4\\.ch4 stops at (-?[0-9.e+]+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch stop = stopLine.match(m_server.logText());
    QVERIFY2(stop.hasMatch(), qPrintable(m_server.logText().right(2000)));
    const double stopped = stop.captured(1).toDouble();
    QVERIFY2(stopped >= p2 && stopped < 100000, qPrintable(stop.captured(0)));
    QCOMPARE(position(ch), stopped);
    QTest::qWait(150);
    QCOMPARE(position(ch), stopped);
    // Other channels did not move.
    QCOMPARE(position(QStringLiteral("pm16c04-4.ch5")), 0.0);
    // A second Stop stops nothing and logs nothing.
    QCOMPARE(ask(ch, QStringLiteral("Stop")), QByteArray("Ok:"));
    QCOMPARE(m_server.logCount(QStringLiteral("Motor pm16c04-4.ch4 stops at")), 1);
}

void tst_HemraServerMotor::shortMoveReachesItsTarget()
{
    const QString ch = QStringLiteral("pm16c04-4.ch6");
    QCOMPARE(ask(ch, QStringLiteral("SetSpeed 2000")), QByteArray("Ok:"));
    QCOMPARE(ask(ch, QStringLiteral("SetValue -40")), QByteArray("Ok:"));
    QVERIFY(m_server.waitForLog(
        QStringLiteral("Motor pm16c04-4.ch6 starts at 0 toward -40 at 2000 steps/s")));
    QVERIFY(
        m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch6 stops at -40 (target reached)")));
    QCOMPARE(ask(ch, QStringLiteral("GetValue")), QByteArray("-40"));
    // Back the other way from there.
    QCOMPARE(ask(ch, QStringLiteral("SetValue 2.5")), QByteArray("Ok:"));
    QVERIFY(m_server.waitForLog(
        QStringLiteral("Motor pm16c04-4.ch6 starts at -40 toward 2.5 at 2000 steps/s")));
    QVERIFY(
        m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch6 stops at 2.5 (target reached)")));
    QCOMPARE(ask(ch, QStringLiteral("GetValue")), QByteArray("2.5"));
    // Set where it stands: no move.
    QCOMPARE(ask(ch, QStringLiteral("SetValue 2.5")), QByteArray("Ok:"));
    QCOMPARE(m_server.logCount(QStringLiteral("Motor pm16c04-4.ch6 starts")), 2);
}

void tst_HemraServerMotor::speedCommands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray bad = "Er: SetSpeed needs a number of steps a second above 0, up to 1e+09.";
    QTest::newRow("SpeedLow") << QStringLiteral("SpeedLow") << QByteArray("Ok:");
    QTest::newRow("SpeedMiddle") << QStringLiteral("SpeedMiddle") << QByteArray("Ok:");
    QTest::newRow("SetSpeed") << QStringLiteral("SetSpeed 12.5") << QByteArray("Ok:");
    QTest::newRow("SetSpeed 0") << QStringLiteral("SetSpeed 0") << bad;
    QTest::newRow("SetSpeed negative") << QStringLiteral("SetSpeed -5") << bad;
    QTest::newRow("SetSpeed word") << QStringLiteral("SetSpeed fast") << bad;
    QTest::newRow("SetSpeed none") << QStringLiteral("SetSpeed") << bad;
    QTest::newRow("SetSpeed too fast") << QStringLiteral("SetSpeed 1e10") << bad;
    QTest::newRow("SetValue inf") << QStringLiteral("SetValue inf")
                                  << QByteArray("Er: SetValue needs a number.");
    QTest::newRow("unknown") << QStringLiteral("Spin") << QByteArray("Er: Unknown command [Spin].");
}

void tst_HemraServerMotor::speedCommands()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, answer);
    QCOMPARE(ask(QStringLiteral("pm16c04-4.ch7"), text), answer);
}

void tst_HemraServerMotor::otherDevicesTakeMotorCommands_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("Shutter") << QStringLiteral("Shutter");
    QTest::newRow("a lab's node") << QStringLiteral("Stage_2.ch4");
}

void tst_HemraServerMotor::otherDevicesTakeMotorCommands()
{
    QFETCH(QString, device);
    // Everything the sample configurations send, answered as a lab's device would.
    for (const char* text : {"SpeedHigh", "SpeedMiddle", "SpeedLow", "SetSpeed 50", "Stop",
                             "SetValue 60000", "SetValue  -60000", "SetValue 1"})
        QCOMPARE(ask(device, QString::fromLatin1(text)), QByteArray("Ok:"));
    // Not a motor: a value is there at once.
    QCOMPARE(ask(device, QStringLiteral("GetValue")), QByteArray("1"));
}

QTEST_GUILESS_MAIN(tst_HemraServerMotor)
#include "tst_hemraservermotor.moc"
