/*
 * Drives the start-up code in two ways: directly, by calling functions of Startup and CtypeLocale
 * with chosen arguments, and from outside, by running the built program as a child process and
 * comparing its streams, exit code and files. The table-driven tests pair a `_data` slot that
 * fills rows with a slot that runs once per row. The process tests work in temporary folders with
 * a prepared environment, so the result does not hang on the session that runs them. They need the
 * built program, its installed variant and the source tree at the paths the build passes in as
 * WENDELOR_BINARY_DIR and WENDELOR_SOURCE_DIR.
 */
#include "app/ConfigCheck.h"
#include "app/CtypeLocale.h"
#include "app/Startup.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <langinfo.h>
#include <string>

namespace {
// Enters options as the command line would, then lines as a configuration file would.
void fill(ConfigFile& config, const QStringList& options, const QStringList& lines)
{
    // Element 0 stands for the program name, as in a real argv, so the options begin at index 1.
    QList<QByteArray> bytes{QByteArrayLiteral("Wendelor")};
    for (const QString& o : options)
        bytes << o.toUtf8();
    // The pointers lead into the arrays held by `bytes`. That list is therefore complete before
    // the first pointer is taken, and it stays alive until the call below has returned.
    QList<char*> argv;
    for (QByteArray& b : bytes)
        argv << b.data();
    // The command line goes in before the file, the order the precedence rows of language() are
    // written for. The last two arguments are the default file name and the two options that can
    // replace it; configFileName() tests their outcome.
    config.parseCommandLine(int(argv.size()), argv.data(), false, QStringLiteral("config.cfg"),
                            {QStringLiteral("-c"), QStringLiteral("-config")});
    // Without lines no file is read at all, so the store holds just what the command line gave.
    if (lines.isEmpty())
        return;
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("c.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The added newline ends the last line too, so a single entry such as `lang` is written as a
    // complete line.
    f.write(lines.join(u'\n').toUtf8() + '\n');
    f.close();
    // The file is read before `dir` goes out of scope, because its destructor deletes the folder.
    QVERIFY(config.read(f.fileName()));
}
} // namespace

// Qt Test calls the private slots in the order they are declared and finds a table by its name:
// `language_data` serves `language`. A renamed test therefore needs its `_data` slot renamed with
// it, or it runs without its rows.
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
    void modeOf_data();
    void modeOf();
    void ignoredOptions_data();
    void ignoredOptions();
    void utf8Ctype_data();
    void utf8Ctype();
    void displayMissing_data();
    void displayMissing();
    void resolveName_data();
    void resolveName();
    void firstStartSample_data();
    void firstStartSample();
    void checkCreatesNothing();
    void checkLogFolderOfPerUserFolder();
    void readmeWalkThrough();
    void readmeCommandLine();
};

// The rows fix an order of precedence: `-j` or `-e` first, then a `j` or `e` at the end of the
// program's name, then the last `lang` entry, and Japanese when nothing decides. For instance `-e`
// with the name Wendelorj gives English, since the option outranks the name.
void tst_Startup::language_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("japanese");

    const QStringList none;
    QTest::newRow("default") << none << none << "Wendelor" << true;
    QTest::newRow("-e") << QStringList{"-e"} << none << "Wendelor" << false;
    // Options are matched by case here: `-E` is not `-e`, so the default remains. The value of
    // `lang`, and the keyword itself, are accepted in either case, as the LANG row shows.
    QTest::newRow("-E is no option") << QStringList{"-E"} << none << "Wendelor" << true;
    QTest::newRow("-e with -j") << QStringList{"-e", "-j"} << none << "Wendelor" << true;
    QTest::newRow("lang english") << none << QStringList{"lang english"} << "Wendelor" << false;
    QTest::newRow("LANG English") << none << QStringList{"LANG English"} << "Wendelor" << false;
    // A word other than English leaves the default in place, and so does a missing value in the
    // next row.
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
    // The name must be exactly Wendelor plus one letter. `Wendelorje` has two and `wendelorj`
    // starts in lower case, so for both `lang english` decides, although a `j` in them could have
    // meant Japanese.
    QTest::newRow("two characters") << none << QStringList{"lang English"} << "Wendelorje" << false;
    QTest::newRow("other program") << none << QStringList{"lang English"} << "wendelorj" << false;
    // An option written as a line of the file has the same rank as on the command line: `-j` wins
    // over the `lang English` before it.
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

// The name comes from `-config` if given, else from the last `-c`, else it is the default
// config.cfg. The order of `-config` and `-c` on the command line does not matter, while between
// two `-c` the later one counts.
void tst_Startup::configFileName_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");

    QTest::newRow("default") << QStringList{} << "config.cfg";
    QTest::newRow("-c") << QStringList{"-c", "a.cfg"} << "a.cfg";
    // These two options are found in upper case as well, unlike `-e` and `-j`.
    QTest::newRow("-C in upper case") << QStringList{"-C", "a.cfg"} << "a.cfg";
    QTest::newRow("-config beats -c") << QStringList{"-config", "b.cfg", "-c", "a.cfg"} << "b.cfg";
    QTest::newRow("second -c") << QStringList{"-c", "a.cfg", "-c", "b.cfg"} << "b.cfg";
    // A `-c` without a value yields an empty name and not the default, so a caller has to expect
    // an empty string.
    QTest::newRow("-c last, no value") << QStringList{"-c"} << "";
}

void tst_Startup::configFileName()
{
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    ConfigFile config;
    // No file lines are passed: the name has to be known before any file can be read, so the
    // command line is its sole source here.
    fill(config, options, {});
    QCOMPARE(Startup::configFileName(config), name);
}

// The base name is what follows the last slash, cut at the first dot: `Wendelorj.1.2` gives
// `Wendelorj`. The dot in `./bin` does not count, as it belongs to the folder part. The language
// choice by name relies on this, because a suffix such as `.exe` would hide the final letter.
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
    // The program is copied and not started in place, so that its own directory is a fresh one
    // whose files this test controls.
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), exe));

    // Only the copy beside the program includes a file that does not exist, so its
    // diagnostic shows which one was read.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Both files are called my.cfg and differ in the name they include, which turns the error
    // message into a marker for the folder that was used.
    write(programDir.filePath(QStringLiteral("my.cfg")),
          "INCLUDE beside-program.cfg\nHEMRA_Port 1\n");
    write(startDir.filePath(QStringLiteral("my.cfg")), "INCLUDE beside-start.cfg\n");

    QProcess p;
    p.setWorkingDirectory(startDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the whole program, main window included, start on a machine
    // without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The per-user folder is the installed program's; this build must leave it alone.
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    p.setProcessEnvironment(env);
    // Merging stdout and stderr lets the checks below search one text, whichever stream a message
    // went to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("-c"), QStringLiteral("my.cfg"), QStringLiteral("-e")});
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));

    QByteArray output;
    // The macro evaluates its expression again and again until it holds or 30 seconds pass. Since
    // readAll() removes what it returns, the pieces are gathered in `output`; otherwise a name
    // split over two reads would be missed.
    QTRY_VERIFY_WITH_TIMEOUT((output += p.readAll()).contains("beside-program.cfg"), 30000);
    QVERIFY2(!output.contains("beside-start.cfg"), output.constData());
    QVERIFY(output.contains("Can't open config file : "));

    // Let the event loop run before asking it to quit.
    QTest::qWait(300);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY2(p.waitForFinished(30000), output.constData());
    // SIGTERM by default kills a process, which would show as CrashExit. NormalExit with code 0
    // proves that the signal was turned into an orderly quit.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QDir(configHome.path()).isEmpty());
    // Output written between the last read and the end of the process is added here, so a late
    // message about the per-user folder is caught too.
    QVERIFY2(!(output + p.readAll()).contains("per-user folder"), output.constData());
}

