// How far a motor runs after a fault while its drive is held at SpeedHigh (5000 steps/s): a
// bounded drive (DRIVE_LEAD 0.3) beside the unbounded one of the sample, in the same run,
// against the local server's simulated motor. The program is the real one, holding the right
// stick of a virtual gamepad; travel is counted from the motor's own log.
//
//   bench_Bounded [--runs N] [--short]
//
// Faults: the program stopped (SIGSTOP) and killed (SIGKILL), the server stopped (SIGSTOP for
// 2 s). A link cut between network namespaces is scripts/partition-check.sh's. Each bounded run
// may travel at most 5000 x 0.3 + 50 steps after the fault; the unbounded drive runs on to its
// far target. Without --short, a fault-free held move follows: stop-and-go, mean speed and the
// lines a second of each drive. --short (CI): 3 runs of the program stopped, bounded only.
// Exits 1 when a bounded run went past its bound or a run could not be made.
#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// The one key is given to the server for both nodes, used by the probe to log in and written to
// the program's key file. up() writes only the first entry to that file, so a second key here
// would have to be written there too.
const QStringList keys{QStringLiteral("bench key")};
// This and the lead are repeated as literals in the bounded lines of config(); changing them here
// alone moves the bound but not the drive under test.
constexpr double speed = 5000;
constexpr double lead = 0.3;
// 5000 x 0.3 + 50 = 1550 steps. The extra 50 steps are 10 ms of travel at full speed.
constexpr double bound = speed * lead + 50;

enum class Fault
{
    ProgramStopped,
    ProgramKilled,
    ServerStopped
};

const char* nameOf(Fault f)
{
    switch (f) {
    case Fault::ProgramStopped:
        return "program stopped (SIGSTOP)";
    case Fault::ProgramKilled:
        return "program killed (SIGKILL)";
    case Fault::ServerStopped:
        return "server stopped (SIGSTOP, 2 s)";
    }
    return "";
}

