/*
 * Installs the built tree once into a temporary root, then checks the result as files and by
 * running the installed program. The setup step fills the `usr` directory that the other tests
 * build their paths from, so nothing else can run before it. Tests of the program start it in a
 * reduced session environment, while external checkers go through a shared helper that gathers
 * their output and judges their exit. Static content is matched as text; the last test runs the
 * program twice against one configuration folder, the second time with a local server.
 */
#include "HemraServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
const QString appId = QStringLiteral(WENDELOR_APP_ID);

// A file that can't be opened and an empty file both give an empty array, so a caller that
// compares two files has to rule out emptiness first, as `perUserFolder` does.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// True when the options branch of the command line is in this tree: before that, these
// options start the whole program instead of answering and ending.
bool commandLineHasOption(const char* option)
{
    // The quotes are part of the search, so `"--check"` matches the complete string literal in the
    // source and not a longer option or a bare mention in a comment.
    const QByteArray quoted = QByteArray("\"") + option + '"';
    // Without iterator flags the search covers the `app` folder itself and does not go into its
    // subfolders.
    QDirIterator it(QStringLiteral(WENDELOR_SOURCE_DIR "/app"), {QStringLiteral("*.cpp")});
    while (it.hasNext()) {
        if (readAll(it.next()).contains(quoted))
            return true;
    }
    return false;
}
} // namespace

// `cmake --install` into a temporary DESTDIR under the prefix /usr, as the package does;
// then the installed files, and the installed program run as a user would.
class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, and a failure here keeps the tests from running.
    // `files_data` is not a test but supplies the rows for `files`.
    void initTestCase();
    void files_data();
    void files();
    void runPath();
    void versionAndCheck();
    void desktopEntry();
    void languageLinks();
    void manPageSynopsis();
    void appStreamData();
    void perUserFolder();

private:
    // Joins the text only: nothing is checked for existence and ".." is left in place, which
    // `runPath` relies on. Until `initTestCase` has set `usr`, the result would be relative to the
    // current directory.
    QString installed(const QString& relative) const { return usr.filePath(relative); }
    // The environment of a user's session: no library path, no display, a home of its own.
    QProcessEnvironment userEnvironment(const QString& configHome) const;
    // Returns false when the tool is absent, runs out of time, crashes or exits with a nonzero
    // code. `output` holds both channels and is written only once the tool has finished.
    bool runTool(const QString& program, const QStringList& args, QByteArray& output) const;

    QTemporaryDir destDir;
    // Serves as HOME for the started programs. Like `destDir`, it is deleted with its contents
    // when the test object is destroyed.
    QTemporaryDir homeDir;
    QDir usr;
};

void tst_Install::initTestCase()
{
    QVERIFY(destDir.isValid() && homeDir.isValid());
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the prefix, so with the prefix /usr the files land in
    // `<destDir>/usr` and the real /usr stays untouched.
    env.insert(QStringLiteral("DESTDIR"), destDir.path());
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_COMMAND_PATH),
                  {QStringLiteral("--install"), QStringLiteral(WENDELOR_BINARY_DIR),
                   QStringLiteral("--prefix"), QStringLiteral("/usr")});
    QVERIFY(install.waitForFinished(120000));
    const QByteArray output = install.readAll();
    // The exit status is tested first because the exit code means nothing after a crash.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             output.constData());
    usr.setPath(destDir.filePath(QStringLiteral("usr")));
}

