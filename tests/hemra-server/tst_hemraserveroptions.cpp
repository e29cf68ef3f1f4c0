// Command line, start-up and stop of hemra-server.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

// Runs the hemra-server program as a child process and checks its behaviour from outside: refused
// options, help, listening address, key file warnings, connection cap and the ways it ends. The
// class has no fields and the program is started afresh for each test, so no test depends on
// another. Data-driven tests take their rows from the matching _data slot, which Qt Test calls
// first. Verdicts come from exit status, exit code, output and log text, so the wording of those
// messages is part of what is checked. Where a test needs the raw output or another parent
// process, it uses QProcess directly instead of HemraServerProcess.
class tst_HemraServerOptions : public QObject
{
    Q_OBJECT

private slots:
    void badOptions_data();
    void badOptions();
    void help();
    void stopSignals_data();
    void stopSignals();
    void logToStandardOutput();
    void portInUse();
    void listenAddress_data();
    void listenAddress();
    void keyFilesReadableByOthers();
    void maxConnections();
    void exitWithParent_data();
    void exitWithParent();
};

// A row holds arguments that must be refused and a piece of text the error output must contain.
// The search is a case-sensitive substring match, so a reworded message can fail a row even when
// the refusal itself still works.
void tst_HemraServerOptions::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("port too big") << QStringList{"--port", "70000"} << "--port";
    QTest::newRow("port not a number") << QStringList{"--port", "x1"} << "--port";
    QTest::newRow("negative port") << QStringList{"--port", "-1"} << "--port";
    QTest::newRow("listen not an address") << QStringList{"--listen", "nowhere"} << "--listen";
    QTest::newRow("zero login time-out")
        << QStringList{"--login-timeout", "0"} << "--login-timeout";
    QTest::newRow("login time-out not a number")
        << QStringList{"--login-timeout", "soon"} << "--login-timeout";
    QTest::newRow("missing keys folder")
        << QStringList{"--keys", "/nonexistent/hemra-keys"} << "keys folder";
    QTest::newRow("device name with a path") << QStringList{"--device", "../x"} << "device";
    QTest::newRow("device with a channel") << QStringList{"--device", "Shutter.ch1"} << "device";
    QTest::newRow("device named System") << QStringList{"--device", "System"} << "device";
    // The expected text is "twice", not "device" as in the rows above, so that a refusal of the
    // name itself does not pass for a refusal of the repetition.
    QTest::newRow("device twice") << QStringList{"--device", "A", "--device", "A"} << "twice";
    QTest::newRow("no connections") << QStringList{"--max-connections", "0"} << "--max-connections";
    QTest::newRow("connections not a number")
        << QStringList{"--max-connections", "many"} << "--max-connections";
    QTest::newRow("no pending logins") << QStringList{"--max-pending", "0"} << "--max-pending";
    QTest::newRow("pending logins not a number")
        << QStringList{"--max-pending", "few"} << "--max-pending";
    QTest::newRow("no pending logins per address")
        << QStringList{"--max-pending-per-address", "0"} << "--max-pending-per-address";
    // The option is a plain switch. A value given to it must be an error, since ignoring "=yes"
    // would also accept "=no" with the opposite effect of what was typed.
    QTest::newRow("take-over with a value") << QStringList{"--no-takeover=yes"} << "no-takeover";
    QTest::newRow("negative take-over time")
        << QStringList{"--takeover-after", "-1"} << "--takeover-after";
    QTest::newRow("take-over time not a number")
        << QStringList{"--takeover-after", "soon"} << "--takeover-after";
    QTest::newRow("exit with parent with a value")
        << QStringList{"--exit-with-parent=1"} << "exit-with-parent";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("stray argument") << QStringList{"stray"} << "stray";
    QTest::newRow("log file not writable")
        << QStringList{"--log", "/nonexistent/dir/log.txt"} << "log";
}

// The row's arguments come after "--port 0", so a port row passes the option twice, as in "--port
// 0 --port 70000", and must still be refused. Port 0 lets the system pick a free port, so a bad
// option that gets accepted shows up as a server that keeps running until the wait fails, not as a
// clash over a port.
void tst_HemraServerOptions::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QProcess process;
    process.start(HemraServerProcess::binaryPath(), QStringList{"--port", "0"} + args);
    QVERIFY(process.waitForFinished(30000));
    // A crash may leave a nonzero exit code as well, so the exit code below means a refusal only
    // once a normal exit is established.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(!QString::fromUtf8(process.readAllStandardOutput()).contains("listening"));
}

