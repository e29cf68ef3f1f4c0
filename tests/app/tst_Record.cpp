// The log file as a laboratory reads it afterwards: a run with the real main window, the
// local server on loopback and a virtual gamepad, and what its record holds.

#include "DispatchRig.h"

#include "app/Rehearsal.h"
#include "log/LogFile.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>
#include <tuple>

#include <signal.h>

namespace {

QString sampleText()
{
    QFile f(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool rewrite(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) > 0;
}

// The record's files in `folder`, oldest first: by time, then by the number of the file
// within its second.
QStringList recordFiles(const QString& folder)
{
    QList<std::tuple<QString, int, QString>> own;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const auto m = LogFile::ownName().match(name);
        if (m.hasMatch())
            own.append({m.captured(1), m.hasCaptured(2) ? m.captured(2).toInt() : 1,
                        QDir(folder).filePath(name)});
    }
    std::sort(own.begin(), own.end());
    QStringList out;
    for (const auto& e : own)
        out << std::get<2>(e);
    return out;
}

QStringList recordLines(const QString& folder)
{
    QStringList lines;
    for (const QString& path : recordFiles(folder)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<unreadable %1>").arg(path)};
        QStringList some = QString::fromUtf8(f.readAll()).split(u'\n');
        if (!some.isEmpty() && some.last().isEmpty())
            some.removeLast();
        lines += some;
    }
    return lines;
}

const QRegularExpression Stamp(QStringLiteral(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d: )"));

// The record's lines without their stamps.
QStringList messages(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        out << QString(l).remove(Stamp);
    return out;
}

// What no line of a record may hold: any of the program's keys, in any line.
QString keyIn(const QStringList& lines)
{
    for (const QString& l : lines) {
        for (const QString& key : wendelorKeys) {
            if (QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(key)))
                    .match(l)
                    .hasMatch())
                return l;
        }
    }
    return QString();
}

} // namespace

class tst_Record : public QObject
{
    Q_OBJECT

private slots:
    void pressLoseTheLinkReload();
    void reloadTurnsTheRecordOnAndOff();
    void rotationAndKeepFromTheKeywords();
    void twoInstancesShareTheFolder();
    void rehearsalKeepsItsRecordThroughReload();
};

