/*
 * Starts the program as a child process against a real server, lets it set a motor moving, then
 * sends it a Unix signal and checks what reaches the motor. A test creates a Program, calls
 * startHolding, then send, then endsWithStop, and each step relies on the one before having
 * succeeded. The evidence is the list of lines the motor node has received: SetValue while the
 * button is held, then Stop before a normal exit with code 0.
 */
#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QStringList wendelorKeys{QStringLiteral("w-key")};
const QStringList deviceKeys{QStringLiteral("device key")};

// The program started as a process, with the sample configuration aimed at a real server and
// the up button of its gamepad held, so that pm16c04-4.ch5 runs.
class Program
{
public:
    HemraServerProcess server;
    TestNode shutter{QStringLiteral("Shutter")};
    TestNode motor{QStringLiteral("pm16c04-4")};
    QTemporaryDir dir;
    // Declared last, so destroyed first: a child still running after a failed check is killed
    // before its configuration directory and the server go away.
    QProcess process;

    bool startHolding(bool parentIgnoresHangup)
    {
        server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
        server.addNode(shutter.name(), deviceKeys);
        server.addNode(motor.name(), deviceKeys);
        if (!server.start() || !shutter.login(server.port(), deviceKeys) ||
            !motor.login(server.port(), deviceKeys))
            return false;

        QFile sample(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
        QFile key(dir.filePath(QStringLiteral("Wendelor.key")));
        QFile cfg(dir.filePath(QStringLiteral("test.cfg")));
        if (!sample.open(QIODevice::ReadOnly) || !key.open(QIODevice::WriteOnly) ||
            !cfg.open(QIODevice::WriteOnly))
            return false;
        key.write(wendelorKeys.first().toUtf8() + '\n');
        // Closing flushes the buffered key to disk before the child is started and needs it.
        key.close();
        cfg.write(sample.readAll());
        // The leading newline keeps HEMRA_Server on a line of its own even if the sample lacks a
        // final one.
        cfg.write(QStringLiteral("\nHEMRA_Server 127.0.0.1\nHEMRA_Port %1\nKey_File_Name %2\n")
                      .arg(server.port())
                      .arg(key.fileName())
                      .toUtf8());
        cfg.close();

        // The modifier runs in the child before exec. An ignored signal stays ignored across exec,
        // so the program begins with SIGHUP ignored, as under nohup.
        if (parentIgnoresHangup)
            process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        // Without SDL's own handlers: the program must not rely on them.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SDL_NO_SIGNAL_HANDLERS"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(WENDELOR_BINARY_DIR "/tests/app/wendelor-heldpad"),
                      {QStringLiteral("-c"), cfg.fileName(), QStringLiteral("-e")});
        // Waiting for SetValue ensures that the later signal arrives while the motor is moving.
        return process.waitForStarted(10000) &&
               motor.waitForLine("SetValue", 30000) == "Wendelor>pm16c04-4.ch5 SetValue -60000";
    }

    // Needs a running child: processId() is otherwise 0, and kill() with 0 signals the test's own
    // process group.
    void send(int number) { ::kill(pid_t(process.processId()), number); }

    bool endsWithStop()
    {
        const QByteArray stop = motor.waitForLine("Stop", 30000);
        // The wait for the line runs the event loop, which may already have seen the end.
        const bool finished =
            process.state() == QProcess::NotRunning || process.waitForFinished(30000);
        // Death by the signal itself would give CrashExit, so NormalExit with code 0 shows that
        // the program ended in its own way.
        if (stop == "Wendelor>pm16c04-4.ch5 Stop" && finished &&
            process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        qWarning() << "stop line" << stop << "finished" << finished << "status"
                   << process.exitStatus() << "code" << process.exitCode();
        return false;
    }
};

} // namespace

class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalStopsHeldMotor_data();
    void signalStopsHeldMotor();
    void hangupIgnoredByParentStaysIgnored();
};

void tst_StopSignals::signalStopsHeldMotor_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_StopSignals::signalStopsHeldMotor()
{
    QFETCH(int, number);
    Program program;
    QVERIFY2(program.startHolding(false), qPrintable(program.server.errorString()));
    program.send(number);
    QVERIFY(program.endsWithStop());
    // Exactly SetValue and one Stop; a repeated Stop would make three.
    QCOMPARE(program.motor.lines().size(), 2);
}

void tst_StopSignals::hangupIgnoredByParentStaysIgnored()
{
    Program program;
    QVERIFY2(program.startHolding(true), qPrintable(program.server.errorString()));
    program.send(SIGHUP);
    // The program still answers after the hang-up, and the motor still runs.
    program.shutter.send(QStringLiteral("Wendelor"), QStringLiteral("Hello"));
    // The reply proves the program was alive after SIGHUP. Without this round trip, the checks
    // below could pass before it had reacted.
    QVERIFY(!program.shutter.waitForLine("@Hello").isNull());
    QCOMPARE(program.motor.lines().size(), 1);
    QCOMPARE(program.process.state(), QProcess::Running);

    // Only SIGHUP was ignored, so SIGTERM must still stop the motor.
    program.send(SIGTERM);
    QVERIFY(program.endsWithStop());
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_StopSignals.moc"
