/*
 * Takes the program from its command line to the end of its event loop, or answers a question and
 * exits before a window exists. run() sorts the arguments with modeOf(); help, version, element
 * list, check and an unknown option get a console application object and return at once. A normal
 * run or a rehearsal goes on in a fixed order: the start folder is remembered, the folder in use
 * is entered, command line and file go into theConfig, a rehearsal adds its settings, then
 * language and main window follow. The working directory is shared state, so later relative names
 * depend on the folder entered. check() repeats the choice of folder and file with a store of its
 * own.
 */
#include "app/Startup.h"

#include "app/Body.h"
#include "app/ConfigCheck.h"
#include "app/CtypeLocale.h"
#include "app/Rehearsal.h"
#include "app/StopSignals.h"
#include "config/ConfigFile.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {
// Used as the per-user folder's name, as the prefix wantsJapanese() looks for in the executable's
// name, and in the version line; a change here also moves the place where users' files are looked
// for.
const QString programName = QStringLiteral("Wendelor");
const QString defaultConfigName = QStringLiteral("config.cfg");
const QString appId = QStringLiteral("org.wendelor.Wendelor");

// Startup is no QObject, so the context is given by hand. It has to match the context in the
// translation file, or the source text comes back unchanged.
QString tr(const char* text)
{
    return QCoreApplication::translate("Startup", text);
}

// Creates the missing folders of `path` from the top, each readable by the owner only: the
// key file will live there.
bool makeFolders(const QString& path, QString& error)
{
    // Outermost folder first. For /home/u/.config/Wendelor with only /home/u there, the climb
    // leaves [/home/u/.config, /home/u/.config/Wendelor], the order mkdir needs because it makes
    // one level at a time.
    QStringList missing;
    for (QDir d(path); !d.exists(); d.setPath(QFileInfo(d.path()).path())) {
        // Ends the climb at the root or at a path already seen, where going to the parent gets no
        // further; the loop could run forever otherwise.
        if (d.isRoot() || missing.contains(d.path()))
            break;
        missing.prepend(d.path());
    }
    for (const QString& dir : std::as_const(missing)) {
        // The permissions are given at creation, not set afterwards. A failure stops here and
        // leaves the outer folders already made.
        if (!QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error = tr("cannot create %1").arg(dir);
            return false;
        }
    }
    // Having nothing to create does not prove that `path` names a folder: QDir takes an empty path
    // as the current folder, while QFileInfo does not.
    if (!QFileInfo(path).isDir()) {
        error = tr("%1 is not a folder").arg(path);
        return false;
    }
    return true;
}
} // namespace

QString Startup::perUserFolder(const QString& xdgConfigHome, const QString& home)
{
    // An unset or empty variable is not an absolute path either, so one test covers all cases:
    // with home /home/u the result is /home/u/.config/Wendelor.
    const QString base = QDir::isAbsolutePath(xdgConfigHome)
                             ? xdgConfigHome
                             : QDir(home).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(QDir(base).filePath(programName));
}

bool Startup::preparePerUserFolder(const QString& path, QString& line, bool japanese)
{
    line.clear();
    // Taken before makeFolders(), which would hide the difference; it only chooses the wording of
    // the line at the end.
    const bool existed = QFileInfo(path).isDir();
    QString error;
    if (!makeFolders(path, error)) {
        line = tr("Cannot set up the per-user folder %1: %2").arg(path, error);
        return false;
    }
    // An existing file is left as it is, whatever it holds, and `line` stays empty, so the caller
    // has nothing to log.
    const QString configPath = QDir(path).filePath(defaultConfigName);
    if (QFileInfo::exists(configPath))
        return true;

    // The sample is written whole or not at all, so a failed first start leaves no half file.
    QFile sample(japanese ? QStringLiteral(":/config.cfg") : QStringLiteral(":/config-en.cfg"));
    // QSaveFile writes to a temporary file and gives it the final name in commit(); leaving
    // earlier discards it. The conditions run from left to right, so the target is not opened when
    // the sample cannot be read, and the size comparison catches a short write.
    QSaveFile out(configPath);
    if (!sample.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) ||
        out.write(sample.readAll()) != sample.size() || !out.commit()) {
        line = tr("Cannot set up the per-user folder %1: cannot write %2: %3")
                   .arg(path, configPath, out.errorString());
        return false;
    }
    line = existed ? tr("Put the sample configuration %1 into the per-user folder %2")
                         .arg(defaultConfigName, path)
                   : tr("Created the per-user folder %1 with the sample configuration %2")
                         .arg(path, defaultConfigName);
    return true;
}

