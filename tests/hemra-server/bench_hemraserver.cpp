// Benchmark of hemra-server on loopback: routed lines per second and delivery times for
// 1, 10 and 50 nodes sending to random peers, then the delivery time of a normal line to a
// node that another node floods, against the same without the flood. Run on demand:
// bench_hemraserver [lines]

#include "HemraServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A run that gives up before its clock starts, because the server does not start or a login fails,
// returns these defaults. main() then prints the row as incomplete with a rate of 0 and ends with
// status 1.
struct Result
{
    qint64 lines = 0;
    double seconds = 0;
    std::vector<qint64> latenciesNs;
    bool complete = false;
};

// Logging in blocks on the socket; afterwards the callers connect readyRead and work from the
// event loop. buffer belongs to that second phase and keeps an unfinished line until its rest
// arrives.
class BenchNode
{
public:
    QTcpSocket socket;
    QByteArray name;
    QByteArray buffer;

    bool login(quint16 port, const QByteArray& key)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(30000))
            return false;
        // Turns off Nagle's algorithm, which can hold back a small line until earlier data is
        // acknowledged; that wait would be measured as delivery time.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray challenge = readLine();
        bool ok = false;
        // The first line must parse as an unsigned number, but its value is not used. The empty
        // line that readLine() returns on a timeout fails here too.
        challenge.toULong(&ok);
        if (!ok)
            return false;
        socket.write(name + ' ' + key + '\n');
        return readLine().startsWith("System>" + name + " Ok:");
    }

private:
    QByteArray readLine()
    {
        // The 30 s apply to each wait for more data, not to the whole line. A timeout or a closed
        // connection yields an empty array, which both checks in login() turn into a failure.
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(30000))
                return {};
        }
        return socket.readLine().trimmed();
    }
};

