#include "app/Startup.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <csignal>

namespace {
// Enters options as the command line would, then lines as a configuration file would.
void fill(ConfigFile& config, const QStringList& options, const QStringList& lines)
{
    QList<QByteArray> bytes{QByteArrayLiteral("Wendelor")};
    for (const QString& o : options)
        bytes << o.toUtf8();
    QList<char*> argv;
    for (QByteArray& b : bytes)
        argv << b.data();
    config.parseCommandLine(int(argv.size()), argv.data(), false, QStringLiteral("config.cfg"),
                            {QStringLiteral("-c"), QStringLiteral("-config")});
    if (lines.isEmpty())
        return;
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("c.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.join(u'\n').toUtf8() + '\n');
    f.close();
    QVERIFY(config.read(f.fileName()));
}
} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void language_data();
    void language();
    void configFileName_data();
    void configFileName();
    void executableBaseName_data();
    void executableBaseName();
    void runsFromAnotherDirectory();
    void embeddedResources();
    void perUserFolder_data();
    void perUserFolder();
    void preparePerUserFolder_data();
    void preparePerUserFolder();
    void commandLine_data();
    void commandLine();
};

void tst_Startup::language_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("japanese");

    const QStringList none;
    QTest::newRow("default") << none << none << "Wendelor" << true;
    QTest::newRow("-e") << QStringList{"-e"} << none << "Wendelor" << false;
    QTest::newRow("-E is no option") << QStringList{"-E"} << none << "Wendelor" << true;
    QTest::newRow("-e with -j") << QStringList{"-e", "-j"} << none << "Wendelor" << true;
    QTest::newRow("lang english") << none << QStringList{"lang english"} << "Wendelor" << false;
    QTest::newRow("LANG English") << none << QStringList{"LANG English"} << "Wendelor" << false;
    QTest::newRow("lang other word") << none << QStringList{"lang German"} << "Wendelor" << true;
    QTest::newRow("lang without value") << none << QStringList{"lang"} << "Wendelor" << true;
    QTest::newRow("last lang counts")
        << none << QStringList{"lang English", "lang Japanese"} << "Wendelor" << true;
    QTest::newRow("last lang counts 2")
        << none << QStringList{"lang Japanese", "lang English"} << "Wendelor" << false;
    QTest::newRow("e name beats lang")
        << none << QStringList{"lang Japanese"} << "Wendelore" << false;
    QTest::newRow("j name beats lang")
        << none << QStringList{"lang English"} << "Wendelorj" << true;
    QTest::newRow("-e beats j name") << QStringList{"-e"} << none << "Wendelorj" << false;
    QTest::newRow("-j beats e name") << QStringList{"-j"} << none << "Wendelore" << true;
    QTest::newRow("upper E name") << none << QStringList{"lang English"} << "WendelorE" << false;
    QTest::newRow("two characters") << none << QStringList{"lang English"} << "Wendelorje" << false;
    QTest::newRow("other program") << none << QStringList{"lang English"} << "wendelorj" << false;
    QTest::newRow("-j as file line")
        << none << QStringList{"lang English", "-j"} << "Wendelor" << true;
    QTest::newRow("-e as file line") << none << QStringList{"-e"} << "Wendelor" << false;
}

void tst_Startup::language()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, lines);
    QFETCH(QString, exe);
    QFETCH(bool, japanese);
    ConfigFile config;
    fill(config, options, lines);
    QCOMPARE(Startup::wantsJapanese(config, exe), japanese);
}

void tst_Startup::configFileName_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");

    QTest::newRow("default") << QStringList{} << "config.cfg";
    QTest::newRow("-c") << QStringList{"-c", "a.cfg"} << "a.cfg";
    QTest::newRow("-C in upper case") << QStringList{"-C", "a.cfg"} << "a.cfg";
    QTest::newRow("-config beats -c") << QStringList{"-config", "b.cfg", "-c", "a.cfg"} << "b.cfg";
    QTest::newRow("second -c") << QStringList{"-c", "a.cfg", "-c", "b.cfg"} << "b.cfg";
    QTest::newRow("-c last, no value") << QStringList{"-c"} << "";
}

void tst_Startup::configFileName()
{
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    ConfigFile config;
    fill(config, options, {});
    QCOMPARE(Startup::configFileName(config), name);
}

void tst_Startup::executableBaseName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::newRow("plain") << "/opt/w/Wendelor"
                           << "Wendelor";
    QTest::newRow("suffix") << "/opt/w/Wendelore.exe"
                            << "Wendelore";
    QTest::newRow("two dots") << "Wendelorj.1.2"
                              << "Wendelorj";
    QTest::newRow("relative") << "./bin/Wendelor"
                              << "Wendelor";
}