QString Startup::configFileName(const ConfigFile& config)
{
    // Each lookup is the fallback of the next: for "-c a.cfg -config b.cfg" this gives a.cfg and
    // the line below replaces it by b.cfg.
    QString name = config.value(QStringLiteral("-c"), defaultConfigName);
    return config.value(QStringLiteral("-config"), name);
}

bool Startup::wantsJapanese(const ConfigFile& config, const QString& executableBaseName)
{
    // The sources are applied from the weakest to the strongest, each overwriting the one before,
    // so the order of these blocks is the precedence. A "lang" value other than English keeps
    // Japanese.
    bool japanese = true;
    if (config.contains(QStringLiteral("lang"))) {
        const QString lang = config.value(QStringLiteral("lang"), QString());
        japanese = lang.compare(QStringLiteral("English"), Qt::CaseInsensitive) != 0;
    }
    // Exactly one character may follow the name: "Wendelore" has 8 + 1 and turns Japanese off,
    // while "Wendelor" or "Wendelor-old" changes nothing. Another last letter leaves the choice as
    // it was.
    if (executableBaseName.startsWith(programName) &&
        executableBaseName.size() == programName.size() + 1) {
        const QChar last = executableBaseName.back();
        if (last == u'e')
            japanese = false;
        else if (last == u'j')
            japanese = true;
    }
    if (config.containsExact(QStringLiteral("-j")))
        japanese = true;
    else if (config.containsExact(QStringLiteral("-e")))
        japanese = false;
    return japanese;
}

QString Startup::executableBaseName(const QString& programPath)
{
    // Cutting at the first dot lets "Wendelore.exe" count as "Wendelore" in wantsJapanese(), which
    // compares the length exactly.
    return QFileInfo(programPath).baseName();
}

bool Startup::enterFolder(Folder folder, const QString& programDir, QString& line, bool japanese)
{
    line.clear();
    // `line` stays empty here even when the change fails; only the result tells.
    if (folder == Folder::ProgramDirectory)
        return QDir::setCurrent(programDir);

    const QString dir = folderInUse(Folder::PerUser);
    bool ready = preparePerUserFolder(dir, line, japanese);
    // A folder that was prepared may still refuse entry; the line about creating it then gives way
    // to the failure.
    if (ready && !QDir::setCurrent(dir)) {
        ready = false;
        line = tr("Cannot enter the per-user folder %1").arg(dir);
    }
    // Files are then read from, and written to, where the program was started.
    if (!ready)
        line += tr("; using %1").arg(QDir::currentPath());
    // On false the working directory is still the one the program had before the call.
    return ready;
}

namespace {

// The toolkit's own options (also written with "--"); it takes them out of the arguments.
const char* const toolkitWithValue[] = {"platform",
                                        "platformpluginpath",
                                        "platformtheme",
                                        "plugin",
                                        "qwindowgeometry",
                                        "geometry",
                                        "qwindowtitle",
                                        "title",
                                        "qwindowicon",
                                        "icon",
                                        "display",
                                        "name",
                                        "session",
                                        "style",
                                        "stylesheet",
                                        "qmljsdebugger",
                                        "visual",
                                        "ncols",
                                        "cmap"};
const char* const toolkitFlags[] = {"reverse", "widgetcount", "nograb",
                                    "dograb",  "sync",        "testability"};

// "-style", "--style" or "-style=x" of the toolkit: 2 when the next argument is its value,
// 1 for an option alone, 0 when it is none of the toolkit's.
int toolkitOption(const QString& arg)
{
    // The argument must begin with "-": one or two characters are cut off without a test, which an
    // empty string would not allow. "-style=x" leaves "style=x", and the part before "=" is what
    // the lists are searched for.
    QStringView name(arg);
    name = name.sliced(name.startsWith(u"--") ? 2 : 1);
    const qsizetype eq = name.indexOf(u'=');
    const QStringView bare = eq < 0 ? name : name.first(eq);
    for (const char* o : toolkitWithValue) {
        // A value joined with "=" is part of this argument, so "--style fusion" gives 2 and
        // "--style=fusion" gives 1.
        if (bare == QLatin1StringView(o))
            return eq < 0 ? 2 : 1;
    }
    for (const char* o : toolkitFlags) {
        // A flag has no value, so "-sync=1" is not recognised and ends as 0.
        if (eq < 0 && bare == QLatin1StringView(o))
            return 1;
    }
    return 0;
}

// A negative number after an option is a value, as the configuration store reads it.
bool negativeNumber(const QString& arg)
{
    // "-5" and "-.5" are numbers, a lone "-" is not. The size test comes first because at(1) needs
    // a second character.
    return arg.size() > 1 && arg.at(0) == u'-' && (arg.at(1) == u'.' || arg.at(1).isNumber());
}

} // namespace