// Works as a closed loop: a line that reaches its receiver frees a place for its sender, so at
// most window * nodeCount lines are under way at any time.
Result run(int nodeCount, qint64 totalLines, int window)
{
    Result result;
    HemraServerProcess server;
    std::vector<std::unique_ptr<BenchNode>> nodes;
    for (int i = 0; i < nodeCount; ++i) {
        auto node = std::make_unique<BenchNode>();
        node->name = "B" + QByteArray::number(i);
        server.addNode(QString::fromUtf8(node->name), {QStringLiteral("bench-key")});
        nodes.push_back(std::move(node));
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return result;
    }
    for (auto& node : nodes) {
        if (!node->login(server.port(), "bench-key")) {
            std::fprintf(stderr, "login of %s failed\n", node->name.constData());
            return result;
        }
    }

    // The division drops the remainder, so completeness is judged by expected and not by
    // totalLines: 100001 lines for 50 nodes make 2000 each and 100000 expected.
    const qint64 perNode = totalLines / nodeCount;
    const qint64 expected = perNode * nodeCount;
    // Lines in flight per sender: many to load the server, one to see the delivery time
    // without queueing.
    std::vector<qint64> sent(nodeCount, 0);
    std::vector<int> inFlight(nodeCount, 0);
    // The fixed seed gives the same sequence of random numbers in each run.
    QRandomGenerator random(99);
    QElapsedTimer clock;
    qint64 received = 0;
    // Reserved ahead so that no reallocation falls into the measured time.
    result.latenciesNs.reserve(size_t(expected));

    // Fills the sender's window and hands the lines over in one write. Does nothing when the
    // window is full or the sender has reached perNode, so it may be called more often than
    // needed.
    auto topUp = [&](int s) {
        QByteArray block;
        while (inFlight[s] < window && sent[s] < perNode) {
            int r = s;
            if (nodeCount > 1) {
                // Draws from one number fewer than there are nodes and moves those from s upward
                // by one, so no node picks itself and the others stay equally likely. With 10
                // nodes and s = 3, a drawn 2 stays 2, 3 becomes 4 and 8 becomes 9. A single node
                // sends to itself.
                r = int(random.bounded(nodeCount - 1));
                if (r >= s)
                    ++r;
            }
            // The line carries its own send time and the sender's index, so the receiver needs no
            // table to time it. This works because all nodes share one process and one clock.
            block += nodes[s]->name + '>' + nodes[r]->name + " T " +
                     QByteArray::number(clock.nsecsElapsed()) + ' ' + QByteArray::number(s) + '\n';
            ++inFlight[s];
            ++sent[s];
        }
        if (!block.isEmpty())
            nodes[s]->socket.write(block);
    };

    for (int r = 0; r < nodeCount; ++r) {
        BenchNode* node = nodes[r].get();
        // node is captured by value because it changes with each pass; everything else is a
        // reference to a local of run().
        QObject::connect(&node->socket, &QTcpSocket::readyRead, [&, node] {
            node->buffer += node->socket.readAll();
            qsizetype start = 0;
            std::vector<int> senders;
            for (;;) {
                const qsizetype end = node->buffer.indexOf('\n', start);
                if (end < 0)
                    break;
                // A view into the buffer, valid only until the remove() after the loop.
                const QByteArrayView line(node->buffer.constData() + start, end - start);
                const qsizetype t = line.indexOf(" T ");
                const qsizetype blank = line.lastIndexOf(' ');
                // In "B0>B3 T 1500 0", t is 5 and blank is 12, so the time is the 4 characters
                // from 8 and the sender is 0. Lines without this form are skipped and not counted.
                if (t > 0 && blank > t + 3) {
                    const qint64 at = line.sliced(t + 3, blank - t - 3).toLongLong();
                    const int s = line.sliced(blank + 1).toInt();
                    result.latenciesNs.push_back(clock.nsecsElapsed() - at);
                    // The place is given back to the sender named in the line, not to the node
                    // that received it.
                    --inFlight[s];
                    senders.push_back(s);
                    ++received;
                }
                start = end + 1;
            }
            node->buffer.remove(0, start);
            // Refilling waits until the whole chunk is read, so its lines are timed before new
            // ones are built. A sender listed several times is refilled by its first call; the
            // later ones find its window full.
            for (int s : senders)
                topUp(s);
        });
    }

    // Must start before the first topUp(), which writes the clock's time into the lines.
    clock.start();
    for (int s = 0; s < nodeCount; ++s)
        topUp(s);
    QElapsedTimer limit;
    limit.start();
    // The readyRead handlers run inside processEvents(). A lost line would keep received below
    // expected for good, so the loop ends after 120 s and the result stays incomplete.
    while (received < expected && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.lines = received;
    result.complete = received == expected;
    // Destroys the sockets, and with them the handlers that refer to locals, while those locals
    // still exist.
    nodes.clear();
    server.stop();
    return result;
}

// Takes a copy because nth_element reorders it. For 250 values, p = 0.99 gives index 247, and p =
// 1.0 gives 250, which is cut to 249, the largest value. No values give 0.
double percentileUs(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + qsizetype(k), v.end());
    return double(v[k]) / 1000.0;
}

// One line every 20 ms from Pinger to Reader, while Flood keeps its socket full of 1 KiB lines
// for Reader (or stays quiet). Reader reads everything as it comes.
struct FloodResult
{
    std::vector<qint64> latenciesNs;
    qint64 floodLines = 0;
    double seconds = 0;
    bool complete = false;
};