void tst_Install::files_data()
{
    // Each row below must supply its values in this order and with these types: the path relative
    // to `usr`, then whether the file must be executable.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "bin/Wendelor" << true;
    QTest::newRow("local server") << "bin/hemra-server" << true;
    // The checks in `files` follow symbolic links, so this row and the next pass only if the link
    // leads to an existing program; `languageLinks` looks at the links themselves.
    QTest::newRow("English by its name") << "bin/Wendelore" << true;
    QTest::newRow("Japanese by its name") << "bin/Wendelorj" << true;
    QTest::newRow("desktop entry") << "share/applications/" + appId + ".desktop" << false;
    QTest::newRow("scalable icon")
        << "share/icons/hicolor/scalable/apps/" + appId + ".svg" << false;
    QTest::newRow("256 icon") << "share/icons/hicolor/256x256/apps/" + appId + ".png" << false;
    QTest::newRow("AppStream data") << "share/metainfo/" + appId + ".metainfo.xml" << false;
    QTest::newRow("sample configuration") << "share/doc/wendelor/config.cfg" << false;
    QTest::newRow("English sample configuration") << "share/doc/wendelor/config-en.cfg" << false;
    QTest::newRow("README") << "share/doc/wendelor/README.md" << false;
    QTest::newRow("copyright") << "share/doc/wendelor/copyright" << false;
    QTest::newRow("man Wendelor") << "share/man/man1/Wendelor.1.gz" << false;
    QTest::newRow("man hemra-server") << "share/man/man1/hemra-server.1.gz" << false;
    // The library is expected only in builds that carry their own SDL; `runPath` is skipped under
    // the opposite condition.
    if (WENDELOR_PRIVATE_SDL)
        QTest::newRow("private SDL") << "lib/wendelor/libSDL3.so.0" << false;
}

void tst_Install::files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(installed(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath() + QStringLiteral(" is missing")));
    QVERIFY(info.size() > 0);
    // Works in both directions: a program without the execute bit fails, and so does a data file
    // that has it.
    QCOMPARE(info.isExecutable(), executable);
}

void tst_Install::runPath()
{
    if (!WENDELOR_PRIVATE_SDL)
        QSKIP("SDL 3 comes from the system here: the program needs no run path of its own");
    QByteArray dynamic;
    QVERIFY(runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), installed("bin/Wendelor")},
                    dynamic));
    // `$ORIGIN` stands for the folder of the binary, so `bin/Wendelor` looks in `lib/wendelor`
    // beside `bin`, wherever the tree lies. With both brackets in the search text, the run path
    // has to be this one entry and nothing more.
    QVERIFY2(dynamic.contains("(RUNPATH)") && dynamic.contains("[$ORIGIN/../lib/wendelor]"),
             dynamic.constData());
    QVERIFY2(!dynamic.contains(".cache"), "the build tree's run path was left in");

    // The loader, with no library path set, takes SDL from the private folder.
    QProcess ldd;
    ldd.setProcessEnvironment(userEnvironment(homeDir.path()));
    ldd.start(QStringLiteral("ldd"), {installed("bin/Wendelor")});
    QVERIFY(ldd.waitForFinished(30000));
    const QByteArray libs = ldd.readAllStandardOutput();
    // The loader replaces `$ORIGIN` but keeps the ".." as written, so the expected path must
    // contain `bin/../lib` too; a cleaned path would not match.
    const QByteArray expected =
        "libSDL3.so.0 => " + installed("bin/../lib/wendelor/libSDL3.so.0").toUtf8();
    QVERIFY2(libs.contains(expected), libs.constData());
    QVERIFY2(!libs.contains("not found"), libs.constData());
}