Startup::Mode Startup::modeOf(const QStringList& args, QString* detail, QStringList* ignored)
{
    // The options are only collected in the loop and ranked after it, so their order on the
    // command line does not matter: "--rehearse --check" and "--check --rehearse" both give Check.
    bool help = false;
    bool version = false;
    bool check = false;
    bool list = false;
    bool rehearse = false;
    QString checkFile;
    QString unknown;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (!a.startsWith(u'-') || negativeNumber(a))
            continue;
        // The file after --check is optional, and an argument that begins with "-" is taken as the
        // next option instead.
        const bool valueFollows = i + 1 < args.size() && !args.at(i + 1).startsWith(u'-');
        if (a == QLatin1String("--help")) {
            help = true;
        } else if (a == QLatin1String("--version")) {
            version = true;
        } else if (a == QLatin1String("--check")) {
            check = true;
            // With --check given twice the last one decides, even when it has no file.
            checkFile = valueFollows ? args.at(i + 1) : QString();
        } else if (a == QLatin1String("--list-elements")) {
            list = true;
        } else if (a == QLatin1String("--rehearse")) {
            rehearse = true;
        } else if (a.compare(QLatin1String("-c"), Qt::CaseInsensitive) == 0 ||
                   a.compare(QLatin1String("-config"), Qt::CaseInsensitive) == 0 ||
                   a == QLatin1String("-e") || a == QLatin1String("-j") ||
                   a == QLatin1String("--virtual-pad") || a == QLatin1String("--keep")) {
            // Ours; a value after it is one of the arguments that do not begin with "-".
        } else if (const int n = toolkitOption(a); n > 0) {
            // For "-title --check" n is 2: i moves on by 1 here and by 1 in the loop, so the title
            // is not mistaken for an option of ours. With n = 1 nothing is skipped.
            i += n - 1; // the toolkit takes the next argument as the value, whatever it is
        } else if (!a.startsWith(QLatin1String("--"))) {
            // In the store like every option, and read by nothing.
            if (ignored)
                ignored->append(a);
        } else if (unknown.isEmpty()) {
            // Only the first unknown option is kept, for the message.
            unknown = a;
        }
    }
    // Help and version rank above an unknown option, so "--help" answers even beside a misspelt
    // one. The unknown option ranks above the rest, so neither a check nor a run starts with it.
    if (help)
        return Mode::Help;
    if (version)
        return Mode::Version;
    if (!unknown.isEmpty()) {
        if (detail)
            *detail = unknown;
        return Mode::Unknown;
    }
    // Ranks above a rehearsal; check() looks for --rehearse itself and adapts the settings.
    if (check) {
        if (detail)
            *detail = checkFile;
        return Mode::Check;
    }
    if (list)
        return Mode::ListElements;
    return rehearse ? Mode::Rehearse : Mode::Run;
}

QString Startup::ignoredLine(const QString& option)
{
    QString line =
        QStringLiteral("Wendelor: ignored option \"%1\"").arg(ConfigFile::excerptOf(option));
    // With its single dash, "-h" lands among the ignored options and the program goes on, so the
    // hint is the only help the user gets.
    if (option == QLatin1String("-h"))
        line += QStringLiteral(" (for help: --help)");
    return line + u'\n';
}

