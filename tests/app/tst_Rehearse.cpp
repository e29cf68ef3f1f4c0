/*
 * Runs a copy of the installed program with --rehearse in a temporary home and checks which server
 * it starts, where it writes and what is left when it ends. Three of the tests call Rehearsal's
 * static functions directly instead. Rehearsing lays out the home, starts the program and reads
 * its merged output, the server's log and /proc. After start(), waitForSummary() has to succeed
 * first: it fills in port, devices, node and folder, on which serverLog(), waitForServerLog() and
 * portClosed() depend. The server's process id has to be taken while the program still runs, since
 * the server is found through its parent.
 */
#include "XSession.h"
#include "app/Rehearsal.h"
#include "config/ConfigFile.h"
#include "log/LogFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// start() copies this file and runs the copy. In serverProgram() a local of the same name hides
// this constant.
const QString installed = QStringLiteral(WENDELOR_BINARY_DIR "/installed/Wendelor");
const QString serverDir = QStringLiteral(WENDELOR_BINARY_DIR "/tools/hemra-server");

// The installed program with --rehearse, for a user of its own: a home, a per-user folder
// and a temporary folder that the test looks into and removes.
struct Rehearsing
{
    // Declared before program, so it is destroyed after it: the process has ended by the time its
    // home is removed.
    QTemporaryDir home;
    QProcess program;
    // All that was read so far. readAll() takes the bytes out of the process's buffer, so a later
    // search finds earlier lines only because they are kept here.
    QByteArray output;
    // This and the next three hold nothing useful until waitForSummary() has returned true.
    quint16 port = 0;
    QString devices;
    QString node;
    QString folder;

    // Follows from XDG_CONFIG_HOME, which start() sets to the xdg folder in home. The folder is
    // not made here: start() makes it only when a configuration is given, so a test that puts
    // other files there first makes it itself.
    QString perUser() const { return home.filePath(QStringLiteral("xdg/Wendelor")); }
    // The program's TMPDIR, so the rehearsal's private folder appears below it and a test can see
    // whether anything was left behind.
    QString tmp() const { return home.filePath(QStringLiteral("tmp")); }
    // A copy of the installed program, so that what lies beside it is the test's choice.
    QString bin() const { return home.filePath(QStringLiteral("bin")); }
    QString besideServer() const { return QDir(bin()).filePath(QStringLiteral("hemra-server")); }
    // A hemra-server first on PATH that names a port it does not listen on, and leaves a
    // mark when it runs.
    QString fakeDir() const { return home.filePath(QStringLiteral("fake")); }
    QString fakeMark() const { return QDir(fakeDir()).filePath(QStringLiteral("ran")); }
    bool fakeRan() const { return QFileInfo::exists(fakeMark()); }