// The translation and the sample travel inside the program, at the resource root.
void tst_Startup::embeddedResources()
{
    // Names that begin with `:/` are looked up in the running process, which is this test. The
    // same resources must therefore be linked into the test executable, not just into the program.
    QFile sample(QStringLiteral(":/config.cfg"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QFile source(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(sample.readAll(), source.readAll());
    QFile english(QStringLiteral(":/config-en.cfg"));
    QVERIFY(english.open(QIODevice::ReadOnly));
    QFile englishSource(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"));
    QVERIFY(englishSource.open(QIODevice::ReadOnly));
    QCOMPARE(english.readAll(), englishSource.readAll());

    // The two samples bind the same: the English one adds only its language.
    ConfigFile ja;
    // Both samples are parsed and compared entry by entry, so comments and layout may differ
    // between the languages while the bindings may not.
    ConfigFile en;
    QVERIFY(ja.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")));
    QVERIFY(en.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg")));
    QStringList jaLines;
    QStringList enLines;
    // An entry becomes `keyword|text`, with runs of white space reduced to one blank, so columns
    // may be aligned differently. The order of the entries still counts, because whole lists are
    // compared.
    for (const ConfigItem& e : ja.entries())
        jaLines << e.keyword + u'|' + e.itemText.simplified();
    for (const ConfigItem& e : en.entries()) {
        // `lang` is the one entry the English sample may have in addition. It is left out here and
        // checked by itself below, so any other extra or missing line makes the lists differ.
        if (e.keyword != u"lang")
            enLines << e.keyword + u'|' + e.itemText.simplified();
    }
    QCOMPARE(enLines, jaLines);
    QCOMPARE(en.value(QStringLiteral("lang")), QStringLiteral("English"));
    // The Japanese sample must not set a language at all; Japanese is the default without it, as
    // the first row of language_data() shows.
    QVERIFY(!ja.contains(QStringLiteral("lang")));

    QTranslator translator;
    // The leading colon names a Qt resource, so the translation has to come from the embedded data
    // and not from a file that happens to lie in the current directory.
    QVERIFY(translator.load(QStringLiteral(":Wendelor_ja_JP"), QDir::currentPath()));
    QCOMPARE(translator.translate("Hemra", "Port"), QStringLiteral("ポート"));
    QCOMPARE(translator.translate("Hemra", "Key File Name"), QStringLiteral("keyファイル名"));
    // A text without a translation gives a null string, upon which Qt's tr() shows the source
    // text. This pins that `Actions` in the context `Body` stays untranslated.
    QCOMPARE(translator.translate("Body", "Actions"), QString());
}

// The folder is `Wendelor` below XDG_CONFIG_HOME if that is an absolute path, else below `.config`
// in the home directory. An unset variable arrives as an empty string. A relative value such as
// `cfg` counts as unset, since otherwise the folder would depend on where the program was started.
void tst_Startup::perUserFolder_data()
{
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("folder");
    QTest::newRow("set") << "/srv/cfg"
                         << "/srv/cfg/Wendelor";
    // The slash at the end must not be doubled: `/srv/cfg/` and `/srv/cfg` lead to the same text.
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
    // The home directory is passed in as an argument, so the rows can expect a fixed `/home/op`
    // whoever runs the test.
    QCOMPARE(Startup::perUserFolder(xdgConfigHome, QStringLiteral("/home/op")), folder);
}

// Each case starts from a temporary folder `base` prepared as described, then readies
// base/a/b/Wendelor.
void tst_Startup::preparePerUserFolder_data()
{
    // Empty means that nothing exists below `base`; "folder" that the target folder exists without
    // a configuration; "edited" that it holds a configuration with the user's own text; "file"
    // that a plain file stands where the parent folder `a/b` should be.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("ready");
    // The beginning of the message expected in `logLine`. Empty means that the message must stay
    // empty as well, the case where there was nothing to do.
    QTest::addColumn<QString>("line");
    // Whether the sample must be found in the folder afterwards; `japanese` then tells which of
    // the two.
    QTest::addColumn<bool>("sample");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("nothing there") << "" << true << "Created the per-user folder" << true << true;
    QTest::newRow("nothing there, English")
        << "" << true << "Created the per-user folder" << true << false;
    QTest::newRow("folder without configuration")
        << "folder" << true << "Put the sample configuration" << true << true;
    QTest::newRow("folder without configuration, English")
        << "folder" << true << "Put the sample configuration" << true << false;
    // An existing configuration is the user's and must survive each start. The call reports
    // success, stays silent and leaves the bytes as they were.
    QTest::newRow("edited configuration kept") << "edited" << true << "" << false << false;
    // `a/b` is a plain file, so the folder below it cannot be made. The function has to return
    // false with a message and must not replace the file.
    QTest::newRow("a file in the way") << "file" << false << "Cannot set up" << false << true;
}

void tst_Startup::preparePerUserFolder()
{
    QFETCH(QString, before);
    QFETCH(bool, ready);
    QFETCH(QString, line);
    QFETCH(bool, sample);
    QFETCH(bool, japanese);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Three levels are named, so that in the case with nothing there the parents have to be
    // created as well as the folder itself.
    const QString folder = base.filePath(QStringLiteral("a/b/Wendelor"));
    const QString config = folder + QStringLiteral("/config.cfg");
    if (before == u"folder" || before == u"edited")
        QVERIFY(QDir().mkpath(folder));
    if (before == u"edited") {
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text differs from both samples, so a configuration that was overwritten would show
        // in the comparison further down.
        f.write("HEMRA_Port 7001\n");
    }
    if (before == u"file") {
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("a"))));
        QFile f(base.filePath(QStringLiteral("a/b")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QString logLine;
    QCOMPARE(Startup::preparePerUserFolder(folder, logLine, japanese), ready);
    if (line.isEmpty())
        QCOMPARE(logLine, QString());
    else
        QVERIFY2(logLine.startsWith(line) && logLine.contains(folder), qPrintable(logLine));

    QFile written(config);
    if (sample) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QFile source(japanese ? QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")
                              : QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), source.readAll());
        // Qt presents embedded resources as read-only, and a plain QFile::copy() hands those
        // permissions on. The sample is there to be edited, so the owner must have got write
        // permission.
        QVERIFY(written.permissions() & QFile::WriteOwner);
    } else if (before == u"edited") {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("HEMRA_Port 7001\n"));
    } else {
        // After a failed set-up no configuration may be found at that name.
        QVERIFY(!written.exists());
    }
    // Folders made here are the owner's only: the key file lives in the last.
    if (before.isEmpty()) {
        // This holds for the case with nothing there, as in the others the test itself made some
        // of the folders with its default permissions. Mode 0700 passes, while 0755 fails on the
        // read bits of group and others. The parents are checked as well as the last folder.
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
    // The rows also fix the exit codes: 0 for an answer or a check without errors, even if it has
    // warnings; 1 for a check that found errors and for a missing display; 2 for an unknown
    // option.
    QTest::addColumn<QStringList>("args");
    // "offscreen": a platform that needs no display; "xcb": a window system plug-in with
    // nothing to connect to; "": QT_QPA_PLATFORM unset. Without "offscreen" neither DISPLAY
    // nor WAYLAND_DISPLAY is set.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("from"); // where the command is run: "start" or "parent"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // stdout; for exit code 2 and "no display", stderr;
                                      // "@P" is the program's folder
    QTest::addColumn<bool>("whole");  // out is the whole stream, not its beginning

    // Just the first line of the usage is compared through this text. Its options and the folder
    // it names are checked separately at the end of commandLine().
    const QString usageStart = QStringLiteral("Usage: Wendelor [options]\n");
    const QString unknown = QStringLiteral("Wendelor: unknown option \"%1\"\n");
    const QString hereWarning =
        QStringLiteral("here.cfg:9: warning: set \"S1\" is also defined at here.cfg:2; both "
                       "answer to the name\nhere.cfg: 0 errors, 1 warning\n");
    // The platform is xcb with no display set, which a main window could not start with. Rows like
    // this one prove that the answer is given before a display is needed.
    QTest::newRow("version") << QStringList{"--version"} << "xcb"
                             << "start" << 0 << QStringLiteral("Wendelor " WENDELOR_VERSION "\n")
                             << true;
    QTest::newRow("help") << QStringList{"--help"} << "xcb"
                          << "start" << 0 << usageStart << false;
    QTest::newRow("help wins over check") << QStringList{"--check", "--help"} << "xcb"
                                          << "start" << 0 << usageStart << false;
    QTest::newRow("check the default file")
        << QStringList{"--check"} << "xcb"
        << "start" << 1
        << QStringLiteral("@P/config.cfg:2: error: unknown keyword \"ASIGN\"; did you mean "
                          "\"ASSIGN\"?\n@P/config.cfg: 1 error, 0 warnings\n")
        << true;
    // From the parent folder the same file is shown relative to where the command was run, as
    // `prog/config.cfg`. The folder name `prog` is fixed in commandLine().
    QTest::newRow("check from above the program's folder")
        << QStringList{"--check"} << "xcb"
        << "parent" << 1
        << QStringLiteral("prog/config.cfg:2: error: unknown keyword \"ASIGN\"; did you mean "
                          "\"ASSIGN\"?\nprog/config.cfg: 1 error, 0 warnings\n")
        << true;
    QTest::newRow("-C in upper case reads its file")
        << QStringList{"-C", "clean.cfg", "--check"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/clean.cfg: no problems\n") << true;
    // `-CONFIG` is recognised in upper case and still beats `-c`. The two files check equally
    // clean, so it is the name in the message that tells them apart.
    QTest::newRow("-CONFIG in upper case reads its file")
        << QStringList{"-CONFIG", "clean.cfg", "-c", "both.cfg", "--check"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/clean.cfg: no problems\n") << true;
    QTest::newRow("check the file of -c")
        << QStringList{"-c", "clean.cfg", "--check"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/clean.cfg: no problems\n") << true;
    QTest::newRow("-c takes a file from where the command is run")
        << QStringList{"-c", "here.cfg", "--check"} << "xcb"
        << "start" << 0 << hereWarning << true;
    // A file both.cfg exists in both folders. The one in the start folder holds a misspelt
    // keyword, so picking it by mistake would change the message and the exit code.
    QTest::newRow("-c prefers the program's folder")
        << QStringList{"-c", "both.cfg", "--check"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/both.cfg: no problems\n") << true;
    QTest::newRow("check prefers the program's folder")
        << QStringList{"--check", "both.cfg"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/both.cfg: no problems\n") << true;
    QTest::newRow("check a file named where the command was given")
        << QStringList{"--check", "here.cfg"} << "xcb"
        << "start" << 0 << hereWarning << true;
    QTest::newRow("check without the key file of a real run")
        << QStringList{"--check", "nokey.cfg"} << "xcb"
        << "start" << 1
        << QStringLiteral("@P/nokey.cfg:7: error: key file \"absent.key\" is missing") << false;
    // The same file as in the row above: `--rehearse` changes what the check asks for, and the
    // absent key file is no error any more.
    QTest::newRow("check as a rehearsal runs it: no key file needed")
        << QStringList{"--rehearse", "--check", "nokey.cfg"} << "xcb"
        << "start" << 0 << QStringLiteral("@P/nokey.cfg: no problems\n") << true;
    QTest::newRow("a rehearsal's check still finds errors")
        << QStringList{"--rehearse", "--check"} << "xcb"
        << "start" << 1
        << QStringLiteral("@P/config.cfg:2: error: unknown keyword \"ASIGN\"; did you mean "
                          "\"ASSIGN\"?\n@P/config.cfg: 1 error, 0 warnings\n")
        << true;
    QTest::newRow("check a missing file")
        << QStringList{"--check", "missing.cfg"} << "xcb"
        << "start" << 1
        << QStringLiteral("@P/missing.cfg:1: error: configuration file \"@E\" can't be "
                          "opened\n@P/missing.cfg: 1 error, 0 warnings\n")
        << true;
    QTest::newRow("list the elements")
        << QStringList{"--list-elements"} << ""
        << "start" << 0 << QStringLiteral("a              button: bottom face button\n") << false;
    // A usable platform is given here on purpose: the unknown option must end the program even
    // where the main window could open.
    QTest::newRow("unknown option") << QStringList{"--bogus", "-e"} << "offscreen"
                                    << "start" << 2 << unknown.arg("--bogus") + usageStart << false;
    QTest::newRow("misspelt check without a display")
        << QStringList{"--chekc"} << ""
        << "start" << 2 << unknown.arg("--chekc") + usageStart << false;
    // `fusion` and `offscreen` are values of the toolkit's options, so they must be passed over,
    // and `--q` is the first word to be refused.
    QTest::newRow("unknown option after the toolkit's")
        << QStringList{"-style", "fusion", "--platform", "offscreen", "--q"} << ""
        << "start" << 2 << unknown.arg("--q") + usageStart << false;
    const QString noDisplay = QStringLiteral("Wendelor: no display: set DISPLAY, or start it "
                                             "with xvfb-run (--check, --help need none)\n");
    // Ignored, and the program goes on: here to the display it does not find.
    const QString ignored = QStringLiteral("Wendelor: ignored option \"%1\"\n");
    QTest::newRow("single-dash option without a display")
        << QStringList{"-x"} << ""
        << "start" << 1 << ignored.arg("-x") + noDisplay << true;
    QTest::newRow("-E is no option") << QStringList{"-E"} << "xcb"
                                     << "start" << 1 << ignored.arg("-E") + noDisplay << true;
    QTest::newRow("-h is no option")
        << QStringList{"-h"} << "xcb"
        << "start" << 1
        << QStringLiteral("Wendelor: ignored option \"-h\" (for help: --help)\n") + noDisplay
        << true;
    QTest::newRow("no display") << QStringList{} << ""
                                << "start" << 1 << noDisplay << true;
    // Options the program knows do not excuse the missing display, and they add no line of their
    // own before the message.
    QTest::newRow("no display for xcb") << QStringList{"-e", "-c", "clean.cfg"} << "xcb"
                                        << "start" << 1 << noDisplay << true;
}

void tst_Startup::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QFETCH(QString, from);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, whole);

    QTemporaryDir parentDir;
    QTemporaryDir startDir;
    QVERIFY(parentDir.isValid() && startDir.isValid());
    // The program gets a folder inside a temporary one, so that a command can also be run from
    // directly above it.
    const QString program = parentDir.filePath(QStringLiteral("prog"));
    QVERIFY(QDir().mkdir(program));
    const QString exe = QDir(program).filePath(QStringLiteral("Wendelor"));
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), exe));
    // Six lines that check without a problem. The other files are built from them, so an added
    // line here moves the line numbers 7 and 9 that commandLine_data() expects.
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
        // Sets read and write for the owner alone, whatever the umask is. This applies to the key
        // file too, as it is written by the same helper.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    };
    const QDir programDir(program);
    write(programDir.filePath(QStringLiteral("config.cfg")), "# sample\nASIGN x\n" + clean);
    write(programDir.filePath(QStringLiteral("clean.cfg")), clean);
    write(programDir.filePath(QStringLiteral("both.cfg")), clean);
    write(programDir.filePath(QStringLiteral("nokey.cfg")), clean + "Key_File_Name absent.key\n");
    // The key file is present for the rows that expect no problems; the one that nokey.cfg names
    // is deliberately not created.
    write(programDir.filePath(QStringLiteral("Wendelor.key")), "secret\n");
    write(startDir.filePath(QStringLiteral("here.cfg")), clean + "# more\n\nSET S1 A1\n");
    write(startDir.filePath(QStringLiteral("both.cfg")), "ASIGN from the start folder\n");

    QProcess p;
    p.setWorkingDirectory(from == u"parent" ? parentDir.path() : startDir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable has to be removed and not merely left alone, because the session that runs the
    // tests may well have set it.
    if (platform.isEmpty())
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Both variables go, since either of them would count as a display and the "no display" rows
    // would then open a window on a developer's desktop.
    if (platform != u"offscreen") {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    p.setProcessEnvironment(env);
    p.start(exe, args);
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    // Every case ends by itself at once; one that starts the main window instead fails here.
    QVERIFY(p.waitForFinished(20000));
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(stdOut + stdErr));
    // Chooses the stream by the expected result: stderr for exit code 2 and for the missing
    // display, stdout for the rest. The rows with an ignored option fall under the second
    // condition, as their text ends with the message about the display.
    const bool toErr = exitCode == 2 || out.contains(QStringLiteral("Wendelor: no display"));
    // Text that libraries print to stderr ahead of the program's first own line is cut off. If
    // that line is absent, indexOf() gives -1 and mid() returns the whole stream, so the
    // comparison fails with the full text. The reference keeps the temporary result alive until
    // the end of the function.
    const QString& stream =
        toErr ? stdErr.mid(stdErr.indexOf(QStringLiteral("Wendelor:"))) : stdOut;
    // The program shows its folder with symbolic links resolved, so the expected path is resolved
    // in the same way; a temporary directory may itself be reached through a link.
    const QString shownProgram = QFileInfo(program).canonicalFilePath();
    // The path is passed through the same function that shortens long text in messages, so the row
    // also holds when the temporary path is a long one.
    out.replace(QStringLiteral("@E"),
                ConfigFile::excerptOf(QDir(shownProgram).filePath(QStringLiteral("missing.cfg"))));
    out.replace(QStringLiteral("@P"), shownProgram);
    if (whole)
        QCOMPARE(stream, out);
    else
        QVERIFY2(stream.startsWith(out), qPrintable(stream));

    // Runs for help and for unknown options alike, since both print the full usage.
    if (out.contains(QStringLiteral("Usage:"))) {
        // Every option on a line of its own, the rule for file names, and the folder relative
        // names resolve against.
        for (const char* option :
             {"\n  -c FILE ", "\n  -config FILE ", "\n  -e ", "\n  -j ", "\n  --check [FILE] ",
              "\n  --list-elements ", "\n  --virtual-pad ", "\n  --rehearse ", "\n  --help ",
              "\n  --version ",
              "\nA FILE of -c, -config or --check is taken from the folder below when it is "
              "there, else from where the command is run.\n"})
            QVERIFY2(stream.contains(QLatin1String(option)), option);
        // The folder is accepted either resolved or as the test spelled it, and it must stand
        // alone on an indented line.
        QVERIFY2(stream.contains(QStringLiteral("\n  %1\n").arg(shownProgram)) ||
                     stream.contains(QStringLiteral("\n  %1\n").arg(program)),
                 qPrintable(stream));
    }
    if (args == QStringList{QStringLiteral("--list-elements")}) {
        // Every name the checker takes, each once, with a description.
        const QStringList lines = stream.split(u'\n', Qt::SkipEmptyParts);
        // The expected order is the buttons first and then the axes, each in the checker's own
        // order. With equal counts and a match at every index, no name can be missing, doubled or
        // moved.
        const QStringList names = ConfigCheck::buttonNames() + ConfigCheck::axisNames();
        QCOMPARE(lines.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            // The blank after the name makes it a match of the whole word: a line for a longer
            // name that begins with the same letters does not pass.
            QVERIFY2(lines.at(i).startsWith(names.at(i) + u' '), qPrintable(lines.at(i)));
            QVERIFY2(lines.at(i).size() > 20, qPrintable(lines.at(i)));
        }
    }
}

void tst_Startup::modeOf_data()
{
    using Mode = Startup::Mode;
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("mode");
    // The file for a check, the offending option for an unknown one, and empty for the other
    // modes.
    QTest::addColumn<QString>("detail");
    // The single-dash words that are passed over, in the order given; the program prints a line
    // for each of them.
    QTest::addColumn<QStringList>("ignored");
    QTest::newRow("nothing") << QStringList{} << int(Mode::Run) << "" << QStringList{};
    QTest::newRow("ours") << QStringList{"-c", "a.cfg", "-CONFIG", "b.cfg", "-e", "-j"}
                          << int(Mode::Run) << "" << QStringList{};
    QTest::newRow("virtual pad") << QStringList{"--virtual-pad"} << int(Mode::Run) << ""
                                 << QStringList{};
    // The toolkit's options pass with one dash or two, and with the value joined by `=` or as the
    // next word. `-1-1` begins with a dash and is still a value, because `-qwindowgeometry` takes
    // the word after it; `-reverse` takes none.
    QTest::newRow("the toolkit's")
        << QStringList{"-platform", "offscreen",        "--style", "fusion",   "-stylesheet=a.qss",
                       "-reverse",  "-qwindowgeometry", "-1-1",    "-display", ":9"}
        << int(Mode::Run) << "" << QStringList{};
    QTest::newRow("a negative number is a value")
        << QStringList{"-c", "-5"} << int(Mode::Run) << "" << QStringList{};
    QTest::newRow("check with a file")
        << QStringList{"--check", "x.cfg"} << int(Mode::Check) << "x.cfg" << QStringList{};
    // The word after `--check` begins with a dash, so it is not the file, and `x.cfg` belongs to
    // `-c`. The detail stays empty, which lets the file of `-c` be checked.
    QTest::newRow("check without a file")
        << QStringList{"--check", "-c", "x.cfg"} << int(Mode::Check) << "" << QStringList{};
    QTest::newRow("list") << QStringList{"--list-elements"} << int(Mode::ListElements) << ""
                          << QStringList{};
    QTest::newRow("misspelt") << QStringList{"--chekc"} << int(Mode::Unknown) << "--chekc"
                              << QStringList{};
    QTest::newRow("single dash") << QStringList{"-x"} << int(Mode::Run) << "" << QStringList{"-x"};
    QTest::newRow("-E") << QStringList{"-E"} << int(Mode::Run) << "" << QStringList{"-E"};
    // Just the words with a dash are reported: `7000` is not listed, although the option before it
    // is.
    QTest::newRow("an option of the store with its value")
        << QStringList{"-HEMRA_Port", "7000", "-E", "-x"} << int(Mode::Run) << ""
        << QStringList{"-HEMRA_Port", "-E", "-x"};
    QTest::newRow("-h") << QStringList{"-h", "--check"} << int(Mode::Check) << ""
                        << QStringList{"-h"};
    // `-reverse` is a flag without a value, so the joined form is not recognised and lands among
    // the ignored words.
    QTest::newRow("-platform= is no flag of its own")
        << QStringList{"-reverse=1"} << int(Mode::Run) << "" << QStringList{"-reverse=1"};
    QTest::newRow("rehearse") << QStringList{"--rehearse", "-e"} << int(Mode::Rehearse) << ""
                              << QStringList{};
    // The last rows rank the modes where several apply: help, then unknown, then check, then
    // rehearse. The order of the words plays no part, as `--check --bogus` and `--bogus --help`
    // show.
    QTest::newRow("check beats rehearse")
        << QStringList{"--rehearse", "--check"} << int(Mode::Check) << "" << QStringList{};
    QTest::newRow("unknown beats check")
        << QStringList{"--check", "--bogus"} << int(Mode::Unknown) << "--bogus" << QStringList{};
    QTest::newRow("help beats unknown")
        << QStringList{"--bogus", "--help"} << int(Mode::Help) << "" << QStringList{};
    // `-h` does not lift the mode to help, but it is still collected as ignored while the mode is
    // Unknown.
    QTest::newRow("-h is not help")
        << QStringList{"--bogus", "-h"} << int(Mode::Unknown) << "--bogus" << QStringList{"-h"};
}

void tst_Startup::modeOf()
{
    QFETCH(QStringList, args);
    QFETCH(int, mode);
    QFETCH(QString, detail);
    QFETCH(QStringList, ignored);
    QString got;
    QStringList gotIgnored;
    // The enumeration is compared as an int, as in the table, so a failure prints two numbers to
    // look up in Startup::Mode.
    QCOMPARE(int(Startup::modeOf(args, &got, &gotIgnored)), mode);
    QCOMPARE(got, detail);
    QCOMPARE(gotIgnored, ignored);
}

void tst_Startup::ignoredOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err"); // the whole of stderr
    const QString line = QStringLiteral("Wendelor: ignored option \"%1\"\n");
    QTest::newRow("-E") << QStringList{"-E"} << line.arg("-E");
    QTest::newRow("-x") << QStringList{"-x"} << line.arg("-x");
    QTest::newRow("an option of the store with its value")
        << QStringList{"-HEMRA_Port", "7000"} << line.arg("-HEMRA_Port");
    QTest::newRow("-h points at --help")
        << QStringList{"-h"}
        << QStringLiteral("Wendelor: ignored option \"-h\" (for help: --help)\n");
    // One line per occurrence: three words give three lines, and the second `-E` is reported
    // again.
    QTest::newRow("each once, in order")
        << QStringList{"-E", "-x", "-E"} << line.arg("-E") + line.arg("-x") + line.arg("-E");
    QTest::newRow("ours and the toolkit's say nothing")
        << QStringList{"-C", "a.cfg", "-CONFIG", "b.cfg", "-e", "-j", "-style", "fusion"} << "";
    // A word of 5001 characters must not reach the terminal in full. The expected line is built
    // with the same shortening function, so its limit is not repeated here.
    QTest::newRow("hostile text is cut short")
        << QStringList{QStringLiteral("-") + QString(5000, u'y')}
        << line.arg(ConfigFile::excerptOf(QStringLiteral("-") + QString(5000, u'y')));
}

void tst_Startup::ignoredOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // `--version` is put last so that the program ends by itself with a known line on stdout. An
    // ignored option changes neither that line nor the exit code.
    p.start(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), args + QStringList{"--version"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
             QStringLiteral("Wendelor " WENDELOR_VERSION "\n"));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

void tst_Startup::utf8Ctype_data()
{
    QTest::addColumn<QStringList>("set"); // NAME=value; every other locale variable unset
    // What ensureUtf8() returns: true when it had to change the environment, false when that was
    // fine as it stood.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("messages"); // LC_MESSAGES as a child then has it
    QTest::newRow("LANG=C") << QStringList{"LANG=C"} << true << "C";
    // With no variable set, the `locale` command names the category POSIX, so that is the word
    // expected from the child.
    QTest::newRow("nothing set") << QStringList{} << true << "POSIX";
    QTest::newRow("POSIX") << QStringList{"LANG=POSIX"} << true << "POSIX";
    // A category whose locale is missing has C in effect; left as it is, the C library would
    // refuse the whole environment, character type included.
    QTest::newRow("a locale that is not there")
        << QStringList{"LANG=xx_YY.ISO-8859-1"} << true << "C";
    QTest::newRow("a UTF-8 locale that is not there")
        << QStringList{"LANG=xx_YY.UTF-8"} << true << "C";
    // LANG alone would do, but the one missing locale of LC_TIME spoils the whole set. It has to
    // be repaired without touching LC_MESSAGES, which stays C.UTF-8.
    QTest::newRow("one category's locale is not there")
        << QStringList{"LANG=C.UTF-8", "LC_TIME=xx_YY.UTF-8"} << true << "C.UTF-8";
    // LC_ALL overrides all other variables, so messages were in C before. Dropping LC_ALL without
    // care would let LANG switch them to C.UTF-8; the expected C rules that out.
    QTest::newRow("LC_ALL=C keeps the other categories")
        << QStringList{"LC_ALL=C", "LANG=C.UTF-8"} << true << "C";
    QTest::newRow("C.UTF-8 stays") << QStringList{"LANG=C.UTF-8"} << false << "C.UTF-8";
    // The character type is already UTF-8 through LC_CTYPE, so nothing is changed and LANG=C keeps
    // its effect on the other categories.
    QTest::newRow("LC_CTYPE is enough")
        << QStringList{"LANG=C", "LC_CTYPE=C.UTF-8"} << false << "C";
}

void tst_Startup::utf8Ctype()
{
    QFETCH(QStringList, set);
    QFETCH(bool, changed);
    QFETCH(QString, messages);
    // The variables that are cleared before a row sets its own. One left out of this list would
    // leak in from the session and alter the outcome.
    const char* const names[] = {
        "LC_ALL",      "LC_CTYPE",     "LANG",           "LC_MESSAGES",       "LC_COLLATE",
        "LC_MONETARY", "LC_NUMERIC",   "LC_TIME",        "LC_PAPER",          "LC_NAME",
        "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANGUAGE"};
    QList<QPair<QByteArray, QByteArray>> saved;
    for (const char* n : names) {
        // A variable that is set but empty is saved as such, so that it can be told from an unset
        // one when it is put back.
        if (qEnvironmentVariableIsSet(n))
            saved.append({n, qgetenv(n)});
        qunsetenv(n);
    }
    // Runs on every way out, including the return hidden in a failed QVERIFY. All names are
    // cleared first, since the row or ensureUtf8() may have set some that were not there before.
    const auto restore = qScopeGuard([&] {
        for (const char* n : names)
            qunsetenv(n);
        for (const auto& [n, v] : std::as_const(saved))
            qputenv(n.constData(), v);
    });
    // Splits at the first equals sign: `LC_CTYPE=C.UTF-8` becomes the name `LC_CTYPE` and the
    // value `C.UTF-8`.
    for (const QString& nv : set)
        qputenv(nv.section(u'=', 0, 0).toLatin1().constData(), nv.section(u'=', 1).toLatin1());

    QCOMPARE(CtypeLocale::ensureUtf8(), changed);
    QVERIFY(CtypeLocale::environmentIsUtf8());
    // The whole environment as the toolkit takes it: accepted, with a UTF-8 character type.
    {
        // The text has to be copied, because a later setlocale() call may overwrite the buffer its
        // pointer leads to.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        // An empty name makes the C library take the locale from the environment. It returns null
        // and changes nothing if it cannot honour one of the categories.
        const char* all = std::setlocale(LC_ALL, "");
        // nl_langinfo() describes the locale now in effect, so it must be asked before the old one
        // is put back.
        const QByteArray codeset = all ? QByteArray(nl_langinfo(CODESET)) : QByteArray();
        // The old locale returns before the checks below, so that a failing row cannot leave its
        // locale to the next one.
        std::setlocale(LC_ALL, before.c_str());
        QVERIFY2(all, "the C library refused the locale environment");
        QCOMPARE(codeset, QByteArray("UTF-8"));
    }
    // A child started now sees it too.
    QProcess child;
    // The child inherits this process's environment, with the changes ensureUtf8() made. `locale
    // charmap` comes first, so its answer is the first line of the output.
    child.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("locale charmap; locale | grep LC_MESSAGES")});
    QVERIFY(child.waitForFinished(10000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(out.startsWith(QStringLiteral("UTF-8\n")), qPrintable(out));
    // The `locale` command puts quotes around a value it derived from LANG or LC_ALL and omits
    // them for a variable set by itself, so both spellings are accepted.
    QVERIFY2(out.contains(QStringLiteral("LC_MESSAGES=\"%1\"").arg(messages)) ||
                 out.contains(QStringLiteral("LC_MESSAGES=%1").arg(messages)),
             qPrintable(out));
    // And the program itself says nothing more than its version in such a locale.
    QProcess program;
    program.start(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

// A display is missing when the platform in use needs one and neither DISPLAY, WAYLAND_DISPLAY nor
// `-display` names it. The platform comes from the arguments first and then from the variable.
void tst_Startup::displayMissing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("missing");
    const QStringList none;
    QTest::newRow("nothing set") << none << ""
                                 << ""
                                 << "" << true;
    QTest::newRow("DISPLAY") << none << ""
                             << ":0"
                             << "" << false;
    QTest::newRow("WAYLAND_DISPLAY") << none << ""
                                     << ""
                                     << "wayland-0" << false;
    QTest::newRow("xcb without DISPLAY") << none << "xcb"
                                         << ""
                                         << "" << true;
    QTest::newRow("wayland without") << none << "wayland"
                                     << ""
                                     << "" << true;
    QTest::newRow("offscreen") << none << "offscreen"
                               << ""
                               << "" << false;
    QTest::newRow("minimal") << none << "minimal"
                             << ""
                             << "" << false;
    // The part after the colon holds options of the plug-in; the name before it decides.
    QTest::newRow("vnc with options") << none << "vnc:size=800x600"
                                      << ""
                                      << "" << false;
    // Qt tries the platforms of such a list in turn, so one that works without a display is
    // enough.
    QTest::newRow("a list with one without") << none << "wayland;offscreen"
                                             << ""
                                             << "" << false;
    QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen"} << ""
                                         << ""
                                         << "" << false;
    // The argument outranks the variable: xcb alone would be missing a display, minimal is not.
    // The row after it tests the opposite direction.
    QTest::newRow("--platform=minimal") << QStringList{"--platform=minimal"} << "xcb"
                                        << ""
                                        << "" << false;
    QTest::newRow("-platform xcb beats the variable")
        << QStringList{"-platform", "xcb"} << "offscreen"
        << ""
        << "" << true;
    QTest::newRow("-display") << QStringList{"-display", ":3"} << ""
                              << ""
                              << "" << false;
}

void tst_Startup::displayMissing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, missing);
    // The environment values are passed as plain arguments, so the rows need not alter the
    // environment of this process.
    QCOMPARE(Startup::displayMissing(args, platform, display, wayland), missing);
}

void tst_Startup::resolveName_data()
{
    QTest::addColumn<QString>("name");
    // The word "folder" or "start" stands for the temporary directory of that role, which gets its
    // path only when the row runs.
    QTest::addColumn<QString>("found"); // "folder", "start", or an absolute name
    QTest::newRow("in the folder only") << "f.cfg"
                                        << "folder";
    QTest::newRow("where the command is run only") << "s.cfg"
                                                   << "start";
    QTest::newRow("in both: the folder") << "both.cfg"
                                         << "folder";
    // A name found nowhere is placed in the folder, so a later message about the missing file
    // points there.
    QTest::newRow("in neither: the folder") << "none.cfg"
                                            << "folder";
    QTest::newRow("a path under the start") << "sub/s.cfg"
                                            << "start";
    QTest::newRow("absolute") << "/etc/hostname"
                              << "/etc/hostname";
}

void tst_Startup::resolveName()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    QTemporaryDir folder;
    QTemporaryDir start;
    QVERIFY(folder.isValid() && start.isValid());
    QVERIFY(QDir(start.path()).mkdir(QStringLiteral("sub")));
    // Opening a file for writing is enough to create it. The files stay empty, because only their
    // existence counts for the choice.
    for (const QString& f : {QStringLiteral("f.cfg"), QStringLiteral("both.cfg")}) {
        QFile file(QDir(folder.path()).filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const QString& f :
         {QStringLiteral("s.cfg"), QStringLiteral("both.cfg"), QStringLiteral("sub/s.cfg")}) {
        QFile file(QDir(start.path()).filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The expected name is joined from the directory as given, so the comparison also requires
    // that resolveName() leaves that spelling alone.
    const QString expected = found == u"folder"  ? QDir(folder.path()).filePath(name)
                             : found == u"start" ? QDir(start.path()).filePath(name)
                                                 : found;
    QCOMPARE(Startup::resolveName(name, folder.path(), start.path()), expected);
}

namespace {
// The environment of a user's session with a home of its own and no display.
QProcessEnvironment userEnvironment(const QString& home)
{
    // Starts from the session's environment to keep such things as library paths, then replaces
    // what would lead to the real user's files. HOME alone is not enough, as an inherited
    // XDG_CONFIG_HOME would take precedence.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QByteArray fileBytes(const QString& path)
{
    // A file that cannot be opened gives the same result as an empty one, so a caller cannot tell
    // the two apart.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The installed program's first start copies the sample of the language it starts in.
void tst_Startup::firstStartSample_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("sample");
    QTest::newRow("English") << QStringList{"-e"} << "config-en.cfg";
    QTest::newRow("Japanese by default") << QStringList{} << "config.cfg";
    // With both options `-j` wins, as in language_data(), and the sample has to follow that
    // choice.
    QTest::newRow("Japanese by -j") << QStringList{"-e", "-j"} << "config.cfg";
}

void tst_Startup::firstStartSample()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sample);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // This is the folder that follows from the XDG_CONFIG_HOME set in userEnvironment(), so the
    // two have to be changed together.
    const QString config =
        QDir(home.path()).filePath(QStringLiteral(".config/Wendelor/config.cfg"));

    QProcess p;
    p.setProcessEnvironment(userEnvironment(home.path()));
    p.setWorkingDirectory(home.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(WENDELOR_BINARY_DIR "/installed/Wendelor"), args);
    QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
    QByteArray output;
    // Waits for the message before sending the signal, since a program stopped earlier might not
    // have written the sample yet.
    QTRY_VERIFY2_WITH_TIMEOUT((output += p.readAll()).contains("Created the per-user folder"),
                              output.constData(), 30000);
    ::kill(pid_t(p.processId()), SIGTERM);
    // The result is kept so that a program that does not end can be killed first; the check after
    // it then fails with the output gathered so far.
    const bool ended = p.waitForFinished(30000);
    if (!ended)
        p.kill();
    QVERIFY2(ended, output.constData());
    // Compared byte for byte with the source file, and after the program has ended, so nothing is
    // still being written.
    QCOMPARE(fileBytes(config),
             fileBytes(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/") + sample));
}

// --check of the installed program makes no per-user folder; it says what is missing.
void tst_Startup::checkCreatesNothing()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess p;
    p.setProcessEnvironment(userEnvironment(home.path()));
    p.setWorkingDirectory(home.path());
    p.start(QStringLiteral(WENDELOR_BINARY_DIR "/installed/Wendelor"), {QStringLiteral("--check")});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Exit code 1, because a configuration that cannot be opened counts as an error of the check.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.startsWith(QStringLiteral(".config/Wendelor/config.cfg:1: error: configuration "
                                           "file ")),
             qPrintable(out));
    QVERIFY2(QDir(home.path()).isEmpty(), "--check created files");
}

// A relative Log_File is the per-user folder's, as for the running program, not the folder the
// command was run from, even while the per-user folder does not exist yet.
void tst_Startup::checkLogFolderOfPerUserFolder()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QDir d(home.path());
    // A folder `logs` exists where the command is run. If the relative name were resolved there,
    // the check would find it and report nothing, so the error below proves that the other folder
    // was used.
    QVERIFY(d.mkpath(QStringLiteral("logs")));
    {
        // The block closes the file, and so writes it out, before the program reads it.
        QFile f(d.filePath(QStringLiteral("lab.cfg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Log_File logs\n");
    }
    QProcess p;
    p.setProcessEnvironment(userEnvironment(home.path()));
    p.setWorkingDirectory(home.path());
    p.start(QStringLiteral(WENDELOR_BINARY_DIR "/installed/Wendelor"),
            {QStringLiteral("--check"), QStringLiteral("lab.cfg")});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Three parts are looked for: the line with the entry, the folder it was resolved against, and
    // the reason. The wording between them is left open.
    QVERIFY2(out.contains(QStringLiteral("lab.cfg:1: error:")) &&
                 out.contains(QStringLiteral("/.config/Wendelor")) &&
                 out.contains(QStringLiteral("does not exist")),
             qPrintable(out));
}

// The README's walk-through, taken from between its markers, checks clean, and every node it
// sends to is a device of the server scripts/run.sh starts, logged in as run.sh's key allows.
void tst_Startup::readmeWalkThrough()
{
    const QString readme =
        QString::fromUtf8(fileBytes(QStringLiteral(WENDELOR_SOURCE_DIR "/README.md")));
    const QString begin = QStringLiteral("<!-- first-configuration -->");
    const QString end = QStringLiteral("<!-- /first-configuration -->");
    const qsizetype from = readme.indexOf(begin);
    const qsizetype to = readme.indexOf(end);
    // indexOf() gives -1 for a marker that is absent, and the second condition also refuses
    // markers in the wrong order, for which the length below would be negative.
    QVERIFY2(from >= 0 && to > from, "README.md has no marked walk-through configuration");
    QString block = readme.mid(from + begin.size(), to - from - begin.size()).trimmed();
    QVERIFY(block.startsWith(QStringLiteral("```")) && block.endsWith(QStringLiteral("```")));
    // Drops the opening fence together with a language word that may follow it, up to the first
    // line break; the next line drops the three backticks of the closing one.
    block = block.mid(block.indexOf(u'\n') + 1);
    block.chop(3);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir d(dir.path());
    // The copy makes the temporary folder the program's own, where it looks for first.cfg and for
    // the key file.
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"),
                        d.filePath(QStringLiteral("Wendelor"))));
    {
        // Both files are closed at the latest at the end of this block, before the program is
        // started.
        QFile f(d.filePath(QStringLiteral("first.cfg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(block.toUtf8());
        QFile key(d.filePath(QStringLiteral("Wendelor.key")));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("a-key\n");
        key.close();
        QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(d.filePath(QStringLiteral("Wendelor")),
            {QStringLiteral("--check"), QStringLiteral("first.cfg")});
    QVERIFY(p.waitForFinished(30000));
    // The two streams are joined, so the comparison also fails if anything was written to stderr.
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    QCOMPARE(out, QStringLiteral("first.cfg: no problems\n"));
    QCOMPARE(p.exitCode(), 0);

    // The devices of run.sh's server, and the node its key file is made for.
    const QString runScript =
        QString::fromUtf8(fileBytes(QStringLiteral(WENDELOR_SOURCE_DIR "/scripts/run.sh")));
    QStringList devices;
    // Captures the word after `--device` and white space, so `--device Cam1 ` yields `Cam1`.
    static const QRegularExpression device(QStringLiteral("--device\\s+([A-Za-z0-9_-]+)"));
    for (auto it = device.globalMatch(runScript); it.hasNext();)
        devices << it.next().captured(1);
    QVERIFY2(!devices.isEmpty(), "scripts/run.sh starts no devices");

    ConfigFile config;
    QVERIFY(config.read(d.filePath(QStringLiteral("first.cfg"))));
    const QStringList actions = config.items(QStringLiteral("ACTION"));
    // At least two actions are needed for what the walk-through promises: one for the press and
    // one for the release.
    QVERIFY(actions.size() >= 2);
    for (const QString& line : actions) {
        QString item;
        // takeItem() stores the next item and returns what remains of the line. Three calls reach
        // the third item: for `A1 "a" Node "Cmd"` that is `Node`.
        QStringView rest = takeItem(QStringView(line), item); // id
        rest = takeItem(rest, item);                          // name
        takeItem(rest, item);                                 // target
        // A target that begins with two dashes is not looked up among the devices.
        if (item.startsWith(QStringLiteral("--")))
            continue;
        // The part before the first dot is the device, so a target `Cam1.axis` requires a device
        // `Cam1`.
        QVERIFY2(devices.contains(item.section(u'.', 0, 0)), qPrintable(item));
    }
    // The second argument is the value for an absent entry. The check therefore passes if the
    // walk-through leaves the entry out or writes that same value, and the same goes for the key
    // file.
    QCOMPARE(config.value(QStringLiteral("Name_On_HEMRA"), QStringLiteral("Wendelor")),
             QStringLiteral("Wendelor"));
    QCOMPARE(config.value(QStringLiteral("Key_File_Name"), QStringLiteral("Wendelor.key")),
             QStringLiteral("Wendelor.key"));
    // It binds a press, a release with the Stop, and a dead-man.
    QVERIFY(config.contains(QStringLiteral("DEADMAN")));
    // One action whose line holds the quoted word Stop is enough.
    bool stop = false;
    for (const QString& line : actions)
        stop = stop || line.contains(QStringLiteral("\"Stop\""));
    QVERIFY(stop);
}

// The README's Command line section names every option of the usage, and quotes the
// program's own lines word for word.
void tst_Startup::readmeCommandLine()
{
    const QString readme =
        QString::fromUtf8(fileBytes(QStringLiteral(WENDELOR_SOURCE_DIR "/README.md")));
    // The line breaks on both sides make this the heading itself and not a mention of the words in
    // the text.
    const qsizetype from = readme.indexOf(QStringLiteral("\n## Command line\n"));
    QVERIFY(from >= 0);
    // Starts behind the four characters that open this heading, as the search would otherwise find
    // the same heading again.
    const qsizetype to = readme.indexOf(QStringLiteral("\n## "), from + 5);
    // A quoted line may be wrapped in the text.
    const QString section = readme.mid(from, to - from).simplified();
    // Matches an option after exactly two blanks at the start of a line; MultilineOption lets `^`
    // match at each line and not just at the beginning of the text. The folder `/x` is indented
    // too but has no dash, so it is not counted.
    static const QRegularExpression option(QStringLiteral("^  (-[-a-z]+)"),
                                           QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(Startup::usage(QStringLiteral("/x"))); it.hasNext();
         ++options) {
        const QString name = it.next().captured(1);
        // Only the opening backtick is asked for, so an option quoted together with its argument,
        // such as `-c FILE`, is accepted.
        QVERIFY2(section.contains(u'`' + name), qPrintable(name));
    }
    // Guards the loop against matching too little, for instance after a change of the usage's
    // indentation. An option added to the usage needs this number raised along with an entry in
    // the README.
    QCOMPARE(options, 11);
    // These lines must stand in the README in full, with a backtick at both ends. The last two
    // come from the program's own function, so a changed wording there shows up here; trimmed()
    // takes off the line end.
    for (const QString& line :
         {QStringLiteral("Wendelor: no display: set DISPLAY, or start it with xvfb-run (--check, "
                         "--help need none)"),
          Startup::ignoredLine(QStringLiteral("-x")).trimmed(),
          Startup::ignoredLine(QStringLiteral("-h")).trimmed()})
        QVERIFY2(section.contains(u'`' + line + u'`'), qPrintable(line));
}

// Creates a QCoreApplication and no GUI application, so the tests themselves need no display. The
// class is defined in a source file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_Startup.moc"
