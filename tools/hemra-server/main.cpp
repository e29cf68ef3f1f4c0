// hemra-server: a local line message server with simulated devices.

#include "HemraServer.h"
#include "ServerLog.h"
#include "SignalWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Prints to stderr instead of the log, so it also works before the log is open. It returns the
// exit status, so that main can report and leave in one statement: "return fail(...)" ends the
// process with status 2.
int fail(const QString& message)
{
    std::fprintf(stderr, "hemra-server: %s\n", qPrintable(message));
    return 2;
}

} // namespace

// Settles all options first, then opens the log, starts watching signals, listens and enters the
// event loop, so a bad option is reported before a log file or port is touched. Exit status is 2
// for a failed start, and 0 for help, a parent that has already ended or a stop by signal.
int main(int argc, char* argv[])
{
    // Before anything else: the process that started us, while it is surely there.
    const pid_t parentAtStart = ::getppid();
    // Must exist before QCoreApplication::arguments() is read below and before the event loop
    // runs.
    QCoreApplication app(argc, argv);
    // A log reader that goes away (a closed pipe) must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("hemra-server"));

    // Defaults are given as text, so they pass through the same conversions and range checks as
    // typed values.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local Hemra message server: routes FROM>TO lines between nodes that "
                       "log in with a key, and hosts simulated devices."));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on."),
                                          QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("6057"));
    const QCommandLineOption keysOption(QStringLiteral("keys"),
                                        QStringLiteral("Folder with one NODE.key file per node."),
                                        QStringLiteral("FOLDER"), QStringLiteral("."));
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("Simulated device node (repeatable)."),
                                          QStringLiteral("NAME"));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Log file (default: standard output)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("login-timeout"),
        QStringLiteral("Seconds a client has to send its login line."), QStringLiteral("SECONDS"),
        QStringLiteral("5"));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once; more are refused."), QStringLiteral("N"),
        QStringLiteral("256"));
    const QCommandLineOption maxPendingOption(
        QStringLiteral("max-pending"),
        QStringLiteral("Connections not yet logged in, in all; a newer one closes the oldest."),
        QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption maxPendingPerAddressOption(
        QStringLiteral("max-pending-per-address"),
        QStringLiteral("Connections not yet logged in from one address; a newer one closes the "
                       "oldest."),
        QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption noTakeOverOption(
        QStringLiteral("no-takeover"),
        QStringLiteral("Refuse a login for a name already connected instead of closing the older "
                       "connection."));
    const QCommandLineOption takeOverAfterOption(
        QStringLiteral("takeover-after"),
        QStringLiteral("Seconds a connection must have sent nothing before a login with its "
                       "name takes it over; 0 takes over at once."),
        QStringLiteral("SECONDS"), QStringLiteral("6"));
    const QCommandLineOption exitWithParentOption(
        QStringLiteral("exit-with-parent"),
        QStringLiteral("Stop when the process that started the server ends."));
    parser.addOptions({listenOption, portOption, keysOption, deviceOption, logOption, timeoutOption,
                       maxConnectionsOption, maxPendingOption, maxPendingPerAddressOption,
                       noTakeOverOption, takeOverAfterOption, exitWithParentOption});
    // parse() only reports errors, whereas process() would print and exit by itself. Using parse()
    // keeps the message format and status 2 of fail(), but leaves --help to be handled by hand.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    // showHelp() ends the process and does not return, so nothing below runs.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments()[0]));

    HemraServer::Settings settings;
    const QString listen = parser.value(listenOption);
    // setAddress() accepts only numeric addresses and looks up no names, so "localhost" needs its
    // own case. It means IPv4 loopback here.
    if (listen == QLatin1String("localhost"))
        settings.address = QHostAddress::LocalHost;
    else if (!settings.address.setAddress(listen))
        return fail(QStringLiteral("--listen needs an IP address, not [%1]")
                        .arg(parser.value(listenOption)));
    // Shared by the numeric options below. Each conversion overwrites it, so it has to be tested
    // before the next one runs.
    bool ok = false;
    // The range is checked before narrowing to quint16: 70000 converts well as uint, but the cast
    // would wrap it to 4464. Negative numbers and stray text already fail in toUInt().
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535, not [%1]")
                        .arg(parser.value(portOption)));
    settings.port = quint16(port);
    const double timeout = parser.value(timeoutOption).toDouble(&ok);
    if (!ok || !(timeout > 0) || timeout > 86400)
        return fail(QStringLiteral("--login-timeout needs a number of seconds above 0, not [%1]")
                        .arg(parser.value(timeoutOption)));
    // The cast cuts off fractions, so 0.0004 s would become 0 ms; the floor keeps a tiny but valid
    // timeout at 1 ms.
    settings.loginTimeoutMs = qMax(1, int(timeout * 1000));
    // A number too large for int clears ok, so it is refused rather than wrapped. The two pending
    // limits below follow the same rule.
    const int maxConnections = parser.value(maxConnectionsOption).toInt(&ok);
    if (!ok || maxConnections < 1)
        return fail(QStringLiteral("--max-connections needs a number above 0, not [%1]")
                        .arg(parser.value(maxConnectionsOption)));
    settings.maxConnections = maxConnections;
    const int maxPending = parser.value(maxPendingOption).toInt(&ok);
    if (!ok || maxPending < 1)
        return fail(QStringLiteral("--max-pending needs a number above 0, not [%1]")
                        .arg(parser.value(maxPendingOption)));
    settings.maxPending = maxPending;
    const int maxPendingPerAddress = parser.value(maxPendingPerAddressOption).toInt(&ok);
    if (!ok || maxPendingPerAddress < 1)
        return fail(QStringLiteral("--max-pending-per-address needs a number above 0, not [%1]")
                        .arg(parser.value(maxPendingPerAddressOption)));
    settings.maxPendingPerAddress = maxPendingPerAddress;
    settings.takeOver = !parser.isSet(noTakeOverOption);
    const double takeOverAfter = parser.value(takeOverAfterOption).toDouble(&ok);
    // Unlike the login timeout, 0 is a valid choice here, hence >= and no 1 ms floor below: 0.0004
    // s simply becomes 0. The negated test again refuses "nan".
    if (!ok || !(takeOverAfter >= 0) || takeOverAfter > 86400)
        return fail(QStringLiteral("--takeover-after needs a number of seconds from 0 to 86400, "
                                   "not [%1]")
                        .arg(parser.value(takeOverAfterOption)));
    settings.takeOverAfterMs = int(takeOverAfter * 1000);
    const QFileInfo keys(parser.value(keysOption));
    if (!keys.isDir())
        return fail(QStringLiteral("keys folder [%1] does not exist").arg(keys.filePath()));
    // Made absolute so that the folder no longer depends on the working directory, and the log
    // shows the full path even for the default ".".
    settings.keysFolder = keys.absoluteFilePath();
    // Keeps the order of the command line. A repeated name stops the start instead of being
    // dropped: a, b, a fails at the third.
    for (const QString& name : parser.values(deviceOption)) {
        if (!HemraServer::isValidDeviceName(name))
            return fail(QStringLiteral("invalid device name [%1]").arg(name));
        if (settings.devices.contains(name))
            return fail(QStringLiteral("device %1 named twice").arg(name));
        settings.devices.append(name);
    }

    // Declared before the server, which holds a pointer to it; locals are destroyed in reverse
    // order, so the log outlives the server.
    ServerLog log;
    QString error;
    if (!log.open(parser.value(logOption), &error))
        return fail(QStringLiteral("cannot open log [%1]: %2").arg(parser.value(logOption), error));

    // Has to be in place before the parent-death signal is requested below, since an unhandled
    // SIGTERM would kill the process without the clean stop.
    SignalWatcher signalWatcher;
    if (!signalWatcher.isValid())
        return fail(QStringLiteral("cannot watch for stop signals"));

    if (parser.isSet(exitWithParentOption)) {
        // The kernel sends the signal the watcher turns into a clean stop; a parent that ended
        // before this call would never send it, so that case is checked by hand.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            return fail(QStringLiteral("cannot ask to be told when the parent process ends"));
        // Adopted by init already: the parent ended before we ran at all.
        if (::getppid() != parentAtStart || parentAtStart == 1) {
            log.write(QStringLiteral("Stopping: the process that started the server has ended"));
            return 0;
        }
    }

    HemraServer server(settings, &log);
    if (!server.listen(&error)) {
        // Reported twice, because the log may be a file that whoever started the server is not
        // watching.
        log.write(QStringLiteral("Cannot listen on %1 port %2: %3")
                      .arg(settings.address.toString())
                      .arg(settings.port)
                      .arg(error));
        return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(settings.address.toString())
                        .arg(settings.port)
                        .arg(error));
    }
    // Asks the server for the port rather than the settings, which still hold 0 when a free port
    // was requested.
    const QString listening = QStringLiteral("hemra-server listening on %1 port %2")
                                  .arg(server.address().toString())
                                  .arg(server.port());
    // Standard output gets this line once in either case, so a starting process can wait for it
    // and read the port. The flush matters because output to a pipe is buffered and could
    // otherwise stay unseen while the server runs.
    if (log.isStdout()) {
        log.write(listening);
        log.flush();
    } else {
        std::printf("%s\n", qPrintable(listening));
        std::fflush(stdout);
        log.write(listening);
    }
    log.write(QStringLiteral("Keys folder %1").arg(QDir::toNativeSeparators(settings.keysFolder)));
    // Such key files only cause a warning; the server still starts.
    for (const QString& name : KeyStore(settings.keysFolder).readableByOthers()) {
        const QString warning =
            QStringLiteral("Warning: key file %1 can be read by other users (chmod 600 it)")
                .arg(name);
        log.write(warning);
        std::fprintf(stderr, "hemra-server: %s\n", qPrintable(warning));
    }

    // The lambda uses log and server by reference, which holds because both live in main until
    // after exec() returns. Connections are closed before quit() asks the loop to end.
    QObject::connect(&signalWatcher, &SignalWatcher::stopRequested, &app, [&](int number) {
        log.write(QStringLiteral("Stopping on signal %1").arg(number));
        server.closeAll();
        QCoreApplication::quit();
    });
    // Blocks until quit() is called, then returns 0 as the exit status.
    return QCoreApplication::exec();
}
