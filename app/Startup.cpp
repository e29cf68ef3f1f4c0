#include "app/Startup.h"

#include "app/Body.h"
#include "app/ConfigCheck.h"
#include "config/ConfigFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <cstdio>

namespace {
const QString programName = QStringLiteral("Wendelor");
const QString defaultConfigName = QStringLiteral("config.cfg");
} // namespace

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
               "  -h, --help      print this help and exit\n"
               "  --version       print the version and exit\n"
               "Relative file names (configuration, INCLUDE, key file, DODHistory.dat, "
               "log-*.dat) are found in:\n"
               "  %1\n")
        .arg(QDir::toNativeSeparators(folder));
}

int Startup::check(int argc, char** argv, const QString& file, QString* out)
{
    // FILE as typed is relative to where the command was given; INCLUDE and the key file
    // resolve as when running.
    const QString opened = file.isEmpty() || QDir::isAbsolutePath(file)
                               ? file
                               : QDir::current().absoluteFilePath(file);
    enterProgramDirectory();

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

void Startup::enterProgramDirectory()
{
    // Every relative path the program opens later resolves against its own directory.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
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

int Startup::run(int argc, char** argv)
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
            enterProgramDirectory();
            print(stdout, usage(QDir::currentPath()));
            return 0;
        }
        qInstallMessageHandler(quietDebug);
        QString out;
        const int code = check(argc, argv, detail, &out);
        print(stdout, out);
        return code;
    }

    QApplication app(argc, argv);
    // The toolkit has taken its own options ("--platform" among them) out of the arguments.
    args.clear();
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    if (modeOf(args, &detail) == Mode::Unknown) {
        enterProgramDirectory();
        print(
            stderr,
            QStringLiteral("Wendelor: unknown option \"%1\"\n").arg(ConfigFile::excerptOf(detail)) +
                usage(QDir::currentPath()));
        return 2;
    }
    QTranslator translator;

    enterProgramDirectory();
    const QString programDir = QCoreApplication::applicationDirPath();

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
    QObject::connect(&body, &Body::finishing, &app, &QApplication::closeAllWindows);
    body.show();
    return app.exec();
}