void tst_Record::pressLoseTheLinkReload()
{
    Rig rig;
    const QString folder = rig.dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkdir(folder));
    // Something of the operator's own in the folder, which the record leaves alone.
    QVERIFY(rewrite(QDir(folder).filePath(QStringLiteral("notes.txt")), QStringLiteral("mine")));
    const QString config =
        sampleText() + QStringLiteral("\nLog_File %1\nLog_Sent on\n").arg(folder);
    QVERIFY2(rig.up(config), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY(rig.join(scanner));

    // A press and its release.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue"), line("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").size() > 0);
    // The device refuses it.
    rig.shutter.send(QStringLiteral("Wendelor"), QStringLiteral("@SetValue Er: shutter jammed"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QStringLiteral("Er: shutter jammed")), 10000);
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    // A set switch: shoulder held, then back.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    // Another node locks the pad out.
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock scan 12 running"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Unlock"));
    QCOMPARE(scanner.waitForLine("@Unlock"), line("Wendelor>Scanner @Unlock Ok:"));

    // The link is lost; a press now is not sent.
    rig.server.process().kill();
    QVERIFY(rig.server.process().waitForFinished(10000));
    Hemra& client = rig.body->hemraClient();
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 10000);
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));

    // Reload of a file with a problem in it.
    QVERIFY(rewrite(rig.dir.filePath(QStringLiteral("test.cfg")),
                    config + QStringLiteral("\nACTION Ac001 \"Again\" Shutter \"SetValue 2\"\n")));
    rig.body->form().ReloadConfig->click();

    const QStringList lines = recordLines(folder);
    // One file, holding exactly what the panel showed, with its stamps.
    QCOMPARE(recordFiles(folder).size(), 1);
    QStringList shown = rig.logText().split(u'\n');
    shown.removeLast(); // after the last line feed
    QCOMPARE(lines, shown);
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("notes.txt"))));

    const QStringList msg = messages(lines);
    const auto has = [&](const QString& text) {
        if (!msg.contains(text))
            qWarning("missing: %s", qPrintable(text));
        return msg.contains(text);
    };
    const auto hasStart = [&](const QString& start) {
        for (const QString& m : msg) {
            if (m.startsWith(start))
                return true;
        }
        qWarning("missing a line starting: %s", qPrintable(start));
        return false;
    };
    QVERIFY(hasStart(QStringLiteral("Writing the log to %1/log-").arg(folder)));
    QVERIFY(has(QStringLiteral("Connected To Hemra")));
    QVERIFY(hasStart(QStringLiteral("sending key [Wendelor][")));
    // Sent, with the lines as they went out.
    QVERIFY(has(QStringLiteral("Hemra: pm16c04-4.ch5 SetValue -60000")));
    QVERIFY(has(QStringLiteral("---- Snd Wendelor>pm16c04-4.ch5 SetValue -60000")));
    QVERIFY(has(QStringLiteral("Hemra: pm16c04-4.ch5 Stop")));
    QVERIFY(has(QStringLiteral("---- Snd Wendelor>pm16c04-4.ch5 Stop")));
    QVERIFY(has(QStringLiteral("Hemra: Shutter SetValue 1")));
    QVERIFY(has(QStringLiteral("---- Snd Wendelor>Shutter SetValue 1")));
    QVERIFY(has(QStringLiteral("Shutter: SetValue Er: shutter jammed")));
    QVERIFY(has(QStringLiteral("Deactivate 2AxSET")));
    QVERIFY(has(QStringLiteral("Activate 4AxSET")));
    QVERIFY(hasStart(QStringLiteral("Locked by Scanner (scan 12 running)")));
    QVERIFY(hasStart(QStringLiteral("---- Snd Wendelor>Scanner @Lock Ok:")));
    QVERIFY(hasStart(QStringLiteral("---- Snd Wendelor>Scanner @Unlock Ok:")));
    QVERIFY(has(QStringLiteral("Disconnected from Hemra")));
    // Not sent, with the reason.
    QVERIFY(has(QStringLiteral("Hemra: Shutter SetValue 1 (not sent: not connected)")));
    QVERIFY(hasStart(QStringLiteral("Configuration reloaded: %1")
                         .arg(rig.dir.filePath(QStringLiteral("test.cfg")))));
    QVERIFY(hasStart(QStringLiteral("%1:").arg(rig.dir.filePath(QStringLiteral("test.cfg")))));
    bool duplicate = false;
    for (const QString& m : msg)
        duplicate = duplicate || (m.contains(QStringLiteral("Ac001")) && m.contains(u':'));
    QVERIFY2(duplicate, "the reload's problem is in the record");

    // Nothing of a key, though every written line was logged.
    const QString leak = keyIn(lines);
    QVERIFY2(leak.isEmpty(), qPrintable(leak));
}

void tst_Record::reloadTurnsTheRecordOnAndOff()
{
    Rig rig;
    const QString folder = rig.dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkdir(folder));
    const QString sample = sampleText();
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(1));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    // Off by default: no file anywhere, no sent lines.
    QCOMPARE(recordFiles(folder), QStringList());
    QCOMPARE(recordFiles(rig.dir.path()), QStringList());
    QCOMPARE(recordFiles(QDir::currentPath()), QStringList());
    QVERIFY(!rig.logText().contains(QStringLiteral("---- Snd")));

    const QString cfg = rig.dir.filePath(QStringLiteral("test.cfg"));
    QVERIFY(rewrite(cfg, sample + QStringLiteral("\nlog_file \"%1\"\nLOG_SENT ON\n").arg(folder)));
    rig.body->form().ReloadConfig->click();
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(2));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));

    QVERIFY(rewrite(cfg, sample + QStringLiteral("\nLog_File off\nLog_Sent off\n")));
    rig.body->form().ReloadConfig->click();
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(3));

    const QStringList files = recordFiles(folder);
    QCOMPARE(files.size(), 1);
    const QStringList msg = messages(recordLines(folder));
    QCOMPARE(msg.first(), QStringLiteral("Writing the log to %1").arg(files.first()));
    QVERIFY(msg.at(1).startsWith(QStringLiteral("Configuration reloaded: ")));
    QVERIFY(msg.contains(QStringLiteral("---- Snd Wendelor>Shutter SetValue 1")));
    QCOMPARE(msg.filter(QStringLiteral("Hemra: Shutter SetValue 1")).size(), 1);
    QCOMPARE(msg.last(), QStringLiteral("Log file %1 closed.").arg(files.first()));
    // The panel goes on without sent lines.
    QCOMPARE(rig.logText().count(QStringLiteral("---- Snd Wendelor>Shutter")), 1);
    QCOMPARE(rig.engineLines().filter(QStringLiteral("Hemra: Shutter SetValue 1")).size(), 3);
}