// Waits in the event loop instead of sleeping, so this thread's sockets and processes are served
// meanwhile. processEvents returns as soon as nothing is pending, so the loop spins until the
// deadline.
void pump(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One server, one probe node and one directory serve all runs; what keeps the runs apart is a
// fresh motor channel for each. up() must succeed before trial() or held() is called.
class Bench
{
public:
    HemraServerProcess server;
    TestNode probe{QStringLiteral("Probe")};
    QTemporaryDir dir;
    QString error;
    // Each run takes the next number, so log lines of an earlier motor cannot be taken for this
    // run's. A full run with the defaults makes 3 x (20 + 3) trials on channels 10 to 78, and the
    // two held moves use 79 and 80.
    int channel = 10;

    // The nodes and the device are registered before the server starts, and the probe logs in only
    // afterwards because it needs the port.
    bool up()
    {
        server.addNode(QStringLiteral("Wendelor"), keys);
        server.addNode(QStringLiteral("Probe"), keys);
        server.addDevice(QStringLiteral("pm16c04-4"));
        if (!server.start())
            return fail(server.errorString());
        if (!probe.login(server.port(), keys))
            return fail(QStringLiteral("the probe did not log in"));
        QFile k(dir.filePath(QStringLiteral("Wendelor.key")));
        if (!k.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the key file"));
        k.write(keys.first().toUtf8() + '\n');
        return true;
    }

    // Keeps the first reason only, since later failures are often its consequences. It returns
    // false so that a caller can write "return fail(...)".
    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Writes a configuration for one channel: the sample, then the server's address and key, then
    // one drive on the right stick. It returns an empty string when either file cannot be opened,
    // which trial() checks before it starts the program.
    QString config(bool bounded, const QString& ch)
    {
        QFile sample(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"));
        QFile cfg(dir.filePath(QStringLiteral("%1.cfg").arg(ch)));
        if (!sample.open(QIODevice::ReadOnly) || !cfg.open(QIODevice::WriteOnly))
            return QString();
        cfg.write(sample.readAll());
        // The leading line break keeps the first added line apart from the sample's last one,
        // should that end without a break.
        QString extra = QStringLiteral("\nHEMRA_Server 127.0.0.1\nHEMRA_Port %1\nKey_File_Name %2\n")
                            .arg(server.port())
                            .arg(dir.filePath(QStringLiteral("Wendelor.key")));
        // The bounded drive sends a position computed for %p, the unbounded one a fixed far target
        // of 60000. arg() fills in both %1 with the channel and leaves %p alone, as it replaces
        // only a % followed by a digit.
        if (bounded)
            extra += QStringLiteral("POSITION %1 \"GetValue\"\n"
                                    "DRIVE BX CTRL3 B_RX %1 \"SetValue %p\" \"SetValue %p\" \"Stop\"\n"
                                    "DRIVE_BAND BX 0.15 \"SpeedLow\" 100\n"
                                    "DRIVE_BAND BX 0.50 \"SpeedMiddle\" 1000\n"
                                    "DRIVE_BAND BX 0.90 \"SpeedHigh\" 5000\n"
                                    "DRIVE_LEAD BX 0.3\n")
                         .arg(ch);
        else
            extra += QStringLiteral("DRIVE X CTRL3 B_RX %1 \"SetValue 60000\" \"SetValue -60000\" "
                                    "\"Stop\"\n"
                                    "DRIVE_BAND X 0.15 \"SpeedLow\"\n"
                                    "DRIVE_BAND X 0.50 \"SpeedMiddle\"\n"
                                    "DRIVE_BAND X 0.90 \"SpeedHigh\"\n")
                         .arg(ch);
        cfg.write(extra.toUtf8());
        return cfg.fileName();
    }

    // The held axis value 0.95 lies above the 0.90 threshold of the SpeedHigh band, so the stick
    // asks for full speed from the start. Success means only that the process exists; callers wait
    // for the motor's line in the server's log to know that it drives.
    bool startProgram(QProcess& program, const QString& cfg)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("WENDELOR_HELD_AXIS"), QStringLiteral("rightx:0.95"));
        program.setProcessEnvironment(env);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(QStringLiteral(WENDELOR_BINARY_DIR "/tests/app/wendelor-heldpad"),
                      {QStringLiteral("-c"), cfg, QStringLiteral("-e")});
        return program.waitForStarted(10000);
    }

    // The motor's position as it answers the probe.
    std::optional<double> position(const QString& ch)
    {
        // An answer is recognised by the line count growing, and the last line is then taken as
        // the answer. The short waits of 5 ms let the 5 s deadline be checked in between.
        const qsizetype before = probe.lines().size();
        probe.send(ch, QStringLiteral("GetValue"));
        probe.socket()->flush();
        QDeadlineTimer deadline(5000);
        while (probe.lines().size() == before && !deadline.hasExpired())
            probe.socket()->waitForReadyRead(5);
        if (probe.lines().size() == before)
            return std::nullopt;
        // For channel 10 the line "pm16c04-4.ch10>Probe @GetValue 1234" gives 1234. Another
        // prefix, or text that is not a number, leaves ok false and gives no position instead of a
        // false 0.
        const QByteArray prefix = ch.toUtf8() + ">Probe @GetValue ";
        const QByteArray answer = probe.lines().last();
        bool ok = false;
        const double p = answer.startsWith(prefix) ? answer.mid(prefix.size()).toDouble(&ok) : 0;
        return ok ? std::optional<double>(p) : std::nullopt;
    }

    // The first position the motor's log gives for the channel after line `from`: where it
    // stopped, or where the next move started.
    std::optional<double> firstAfter(const QString& ch, int from, bool reachedOnly)
    {
        const QStringList lines = server.logText().split(u'\n');
        // Group 1 is the position of a stop, group 2 is filled only if that stop was at the
        // target, and group 3 is the position of a start. The channel is escaped because its dot
        // would otherwise match any character.
        const QRegularExpression re(
            QStringLiteral("Motor %1 (?:stops at (\\S+)( \\(target reached\\))?|starts at (\\S+) )")
                .arg(QRegularExpression::escape(ch)));
        for (int i = from; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = re.match(lines.at(i));
            if (!m.hasMatch())
                continue;
            // With reachedOnly, a stop short of the target is passed over and the search goes on,
            // as are starts.
            if (!m.captured(1).isEmpty() && (!reachedOnly || !m.captured(2).isEmpty()))
                return m.captured(1).toDouble();
            if (!reachedOnly && !m.captured(3).isEmpty())
                return m.captured(3).toDouble();
        }
        return std::nullopt;
    }

    struct Trial
    {
        bool ok = false;
        double travel = 0;
    };

    // Makes one fault on a new channel: the program drives the motor up to speed, the probe reads
    // the position, the fault is made, and the log tells where the motor ended. The travel is
    // valid only when ok is true.
    Trial trial(Fault fault, bool bounded)
    {
        Trial t;
        const QString ch = QStringLiteral("pm16c04-4.ch%1").arg(channel++);
        const QString cfg = config(bounded, ch);
        QProcess program;
        if (cfg.isEmpty() || !startProgram(program, cfg)) {
            fail(QStringLiteral("the program did not start"));
            return t;
        }
        const QString starts = QStringLiteral("Motor %1 starts at").arg(ch);
        // A bounded drive must have logged four starts, not one, so that the fault does not fall
        // into its first move.
        if (!server.waitForLog(starts, 30000, bounded ? 4 : 1)) {
            fail(QStringLiteral("the motor %1 never ran").arg(ch));
            program.kill();
            program.waitForFinished(5000);
            return t;
        }
        pump(200);
        // Read just before the fault, so the time between the reading and the signal counts as
        // travel too: 5 steps for each millisecond at 5000 steps/s.
        const std::optional<double> before = position(ch);
        // The index of the next line to be logged. A log "a\nb\n" splits into "a", "b" and an
        // empty piece, so the size 3 less 1 gives 2, where the next line will stand.
        const int mark = int(server.logText().split(u'\n').size()) - 1;
        const qint64 pid = program.processId();
        std::optional<double> stopped;
        switch (fault) {
        // A stopped program keeps its connection open but sends nothing more, while the kernel
        // closes the connection of a killed one. The motor is left to finish its last move in both
        // cases.
        case Fault::ProgramStopped:
        case Fault::ProgramKilled:
            ::kill(pid_t(pid), fault == Fault::ProgramStopped ? SIGSTOP : SIGKILL);
            // The unbounded drive needs the longer limit: 60000 steps at 5000 steps/s take 12 s. A
            // timeout is not checked here, because firstAfter() then finds no position and the run
            // is reported below.
            server.waitForLog(QStringLiteral("(target reached)"), bounded ? 5000 : 20000,
                              server.logCount(QStringLiteral("(target reached)")) + 1);
            stopped = firstAfter(ch, mark, true);
            break;
        case Fault::ServerStopped:
            ::kill(pid_t(server.pid()), SIGSTOP);
            // The pause is several times the 0.3 s lead. The server must be continued before the
            // probe uses it again, or its question would go unanswered.
            QThread::msleep(2000);
            ::kill(pid_t(server.pid()), SIGCONT);
            if (bounded) {
                pump(500);
                // Either a stop or the start of a next move will do here, since the program is
                // still running and may drive on once the server answers again.
                stopped = firstAfter(ch, mark, false);
            } else {
                // The program is fine: it is let go of, which sends its Stop.
                program.terminate();
                program.waitForFinished(10000);
                pump(300);
                stopped = firstAfter(ch, mark, false);
            }
            break;
        }
        // A program held by SIGSTOP would not act on a polite request to end; SIGKILL ends it even
        // while stopped.
        if (program.state() != QProcess::NotRunning) {
            ::kill(pid_t(pid), SIGKILL);
            program.waitForFinished(5000);
        }
        // Whatever is left moving stops now.
        probe.send(ch, QStringLiteral("Stop"));
        probe.socket()->flush();
        if (!before || !stopped) {
            fail(QStringLiteral("no position for %1 (%2)").arg(ch, QLatin1String(nameOf(fault))));
            return t;
        }
        t.ok = true;
        // The stick drives towards higher positions, so the difference is positive: from 4000 to a
        // stop at 5400 is 1400 steps, within the bound of 1550.
        t.travel = *stopped - *before;
        return t;
    }

    struct Held
    {
        bool ok = false;
        int stopAndGo = 0;
        double meanSpeed = 0;
        double linesPerSecond = 0;
    };

    // Measures a move without a fault. Counts are taken as differences over the window, so that
    // the lines of the start-up do not enter.
    Held held(bool bounded, int seconds)
    {
        Held h;
        const QString ch = QStringLiteral("pm16c04-4.ch%1").arg(channel++);
        QProcess program;
        if (!startProgram(program, config(bounded, ch)) ||
            !server.waitForLog(QStringLiteral("Motor %1 starts at").arg(ch), 30000)) {
            fail(QStringLiteral("the held run on %1 did not start").arg(ch));
            return h;
        }
        // Leaves the start of the move out of the mean speed.
        pump(500);
        const QString reached = QStringLiteral("Motor %1 stops at").arg(ch);
        const QString got = QStringLiteral("Device %1 got").arg(ch);
        const int reachedBefore = server.logCount(reached);
        const int linesBefore = server.logCount(got);
        QElapsedTimer clock;
        clock.start();
        const std::optional<double> from = position(ch);
        pump(seconds * 1000);
        const std::optional<double> to = position(ch);
        // The measured time is used rather than the requested seconds, because the probe's
        // questions and the waits add to it. 150000 steps in 30 s give 5000 steps/s.
        const double elapsed = clock.elapsed() / 1e3;
        // Counted before the program is ended, as its final Stop would otherwise add a stop to the
        // count.
        h.stopAndGo = server.logCount(reached) - reachedBefore;
        h.linesPerSecond = (server.logCount(got) - linesBefore) / elapsed;
        program.terminate();
        program.waitForFinished(10000);
        if (!from || !to)
            return h;
        h.meanSpeed = (*to - *from) / elapsed;
        h.ok = true;
        return h;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool brief = args.contains(QStringLiteral("--short"));
    int runs = brief ? 3 : 20;
    const qsizetype r = args.indexOf(QStringLiteral("--runs"));
    if (r >= 0 && r + 1 < args.size())
        runs = qMax(1, args.at(r + 1).toInt());

    Bench bench;
    if (!bench.up()) {
        std::printf("bench_Bounded: %s\n", qPrintable(bench.error));
        return 1;
    }
    std::printf("bench_Bounded: travel after a fault, held at SpeedHigh (%.0f steps/s); bound "
                "for DRIVE_LEAD %.1f: %.0f steps\n",
                speed, lead, bound);
    bool allWithin = true;
    const QList<Fault> faults = brief ? QList<Fault>{Fault::ProgramStopped}
                                      : QList<Fault>{Fault::ProgramStopped, Fault::ProgramKilled,
                                                     Fault::ServerStopped};
    for (Fault f : faults) {
        for (bool bounded : {true, false}) {
            if (brief && !bounded)
                continue;
            // The unbounded drive runs for seconds each time: a few runs show it.
            const int n = bounded ? runs : qMin(runs, 3);
            // Stays at -1 in the report when no run of this kind could be made.
            double worst = -1;
            int within = 0, made = 0;
            for (int i = 0; i < n; ++i) {
                const Bench::Trial t = bench.trial(f, bounded);
                if (!t.ok)
                    continue;
                ++made;
                worst = std::max(worst, t.travel);
                within += t.travel <= bound;
            }
            std::printf("  %-30s %-9s %2d/%2d runs within the bound, worst %7.0f steps\n",
                        nameOf(f), bounded ? "bounded" : "unbounded", within, n, worst);
            // A bounded run that could not be made counts as a failure, like one past its bound.
            // The unbounded figures are printed for comparison only.
            if (bounded && (within != n || made != n))
                allWithin = false;
        }
    }
    if (!brief) {
        const Bench::Held b = bench.held(true, 30);
        // 15 s are enough for the far target, which is reached after about 12 s. The stop seen
        // there shows that the count used for the bounded drive does register stops.
        const Bench::Held u = bench.held(false, 15);
        std::printf("  held 30 s, bounded:   %d stop-and-go, mean speed %.0f steps/s (%.1f %% of the "
                    "band's), %.1f lines a second\n",
                    b.stopAndGo, b.meanSpeed, 100 * b.meanSpeed / speed, b.linesPerSecond);
        std::printf("  held 15 s, unbounded: %d target reached (the control), %.1f lines a "
                    "second\n",
                    u.stopAndGo, u.linesPerSecond);
        // The bounded drive must not have stopped once, and its mean speed must lie within 2 % of
        // the band's, from 4900 to 5100 steps/s.
        if (!b.ok || b.stopAndGo != 0 || std::abs(b.meanSpeed - speed) > 0.02 * speed)
            allWithin = false;
    }
    if (!bench.error.isEmpty())
        std::printf("  problem: %s\n", qPrintable(bench.error));
    std::printf("bench_Bounded: %s\n", allWithin ? "every bounded run within its bound" : "FAILED");
    return allWithin ? 0 : 1;
}