void tst_Startup::executableBaseName()
{
    QFETCH(QString, path);
    QFETCH(QString, base);
    QCOMPARE(Startup::executableBaseName(path), base);
}

// The program, started elsewhere with a relative -c name, reads the file from its own
// directory; a quit request (SIGTERM, which the gamepad layer turns into a quit) ends it
// with exit code 0.
void tst_Startup::runsFromAnotherDirectory()
{
    QTemporaryDir programDir;
    QTemporaryDir startDir;
    QVERIFY(programDir.isValid() && startDir.isValid());
    const QString exe = programDir.filePath(QStringLiteral("Wendelor"));
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), exe));

    // Only the copy beside the program includes a file that does not exist, so its
    // diagnostic shows which one was read.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(programDir.filePath(QStringLiteral("my.cfg")),
          "INCLUDE beside-program.cfg\nHEMRA_Port 1\n");
    write(startDir.filePath(QStringLiteral("my.cfg")), "INCLUDE beside-start.cfg\n");

    QProcess p;
    p.setWorkingDirectory(startDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The per-user folder is the installed program's; this build must leave it alone.
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("-c"), QStringLiteral("my.cfg"), QStringLiteral("-e")});
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));

    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += p.readAll()).contains("beside-program.cfg"), 30000);
    QVERIFY2(!output.contains("beside-start.cfg"), output.constData());
    QVERIFY(output.contains("Can't open config file : "));

    // Let the event loop run before asking it to quit.
    QTest::qWait(300);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY2(p.waitForFinished(30000), output.constData());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QDir(configHome.path()).isEmpty());
    QVERIFY2(!(output + p.readAll()).contains("per-user folder"), output.constData());
}

// The translation and the sample travel inside the program, at the resource root.
void tst_Startup::embeddedResources()
{
    QFile sample(QStringLiteral(":/config.cfg"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QFile source(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(sample.readAll(), source.readAll());

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":Wendelor_ja_JP"), QDir::currentPath()));
    QCOMPARE(translator.translate("Hemra", "Port"), QStringLiteral("ポート"));
    QCOMPARE(translator.translate("Hemra", "Key File Name"), QStringLiteral("keyファイル名"));
    QCOMPARE(translator.translate("Body", "Actions"), QString());
}

void tst_Startup::perUserFolder_data()
{
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("folder");
    QTest::newRow("set") << "/srv/cfg"
                         << "/srv/cfg/Wendelor";
    QTest::newRow("trailing slash") << "/srv/cfg/"
                                    << "/srv/cfg/Wendelor";
    QTest::newRow("unset") << ""
                           << "/home/op/.config/Wendelor";
    QTest::newRow("relative is ignored") << "cfg"
                                         << "/home/op/.config/Wendelor";
}

void tst_Startup::perUserFolder()
{
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, folder);
    QCOMPARE(Startup::perUserFolder(xdgConfigHome, QStringLiteral("/home/op")), folder);
}

// Each case starts from a temporary folder `base` prepared as described, then readies
// base/a/b/Wendelor.
void tst_Startup::preparePerUserFolder_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("sample");
    QTest::newRow("nothing there") << "" << true << "Created the per-user folder" << true;
    QTest::newRow("folder without configuration")
        << "folder" << true << "Put the sample configuration" << true;
    QTest::newRow("edited configuration kept") << "edited" << true << "" << false;
    QTest::newRow("a file in the way") << "file" << false << "Cannot set up" << false;
}

void tst_Startup::preparePerUserFolder()
{
    QFETCH(QString, before);
    QFETCH(bool, ready);
    QFETCH(QString, line);
    QFETCH(bool, sample);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = base.filePath(QStringLiteral("a/b/Wendelor"));
    const QString config = folder + QStringLiteral("/config.cfg");
    if (before == u"folder" || before == u"edited")
        QVERIFY(QDir().mkpath(folder));
    if (before == u"edited") {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("HEMRA_Port 7001\n");
    }
    if (before == u"file") {
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("a"))));
        QFile f(base.filePath(QStringLiteral("a/b")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QString logLine;
    QCOMPARE(Startup::preparePerUserFolder(folder, logLine), ready);
    if (line.isEmpty())
        QCOMPARE(logLine, QString());
    else
        QVERIFY2(logLine.startsWith(line) && logLine.contains(folder), qPrintable(logLine));

    QFile written(config);
    if (sample) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QFile source(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), source.readAll());
        QVERIFY(written.permissions() & QFile::WriteOwner);
    } else if (before == u"edited") {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("HEMRA_Port 7001\n"));
    } else {
        QVERIFY(!written.exists());
    }
    // Folders made here are the owner's only: the key file lives in the last.
    if (before.isEmpty()) {
        for (const QString& made :
             {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/Wendelor")}) {
            const QFile::Permissions p = QFileInfo(base.filePath(made)).permissions();
            QVERIFY2(!(p & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther)),
                     qPrintable(made));
        }
    }
}