bool Startup::displayMissing(const QStringList& args, const QString& qpaPlatform,
                             const QString& display, const QString& waylandDisplay)
{
    // The environment gives the starting value; a -platform option replaces it, and the last one
    // counts.
    QString platform = qpaPlatform;
    bool displayOption = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (!a.startsWith(u'-') || toolkitOption(a) == 0)
            continue;
        QStringView name = QStringView(a).sliced(a.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value;
        // "-platform=offscreen" is split here. Without "=" the next argument is the value, and ++i
        // takes it out of the loop so that it is not read as an option itself.
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            value = name.sliced(eq + 1).toString();
            name = name.first(eq);
        } else if (toolkitOption(a) == 2 && i + 1 < args.size()) {
            value = args.at(++i);
        }
        if (name == QLatin1String("platform"))
            platform = value;
        else if (name == QLatin1String("display") && !value.isEmpty())
            displayOption = true;
    }
    // A list of plug-ins is tried in order; one that needs no window system is enough.
    for (const QString& entry : platform.split(u';', Qt::SkipEmptyParts)) {
        // Parameters after a colon are cut off before comparing. For "xcb;offscreen" the first
        // entry is passed over and the second returns false; the prefix test also covers names
        // such as "wayland-egl".
        const QString plugin = entry.section(u':', 0, 0).trimmed();
        if (!plugin.isEmpty() && plugin != QLatin1String("xcb") &&
            !plugin.startsWith(QLatin1String("wayland")))
            return false;
    }
    // Reached when no platform is named or only xcb and wayland ones are. One sign of a display
    // out of the three is enough.
    return display.isEmpty() && waylandDisplay.isEmpty() && !displayOption;
}

QString Startup::resolveName(const QString& name, const QString& folder, const QString& startDir)
{
    // An empty name is handed back as it is; joined to a folder it would name the folder itself.
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    const QString inFolder = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    if (QFileInfo::exists(inFolder))
        return inFolder;
    const QString inStart = QDir::cleanPath(QDir(startDir).absoluteFilePath(name));
    if (QFileInfo::exists(inStart))
        return inStart;
    // Found in neither place, the name points into the folder in use, so that is the path the
    // caller opens and shows.
    return inFolder;
}

QString Startup::usage(const QString& folder)
{
    // A new option needs a line here and a branch in modeOf(), which otherwise refuses it or
    // counts it as ignored.
    return QStringLiteral(
               "Usage: Wendelor [options]\n"
               "  -c FILE         read the configuration from FILE (default config.cfg)\n"
               "  -config FILE    the same; wins over -c\n"
               "  -e              English texts\n"
               "  -j              Japanese texts (wins over -e)\n"
               "  --check [FILE]  check the configuration (or FILE), print every problem and "
               "exit: 0 without errors, 1 with\n"
               "  --list-elements print every gamepad element name for BUTTON lines and exit\n"
               "  --virtual-pad   attach a gamepad made of the keyboard and the mouse\n"
               "  --rehearse      run against a local hemra-server with simulated devices, "
               "logged in with a key made for this run, with the virtual pad; with --check, "
               "check the configuration as a rehearsal runs it (no key file needed)\n"
               "  --keep          with --rehearse: keep the rehearsal's folder (its server log, "
               "record and history) at the end, and say where it is\n"
               "  --help          print this help and exit\n"
               "  --version       print the version and exit\n"
               "A FILE of -c, -config or --check is taken from the folder below when it is "
               "there, else from where the command is run.\n"
               "Relative file names (configuration, INCLUDE, key file, DODHistory.dat, "
               "log-*.dat) are found in:\n"
               "  %1\n")
        .arg(QDir::toNativeSeparators(folder));
}

