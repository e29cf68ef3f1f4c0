#include "app/Startup.h"

#include "app/Body.h"
#include "app/ConfigCheck.h"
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
#include <QTranslator>

#include <cstdio>

namespace {
const QString programName = QStringLiteral("Wendelor");
const QString defaultConfigName = QStringLiteral("config.cfg");
const QString appId = QStringLiteral("org.wendelor.Wendelor");

QString tr(const char* text)
{
    return QCoreApplication::translate("Startup", text);
}

// Creates the missing folders of `path` from the top, each readable by the owner only: the
// key file will live there.
bool makeFolders(const QString& path, QString& error)
{
    QStringList missing;
    for (QDir d(path); !d.exists(); d.setPath(QFileInfo(d.path()).path())) {
        if (d.isRoot() || missing.contains(d.path()))
            break;
        missing.prepend(d.path());
    }
    for (const QString& dir : std::as_const(missing)) {
        if (!QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error = tr("cannot create %1").arg(dir);
            return false;
        }
    }
    if (!QFileInfo(path).isDir()) {
        error = tr("%1 is not a folder").arg(path);
        return false;
    }
    return true;
}
} // namespace

QString Startup::perUserFolder(const QString& xdgConfigHome, const QString& home)
{
    const QString base = QDir::isAbsolutePath(xdgConfigHome)
                             ? xdgConfigHome
                             : QDir(home).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(QDir(base).filePath(programName));
}

bool Startup::preparePerUserFolder(const QString& path, QString& line)
{
    line.clear();
    const bool existed = QFileInfo(path).isDir();
    QString error;
    if (!makeFolders(path, error)) {
        line = tr("Cannot set up the per-user folder %1: %2").arg(path, error);
        return false;
    }
    const QString configPath = QDir(path).filePath(defaultConfigName);
    if (QFileInfo::exists(configPath))
        return true;

    // The sample is written whole or not at all, so a failed first start leaves no half file.
    QFile sample(QStringLiteral(":/config.cfg"));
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
    QString name = config.value(QStringLiteral("-c"), defaultConfigName);
    return config.value(QStringLiteral("-config"), name);
}

bool Startup::wantsJapanese(const ConfigFile& config, const QString& executableBaseName)
{
    bool japanese = true;
    if (config.contains(QStringLiteral("lang"))) {
        const QString lang = config.value(QStringLiteral("lang"), QString());
        japanese = lang.compare(QStringLiteral("English"), Qt::CaseInsensitive) != 0;
    }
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
    return QFileInfo(programPath).baseName();
}

bool Startup::enterFolder(Folder folder, const QString& programDir, QString& line)
{
    line.clear();
    if (folder == Folder::ProgramDirectory)
        return QDir::setCurrent(programDir);

    const QString dir = folderInUse(Folder::PerUser);
    bool ready = preparePerUserFolder(dir, line);
    if (ready && !QDir::setCurrent(dir)) {
        ready = false;
        line = tr("Cannot enter the per-user folder %1").arg(dir);
    }
    // Files are then read from, and written to, where the program was started.
    if (!ready)
        line += tr("; using %1").arg(QDir::currentPath());
    return ready;
}

Startup::Mode Startup::modeOf(const QStringList& args, QString* detail)
{
    const auto has = [&](const char* option) { return args.contains(QLatin1StringView(option)); };
    if (has("--help") || has("-h"))
        return Mode::Help;
    if (has("--version"))
        return Mode::Version;
    if (const qsizetype at = args.indexOf(QStringLiteral("--check")); at >= 0) {
        if (detail)
            *detail = at + 1 < args.size() && !args.at(at + 1).startsWith(u'-') ? args.at(at + 1)
                                                                                : QString();
        return Mode::Check;
    }
    for (const QString& a : args) {
        // Read by the main window from the configuration store.
        if (a == QLatin1StringView("--virtual-pad"))
            continue;
        if (a.startsWith(QStringLiteral("--"))) {
            if (detail)
                *detail = a;
            return Mode::Unknown;
        }
    }
    return Mode::Run;
}