void tst_HemraServerOptions::help()
{
    QProcess process;
    process.start(HemraServerProcess::binaryPath(), {"--help"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    for (const char* option :
         {"--listen", "--port", "--keys", "--device", "--log", "--login-timeout",
          "--max-connections", "--max-pending", "--max-pending-per-address", "--no-takeover",
          "--takeover-after", "--exit-with-parent", "--help"})
        QVERIFY2(out.contains(QLatin1String(option)), option);
}

void tst_HemraServerOptions::stopSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A node is logged in before the signal is sent, so the stop is tested with an open connection
// that the server has to close.
void tst_HemraServerOptions::stopSignals()
{
    QFETCH(int, signalNumber);

    HemraServerProcess server;
    QVERIFY(server.addNode("Alpha", {"alpha-key"}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TestNode alpha("Alpha");
    QVERIFY(alpha.login(server.port(), {"alpha-key"}));

    ::kill(pid_t(server.pid()), signalNumber);
    QVERIFY(server.process().waitForFinished(30000));
    // A process ended by the default action of a signal is reported as CrashExit. NormalExit with
    // code 0 therefore shows that the server caught the signal and left through its ordinary end.
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(alpha.waitForDisconnected());
    QVERIFY(server.logText().contains(QStringLiteral("Stopping on signal %1").arg(signalNumber)));
}

// No --log is given here, so the log lines have to arrive on standard output. QProcess is used
// directly in order to read them while the server runs.
void tst_HemraServerOptions::logToStandardOutput()
{
    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    QProcess process;
    process.start(HemraServerProcess::binaryPath(),
                  {"--port", "0", "--keys", keys.path(), "--device", "Shutter"});
    QVERIFY(process.waitForStarted(30000));
    QByteArray out;
    // Output arrives in pieces of any size. Waiting for the final newline as well keeps the port
    // from being read half way, such as 43 out of 43210.
    while (!out.contains("listening on 127.0.0.1 port ") || !out.endsWith('\n')) {
        QVERIFY2(process.waitForReadyRead(30000), out);
        out += process.readAllStandardOutput();
    }
    const qsizetype at = out.indexOf("port ") + 5;
    const quint16 port = quint16(out.mid(at, out.indexOf('\n', at) - at).toUInt());
    QVERIFY(port != 0);

    TestNode node("Ghost");
    // The keys folder is empty, so no node can log in. The attempt is there to produce the log
    // lines checked below.
    QVERIFY(!node.login(port, {"whatever"}));
    // The condition is evaluated again on each poll and appends what is new, so text split between
    // two reads is still found and the earlier output stays available for the checks that follow.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("no key file"),
                             30000);
    QVERIFY(out.contains("Connection 1 from 127.0.0.1:"));
    QVERIFY(out.contains("Device Shutter ready"));
    // The key the node sent must not show up in the log.
    QVERIFY(!out.contains("whatever"));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
}

// The second server asks for the port the first one already holds. It must end with an error by
// itself, and the first must keep running.
void tst_HemraServerOptions::portInUse()
{
    HemraServerProcess first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    HemraServerProcess second;
    QVERIFY(!second.start({"--port", QString::number(first.port())}));
    QCOMPARE(second.process().state(), QProcess::NotRunning);
    QVERIFY(second.exitCode() != 0);
    QVERIFY2(second.output().contains("cannot listen"), qPrintable(second.output()));
    QVERIFY(first.isRunning());
}

void tst_HemraServerOptions::listenAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("default") << QString();
    QTest::newRow("localhost") << QStringLiteral("localhost");
    QTest::newRow("loopback address") << QStringLiteral("127.0.0.1");
}

void tst_HemraServerOptions::listenAddress()
{
    QFETCH(QString, address);

    HemraServerProcess server;
    QVERIFY(server.addNode("Alpha", {"alpha-key"}));
    const QStringList args = address.isEmpty() ? QStringList() : QStringList{"--listen", address};
    QVERIFY2(server.start(args), qPrintable(server.errorString()));
    QVERIFY2(server.output().contains(
                 QStringLiteral("listening on 127.0.0.1 port %1").arg(server.port())),
             qPrintable(server.output()));
    TestNode alpha("Alpha");
    QVERIFY(alpha.login(server.port(), {"alpha-key"}));
    QVERIFY(server.stop());
}

// Private.key keeps the permissions it was created with, while Shared.key is opened to group and
// others before the start. The count of one shows that only the second raises the warning, and the
// successful start shows that it is no error.
void tst_HemraServerOptions::keyFilesReadableByOthers()
{
    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Private"), {QStringLiteral("k")}));
    QVERIFY(server.addNode(QStringLiteral("Shared"), {QStringLiteral("k")}));
    QVERIFY(QFile::setPermissions(server.keysFolder() + QStringLiteral("/Shared.key"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.waitForLog(QStringLiteral("Warning: key file Shared.key can be read by other "
                                             "users")));
    QCOMPARE(server.logCount(QStringLiteral("Warning: key file")), 1);
    QVERIFY(server.stop());
    QVERIFY(server.output().contains(QStringLiteral("Shared.key")));
}

// Two open connections fill the cap: one logged in, one that only received its challenge. This
// shows that a connection counts from the moment it is accepted, not from its login.
void tst_HemraServerOptions::maxConnections()
{
    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Alpha"), {QStringLiteral("a-key")}));
    QVERIFY2(server.start({QStringLiteral("--max-connections"), QStringLiteral("2")}),
             qPrintable(server.errorString()));

    TestNode first(QStringLiteral("Alpha"));
    QVERIFY(first.login(server.port(), {QStringLiteral("a-key")}));
    TestNode second(QStringLiteral("Other"));
    QVERIFY(second.connectTo(server.port()));
    QVERIFY(second.waitForLines(1)); // its challenge

    // The server may close the third before its connect is even reported here, so only the
    // outcome counts: closed, with not even a challenge.
    TestNode third(QStringLiteral("Third"));
    third.connectTo(server.port());
    QVERIFY(third.waitForDisconnected());
    QVERIFY(third.lines().isEmpty());
    QVERIFY(server.waitForLog(QStringLiteral("refused: 2 connections open")));
    // The logged-in node is untouched.
    first.send(QStringLiteral("System"), QStringLiteral("Hello"));
    QVERIFY(!first.waitForLine("@Hello").isNull());

    // A closed connection makes room again.
    second.socket()->disconnectFromHost();
    // The server has to notice the close before the next connect. Without this wait the fourth
    // node could arrive while two connections are still counted and be refused.
    QVERIFY(server.waitForLog(QStringLiteral("closed: peer disconnected")));
    TestNode fourth(QStringLiteral("Fourth"));
    QVERIFY(fourth.connectTo(server.port()));
    QVERIFY(fourth.waitForLines(1));
}

void tst_HemraServerOptions::exitWithParent_data()
{
    QTest::addColumn<bool>("withOption");
    QTest::newRow("with --exit-with-parent") << true;
    QTest::newRow("without") << false;
}

// The server must be the child of a process the test can kill without dying itself, hence the
// shell in between. The row without the option is the counterpart: there the server must outlive
// its parent.
void tst_HemraServerOptions::exitWithParent()
{
    QFETCH(bool, withOption);

    // A shell starts the server and waits; the test kills the shell, as a program that
    // started a server for itself may die.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("server.log"));
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--keys"), dir.path(),
                     QStringLiteral("--log"),  log};
    if (withOption)
        args << QStringLiteral("--exit-with-parent");
    // With sh -c, the first argument after the command text becomes $0 and the rest $1 onwards.
    // The command comes out as "$0" "$1" up to "$6", or "$7" with the option. The quotes keep
    // paths with blanks whole. Past nine arguments this form breaks, because the shell reads $10
    // as $1 followed by a 0.
    QString command = QStringLiteral("\"$0\"");
    for (int i = 0; i < args.size(); ++i)
        command += QStringLiteral(" \"$%1\"").arg(i + 1);
    QProcess shell;
    // The server runs in the background, echo $! reports its process id, and wait keeps the shell
    // alive as its parent until the test kills it.
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), command + QStringLiteral(" & echo $!; wait"),
                            HemraServerProcess::binaryPath()} +
                    args);
    QVERIFY(shell.waitForStarted(10000));
    QVERIFY(shell.waitForReadyRead(10000));
    bool ok = false;
    const pid_t server = pid_t(shell.readLine().trimmed().toLongLong(&ok));
    // The id must be checked before it is used with kill: 0 would signal the test's own process
    // group, and -1 every process it may signal.
    QVERIFY(ok && server > 0);
    // QProcess knows only the shell, so nothing else would end the server when a check fails or
    // when it is meant to survive. If it has already ended, the kill usually just fails and the
    // result is ignored.
    auto stopServer = qScopeGuard([server] { ::kill(server, SIGKILL); });
    // A log file that does not exist yet reads as empty text, so the polling below simply goes on.
    auto logText = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The shell may die only once the server is up, so that the test covers a running server and
    // not one still starting.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("listening on")), 10000);

    ::kill(pid_t(shell.processId()), SIGKILL);
    QVERIFY(shell.waitForFinished(10000));
    if (withOption) {
        // Ended by itself, cleanly: its stop line is in the log and the process is gone.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("Stopping on signal 15")), 10000);
        // Gone, or a zombie when whoever adopted it does not reap.
        auto gone = [server] {
            // A zombie still answers kill with signal 0, so the state is read from /proc instead.
            // A file that cannot be opened counts as gone.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(server));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray text = stat.readAll();
            // The line looks like "4242 (name) Z 1 ...". The name may itself contain blanks and
            // brackets, so the last closing bracket is the reliable mark, and the state letter
            // stands two characters after it.
            const qsizetype close = text.lastIndexOf(')');
            return close < 0 || text.mid(close + 2, 1) == "Z";
        };
        QTRY_VERIFY_WITH_TIMEOUT(gone(), 10000);
    } else {
        // There is no event to wait for when nothing should happen, so the server gets a moment in
        // which it could have stopped wrongly.
        QTest::qWait(300);
        // Signal 0 delivers nothing and only tells whether the process exists.
        QCOMPARE(::kill(server, 0), 0);
        QVERIFY(!logText().contains(QLatin1String("Stopping")));
    }
}

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_HemraServerOptions)
#include "tst_hemraserveroptions.moc"