// All three nodes share one thread and one event loop, so the times include the work of the
// clients themselves, with and without the flood.
FloodResult floodLatency(bool flood, int pings)
{
    FloodResult result;
    HemraServerProcess server;
    BenchNode reader, flooder, pinger;
    reader.name = "Reader";
    flooder.name = "Flood";
    pinger.name = "Pinger";
    for (BenchNode* n : {&reader, &flooder, &pinger})
        server.addNode(QString::fromUtf8(n->name), {QStringLiteral("bench-key")});
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return result;
    }
    for (BenchNode* n : {&reader, &flooder, &pinger}) {
        if (!n->login(server.port(), "bench-key")) {
            std::fprintf(stderr, "login of %s failed\n", n->name.constData());
            return result;
        }
    }
    QElapsedTimer clock;
    clock.start();
    int received = 0;
    QObject::connect(&reader.socket, &QTcpSocket::readyRead, [&] {
        reader.buffer += reader.socket.readAll();
        qsizetype start = 0;
        for (qsizetype end; (end = reader.buffer.indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArrayView line(reader.buffer.constData() + start, end - start);
            // The prefix is 16 characters long, which is why the send time is read from position
            // 16. Any other complete line counts towards the flood.
            if (line.startsWith("Pinger>Reader P ")) {
                result.latenciesNs.push_back(clock.nsecsElapsed() - line.sliced(16).toLongLong());
                ++received;
            } else {
                ++result.floodLines;
            }
        }
        reader.buffer.remove(0, start);
    });
    const QByteArray floodLine = "Flood>Reader D " + QByteArray(1000, 'f') + '\n';
    int sent = 0;
    qint64 next = 0;
    QElapsedTimer limit;
    limit.start();
    // Goes on after the last ping until all pings have arrived, or until 60 s have passed.
    while ((sent < pings || received < sent) && limit.elapsed() < 60000) {
        // The limit on unsent bytes keeps the flood from growing without bound in this process. A
        // line has 1016 bytes, so an empty buffer takes 259 of them. The flood ends with the last
        // ping.
        while (flood && sent < pings && flooder.socket.bytesToWrite() < 256 * 1024)
            flooder.socket.write(floodLine);
        if (sent < pings && clock.nsecsElapsed() >= next) {
            pinger.socket.write("Pinger>Reader P " + QByteArray::number(clock.nsecsElapsed()) +
                                '\n');
            // Hands the ping to the system now instead of at the next pass of the event loop,
            // which would add to its measured time.
            pinger.socket.flush();
            ++sent;
            // Advances from the planned time and not from the current one, so a late ping does not
            // shift those after it.
            next += 20 * 1000 * 1000;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.complete = received == pings;
    server.stop();
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 total = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    std::printf("hemra-server routing on loopback, clients and server on one machine\n");
    std::printf("%8s %8s %12s %14s %10s %10s %10s\n", "window", "clients", "lines", "lines/s",
                "p50 us", "p99 us", "max us");
    int status = 0;
    for (const int window : {256, 1}) {
        for (const int clients : {1, 10, 50}) {
            // With one line in flight per sender the rate is bound by the round trip, so these
            // runs get a fifth of the lines: 20000 by default.
            const Result r = run(clients, window == 1 ? total / 5 : total, window);
            std::printf("%8d %8d %12lld %14.0f %10.0f %10.0f %10.0f%s\n", window, clients,
                        static_cast<long long>(r.lines),
                        r.seconds > 0 ? double(r.lines) / r.seconds : 0,
                        percentileUs(r.latenciesNs, 0.50), percentileUs(r.latenciesNs, 0.99),
                        percentileUs(r.latenciesNs, 1.0), r.complete ? "" : "  (incomplete)");
            std::fflush(stdout);
            if (!r.complete)
                status = 1;
        }
    }
    std::printf("\nnormal line to a node that reads at full speed, one every 20 ms\n");
    std::printf("%10s %10s %10s %10s %14s\n", "flood", "p50 us", "p99 us", "max us",
                "flood lines/s");
    double idleP50 = 0;
    // The quiet run comes first because its median is the reference for the ratio printed after
    // the flood row.
    for (const bool flood : {false, true}) {
        const FloodResult r = floodLatency(flood, 250);
        const double p50 = percentileUs(r.latenciesNs, 0.50);
        if (!flood)
            idleP50 = p50;
        std::printf("%10s %10.0f %10.0f %10.0f %14.0f%s\n", flood ? "yes" : "no", p50,
                    percentileUs(r.latenciesNs, 0.99), percentileUs(r.latenciesNs, 1.0),
                    r.seconds > 0 ? double(r.floodLines) / r.seconds : 0,
                    r.complete ? "" : "  (incomplete)");
        if (flood && idleP50 > 0)
            std::printf("p50 under flood / p50 idle: %.1f\n", p50 / idleP50);
        std::fflush(stdout);
        if (!r.complete)
            status = 1;
    }
    return status;
}