void tst_Record::rotationAndKeepFromTheKeywords()
{
    // Nothing listens on the port: this is about the file alone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConfigFile config;
    for (const auto& [k, v] : {std::pair{"HEMRA_Server", "127.0.0.1"},
                               {"HEMRA_Port", "1"},
                               {"HEMRA_Reconnect", "0"},
                               {"Log_File", "."},
                               {"Log_File_Max", "1"},
                               {"Log_File_Keep", "2"}})
        config.add(QLatin1String(k), QLatin1String(v), u' ' + QLatin1String(v));
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QStringList firstNames;
    {
        Body body(nullptr, config);
        firstNames << body.form().logA_->logFileNameEdit()->text();
        // About 4.6 MiB of lines: five files at 1 MiB, of which the session's first and the
        // newest two are kept.
        const QString filler(300, u'x');
        for (int i = 0; i < 15000; ++i)
            emit body.log(QStringLiteral("%1 %2").arg(i).arg(filler));
        firstNames << body.form().logA_->logFileNameEdit()->text();
    }
    QDir::setCurrent(old);
    const QStringList files = recordFiles(dir.path());
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.first(), firstNames.first());
    QCOMPARE(files.last(), firstNames.last());
    for (const QString& f : files)
        QVERIFY2(QFileInfo(f).size() <= 1024 * 1024, qPrintable(f));
    // The first file holds the first lines, the two newest the last lines without a gap; the
    // ones between are gone.
    QList<int> numbered;
    for (const QString& m : messages(recordLines(dir.path()))) {
        if (m.endsWith(u'x'))
            numbered << m.section(u' ', 0, 0).toInt();
    }
    QVERIFY(numbered.size() > 1000);
    QVERIFY(numbered.size() < 15000);
    QCOMPARE(numbered.first(), 0);
    QCOMPARE(numbered.last(), 14999);
    qsizetype gaps = 0;
    for (qsizetype i = 1; i < numbered.size(); ++i) {
        if (numbered.at(i) != numbered.at(i - 1) + 1)
            ++gaps;
    }
    QCOMPARE(gaps, qsizetype(1));
}

// Two real instances of the program sharing one folder with Log_File_Keep 1: the second's
// start leaves the first's open record alone, and the first tells in red, and goes on in a
// new file, when its file is removed under it.
void tst_Record::twoInstancesShareTheFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkdir(folder));
    // Records nobody holds: besides its first file, an instance keeps one, the newest (here
    // one named as if from a later year, so that the first instance's file is the oldest).
    for (const char* name : {"log-200101-000000.dat", "log-991231-235959.dat"})
        QVERIFY(rewrite(QDir(folder).filePath(QLatin1String(name)), QStringLiteral("old\n")));
    const QString cfg = dir.filePath(QStringLiteral("two.cfg"));
    // Nothing listens on port 1: a failed attempt every second gives lines to write.
    QVERIFY(rewrite(cfg, QStringLiteral("HEMRA_Server 127.0.0.1\nHEMRA_Port 1\n"
                                        "HEMRA_Reconnect 1\nLog_File \"%1\"\nLog_File_Keep 1\n")
                             .arg(folder)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    // The processes end with the test, whatever happens: SIGTERM, then a kill.
    struct Instance
    {
        QProcess p;
        ~Instance()
        {
            if (p.state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(p.processId()), SIGTERM);
            if (!p.waitForFinished(10000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    };
    auto start = [&](Instance& i) {
        i.p.setProcessEnvironment(env);
        i.p.setProcessChannelMode(QProcess::MergedChannels);
        i.p.start(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"),
                  {QStringLiteral("-c"), cfg, QStringLiteral("-e")});
        return i.p.waitForStarted(10000);
    };
    // The file that process holds open for writing, as the system shows it.
    auto heldBy = [&folder](const Instance& i) {
        QStringList held;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(i.p.processId());
        for (const QFileInfo& fd :
             QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget().isEmpty()
                                       ? QFile::symLinkTarget(fd.absoluteFilePath())
                                       : fd.symLinkTarget();
            if (target.startsWith(folder))
                held << target;
        }
        return held;
    };
    Instance first;
    QVERIFY(start(first));
    QTRY_VERIFY_WITH_TIMEOUT(heldBy(first).size() == 1, 20000);
    const QString firstFile = heldBy(first).first();
    QVERIFY2(QFile::exists(firstFile), qPrintable(firstFile));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QDir(folder).filePath("log-200101-000000.dat")), 5000);
    QVERIFY(QFile::exists(QDir(folder).filePath("log-991231-235959.dat")));

    Instance second;
    QVERIFY(start(second));
    QTRY_VERIFY_WITH_TIMEOUT(heldBy(second).size() == 1, 20000);
    const QString secondFile = heldBy(second).first();
    QVERIFY(secondFile != firstFile);
    // Both files are there, and each instance still writes into its own.
    QTest::qWait(1500);
    QVERIFY2(QFile::exists(firstFile), qPrintable(recordFiles(folder).join(u' ')));
    QVERIFY(QFile::exists(secondFile));
    QCOMPARE(heldBy(first), QStringList{firstFile});
    QCOMPARE(heldBy(second), QStringList{secondFile});
    const qint64 grown = QFileInfo(firstFile).size();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(firstFile).size() > grown, 10000);

    // Removed by hand: the next line of the first instance tells, in a new file.
    QVERIFY(QFile::remove(firstFile));
    QString told;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& f : recordFiles(folder)) {
                QFile in(f);
                if (f != secondFile && in.open(QIODevice::ReadOnly) &&
                    in.readAll().contains("was removed while it was being written")) {
                    told = f;
                    return true;
                }
            }
            return false;
        }(),
        10000);
    QCOMPARE(heldBy(first).filter(QStringLiteral("(deleted)")), QStringList());
    QVERIFY(heldBy(first).contains(told));
    const QStringList lines = messages(recordLines(folder));
    QVERIFY(!lines
                 .filter(QStringLiteral("The log file %1 was removed while it was being "
                                        "written; the record goes on in %2.")
                             .arg(firstFile, told))
                 .isEmpty());
}

