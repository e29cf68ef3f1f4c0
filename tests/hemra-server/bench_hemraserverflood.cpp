// Benchmark of hemra-server under a flood of connections that never log in, from 32 loopback
// addresses: the rate the flood reached, how many the server took, the time from a held
// motor's release to its stop in the simulated device's log, a logged-in node's round trip
// and a new node's login, each against the same without the flood in the same run.
// Run on demand: bench_hemraserverflood [rounds]

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

const QString motor = QStringLiteral("pm16c04-4");

// The times start at -1, which stays if the login fails. stopMs can hold fewer entries than
// roundTripMs, since a round without a logged stop adds none.
struct Figures
{
    std::vector<qint64> stopMs;
    std::vector<qint64> roundTripMs;
    // From the nodes' own address and from one that no login came from yet.
    qint64 loginMs = -1;
    qint64 freshLoginMs = -1;
    int unanswered = 0;
};

// Connections the server took from the flood's addresses: one log line each.
int acceptedCount(const HemraServerProcess& server)
{
    // Matches the whole range 127.0.0.x and counts from the start of the log, so the caller has to
    // subtract a count taken earlier.
    static const QRegularExpression taken(QStringLiteral("Connection [0-9]+ from 127\\.0\\.0\\."));
    int n = 0;
    for (const QString& line : server.logText().split(u'\n'))
        n += line.contains(taken) ? 1 : 0;
    return n;
}

// Processor time the process has used, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the name, which is in parentheses and may hold blanks.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The cut text starts at the third field of the stat line, the state, so indexes 11 and 12 are
    // fields 14 and 15: user and system time. Searching for the last parenthesis also copes with a
    // name that contains one.
    return f.size() > 12 ? f[11].toLongLong() + f[12].toLongLong() : -1;
}

// For an even number of values this is the upper of the middle two: with 20 values, index 10, the
// eleventh smallest. No values give -1.
qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

qint64 largest(const std::vector<qint64>& v)
{
    return v.empty() ? -1 : *std::max_element(v.cbegin(), v.cend());
}

