#include "app/Startup.h"

#include "app/Body.h"
#include "app/StopSignals.h"
#include "config/ConfigFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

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

int Startup::run(int argc, char** argv, const std::function<void(Body&)>& started)
{
    QApplication app(argc, argv);
    // Before the main window starts SDL, so that these handlers, not SDL's, take the signals.
    StopSignals stopSignals;
    QTranslator translator;

    // Every relative path the program opens later resolves against its own directory.
    const QString programDir = QCoreApplication::applicationDirPath();
    QDir::setCurrent(programDir);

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
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &body, [&body] { body.finish(); });
    body.show();
    if (started)
        started(body);
    return app.exec();
}