// A rehearsal's record stays in its own folder while Log_File names the operator's, through
// rotations and Reloads that name it again or by another path; none of the operator's records
// there is trimmed.
void tst_Record::rehearsalKeepsItsRecordThroughReload()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString operatorFolder = dir.filePath(QStringLiteral("operator"));
    const QString rec = QDir(operatorFolder).filePath(QStringLiteral("rec"));
    QVERIFY(QDir().mkpath(rec));
    QStringList older;
    for (int i = 0; i < 4; ++i) {
        older << LogFile::nameFor(QDateTime(QDate(2020, 3, 1 + i), QTime(9, 0)));
        QVERIFY(rewrite(QDir(rec).filePath(older.last()), QStringLiteral("an older record\n")));
    }
    const QString cfg = QDir(operatorFolder).filePath(QStringLiteral("config.cfg"));
    const QString settings = QStringLiteral("HEMRA_Reconnect 0\nLog_File_Keep 2\nLog_File_Max 1\n");
    QVERIFY(rewrite(cfg, settings + QStringLiteral("Log_File rec\n")));
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(operatorFolder));
    auto back = qScopeGuard([&old] { QDir::setCurrent(old); });
    ConfigFile config;
    QVERIFY(config.read(QStringLiteral("config.cfg")));

    Rehearsal rehearsal;
    QString error;
    QVERIFY2(
        rehearsal.start(config, QStringLiteral(WENDELOR_BINARY_DIR "/tools/hemra-server"), &error),
        qPrintable(error));
    // Before the rehearsal ends, so that its folder is not the current one when it goes.
    auto leave = qScopeGuard([&old] { QDir::setCurrent(old); });
    rehearsal.configure(config);
    const QString filler(300, u'x');
    {
        Body body(nullptr, config);
        QCOMPARE(QFileInfo(body.form().logA_->logFileNameEdit()->text()).absolutePath(),
                 rehearsal.folder());
        // Over 1 MiB each time: a new file, and the oldest beyond two are trimmed.
        for (int i = 0; i < 4000; ++i)
            emit body.log(QStringLiteral("%1 %2").arg(i).arg(filler));
        body.reloadConfig();
        for (int i = 0; i < 4000; ++i)
            emit body.log(QStringLiteral("%1 %2").arg(i).arg(filler));
        QVERIFY(rewrite(cfg, settings + QStringLiteral("Log_File \"%1\"\n").arg(rec)));
        body.reloadConfig();
        for (int i = 0; i < 4000; ++i)
            emit body.log(QStringLiteral("%1 %2").arg(i).arg(filler));
        QCOMPARE(QFileInfo(body.form().logA_->logFileNameEdit()->text()).absolutePath(),
                 rehearsal.folder());
    }
    QCOMPARE(QDir(rec).entryList(QDir::Files), older);
    QVERIFY(recordFiles(rehearsal.folder()).size() >= 2);
    QVERIFY(!messages(recordLines(rehearsal.folder()))
                 .filter(QRegularExpression(QStringLiteral("^3999 x")))
                 .isEmpty());
}

QTEST_MAIN(tst_Record)
#include "tst_Record.moc"