QString Startup::usage(const QString& folder)
{
    return QStringLiteral(
               "Usage: Wendelor [options]\n"
               "  -c FILE         read the configuration from FILE (default config.cfg)\n"
               "  -config FILE    the same; wins over -c\n"
               "  -e              English texts\n"
               "  -j              Japanese texts (wins over -e)\n"
               "  --check [FILE]  check the configuration (or FILE), print every problem and "
               "exit: 0 without errors, 1 with\n"
               "  --virtual-pad   attach a gamepad made of the keyboard and the mouse\n"
               "  -h, --help      print this help and exit\n"
               "  --version       print the version and exit\n"
               "Relative file names (configuration, INCLUDE, key file, DODHistory.dat, "
               "log-*.dat) are found in:\n"
               "  %1\n")
        .arg(QDir::toNativeSeparators(folder));
}

int Startup::check(int argc, char** argv, const QString& file, QString* out, Folder folder)
{
    // FILE as typed is relative to where the command was given; INCLUDE and the key file
    // resolve as when running.
    const QString opened = file.isEmpty() || QDir::isAbsolutePath(file)
                               ? file
                               : QDir::current().absoluteFilePath(file);
    QString folderLine;
    enterFolder(folder, QCoreApplication::applicationDirPath(), folderLine);

    ConfigFile config;
    config.parseCommandLine(argc, argv, false, defaultConfigName,
                            {QStringLiteral("-c"), QStringLiteral("-config")});
    const QString shown = file.isEmpty() ? configFileName(config) : file;
    config.read(file.isEmpty() ? shown : opened, shown);

    const ConfigCheck result(config);
    for (const ConfigCheck::Problem& p : result.problems())
        *out += p.toString() + u'\n';
    *out += result.summary(shown) + u'\n';
    return result.errorCount() > 0 ? 1 : 0;
}

QString Startup::folderInUse(Folder folder)
{
    if (folder == Folder::ProgramDirectory)
        return QCoreApplication::applicationDirPath();
    return perUserFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

namespace {

void print(FILE* to, const QString& text)
{
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}

// The reader's diagnostics repeat what the check prints with file and line.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg)
        print(stderr, msg + u'\n');
}

} // namespace

int Startup::run(int argc, char** argv, Folder folder, const std::function<void(Body&)>& started)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    QString detail;
    const Mode mode = modeOf(args, &detail);
    if (mode == Mode::Help || mode == Mode::Version || mode == Mode::Check) {
        // None of these needs a display.
        QCoreApplication core(argc, argv);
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
        const int code = check(argc, argv, detail, &out, folder);
        print(stdout, out);
        return code;
    }

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(appId);
    // The toolkit has taken its own options ("--platform" among them) out of the arguments.
    args.clear();
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    if (modeOf(args, &detail) == Mode::Unknown) {
        print(
            stderr,
            QStringLiteral("Wendelor: unknown option \"%1\"\n").arg(ConfigFile::excerptOf(detail)) +
                usage(folderInUse(folder)));
        return 2;
    }
    // Before the main window starts SDL, so that these handlers, not SDL's, take the signals.
    StopSignals stopSignals;
    QTranslator translator;

    // Every relative path the program opens later resolves against the folder chosen here.
    const QString programDir = QCoreApplication::applicationDirPath();
    QString folderLine;
    const bool folderReady = enterFolder(folder, programDir, folderLine);

    theConfig.parseCommandLine(argc, argv, false, defaultConfigName,
                               {QStringLiteral("-c"), QStringLiteral("-config")});
    theConfig.read(configFileName(theConfig));

    // The program path as given (argv[0]), so a renamed copy or a link chooses by its name.
    const QString programPath = argc > 0 ? QString::fromUtf8(argv[0]) : QString();
    if (wantsJapanese(theConfig, executableBaseName(programPath))) {
        if (translator.load(QStringLiteral(":Wendelor_ja_JP"), programDir))
            QCoreApplication::installTranslator(&translator);
    }

    Body body(nullptr);
    if (!folderLine.isEmpty()) {
        qInfo().noquote() << folderLine;
        emit body.log(folderLine, folderReady ? QColor(0, 0, 0) : QColor(255, 0, 0));
    }
    QObject::connect(&body, &Body::finishing, &app, &QApplication::closeAllWindows);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &body, [&body] { body.finish(); });
    body.show();
    if (started)
        started(body);
    return app.exec();
}