void tst_Install::versionAndCheck()
{
    if (!commandLineHasOption("--version") || !commandLineHasOption("--check"))
        QSKIP("Wendelor --version and --check are not in this tree yet (command-line options "
              "of the configuration checker)");
    QProcess p;
    p.setProcessEnvironment(userEnvironment(homeDir.path()));
    p.start(installed("bin/Wendelor"), {QStringLiteral("--version")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("Wendelor " WENDELOR_VERSION));

    // The sample names the key file "Wendelor.key", found in the folder in use: present and
    // readable by its owner only, the sample has nothing to report.
    const QString configHome = homeDir.filePath(QStringLiteral("check-config"));
    const QString folder = configHome + QStringLiteral("/Wendelor");
    QVERIFY(QDir().mkpath(folder));
    const QString key = QDir(folder).filePath(QStringLiteral("Wendelor.key"));
    QVERIFY(writeAll(key, "a-key\n"));
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    // A changed environment takes effect at the next start, so the earlier `--version` run used
    // the plain home and the runs below use the folder with the key.
    p.setProcessEnvironment(userEnvironment(configHome));
    for (const char* name : {"config.cfg", "config-en.cfg"}) {
        const QString sample = installed(QStringLiteral("share/doc/wendelor/") + name);
        p.start(installed("bin/Wendelor"), {QStringLiteral("--check"), sample});
        QVERIFY(p.waitForFinished(30000));
        // Both channels are joined so that the exact comparison below also fails on a stray
        // message on standard error.
        const QByteArray output = p.readAllStandardOutput() + p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, output.constData());
        QCOMPARE(output, (sample + QStringLiteral(": no problems\n")).toUtf8());
    }
}

void tst_Install::desktopEntry()
{
    const QString entry = installed("share/applications/" + appId + ".desktop");
    QByteArray output;
    QVERIFY(runTool(QStringLiteral("desktop-file-validate"), {entry}, output));
    // The menu starts the installed program and finds the installed icon by its name.
    const QByteArray text = readAll(entry);
    // The line breaks on both sides make this a match of the whole line: `Exec=Wendelor
    // --rehearse` or a `TryExec=` line would not satisfy it.
    QVERIFY(text.contains("\nExec=Wendelor\n"));
    QVERIFY(text.contains("\nIcon=" + appId.toUtf8() + "\n"));
    QVERIFY(QFileInfo(installed("bin/Wendelor")).isExecutable());
    // Its second action is the rehearsal, a command the program takes.
    QVERIFY(text.contains("\nActions=Rehearse;\n"));
    QVERIFY(text.contains("\n[Desktop Action Rehearse]\nName=Rehearse with simulated devices\n"
                          "Exec=Wendelor --rehearse\n"));
    QProcess help;
    help.setProcessEnvironment(userEnvironment(homeDir.path()));
    help.start(installed("bin/Wendelor"), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(30000));
    // The line break and the two spaces tie the match to an entry in the option list, not to a
    // mention within running text.
    QVERIFY(help.readAllStandardOutput().contains("\n  --rehearse "));
}