// When the device's log says the channel stopped for the count-th time (1 for the first).
QDateTime stopInLog(const HemraServerProcess& server, const QString& channel, int count)
{
    const QString needle = QStringLiteral("Motor %1 stops at").arg(channel);
    int seen = 0;
    for (const QString& line : server.logText().split(u'\n')) {
        // seen grows only on matching lines because the text is tested first. The 23 characters
        // are the length of the timestamp, which has to open the log line.
        if (line.contains(needle) && ++seen == count)
            return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    return {};
}

// Called once without and once with the flood, on the same server and node, so the two sets of
// figures differ in the load. lateName must be a node registered with the key "k" and is used for
// the two logins at the end.
void measure(HemraServerProcess& server, TestNode& node, int rounds, const QString& lateName,
             Figures* f)
{
    const QString channel = motor + QStringLiteral(".ch1");
    for (int i = 0; i < rounds; ++i) {
        node.clearLines();
        QElapsedTimer t;
        t.start();
        node.send(QStringLiteral("System"), QStringLiteral("Hello"));
        // A missing reply is counted, and its wait of about 10 s still enters roundTripMs, where
        // it shows up in the maximum.
        if (node.waitForLine("@Hello", 10000).isNull())
            ++f->unanswered;
        f->roundTripMs.push_back(t.elapsed());

        // A held move, then its release.
        const int stopsBefore = server.logCount(QStringLiteral("Motor %1 stops at").arg(channel));
        node.send(channel, QStringLiteral("SetValue 10000000"));
        if (node.waitForLine("@SetValue", 10000).isNull())
            ++f->unanswered;
        QTest::qWait(150);
        // Wall-clock time, because it is compared with a timestamp from the server's log; an
        // elapsed timer has no common origin with that. Taken before sending, so the command's
        // whole way counts.
        const QDateTime release = QDateTime::currentDateTime();
        node.send(channel, QStringLiteral("Stop"));
        if (node.waitForLine("@Stop", 10000).isNull())
            ++f->unanswered;
        if (!server.waitForLog(QStringLiteral("Motor %1 stops at").arg(channel), 10000,
                               stopsBefore + 1)) {
            ++f->unanswered;
            // Leaves out the stop time, as there is no log line to read it from. print() shows how
            // many Stops were measured.
            continue;
        }
        f->stopMs.push_back(release.msecsTo(stopInLog(server, channel, stopsBefore + 1)));
        QTest::qWait(50);
    }
    for (const bool fresh : {false, true}) {
        TestNode late(lateName);
        if (fresh)
            late.socket()->bind(QHostAddress(lateName == QLatin1String("Quiet")
                                                 ? QStringLiteral("127.0.0.100")
                                                 : QStringLiteral("127.0.0.101")));
        QElapsedTimer l;
        l.start();
        if (late.login(server.port(), {QStringLiteral("k")}, 30000))
            (fresh ? f->freshLoginMs : f->loginMs) = l.elapsed();
    }
}

void print(const char* what, const Figures& f)
{
    std::printf("%-9s Stop after release median %lld ms, max %lld ms (%zu Stops); round trip "
                "median %lld ms, max %lld ms; new login %lld ms, from a new address %lld ms "
                "(-1: failed); unanswered %d\n",
                what, median(f.stopMs), largest(f.stopMs), f.stopMs.size(), median(f.roundTripMs),
                largest(f.roundTripMs), f.loginMs, f.freshLoginMs, f.unanswered);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and so becomes one round.
    const int rounds = argc > 1 ? std::clamp(QByteArray(argv[1]).toInt(), 1, 1000) : 20;

    HemraServerProcess server;
    server.addDevice(motor);
    for (const char* name : {"Wendelor", "Quiet", "Flooded"})
        server.addNode(QString::fromLatin1(name), {QStringLiteral("k")});
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    TestNode node(QStringLiteral("Wendelor"));
    if (!node.login(server.port(), {QStringLiteral("k")})) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }

    Figures quiet;
    // Must run before the flooder starts, as it supplies the reference for the ratios at the end.
    measure(server, node, rounds, QStringLiteral("Quiet"), &quiet);

    // Grows with the rounds to cover the second measurement: 26 s for 20 rounds, and 120 s from
    // 114 rounds on. floodLasted tells whether that was enough.
    const int floodSeconds = std::min(120, 6 + rounds);
    const int acceptedBefore = acceptedCount(server);
    // The processor time and the connection count both run from the server's start, so the flood's
    // share is the difference from the values taken here.
    const qint64 ticksBefore = cpuTicks(server.pid());
    QElapsedTimer floodClock;
    floodClock.start();
    QProcess flooder;
    // Puts the flooder's error output into the report as well.
    flooder.setProcessChannelMode(QProcess::MergedChannels);
    flooder.start(
        QStringLiteral(WENDELOR_BINARY_DIR "/tests/hemra-server/hemraserver_flooder"),
        {QString::number(server.port()), QStringLiteral("32"), QString::number(floodSeconds)});
    if (!flooder.waitForStarted(10000)) {
        std::fprintf(stderr, "flooder: %s\n", qPrintable(flooder.errorString()));
        return 1;
    }
    // Gives the flood a second to build up before anything is measured.
    QTest::qWait(1000);
    Figures flooded;
    measure(server, node, rounds, QStringLiteral("Flooded"), &flooded);
    // Has to be read before the wait below, which lets the flooder come to its end.
    const bool floodLasted = flooder.state() == QProcess::Running;
    flooder.waitForFinished(floodSeconds * 1000 + 30000);
    // Ticks divided by ticks per second give processor seconds, then divided by the seconds
    // passed: 1300 ticks at 100 per second over 26 s are 0.5, printed as 50%. The span reaches to
    // the flooder's end, not just to the end of the measurement.
    const double serverCpu = double(cpuTicks(server.pid()) - ticksBefore) /
                             double(::sysconf(_SC_CLK_TCK)) / (floodClock.elapsed() / 1000.0);
    const QString report = QString::fromUtf8(flooder.readAll()).trimmed();
    // Without a match the captured text is empty and connected becomes 0, which the percentage
    // below checks for before dividing.
    const qint64 connected = QRegularExpression(QStringLiteral("connected ([0-9]+)"))
                                 .match(report)
                                 .captured(1)
                                 .toLongLong();
    const int accepted = acceptedCount(server) - acceptedBefore;

    std::printf("%s\nserver's processor use during the flood: %.0f%% of one core\n",
                qPrintable(report), 100 * serverCpu);
    std::printf("server took %d of %lld connections (%.1f%%), %d refusal counts logged; flood "
                "lasted through the measurement: %s; still logged in: %s\n",
                accepted, connected, connected > 0 ? 100.0 * accepted / connected : 0.0,
                server.logCount(QStringLiteral("connections refused")), floodLasted ? "yes" : "no",
                node.isConnected() ? "yes" : "no");
    print("no flood", quiet);
    print("flood", flooded);
    // The log has milliseconds: a reference under 1 ms counts as 1 ms.
    const auto ratio = [](qint64 flood, qint64 reference) {
        // A reference of 0 ms would divide by zero; with it raised to 1, a flood value of 12 ms
        // gives 12.00.
        return double(flood) / double(std::max<qint64>(1, reference));
    };
    std::printf("ratio flood/no flood: Stop median %.2f, max %.2f; round trip median %.2f, max "
                "%.2f; new login %.2f\n",
                ratio(median(flooded.stopMs), median(quiet.stopMs)),
                ratio(largest(flooded.stopMs), largest(quiet.stopMs)),
                ratio(median(flooded.roundTripMs), median(quiet.roundTripMs)),
                ratio(largest(flooded.roundTripMs), largest(quiet.roundTripMs)),
                ratio(flooded.loginMs, quiet.loginMs));
    if (qEnvironmentVariableIsSet("BENCH_SHOW_LOG"))
        std::printf("%s\n", qPrintable(server.logText()));
    server.stop();
    // The figures do not affect the exit status; 1 is returned only when the server, the first
    // login or the flooder fails to start the run.
    return 0;
}