int Startup::check(int argc, char** argv, const QString& file, QString* out, Folder folder)
{
    // Names resolve as when running, but nothing is made: a missing per-user folder stays
    // missing and is reported as such.
    const QString startDir = QDir::currentPath();
    const QString dir = folderInUse(folder);
    // When the folder is missing the working directory stays, but names are still looked up under
    // `dir` first, then under `startDir`.
    if (QFileInfo(dir).isDir())
        QDir::setCurrent(dir);

    // A store of its own, so that theConfig is not touched by a check.
    ConfigFile config;
    config.parseCommandLine(argc, argv, false, defaultConfigName,
                            {QStringLiteral("-c"), QStringLiteral("-config")});
    const QString name = file.isEmpty() ? configFileName(config) : file;
    const QString opened = resolveName(name, dir, startDir);
    const QString shown = ConfigFile::shownPath(startDir, opened);
    // Paths as they open from where the command was run, so an editor jumps to the line.
    config.setShownRelativeTo(startDir);
    config.read(opened, shown);
    // As a rehearsal runs it: its own server and a key made for the run, so the key file of
    // a real run is not asked for.
    QTemporaryDir rehearsal;
    // Without a usable temporary folder the check goes on with the user's settings alone.
    if (config.containsExact(QStringLiteral("--rehearse")) && rehearsal.isValid()) {
        const QString key = rehearsal.filePath(QStringLiteral("rehearsal.key"));
        const QString settings = rehearsal.filePath(QStringLiteral("rehearsal.cfg"));
        QFile k(key);
        QFile s(settings);
        if (k.open(QIODevice::WriteOnly) && s.open(QIODevice::WriteOnly)) {
            k.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            k.write("rehearsal\n");
            // Closed before the check runs, so that the text is in the file and not in a buffer.
            k.close();
            // Only the settings are written; a check starts no server.
            s.write(
                QStringLiteral("HEMRA_Server 127.0.0.1\nHEMRA_Port 6057\nKey_File_Name \"%1\"\n")
                    .arg(key)
                    .toUtf8());
            s.close();
            // Read after the user's file, in the same order as run() does it, so that these three
            // values count.
            config.read(settings, QStringLiteral("the rehearsal's settings"));
        }
    }

    // `rehearsal` lives until the function returns, so the key file named in the settings still
    // exists while the problems are collected. After that the folder is removed.
    const ConfigCheck result(config, dir);
    for (const ConfigCheck::Problem& p : result.problems())
        *out += p.toString() + u'\n';
    *out += result.summary(shown) + u'\n';
    // The error count decides, not whether problems were printed.
    return result.errorCount() > 0 ? 1 : 0;
}

QString Startup::folderInUse(Folder folder)
{
    // applicationDirPath() needs an application object, so run() makes one before anything that
    // leads here.
    if (folder == Folder::ProgramDirectory)
        return QCoreApplication::applicationDirPath();
    return perUserFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

namespace {

void print(FILE* to, const QString& text)
{
    // The temporary from toUtf8() lasts to the end of the statement, long enough for fputs. The
    // flush keeps lines on stdout and stderr in order when both go to one terminal.
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}

// The reader's diagnostics repeat what the check prints with file and line.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Other messages still pass, but to stderr, so that stdout carries the check's result.
    if (type != QtDebugMsg)
        print(stderr, msg + u'\n');
}

} // namespace