    // `config`, when given, is the user's own configuration in the per-user folder.
    void start(const QStringList& args, const QByteArray& config = {}, bool withServer = true,
               const QString& display = {})
    {
        // A failed QVERIFY returns from start() alone, not from the test that called it. The
        // program is then not running, so waitForSummary() gives false at once and the test stops
        // there.
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(tmp()));
        QVERIFY(QDir().mkpath(bin()));
        const QString copy = QDir(bin()).filePath(QStringLiteral("Wendelor"));
        // QFile::copy does not overwrite, so start() can be called only once for each Rehearsing.
        QVERIFY(QFile::copy(installed, copy));
        // Without this link the copied program stands alone in its folder, which is the case
        // refused() needs.
        if (withServer)
            QVERIFY(QFile::link(serverDir + QStringLiteral("/hemra-server"), besideServer()));
        QVERIFY(QDir().mkpath(fakeDir()));
        QFile fake(QDir(fakeDir()).filePath(QStringLiteral("hemra-server")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // The mark is made before the port is announced, so anyone who has read that line also
        // finds the mark. The sleep replaces the shell and keeps the process alive for 20 seconds,
        // as a server would be.
        fake.write("#!/bin/sh\n: > \"" + fakeMark().toUtf8() +
                   "\"\necho 'listening on 127.0.0.1 port 9'\nexec sleep 20\n");
        fake.close();
        // Without the executable bit a search of PATH would pass the script over, and a missing
        // mark would prove nothing.
        QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // With no configuration the per-user folder is not even made, and the program meets a
        // first start.
        if (!config.isEmpty()) {
            QVERIFY(QDir().mkpath(perUser()));
            QFile f(QDir(perUser()).filePath(QStringLiteral("config.cfg")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(config);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        const QString path = env.value(QStringLiteral("PATH"));
        // Put in front of the old PATH, not in its place: the script still needs sleep from there.
        env.insert(QStringLiteral("PATH"), fakeDir() + u':' + path);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Offscreen needs no X server, so only a test that sends real key presses has to give a
        // display.
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        program.setProcessEnvironment(env);
        // Both streams go into one, so text() finds a message whichever of them it was written to.
        program.setProcessChannelMode(QProcess::MergedChannels);
        XSession::endWithTest(program);
        program.start(copy, args);
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    }

    // Gives the last 4000 bytes only. After 5000 bytes of output the first 1000 can no longer be
    // matched, so early lines have to be looked for before much more is written.
    QString text()
    {
        output += program.readAll();
        return QString::fromUtf8(output.right(4000));
    }

    // The program's line about the rehearsal, which names the port and the folder.
    bool waitForSummary()
    {
        // The device list may hold commas and blanks and therefore runs to the semicolon. The line
        // feed at the end is part of the pattern: without it a line read only in part could match
        // with the folder's path cut short.
        static const QRegularExpression summary(QStringLiteral(
            "Rehearsal: hemra-server on 127\\.0\\.0\\.1 port (\\d+) simulates ([^;]*); node "
            "(\\S+) logs in with a key made for this run; record and history go to (\\S+)\n"));
        const QDeadlineTimer deadline(20000);
        // Ends early when the program stops, so a refused rehearsal does not cost the full 20
        // seconds. waitForReadyRead() is also what lets QProcess notice that end, as no event loop
        // runs here.
        while (!deadline.hasExpired() && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            const QRegularExpressionMatch m = summary.match(text());
            if (m.hasMatch()) {
                port = quint16(m.captured(1).toUInt());
                devices = m.captured(2);
                node = m.captured(3);
                folder = m.captured(4);
                return true;
            }
        }
        return false;
    }

    // True once the program's output holds `needle`.
    bool waitForText(const QString& needle, int timeoutMs = 15000)
    {
        // Can be used after the program has ended as well: the loop is then left at its first
        // turn, with whatever output was still unread searched once. keepLeavesTheFolder() relies
        // on this for the program's last line.
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && !text().contains(needle)) {
            if (program.state() != QProcess::Running)
                return text().contains(needle);
            program.waitForReadyRead(100);
        }
        return text().contains(needle);
    }

    // Empty when the file cannot be opened, so a log not yet written reads as one without the
    // needle. While folder is unset the path would be relative to the test's own current folder.
    QString serverLog() const
    {
        QFile f(QDir(folder).filePath(QStringLiteral("hemra-server.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Reads the whole log again every 50 ms. It does not look at the program's state, so after an
    // early end of the program it still waits out the timeout.
    bool waitForServerLog(const QString& needle, int timeoutMs = 15000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (serverLog().contains(needle))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // The hemra-server the program started: a process whose parent it is.
    qint64 serverPid() const
    {
        // The parent is compared as text with a field of /proc/<pid>/stat. Once the program has
        // ended, the system gives the server another parent and this search no longer finds it.
        const QString parent = QString::number(program.processId());
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& pid : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // Entries of /proc that are no processes have no such file, and a process may end
            // between the listing and this line. Both are passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString line = QString::fromLatin1(stat.read(512));
            // The name stands in parentheses and may hold some itself, so the fields are counted
            // from the last one. In "4242 (hemra-server) S 4200 1" the text from two places after
            // it is "S 4200 1", and its field 1 is the parent, 4200.
            const qsizetype close = line.lastIndexOf(u')');
            if (close < 0 || !line.contains(QStringLiteral("(hemra-server)")))
                continue;
            if (line.mid(close + 2).split(u' ').value(1) == parent)
                return pid.toLongLong();
        }
        // No process has the id 0, so callers test for a result above 0.
        return 0;
    }

    static bool gone(qint64 pid, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // A zombie has been reaped by init or its parent once /proc no longer has it.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            // State Z, as in "4242 (hemra-server) Z 1", counts as gone too: the process has ended
            // and its sockets are closed, and only its entry waits to be collected.
            if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Means something only with the port from waitForSummary() and after the server is gone. A
    // closed port on loopback refuses at once, so the 2 seconds are an upper bound.
    bool portClosed() const
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        return !s.waitForConnected(2000);
    }
};

// The line feed between keeps the first added line apart from the sample's last one, should that
// end without its own. An unreadable sample gives an empty array, which start() takes as no
// configuration.
QByteArray sampleWith(const QByteArray& more)
{
    QFile f(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() + '\n' + more : QByteArray();
}
} // namespace

// Qt Test runs the private slots in the order they are declared. One whose name ends in _data is
// no test: it fills the rows for the slot of the same name without that ending.
class tst_Rehearse : public QObject
{
    Q_OBJECT

private slots:
    void deviceNames_data();
    void deviceNames();
    void freshKeys();
    void serverProgram_data();
    void serverProgram();
    void refused_data();
    void refused();
    void ownConfigurationAndNode();
    void keepLeavesTheFolder();
    void recordStaysInItsFolder_data();
    void recordStaysInItsFolder();
    void pressReachesDeviceUnderX();
};

void tst_Rehearse::deviceNames_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("devices");
    // Expected in front in every row, even for an empty file.
    const QStringList fixed{"Shutter", "pm16c04-4"};
    QTest::newRow("none") << "" << fixed;
    // The part after the dot is dropped: pm16c04-4.ch5 is the node pm16c04-4, which the fixed
    // names already hold.
    QTest::newRow("sample nodes once") << "ACTION a \"a\" pm16c04-4.ch5 Stop\n"
                                          "ACTION b \"b\" Shutter \"SetValue 1\"\n"
                                       << fixed;
    // Slit3.ch1 and Slit3 are one node and are listed once, at the place of the first. Stage7
    // comes from the DRIVE line, so both kinds of line are read in the file's order.
    QTest::newRow("action and drive targets in order")
        << "ACTION a \"a\" Slit3.ch1 Open\n"
           "DRIVE d C1 leftx Stage7.x \"Go +\" \"Go -\" Stop\n"
           "ACTION b \"b\" Slit3 Close\n"
        << fixed + QStringList{"Slit3", "Stage7"};
    QTest::newRow("internal commands are no nodes") << "ACTION a \"a\" --Active S1\n" << fixed;
    QTest::newRow("the program's own node is none")
        << "Name_On_HEMRA Lab1\nACTION a \"a\" Lab1.x Stop\n"
        << fixed;
    // One name each of a kind left out: System, a name with a blank and one with a letter outside
    // ASCII. The last line has no target at all and must do no harm.
    QTest::newRow("names the server cannot host")
        << "ACTION a \"a\" System Stop\nACTION b \"b\" \"Two words\" Stop\n"
           "ACTION c \"c\" Ünicode Stop\nACTION d\n"
        << fixed;
}

void tst_Rehearse::deviceNames()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, devices);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("c.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.toUtf8());
    // Written text may still be in QFile's buffer. Closing puts it into the file before ConfigFile
    // opens it by name.
    f.close();
    ConfigFile config;
    QVERIFY(config.read(f.fileName()));
    QCOMPARE(Rehearsal::deviceNames(config), devices);
}

void tst_Rehearse::freshKeys()
{
    static const QRegularExpression keyLine(QStringLiteral("^[0-9a-f]{32}$"));
    const QByteArray first = Rehearsal::freshKeys();
    const QList<QByteArray> lines = first.split('\n');
    // Sixteen keys, each ended by a line feed: splitting gives 16 parts and an empty one behind
    // the last line feed, 17 in all.
    QCOMPARE(lines.size(), 17);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 16; ++i)
        QVERIFY2(keyLine.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i));
    // Two calls must differ, which a fixed set of keys in the right form would not pass.
    QVERIFY(Rehearsal::freshKeys() != first);
}

void tst_Rehearse::serverProgram_data()
{
    // What lies beside the program and at the package's place: "x" an executable file, "f" a
    // file that is not executable, "d" a folder, "" nothing. PATH always has one.
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("beside") << "x"
                            << "x"
                            << "beside";
    QTest::newRow("the package's") << ""
                                   << "x"
                                   << "installed";
    QTest::newRow("not executable beside") << "f"
                                           << "x"
                                           << "installed";
    // Folders normally carry the executable bit too, so a check of that bit alone would choose
    // this one.
    QTest::newRow("a folder beside") << "d"
                                     << "x"
                                     << "installed";
    QTest::newRow("none: PATH is not searched") << ""
                                                << ""
                                                << "";
    QTest::newRow("the package's not executable") << ""
                                                  << "f"
                                                  << "";
}

void tst_Rehearse::serverProgram()
{
    QFETCH(QString, beside);
    QFETCH(QString, installed);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Gives the path back even when nothing is put there, so the function under test can be handed
    // a place that is empty.
    const auto make = [&dir](const QString& folder, const QString& kind) {
        QDir().mkpath(dir.filePath(folder));
        const QString path = QDir(dir.filePath(folder)).filePath(QStringLiteral("hemra-server"));
        if (kind == u"d") {
            QDir().mkpath(path);
        } else if (!kind.isEmpty()) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/sh\n");
            f.close();
            f.setPermissions(kind == u"x" ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
        }
        return path;
    };
    const QString besidePath = make(QStringLiteral("bin"), beside);
    const QString installedPath = make(QStringLiteral("usr"), installed);
    make(QStringLiteral("path"), QStringLiteral("x"));
    const QByteArray path = qgetenv("PATH");
    // The test's own PATH leads to an executable hemra-server during the call, so the rows that
    // expect an empty result show that it is not searched.
    qputenv("PATH", dir.filePath(QStringLiteral("path")).toUtf8());
    const QString got =
        Rehearsal::serverProgram(dir.filePath(QStringLiteral("bin")), installedPath);
    // Put back before the comparison, because a failed QCOMPARE returns at once and would leave
    // the changed PATH to the tests after it.
    qputenv("PATH", path);
    QCOMPARE(got, chosen == u"beside"      ? besidePath
                  : chosen == u"installed" ? installedPath
                                           : QString());
    // A relative place for the package's is never taken.
    if (chosen == u"installed")
        QCOMPARE(
            Rehearsal::serverProgram(dir.filePath(QStringLiteral("bin")),
                                     QDir(QDir::currentPath()).relativeFilePath(installedPath)),
            QString());
}

void tst_Rehearse::refused_data()
{
    // An empty configuration makes the row a first start. The first row's expected text stops
    // before the folder's name, which differs from run to run.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<QString>("error");
    // Only a hemra-server of our own runs: the one first on PATH is never tried.
    QTest::newRow("no server beside, one on PATH")
        << QByteArray() << false
        << "Wendelor: cannot rehearse: hemra-server is neither beside the program in ";
    QTest::newRow("a node name the server cannot take")
        << sampleWith("Name_On_HEMRA \"Lab 1\"\n") << true
        << "Wendelor: cannot rehearse: the local server cannot take the node name \"Lab 1\"";
}

void tst_Rehearse::refused()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, withServer);
    QFETCH(QString, error);
    // With a server at the package's place the program would find that one and rehearse, so the
    // row without a server beside it could not be refused.
    if (!withServer && QFileInfo(Rehearsal::installedServer()).isExecutable())
        QSKIP("this machine has the package's hemra-server");
    Rehearsing r;
    r.start({QStringLiteral("--rehearse"), QStringLiteral("-e")}, config, withServer);
    QVERIFY(r.program.waitForFinished(20000));
    // The output is the failure message, so a wrong exit code comes with what the program said.
    QVERIFY2(r.program.exitCode() == 1, qPrintable(r.text()));
    QVERIFY2(r.text().contains(error), qPrintable(r.text()));
    QVERIFY(!r.fakeRan());
    // Nothing is left behind: no server, no private folder.
    QCOMPARE(QDir(r.tmp()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_Rehearse::ownConfigurationAndNode()
{
    // A lab's own configuration as it is: its node, its devices, an INCLUDE beside it.
    Rehearsing r;
    // The server's address, port 1 and the missing key file cannot give a login. PadLab1 can log
    // in only if the rehearsal puts its own values in place of all three.
    const QByteArray config = sampleWith("Name_On_HEMRA PadLab1\n"
                                         "HEMRA_Server  192.0.2.1\nHEMRA_Port 1\n"
                                         "Key_File_Name missing.key\n"
                                         "INCLUDE more.cfg\n");
    // start() comes later and makes this folder only then, while the included file has to be there
    // before the program reads its configuration.
    QVERIFY(QDir().mkpath(r.perUser()));
    QFile more(QDir(r.perUser()).filePath(QStringLiteral("more.cfg")));
    QVERIFY(more.open(QIODevice::WriteOnly));
    more.write("ACTION AcS \"Slit open\" Slit3.ch1 Open\n");
    more.close();
    // Options the table does not name are ignored, and do not move the server settings.
    r.start({QStringLiteral("--rehearse"), QStringLiteral("-e"), QStringLiteral("-x"),
             QStringLiteral("-HEMRA_Port"), QStringLiteral("7000")},
            config);
    QVERIFY2(r.waitForSummary(), qPrintable(r.text()));
    QCOMPARE(r.text().count(QStringLiteral("Wendelor: ignored option \"-x\"\n")), 1);
    QCOMPARE(r.text().count(QStringLiteral("Wendelor: ignored option \"-HEMRA_Port\"\n")), 1);
    QVERIFY(r.port != 7000);
    // Slit3 is named only in more.cfg, as Slit3.ch1, so its place in the list shows that the
    // INCLUDE was read.
    QCOMPARE(r.devices, QStringLiteral("Shutter, pm16c04-4, Slit3"));
    QCOMPARE(r.node, QStringLiteral("PadLab1"));
    QVERIFY(r.folder.startsWith(r.tmp() + u'/'));
    QVERIFY2(r.waitForText(QStringLiteral("Rehearsal: the server that ran is %1, beside "
                                          "the program\n")
                               .arg(r.besideServer())),
             qPrintable(r.text()));
    QVERIFY(!r.fakeRan());
    QVERIFY2(r.waitForServerLog(QStringLiteral("(PadLab1) logged in")),
             qPrintable(r.text() + r.serverLog()));
    // Taken now, while the program is still the server's parent; gone() needs only the number
    // afterwards.
    const qint64 server = r.serverPid();
    QVERIFY(server > 0);
    // Read again on Reload from the private folder, the INCLUDE file is still found there.
    const QFileInfo link(QDir(r.folder).filePath(QStringLiteral("more.cfg")));
    QVERIFY(link.isSymLink());
    // Both sides are resolved to their real paths, so a link somewhere above the temporary folder
    // does not make them differ.
    QCOMPARE(link.canonicalFilePath(), QFileInfo(more.fileName()).canonicalFilePath());

    // Killed, the program cannot stop the server: a server that watches its parent ends.
    QProcess help;
    help.start(serverDir + QStringLiteral("/hemra-server"), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    // Decides how the program is ended below: SIGKILL when the server can watch its parent,
    // SIGTERM when it cannot.
    const bool watches = help.readAllStandardOutput().contains("--exit-with-parent");
    if (watches) {
        ::kill(pid_t(r.program.processId()), SIGKILL);
        QVERIFY(r.program.waitForFinished(10000));
        QVERIFY2(Rehearsing::gone(server), "the server outlived the killed program");
        // A killed program cannot clean up, so the folder is removed here. Only the other branch
        // can check that the program does so itself.
        QDir(r.folder).removeRecursively();
    } else {
        QVERIFY(r.program.state() == QProcess::Running);
        ::kill(pid_t(r.program.processId()), SIGTERM);
        QVERIFY(r.program.waitForFinished(20000));
        QCOMPARE(r.program.exitCode(), 0);
        QVERIFY(Rehearsing::gone(server));
        QVERIFY(!QFileInfo::exists(r.folder));
    }
    QVERIFY(r.portClosed());
    const QStringList left = QDir(r.perUser()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    // entryList() sorts by name, so the order is fixed. Anything else here would be a file the
    // rehearsal put among the user's own.
    QCOMPARE(left, (QStringList{QStringLiteral("config.cfg"), QStringLiteral("more.cfg")}));
    // Skipped only after every check has passed, so that the report shows that the case with
    // SIGKILL was not run.
    if (!watches)
        QSKIP("this hemra-server does not watch its parent; ended by SIGTERM instead");
}

// With --keep the folder stays at the end, the server's log in it, and the program says where.
void tst_Rehearse::keepLeavesTheFolder()
{
    // The listing near the end asks for QDir::System too, because a link whose target is missing
    // would not be listed without it.
    Rehearsing r;
    r.start({QStringLiteral("--rehearse"), QStringLiteral("--keep"), QStringLiteral("-e")},
            sampleWith(QByteArray()));
    QVERIFY2(r.waitForSummary(), qPrintable(r.text()));
    QVERIFY2(
        r.waitForText(
            QStringLiteral("Rehearsal: the folder %1 is kept at the end (--keep)\n").arg(r.folder)),
        qPrintable(r.text()));
    QVERIFY2(r.waitForServerLog(QStringLiteral("logged in")), qPrintable(r.text() + r.serverLog()));
    ::kill(pid_t(r.program.processId()), SIGTERM);
    QVERIFY(r.program.waitForFinished(20000));
    QCOMPARE(r.program.exitCode(), 0);
    QVERIFY2(r.waitForText(
                 QStringLiteral("Wendelor: the rehearsal's folder is kept: %1\n").arg(r.folder)),
             qPrintable(r.text()));
    QVERIFY(QFileInfo(QDir(r.folder).filePath(QStringLiteral("hemra-server.log"))).isFile());
    // Its own files only: the links to the operator's files are gone.
    for (const QFileInfo& f :
         QDir(r.folder).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        QVERIFY2(!f.isSymLink(), qPrintable(f.filePath()));
    QDir(r.folder).removeRecursively();
}

void tst_Rehearse::recordStaysInItsFolder_data()
{
    // ABSOLUTE is a mark and no path: the temporary home does not exist yet when the rows are
    // made, so the test puts the real path in.
    QTest::addColumn<QString>("logFile");
    QTest::newRow("a folder beside the configuration") << "rec";
    QTest::newRow("an absolute folder") << "ABSOLUTE";
    QTest::newRow("the folder in use") << "on";
}

// Four older records of the operator's, Log_File_Keep 2: the rehearsal's record is in its
// own folder alone, and the operator's records are all still there afterwards.
void tst_Rehearse::recordStaysInItsFolder()
{
    QFETCH(QString, logFile);
    Rehearsing r;
    QVERIFY(r.home.isValid());
    // For "rec" the records lie in that folder below the per-user one, for "on" in the per-user
    // folder itself, and for the mark in a folder outside it.
    const QString records =
        logFile == QLatin1String("ABSOLUTE")
            ? r.home.filePath(QStringLiteral("records"))
            : QDir(r.perUser())
                  .filePath(logFile == QLatin1String("on") ? QStringLiteral(".") : logFile);
    if (logFile == QLatin1String("ABSOLUTE"))
        logFile = records;
    QVERIFY(QDir().mkpath(records));
    QStringList older;
    // Dated 1 to 4 March 2020, so the names sort in the order they are made. That is also the
    // order of the listing they are compared with at the end. Four are more than the two to keep,
    // so any trimming there would show.
    for (int i = 0; i < 4; ++i) {
        const QString name = LogFile::nameFor(QDateTime(QDate(2020, 3, 1 + i), QTime(9, 0)));
        QFile f(QDir(records).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an older record\n");
        older << name;
    }
    r.start({QStringLiteral("--rehearse"), QStringLiteral("-e")},
            sampleWith(QStringLiteral("Log_File \"%1\"\nLog_File_Keep 2\n").arg(logFile).toUtf8()));
    QVERIFY2(r.waitForSummary(), qPrintable(r.text()));
    // With "on" the setting names no folder, so this line is not looked for.
    if (logFile != QLatin1String("on"))
        QVERIFY2(r.waitForText(QStringLiteral("Rehearsal: the record is written to %1, not to "
                                              "Log_File's folder \"%2\"; no record elsewhere "
                                              "is written or removed\n")
                                   .arg(r.folder, logFile)),
                 qPrintable(r.text()));
    QVERIFY2(r.waitForServerLog(QStringLiteral("(Wendelor) logged in")),
             qPrintable(r.text() + r.serverLog()));
    // The record is open in the rehearsal's folder itself.
    QStringList own;
    // The record may appear later than the login, so its folder is polled until a file is there or
    // 15 seconds are over.
    const QDeadlineTimer deadline(15000);
    while (own.isEmpty() && !deadline.hasExpired()) {
        own = QDir(r.folder).entryList({QStringLiteral("log-*.dat")}, QDir::Files);
        QTest::qWait(50);
    }
    QCOMPARE(own.size(), 1);

    ::kill(pid_t(r.program.processId()), SIGTERM);
    QVERIFY(r.program.waitForFinished(20000));
    QCOMPARE(r.program.exitCode(), 0);
    QCOMPARE(QDir(records).entryList({QStringLiteral("log-*.dat")}, QDir::Files), older);
}

void tst_Rehearse::pressReachesDeviceUnderX()
{
    QString missing;
    if (!XSession::toolsPresent(&missing))
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    // Declared before the Rehearsing, so it is destroyed after it: the program loses its display
    // only once it has ended.
    XSession x;
    QVERIFY2(x.start(), qPrintable(x.errorString()));
    // A first start: the per-user folder gets the sample, the rehearsal the rest.
    Rehearsing r;
    r.start({QStringLiteral("--rehearse"), QStringLiteral("-e")}, {}, true, x.display());
    QVERIFY2(r.waitForSummary(), qPrintable(r.text()));
    const qulonglong window = x.waitForWindow(QStringLiteral("Wendelor \u2014 Rehearsal"));
    // A window id of 0 fails the check, and the program's output then tells how far it got.
    QVERIFY2(window, qPrintable(r.text()));
    QVERIFY2(r.waitForServerLog(QStringLiteral("(Wendelor) logged in")),
             qPrintable(r.text() + r.serverLog()));
    const qint64 server = r.serverPid();
    QVERIFY(server > 0);
    QVERIFY(x.focus(window));
    // Time for the program to take in the change of focus before keys are sent, since a key goes
    // to the window that has it.
    QTest::qWait(300);
    // Press and release are sent apart, so the key stays down until the server has logged the
    // move. Only then does the release have to bring the Stop.
    QVERIFY(x.xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}));
    QVERIFY2(r.waitForServerLog(QStringLiteral("Device pm16c04-4.ch5 got [SetValue -60000]")),
             qPrintable(r.serverLog()));
    QVERIFY(x.xdotool({QStringLiteral("keyup"), QStringLiteral("Up")}));
    QVERIFY2(r.waitForServerLog(QStringLiteral("Device pm16c04-4.ch5 got [Stop]")),
             qPrintable(r.serverLog()));

    ::kill(pid_t(r.program.processId()), SIGTERM);
    QVERIFY(r.program.waitForFinished(20000));
    QCOMPARE(r.program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(r.program.exitCode(), 0);
    QVERIFY2(Rehearsing::gone(server), "the server outlived the program");
    QVERIFY(r.portClosed());
    QVERIFY(!QFileInfo::exists(r.folder));
    // The per-user folder has only what a first start puts there.
    QCOMPARE(QDir(r.perUser()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("config.cfg")});
}

// The test itself opens no window, so it needs no display or platform plugin. Only the program it
// starts does, and start() chooses that one's platform.
QTEST_GUILESS_MAIN(tst_Rehearse)
#include "tst_Rehearse.moc"
