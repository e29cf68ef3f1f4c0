/*
 * Drives a Hemra client against a real server process that is frozen with SIGSTOP and later
 * continued. Presses and Stops go out before, during and after the freeze, and the client's own
 * count of accepted commands is set against two records: the server's log and the log lines
 * HemraRecorder collected. The order matters: the server must run and the key file must exist
 * before the client connects, and the server must be continued before its log can show the late
 * Stop.
 */
#include "HemraRecorder.h"
#include "hemra/Hemra.h"

#include "HemraServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

// The real server stopped past the abort while a pad pulses a motor: every command logged
// as sent either arrived or was named red, and the motor's last Stop arrives once the
// server runs again.
class tst_HemraStall : public QObject
{
    Q_OBJECT

private slots:
    void stallPastTheAbort();
};

namespace {

// Lets a stopped server run again whatever the test's outcome.
struct Resume
{
    qint64 pid;
    ~Resume()
    {
        // A pid of 0 means the test has already continued the server itself, so nothing is
        // signalled.
        if (pid > 0)
            ::kill(pid_t(pid), SIGCONT);
    }
};

} // namespace

void tst_HemraStall::stallPastTheAbort()
{
    const QString startDir = QDir::currentPath();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    // Declared after dir, so it is destroyed before it: the working directory is left again before
    // the temporary one is removed.
    struct Back
    {
        QString d;
        ~Back() { QDir::setCurrent(d); }
    } back{startDir};

    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Wendelor"), {QStringLiteral("k1")}));
    server.addDevice(QStringLiteral("pm16c04-4"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QFile keys(QStringLiteral("Wendelor.key"));
    // The relative name lands in the temporary directory made current above. Its one key is the
    // one given to addNode.
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write("k1\n");
    keys.close();

    Hemra hemra;
    HemraRecorder rec(hemra);
    hemra.hostLE->setText(server.host());
    hemra.portLE->setText(QString::number(server.port()));
    hemra.setHeartbeat(1);
    hemra.setReconnectMax(1);
    hemra.setTimeouts(2000, 2000);
    hemra.connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(hemra.isConnected(), 10000);

    const QString motor = QStringLiteral("pm16c04-4.ch5");
    int black = 0;
    int value = 0;
    // A press and its release every 200 ms; what the link takes counts as logged black.
    const auto pulse = [&] {
        // A command that sendCmd turns down is not counted, so black holds only what the client
        // accepted.
        if (hemra.sendCmd(QString(), motor, QStringLiteral("SetValue %1").arg(++value)))
            ++black;
        QTest::qWait(100);
        if (hemra.sendCmd(QString(), motor, QStringLiteral("Stop"), true))
            ++black;
        QTest::qWait(100);
    };
    for (int i = 0; i < 5; ++i)
        pulse();
    QVERIFY(server.waitForLog(QStringLiteral("got [Stop] from Wendelor"), 5000, 5));
    const int stopsAtStall = server.logCount(QStringLiteral("got [Stop] from Wendelor"));

    Resume resume{server.pid()};
    // A stopped process keeps its sockets open, so the client sees no close, only silence.
    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    QElapsedTimer stalled;
    stalled.start();
    // On through the abort, which comes after four heartbeat intervals.
    while (rec.notReady == 0 && stalled.elapsed() < 8000)
        pulse();
    // Exactly one: the loop also ends after 8 s without an abort, and that must fail here.
    QCOMPARE(rec.notReady, 1);
    const qint64 abortMs = stalled.elapsed();
    pulse();
    QVERIFY(!hemra.isConnected());
    QVERIFY(hemra.stopsWaiting() >= 1);
    // Many Stops were pulsed into the stall, yet the label must show a single debt for the motor.
    QCOMPARE(hemra.stopsWaitingL->text(), QStringLiteral("1 Stops waiting: ") + motor);

    QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);
    resume.pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT(hemra.isConnected(), 15000);
    // The motor's last Stop arrives, sent again, said in orange.
    QTRY_VERIFY_WITH_TIMEOUT(hemra.stopsWaiting() == 0, 5000);
    // Counted from the Stops already logged before the freeze, so those cannot satisfy the wait.
    QVERIFY(server.waitForLog(QStringLiteral("got [Stop] from Wendelor"), 5000, stopsAtStall + 1));
    const QRegularExpression again(QStringLiteral("^Hemra: pm16c04-4\\.ch5 Stop \\(sent again, "
                                                  "\\d+\\.\\d s late\\)$"));
    int orangeLines = 0;
    for (const HemraRecorder::LogLine& l : rec.logs) {
        if (again.match(l.text).hasMatch()) {
            QCOMPARE(l.color, QColor(230, 120, 0));
            ++orangeLines;
        }
    }
    QCOMPARE(orangeLines, 1);
    QTest::qWait(300);
    const QStringList log = server.logText().split(u'\n');
    QString lastForMotor;
    for (const QString& line : log) {
        if (line.contains(QLatin1String("got [")) && line.contains(QLatin1String("from Wendelor")))
            lastForMotor = line;
    }
    // The loop kept the last matching line, so a SetValue received after the final Stop would fail
    // here.
    QVERIFY2(lastForMotor.contains(QLatin1String("got [Stop]")), qPrintable(lastForMotor));

    // Every black line arrived or was named red; a sent-again Stop is not black.
    const int arrived = server.logCount(QStringLiteral("from Wendelor, answered")) - orangeLines;
    int named = 0;
    static const QRegularExpression summed(
        QStringLiteral("\\((\\d+) commands not confirmed: the link dropped\\)$"));
    for (const HemraRecorder::LogLine& l : rec.logs) {
        if (l.color != QColor(Qt::red) || !l.text.startsWith(QLatin1String("Hemra: ")))
            continue;
        const QRegularExpressionMatch m = summed.match(l.text);
        // One summary line can stand for many commands: "(12 commands not confirmed: the link
        // dropped)" adds 12, a single "(not confirmed: " line adds 1.
        if (m.hasMatch())
            named += m.captured(1).toInt();
        else if (l.text.contains(QLatin1String("(not confirmed: ")))
            ++named;
    }
    // At least, not equal: a command named red may still be read by the server once it runs, and
    // then counts on both sides.
    QVERIFY2(arrived + named >= black, qPrintable(QStringLiteral("%1 arrived, %2 named red, %3 "
                                                                 "black")
                                                      .arg(arrived)
                                                      .arg(named)
                                                      .arg(black)));
    qInfo("%d black, %d arrived, %d named red, aborted %lld ms into the stall", black, arrived,
          named, abortMs);
    hemra.finish();
}

QTEST_MAIN(tst_HemraStall)
#include "tst_HemraStall.moc"