void tst_Startup::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display"); // false: no display can be reached at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // stdout; for exit code 2, stderr
    QTest::addColumn<bool>("whole");  // out is the whole stream, not its beginning

    const QString usageStart = QStringLiteral("Usage: Wendelor [options]\n");
    QTest::newRow("version") << QStringList{"--version"} << false << 0
                             << QStringLiteral("Wendelor " WENDELOR_VERSION "\n") << true;
    QTest::newRow("help") << QStringList{"--help"} << false << 0 << usageStart << false;
    QTest::newRow("-h") << QStringList{"-h"} << false << 0 << usageStart << false;
    QTest::newRow("help wins over check")
        << QStringList{"--check", "-h"} << false << 0 << usageStart << false;
    QTest::newRow("check the default file")
        << QStringList{"--check"} << false << 1
        << QStringLiteral("config.cfg:2: error: unknown keyword \"ASIGN\"; did you mean "
                          "\"ASSIGN\"?\nconfig.cfg: 1 error, 0 warnings\n")
        << true;
    QTest::newRow("check the file of -c") << QStringList{"-c", "clean.cfg", "--check"} << false << 0
                                          << QStringLiteral("clean.cfg: no problems\n") << true;
    QTest::newRow("check a file named where the command was given")
        << QStringList{"--check", "here.cfg"} << false << 0
        << QStringLiteral("here.cfg:9: warning: set \"S1\" is also defined at here.cfg:2; both "
                          "answer to the name\nhere.cfg: 0 errors, 1 warning\n")
        << true;
    QTest::newRow("check a missing file")
        << QStringList{"--check", "missing.cfg"} << false << 1
        << QStringLiteral("missing.cfg: error: configuration file \"missing.cfg\" can't be "
                          "opened\nmissing.cfg: 1 error, 0 warnings\n")
        << true;
    QTest::newRow("unknown option")
        << QStringList{"--bogus", "-e"} << true << 2
        << QStringLiteral("Wendelor: unknown option \"--bogus\"\n") + usageStart << false;
}

void tst_Startup::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, whole);

    QTemporaryDir programDir;
    QTemporaryDir startDir;
    QVERIFY(programDir.isValid() && startDir.isValid());
    const QString exe = programDir.filePath(QStringLiteral("Wendelor"));
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), exe));
    const QByteArray clean = "ACTION A1 \"a\" Node \"Cmd\"\n"
                             "SET S1 A1\n"
                             "DEFAULT_SET S1\n"
                             "BUTTON B_X x \"X\"\n"
                             "CONTROLLER C1 \"*\" \"*\"\n"
                             "ASSIGN \"as\" C1 B_X 0 1 A1\n";
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    };
    write(programDir.filePath(QStringLiteral("config.cfg")), "# sample\nASIGN x\n" + clean);
    write(programDir.filePath(QStringLiteral("clean.cfg")), clean);
    write(programDir.filePath(QStringLiteral("Wendelor.key")), "secret\n");
    write(startDir.filePath(QStringLiteral("here.cfg")), clean + "# more\n\nSET S1 A1\n");

    QProcess p;
    p.setWorkingDirectory(startDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // A window system plug-in with nothing to connect to: creating the GUI would fail.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    p.setProcessEnvironment(env);
    p.start(exe, args);
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    QVERIFY(p.waitForFinished(60000));
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(stdOut + stdErr));
    const QString& stream =
        exitCode == 2 ? stdErr.mid(stdErr.indexOf(QStringLiteral("Wendelor:"))) : stdOut;
    if (whole)
        QCOMPARE(stream, out);
    else
        QVERIFY2(stream.startsWith(out), qPrintable(stream));

    if (out.contains(QStringLiteral("Usage:"))) {
        // Every option on a line of its own, and the folder relative names resolve against.
        for (const char* option : {"\n  -c FILE ", "\n  -config FILE ", "\n  -e ", "\n  -j ",
                                   "\n  --check [FILE] ", "\n  -h, --help ", "\n  --version "})
            QVERIFY2(stream.contains(QLatin1String(option)), option);
        QVERIFY2(stream.contains(
                     QStringLiteral("\n  %1\n").arg(QDir(programDir.path()).canonicalPath())) ||
                     stream.contains(QStringLiteral("\n  %1\n").arg(programDir.path())),
                 qPrintable(stream));
    }
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