int Startup::run(int argc, char** argv, Folder folder, const std::function<void(Body&)>& started)
{
    // Before the application object, which reads it; the children inherit it.
    CtypeLocale::ensureUtf8();
    // Copied before an application object exists: QApplication takes its own options out of argc
    // and argv, and displayMissing() has to see -platform and -display. The program path at index
    // 0 is left out.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    QString detail;
    QStringList ignored;
    const Mode mode = modeOf(args, &detail, &ignored);
    for (const QString& option : std::as_const(ignored))
        print(stderr, ignoredLine(option));
    // Each branch in this block returns, with Check as the mode left at the end, so no
    // QApplication is made beside the console one.
    if (mode != Mode::Run && mode != Mode::Rehearse) {
        // None of these needs a display.
        QCoreApplication core(argc, argv);
        if (mode == Mode::Unknown) {
            print(stderr, QStringLiteral("Wendelor: unknown option \"%1\"\n")
                                  .arg(ConfigFile::excerptOf(detail)) +
                              usage(folderInUse(folder)));
            // Sets a refused command line apart from the 1 that check() gives for errors.
            return 2;
        }
        if (mode == Mode::ListElements) {
            print(stdout, ConfigCheck::elementList());
            return 0;
        }
        if (mode == Mode::Version) {
            print(stdout,
                  QStringLiteral("%1 %2\n").arg(programName, QStringLiteral(WENDELOR_VERSION)));
            return 0;
        }
        if (mode == Mode::Help) {
            print(stdout, usage(folderInUse(folder)));
            return 0;
        }
        qInstallMessageHandler(quietDebug);
        QString out;
        // `detail` is the file after --check; when it is empty, check() falls back to -c, -config
        // or the default.
        const int code = check(argc, argv, detail, &out, folder);
        print(stdout, out);
        return code;
    }

    // Without a window system the toolkit would abort with a message that blames the
    // installation.
    if (displayMissing(args, qEnvironmentVariable("QT_QPA_PLATFORM"),
                       qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"))) {
        print(stderr, QStringLiteral("Wendelor: no display: set DISPLAY, or start it with "
                                     "xvfb-run (--check, --help need none)\n"));
        return 1;
    }

    // Made before the objects below and so destroyed after them, as widgets need a living
    // application object.
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(appId);
    // Before the main window starts SDL, so that these handlers, not SDL's, take the signals.
    StopSignals stopSignals;
    // installTranslator() does not take ownership, so the object has to last as long as texts are
    // looked up.
    QTranslator translator;

    // Every relative path the program opens later resolves against the folder chosen here.
    const QString programDir = QCoreApplication::applicationDirPath();
    // Taken before enterFolder() changes it; resolveName() needs it to find a file named relative
    // to where the command was run.
    const QString startDir = QDir::currentPath();
    // The program path as given (argv[0]), so a renamed copy or a link chooses by its name.
    const QString programPath = argc > 0 ? QString::fromUtf8(argv[0]) : QString();
    // A first start copies the sample of the language it starts in; no file has a say yet.
    ConfigFile options;
    // A store for this one question; theConfig is filled once the folder is settled.
    options.parseCommandLine(argc, argv, false, defaultConfigName, {});
    QString folderLine;
    // A failure does not end the program: it goes on in the folder it is in, and the line waits
    // until there is a window to show it.
    const bool folderReady = enterFolder(folder, programDir, folderLine,
                                         wantsJapanese(options, executableBaseName(programPath)));

    theConfig.parseCommandLine(argc, argv, false, defaultConfigName,
                               {QStringLiteral("-c"), QStringLiteral("-config")});
    const QString name = configFileName(theConfig);
    // Asked anew because after a failed enterFolder() this is still the folder from before. A
    // rehearsal changes it again further down, after the file has been read.
    const QString folderNow = QDir::currentPath();
    const QString opened = resolveName(name, folderNow, startDir);
    // A file of the folder in use keeps the name as written; one found where the command
    // was run is shown with its whole path.
    theConfig.read(opened, QFileInfo(opened).absolutePath() == QDir(folderNow).absolutePath() &&
                                   !QDir::isAbsolutePath(name)
                               ? name
                               : opened);
    // The rehearsal's server settings and folder come last, so that they count.
    std::unique_ptr<Rehearsal> rehearsal;
    if (mode == Mode::Rehearse) {
        // start() needs the configuration already read, for its ACTION and DRIVE lines, and
        // configure() needs start(), which settles the port and the files. The pointer is declared
        // before `body`, so the server outlasts the main window.
        rehearsal = std::make_unique<Rehearsal>();
        QString error;
        if (!rehearsal->start(theConfig, programDir, &error)) {
            print(stderr, QStringLiteral("Wendelor: cannot rehearse: %1\n").arg(error));
            return 1;
        }
        rehearsal->configure(theConfig);
        if (theConfig.containsExact(QStringLiteral("--keep")))
            rehearsal->keep();
    }
    // Asked a second time, now that the file's "lang" key can count, and before `body` is made, so
    // that the translator is in place when its constructor runs. If loading fails the source texts
    // stay.
    if (wantsJapanese(theConfig, executableBaseName(programPath))) {
        if (translator.load(QStringLiteral(":Wendelor_ja_JP"), programDir))
            QCoreApplication::installTranslator(&translator);
    }

    Body body(nullptr);
    if (!folderLine.isEmpty()) {
        qInfo().noquote() << folderLine;
        // Black for a folder that is ready, red for one that could not be used.
        emit body.log(folderLine, folderReady ? QColor(0, 0, 0) : QColor(255, 0, 0));
    }
    if (rehearsal) {
        body.setWindowTitle(QStringLiteral("Wendelor — Rehearsal"));
        for (const QString& line : rehearsal->summary()) {
            qInfo().noquote() << line;
            emit body.log(line, QColor(0, 0, 0));
        }
    }
    // By Qt's default the event loop ends when the last window is closed, which lets exec()
    // return.
    QObject::connect(&body, &Body::finishing, &app, &QApplication::closeAllWindows);
    // `body` is also the context object, so the connection goes with it and the captured reference
    // is not used after its end.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &body, [&body] { body.finish(); });
    body.show();
    if (started)
        started(body);
    const int code = app.exec();
    // Printed after the loop, while the rehearsal object still knows its folder.
    if (rehearsal && rehearsal->kept())
        print(stderr, QStringLiteral("Wendelor: the rehearsal's folder is kept: %1\n")
                          .arg(rehearsal->folder()));
    return code;
}
