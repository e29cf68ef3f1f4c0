#include "DeliveryLedger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

// Holds what a program logged against what the devices got, for scripts:
//
//     wendelor-ledger PROGRAM_OUTPUT SERVER_LOG [MOTOR_PREFIX]
//
// PROGRAM_OUTPUT holds "partition-driver: log MS #RRGGBB TEXT" and "partition-driver: login MS"
// lines (MS on the wall clock),
// SERVER_LOG the server's log. Prints the figures; exits 1 when a command was lost, a Stop
// due never arrived, a late answer had no arrival or a red line was of no known form, 2 when
// a file cannot be read.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: wendelor-ledger PROGRAM_OUTPUT SERVER_LOG [MOTOR_PREFIX]\n");
        return 2;
    }
    DeliveryLedger ledger(args.value(3, QStringLiteral("pm16c04-4.")));
    QFile program(args.at(1));
    QFile server(args.at(2));
    if (!program.open(QIODevice::ReadOnly) || !server.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "wendelor-ledger: cannot read %s or %s\n", qPrintable(args.at(1)),
                     qPrintable(args.at(2)));
        return 2;
    }
    static const QRegularExpression logLine(
        QStringLiteral("^partition-driver: log (\\d+) (#[0-9a-fA-F]{6}) (.*)$"));
    while (!program.atEnd()) {
        const QString line = QString::fromUtf8(program.readLine(64 * 1024)).trimmed();
        if (line.startsWith(QLatin1String("partition-driver: login "))) {
            ledger.noteLogin(line.section(u' ', 2, 2).toLongLong());
            continue;
        }
        const auto m = logLine.match(line);
        if (m.hasMatch())
            ledger.noteLog(m.captured(1).toLongLong(), m.captured(3), QColor(m.captured(2)));
    }
    static const QRegularExpression device(
        QStringLiteral("^(\\S+ \\S+) Device (\\S+) got \\[(.*)\\] from Wendelor(, answered "
                       "\\[.*\\]|, no answer)$"));
    while (!server.atEnd()) {
        const QString line = QString::fromUtf8(server.readLine(128 * 1024)).trimmed();
        const auto m = device.match(line);
        if (!m.hasMatch())
            continue;
        const qint64 at =
            QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                .toMSecsSinceEpoch();
        ledger.noteArrival(at, m.captured(2), m.captured(3));
    }
    const DeliveryLedger::Figures f = ledger.settle();
    std::printf("logged black %lld: arrived %lld, named red %lld, lost %lld; sent again %lld; "
                "extra at the devices %lld\n",
                f.written, f.arrived, f.namedRed, f.lost, f.sentAgain, f.extra);
    std::printf("named red: no answer in time %lld, the link dropped %lld, in the server's "
                "words %lld; confirmed late %lld, Er: late %lld; lines in the server's words "
                "%lld; Stops refused %lld; late answers the devices never got %lld; red lines of "
                "no known form %lld\n",
                f.namedTimeout, f.namedDropped, f.namedServer, f.confirmedLate, f.lateEr,
                f.serverEr, f.stopsRefused, f.answeredNotArrived, f.unread);
    std::printf("moves %lld, Stops due %lld: arrived %lld, missing %lld; moves over 1 s late %lld "
                "(latest %lld ms)\n",
                f.moves, f.stopsDue(), f.stopsArrived, f.stopsMissing, f.movesLate, f.latestMoveMs);
    for (const QString& l : f.lostLines)
        std::printf("lost: %s\n", qPrintable(l));
    for (const QString& l : f.missingStops)
        std::printf("no Stop: %s\n", qPrintable(l));
    for (const QString& l : f.unarrivedAnswers)
        std::printf("answered, never arrived: %s\n", qPrintable(l));
    for (const QString& l : f.unreadLines)
        std::printf("unread: %s\n", qPrintable(l));
    return f.lost == 0 && f.stopsMissing == 0 && f.answeredNotArrived == 0 && f.unread == 0 ? 0 : 1;
}