// The man page's synopsis names every option of the program's usage, and it says what each
// exit status means.
void tst_Install::manPageSynopsis()
{
    QProcess help;
    help.setProcessEnvironment(userEnvironment(homeDir.path()));
    help.start(installed("bin/Wendelor"), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(30000));
    const QString usage = QString::fromUtf8(help.readAllStandardOutput());
    // The page is read from the build tree, where it is plain text; the installed copy is
    // compressed.
    const QString page =
        QString::fromUtf8(readAll(QStringLiteral(WENDELOR_BINARY_DIR "/man/Wendelor.1")));
    const qsizetype from = page.indexOf(QStringLiteral("\n.SH SYNOPSIS\n"));
    // Searching from `from + 1` steps past the synopsis heading itself. If no section follows,
    // `to` is -1 and the next check fails.
    const qsizetype to = page.indexOf(QStringLiteral("\n.SH "), from + 1);
    QVERIFY(from >= 0 && to > from);
    QString synopsis = page.mid(from, to - from);
    // Hyphens in a man page may be written as `\-`; without the backslashes, `\-\-check` becomes
    // `--check` and can be compared with the usage text.
    synopsis.remove(u'\\');
    // Takes the first option on a line indented by exactly two spaces: "  --rehearse " gives
    // `--rehearse`. A second name on the same line is not captured, nor are capitals or digits.
    static const QRegularExpression option(QStringLiteral("^  (-[-a-z]+)"),
                                           QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(usage); it.hasNext(); ++options) {
        const QString name = it.next().captured(1);
        // Splits at everything except lower-case letters and hyphens, so `[--check file]` gives
        // `--check` and `file`. Comparing whole words keeps a short `-r` from being found inside
        // `--rehearse`.
        static const QRegularExpression word(QStringLiteral("[^-a-z]"));
        bool named = false;
        for (const QString& w : synopsis.split(word, Qt::SkipEmptyParts))
            named = named || w == name;
        QVERIFY2(named, qPrintable(name));
    }
    // Guards against an empty pass: if the usage text were missing or laid out differently, the
    // loop would match nothing and report no error.
    QVERIFY(options >= 10);
    const qsizetype status = page.indexOf(QStringLiteral("\n.SH EXIT STATUS\n"));
    QVERIFY(status >= 0);
    // Cuts out this section alone: with its heading at 500 and the next one at 700, 200 characters
    // are taken, so codes listed elsewhere in the page don't count.
    const QString exits =
        page.mid(status, page.indexOf(QStringLiteral("\n.SH "), status + 1) - status);
    for (const char* code : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n"})
        QVERIFY2(exits.contains(QLatin1String(code)), code);
}

// The two names are links to the program, relative so that they hold wherever the tree is
// unpacked; the name chooses the language.
void tst_Install::languageLinks()
{
    for (const char* name : {"Wendelore", "Wendelorj"}) {
        const QFileInfo link(installed(QStringLiteral("bin/") + QLatin1String(name)));
        QVERIFY2(link.isSymLink(), name);
        QCOMPARE(QFile::symLinkTarget(link.filePath()),
                 QFileInfo(installed("bin/Wendelor")).canonicalFilePath());
    }
    // `symLinkTarget` above returns an absolute path even for a relative link, so the stored text
    // has to come from `readlink`.
    QByteArray target;
    QVERIFY(runTool(QStringLiteral("readlink"), {installed("bin/Wendelore")}, target));
    QCOMPARE(target.trimmed(), QByteArray("Wendelor"));
}

void tst_Install::appStreamData()
{
    const QString data = installed("share/metainfo/" + appId + ".metainfo.xml");
    QByteArray output;
    // `--no-net` keeps the validation from contacting the addresses in the data, so the result
    // doesn't depend on a network.
    QVERIFY(runTool(QStringLiteral("appstreamcli"),
                    {QStringLiteral("validate"), QStringLiteral("--no-net"), data}, output));
    // Errors fail the validation; warnings (a deprecated tag on a newer AppStream) must not
    // be there either. Notes ("I:", such as a tag an older AppStream does not know) may.
    for (const QByteArray& line : output.split('\n'))
        QVERIFY2(!line.startsWith("E:") && !line.startsWith("W:"), output.constData());
    const QByteArray text = readAll(data);
    // The form AppStream 1.0 wants; 0.16 (Debian 12) takes it as well.
    QVERIFY2(!text.contains("<developer_name>"), "the deprecated <developer_name> is used");
    QVERIFY(text.contains("<developer id=\""));
    QVERIFY(text.contains("<url type=\"homepage\">https://"));
    QVERIFY(text.contains("<id>" + appId.toUtf8() + "</id>"));
    QVERIFY(text.contains("<launchable type=\"desktop-id\">" + appId.toUtf8() + ".desktop<"));
    // Ties the data to the build: raising the version without adding a release entry makes this
    // test fail.
    QVERIFY2(text.contains("<release version=\"" WENDELOR_VERSION "\""),
             "the AppStream data names no release of this version");
}

// First start: the folder is made with the sample in it and one line says so. Second start,
// with the file edited to name a local server and a key file put beside it: the edit is kept
// and used, the program logs in.
void tst_Install::perUserFolder()
{
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    const QString folder = QDir(configHome.path()).filePath(QStringLiteral("Wendelor"));
    const QString config = QDir(folder).filePath(QStringLiteral("config.cfg"));
    // Started in English (-e), the first start copies the English sample.
    const QByteArray sample =
        readAll(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"));
    // Without this check a missing sample would read as empty and compare equal to a configuration
    // file that was never created.
    QVERIFY(!sample.isEmpty());

    QProcess p;
    p.setProcessEnvironment(userEnvironment(configHome.path()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Started from another directory, as the menu would.
    p.setWorkingDirectory(homeDir.path());
    p.start(installed("bin/Wendelor"), {QStringLiteral("-e")});
    QVERIFY2(p.waitForStarted(30000), qPrintable(p.errorString()));
    QByteArray output;
    // The macro evaluates its condition repeatedly, and each pass adds what has arrived since, so
    // the message is found even when it comes in pieces. The collected text is used again by the
    // checks below.
    QTRY_VERIFY2_WITH_TIMEOUT((output += p.readAll()).contains("Created the per-user folder"),
                              output.constData(), 60000);
    QVERIFY2(output.contains(folder.toUtf8()), output.constData());
    QCOMPARE(readAll(config), sample);
    // Masks out the read bits of group and others; the empty set means that neither may read the
    // folder.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY2(p.waitForFinished(30000), output.constData());
    // A process that is ended by SIGTERM itself counts as a crash exit, so a normal exit with code
    // 0 shows that the program handled the signal and shut down on its own.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    output += p.readAll();
    QCOMPARE(output.count("Created the per-user folder"), 1);

    HemraServerProcess server;
    // The same eight keys, `key-0-for-the-installed-test` to `key-7-for-the-installed-test`, go to
    // the server and, one per line, into the program's key file. Both sides need the same list for
    // the login to succeed.
    QStringList keys;
    for (int i = 0; i < 8; ++i)
        keys << QStringLiteral("key-%1-for-the-installed-test").arg(i);
    QVERIFY(server.addNode(QStringLiteral("Wendelor"), keys));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The port is read after the server has started. The leading line break puts the added
    // settings on lines of their own even if the sample doesn't end with one.
    const QByteArray edited =
        sample + "\nHEMRA_Server 127.0.0.1\nHEMRA_Port " + QByteArray::number(server.port()) + '\n';
    QVERIFY(writeAll(config, edited));
    QVERIFY(writeAll(QDir(folder).filePath(QStringLiteral("Wendelor.key")),
                     keys.join(u'\n').toUtf8() + '\n'));

    // Drops the first run's text, so that the later check for "per-user folder" judges the second
    // run alone.
    output.clear();
    p.start(installed("bin/Wendelor"), {QStringLiteral("-e")});
    QVERIFY2(p.waitForStarted(30000), qPrintable(p.errorString()));
    // The evidence is taken from the server's log, which shows that the program read the edited
    // address and port and got through to it.
    QVERIFY2(server.waitForLog(QStringLiteral("login as [Wendelor]"), 60000),
             qPrintable(server.logText()));
    QVERIFY2(server.waitForLog(QStringLiteral("logged in"), 30000), qPrintable(server.logText()));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    output = p.readAll();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(!output.contains("per-user folder"), output.constData());
    QCOMPARE(readAll(config), edited);
}

QProcessEnvironment tst_Install::userEnvironment(const QString& configHome) const
{
    // Starts from the caller's environment, so PATH and the rest remain; only the variables below
    // are removed or replaced. `configHome` is separate from HOME so that a test can have a
    // configuration folder of its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), homeDir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // Qt's offscreen platform lets the program start although both display variables are gone.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool tst_Install::runTool(const QString& program, const QStringList& args, QByteArray& output) const
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        qWarning("%s is not installed (scripts/setup.sh installs it)", qPrintable(program));
        // Callers wrap this result in QVERIFY, so a tool that isn't installed fails the test
        // instead of skipping it.
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return false;
    // Stored before the exit is judged, so the warning below can show what the tool printed.
    output = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed:\n%s", qPrintable(program), output.constData());
        return false;
    }
    return true;
}

// The test itself needs no more than a core application; the graphical program runs in a process
// of its own.
QTEST_GUILESS_MAIN(tst_Install)
#include "tst_Install.moc"
