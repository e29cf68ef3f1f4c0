// Dispatch latency of a gamepad press: from the pump's poll that takes the event off SDL's
// queue to the command line written to the server socket, and end to end on loopback from
// the virtual button to the line's arrival at the receiving node.
#include "HemraServerProcess.h"
#include "TestNode.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "config/ConfigFile.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "hemra/Hemra.h"

#include <QElapsedTimer>

#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <SDL3/SDL_events.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

struct Figures
{
    double median, p99, mean, max;
};

Figures figures(QList<double> us)
{
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    const auto at = [&](double q) { return us.at(qMin(us.size() - 1, qsizetype(q * us.size()))); };
    return {at(0.5), at(0.99), sum / us.size(), us.last()};
}

// Waits in a real event loop: QTest::qWaitFor sleeps between its looks, which would line the
// press up with the poll timer and spoil the random phase.
template<class Pred>
bool waitUntil(Pred pred, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return pred();
}

void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A thread that time-stamps each line it reads, on the clock the presses are timed with.
class ArrivalThread : public QThread
{
public:
    ArrivalThread() { clock.start(); }

    QElapsedTimer clock;
    std::atomic<bool> stop{false};

    int count()
    {
        QMutexLocker lock(&mutex);
        return int(arrivals.size());
    }
    qint64 last()
    {
        QMutexLocker lock(&mutex);
        return arrivals.isEmpty() ? 0 : arrivals.last();
    }

protected:
    // Reads lines until stopped; the first `skip` lines are handed to `first` instead.
    template<class First>
    void stampLines(QTcpSocket& s, int skip, First first)
    {
        while (!stop) {
            if (!s.canReadLine() && !s.waitForReadyRead(20))
                continue;
            while (s.canReadLine()) {
                const QByteArray line = s.readLine();
                if (skip > 0) {
                    --skip;
                    first(line);
                    continue;
                }
                QMutexLocker lock(&mutex);
                arrivals << clock.nsecsElapsed();
            }
        }
    }

    static QByteArray readLine(QTcpSocket& s)
    {
        while (!s.canReadLine()) {
            if (!s.waitForReadyRead(10000))
                return {};
        }
        return s.readLine();
    }

private:
    QMutex mutex;
    QList<qint64> arrivals;
};

// The node "Shutter": logs in to the local server and time-stamps every line it receives.
class ReceiverThread : public ArrivalThread
{
public:
    ReceiverThread(quint16 port, QStringList keys)
        : port(port)
        , keys(std::move(keys))
    {}

    std::atomic<bool> ready{false};

protected:
    void run() override
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(10000))
            return;
        const qint64 c = readLine(s).trimmed().toLongLong();
        s.write("Shutter " + keys.at(int(c % keys.size())).toLatin1() + '\n');
        s.flush();
        if (!readLine(s).contains("Ok:"))
            return;
        ready = true;
        stampLines(s, 0, [](const QByteArray&) {});
    }

private:
    quint16 port;
    QStringList keys;
};

// A minimal server: logs the client in and time-stamps every line that arrives from it, so
// arrival is seen at the server itself.
class ServerThread : public ArrivalThread
{
public:
    std::atomic<quint16> port{0};
    int cpu = -1; // the core to run on, or -1 for wherever the kernel puts it

protected:
    void run() override
    {
        if (cpu >= 0)
            pinTo(cpu);
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHost))
            return;
        port = listener.serverPort();
        while (!stop && !listener.waitForNewConnection(50)) {
        }
        std::unique_ptr<QTcpSocket> s(listener.nextPendingConnection());
        if (!s)
            return;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        s->write("0\n");
        s->flush();
        // The first line is the login; any key is accepted.
        stampLines(*s, 1, [&](const QByteArray&) {
            s->write("System>Wendelor Ok:\n");
            s->flush();
        });
    }
};

class Rig
{
public:
    HemraServerProcess server;
    TestNode shutter{QStringLiteral("Shutter")};
    QTemporaryDir dir;
    ConfigFile config;
    std::unique_ptr<Body> body;
    VirtualGamepad pad;

    const QStringList keys{QStringLiteral("k1"), QStringLiteral("k2")};
    QString pollInterval; // the Poll_Interval line's value; empty: none

    // withShutter false: the node "Shutter" is left for another client to log in as.
    // port: another server to use instead of the rig's own.
    bool up(bool withShutter = true, quint16 port = 0)
    {
        if (port == 0) {
            server.addNode(QStringLiteral("Wendelor"), keys);
            server.addNode(shutter.name(), keys);
            if (!server.start() || (withShutter && !shutter.login(server.port(), keys)))
                return false;
            port = server.port();
        }
        QFile k(dir.filePath(QStringLiteral("Wendelor.key")));
        if (!k.open(QIODevice::WriteOnly))
            return false;
        k.write("k1\nk2\n");
        k.close();
        config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
        const auto set = [&](const QString& key, const QString& v) {
            config.add(key, v, u' ' + v);
        };
        set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
        set(QStringLiteral("HEMRA_Port"), QString::number(port));
        set(QStringLiteral("Key_File_Name"), k.fileName());
        if (!pollInterval.isEmpty())
            set(QStringLiteral("Poll_Interval"), pollInterval);
        body = std::make_unique<Body>(nullptr, config);
        body->show();
        if (!QTest::qWaitFor([&] { return body->hemraClient().isConnected(); }, 10000))
            return false;
        return pad.attach("Bench Pad") &&
               QTest::qWaitFor([&] { return body->gamepadPump().connectedPads().size() == 1; },
                               10000);
    }

    bool xHeld() const
    {
        for (const Button* b : body->gamepadPump().connectedPads().list().first()->buttons()) {
            if (b->name() == QLatin1String("x"))
                return b->value();
        }
        return false;
    }

    void fillLog(int lines)
    {
        for (int i = 0; i < lines; ++i)
            emit body->log(QStringLiteral("filler line %1 of the operator's session").arg(i));
    }

    // One poll of the pump, as its timer runs it.
    void poll()
    {
        QMetaObject::invokeMethod(&body->gamepadPump(), "procSDLEvents", Qt::DirectConnection);
    }
};

} // namespace

class bench_Dispatch : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
    void endToEnd_data();
    void endToEnd();
    void endToEndThroughServer();
    void loopbackReference();
    void idleCpu();
    void pollInterval_data();
    void pollInterval();
};

void bench_Dispatch::dispatch_data()
{
    QTest::addColumn<int>("logLines");
    QTest::newRow("log panel empty") << 0;
    QTest::newRow("log panel holding 2000 lines") << 2000;
}

void bench_Dispatch::dispatch()
{
    QFETCH(int, logLines);
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    rig.fillLog(logLines);

    const int presses = 1000;
    QList<double> us;
    QList<double> whole;
    QList<double> idle;
    int received = 0;
    QElapsedTimer t;
    qint64 writtenAt = -1;
    QObject guard;
    // Emitted by the client right after the line went to the socket (written and flushed).
    connect(&rig.body->hemraClient(), &Hemra::sendingAskToHemra, &guard,
            [&] { writtenAt = t.nsecsElapsed(); });
    for (int i = 0; i < presses; ++i) {
        QVERIFY(rig.pad.press(SDL_GAMEPAD_BUTTON_WEST));
        // SDL samples the virtual pad and queues the event here, so the measured poll only
        // takes it off the queue.
        SDL_PumpEvents();
        writtenAt = -1;
        t.start();
        rig.poll(); // takes the press off the queue, runs the engine, writes and flushes
        whole << t.nsecsElapsed() / 1000.0;
        QVERIFY(writtenAt > 0);
        us << writtenAt / 1000.0;
        QVERIFY(rig.xHeld());

        QVERIFY(rig.pad.release(SDL_GAMEPAD_BUTTON_WEST));
        rig.poll();
        t.restart();
        rig.poll(); // nothing queued: the cost of a poll alone
        idle << t.nsecsElapsed() / 1000.0;
        // Let the receiving node read, outside the measured part.
        QCoreApplication::processEvents();
        received = int(rig.shutter.lines().size());
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.shutter.lines().size()), presses, 20000);
    Q_UNUSED(received);

    const Figures f = figures(us);
    const Figures w = figures(whole);
    const Figures p = figures(idle);
    qInfo("dispatch to the socket, %d log lines before: median %.1f us, p99 %.1f us, mean %.1f "
          "us, max %.1f us; whole poll with the log line: median %.1f us, p99 %.1f us; idle poll "
          "median %.1f us",
          logLines, f.median, f.p99, f.mean, f.max, w.median, w.p99, p.median);
    QTest::setBenchmarkResult(f.median * 1000.0, QTest::WalltimeNanoseconds);
}

namespace {
// Presses X at a random phase against the poll timer, each time waiting for its line at
// `arrivals`, and reports the delays.
template<class Arrivals>
Figures measurePresses(Rig& rig, Arrivals& arrivals, const char* what, int presses = 500)
{
    const int before = arrivals.count();
    QList<double> us;
    QList<double> toSocket;
    qint64 pressedAt = 0;
    qint64 writtenAt = 0;
    QObject guard;
    QObject::connect(&rig.body->hemraClient(), &Hemra::sendingAskToHemra, &guard,
                     [&] { writtenAt = arrivals.clock.nsecsElapsed(); });
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < presses; ++i) {
        bool pressed = false;
        QTimer::singleShot(int(rng->bounded(20)), Qt::PreciseTimer, &guard, [&] {
            pressedAt = arrivals.clock.nsecsElapsed();
            pressed = rig.pad.press(SDL_GAMEPAD_BUTTON_WEST);
        });
        [&] {
            QVERIFY(waitUntil([&] { return arrivals.count() == before + i + 1; }, 5000));
            QVERIFY(pressed);
            us << (arrivals.last() - pressedAt) / 1000.0;
            toSocket << (writtenAt - pressedAt) / 1000.0;
            QVERIFY(rig.pad.release(SDL_GAMEPAD_BUTTON_WEST));
            QVERIFY(waitUntil([&] { return !rig.xHeld(); }, 5000));
        }();
        if (QTest::currentTestFailed())
            return {};
    }
    const Figures f = figures(us);
    const Figures w = figures(toSocket);
    qInfo("%s, %d ms poll: mean %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms over %d "
          "presses; of which press to socket: mean %.2f ms, p99 %.2f ms",
          what, rig.body->gamepadPump().pollInterval(), f.mean / 1000, f.median / 1000,
          f.p99 / 1000, f.max / 1000, presses, w.mean / 1000, w.p99 / 1000);
    QTest::setBenchmarkResult(f.mean * 1000.0, QTest::WalltimeNanoseconds);
    return f;
}

// The floor of a poll at `ms`: a bare precise timer at that interval sends a line on its
// first tick after a flag is raised at a random moment; arrival is stamped at `server`.
Figures bareTimerLatency(ServerThread& server, int ms, int lines)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port);
    if (!s.waitForConnected(10000))
        return {};
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    waitUntil([&] { return s.canReadLine(); }, 10000);
    s.readAll();
    s.write("Wendelor key\n");
    s.flush();
    waitUntil([&] { return s.canReadLine(); }, 10000);
    s.readAll();

    bool pending = false;
    qint64 raisedAt = 0;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(ms);
    QObject::connect(&poll, &QTimer::timeout, &s, [&] {
        if (!pending)
            return;
        pending = false;
        s.write("Wendelor>Shutter SetValue 1\n");
        s.flush();
    });
    poll.start();
    const int before = server.count();
    QList<double> us;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < lines; ++i) {
        QTimer::singleShot(int(rng->bounded(20)), Qt::PreciseTimer, &s, [&] {
            raisedAt = server.clock.nsecsElapsed();
            pending = true;
        });
        if (!waitUntil([&] { return server.count() == before + i + 1; }, 5000))
            return {};
        us << (server.last() - raisedAt) / 1000.0;
    }
    return figures(us);
}

double cpuMillis()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// CPU time in percent of one core while the event loop runs for `seconds`.
double idlePercent(int seconds)
{
    QElapsedTimer wall;
    const double before = cpuMillis();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (cpuMillis() - before) / double(wall.elapsed());
}

int idleSeconds()
{
    const int s = qEnvironmentVariableIntValue("WENDELOR_IDLE_SECONDS");
    return s > 0 ? s : 10;
}
} // namespace

void bench_Dispatch::endToEnd_data()
{
    QTest::addColumn<bool>("ownCore");
    QTest::newRow("server thread where the kernel puts it") << false;
    // As with a server on another machine: the program's own work after the write (the log
    // line, the display) cannot delay the server. On loopback the kernel often wakes the
    // server on the program's busy core instead, which adds about a millisecond.
    QTest::newRow("server thread on a core of its own") << true;
}

// From the virtual button to the line's arrival at the server.
void bench_Dispatch::endToEnd()
{
    QFETCH(bool, ownCore);
    if (ownCore && std::thread::hardware_concurrency() < 2)
        QSKIP("needs two cores");
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    ServerThread server;
    if (ownCore) {
        pinTo(0);
        server.cpu = 1;
    }
    server.start();
    QVERIFY(QTest::qWaitFor([&] { return server.port.load() != 0; }, 10000));
    {
        Rig rig;
        QVERIFY(rig.up(false, server.port));
        measurePresses(rig, server,
                       ownCore ? "end to end, arrival at the server (own core)"
                               : "end to end, arrival at the server");
    }
    server.stop = true;
    server.wait();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
}

// The same, through the local hemra-server to the receiving node.
void bench_Dispatch::endToEndThroughServer()
{
    Rig rig;
    QVERIFY2(rig.up(false), qPrintable(rig.server.errorString()));
    // The receiving node reads in a thread of its own, so the arrival time does not wait
    // for the main thread's work after the write (the log line, the gamepad display).
    ReceiverThread receiver(rig.server.port(), rig.keys);
    receiver.start();
    QVERIFY(QTest::qWaitFor([&] { return receiver.ready.load(); }, 10000));
    measurePresses(rig, receiver, "end to end, through hemra-server to the receiving node");
    receiver.stop = true;
    receiver.wait();
}

// The reference for the two above, measured the same way: one line written and flushed on
// the main thread at a random moment, stamped on arrival by the receiving thread. What the
// machine adds to any line between threads over loopback, without the program.
void bench_Dispatch::loopbackReference()
{
    ServerThread server;
    server.start();
    QVERIFY(QTest::qWaitFor([&] { return server.port.load() != 0; }, 10000));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port);
    QVERIFY(s.waitForConnected(10000));
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QVERIFY(waitUntil([&] { return s.canReadLine(); }, 10000));
    s.readAll();
    s.write("Wendelor key\n");
    s.flush();
    QVERIFY(waitUntil([&] { return s.canReadLine(); }, 10000));

    const int lines = 500;
    QList<double> us;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < lines; ++i) {
        qint64 sentAt = 0;
        QTimer::singleShot(int(rng->bounded(20)), Qt::PreciseTimer, &s, [&] {
            sentAt = server.clock.nsecsElapsed();
            s.write("Wendelor>Shutter SetValue 1\n");
            s.flush();
        });
        QVERIFY(waitUntil([&] { return server.count() == i + 1; }, 5000));
        us << (server.last() - sentAt) / 1000.0;
    }
    server.stop = true;
    server.wait();
    const Figures f = figures(us);
    qInfo("loopback reference, write to arrival on another thread: mean %.3f ms, median %.3f "
          "ms, p99 %.3f ms, max %.3f ms over %d lines",
          f.mean / 1000, f.median / 1000, f.p99 / 1000, f.max / 1000, lines);
    QTest::setBenchmarkResult(f.mean * 1000.0, QTest::WalltimeNanoseconds);
}

// The whole program idle: main window shown, logged in, one gamepad connected.
void bench_Dispatch::idleCpu()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
    const int seconds = idleSeconds();
    QElapsedTimer wall;
    const double before = cpuMillis();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuMillis() - before;
    qInfo("idle program with one gamepad: %.0f ms CPU in %lld ms = %.2f %% of one core", used,
          wall.elapsed(), 100.0 * used / double(wall.elapsed()));
}

void bench_Dispatch::pollInterval_data()
{
    QTest::addColumn<int>("ms");
    for (int ms : {1, 2, 5, 10})
        QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(ms))) << ms;
}

// Press to wire at a random phase and idle CPU with Poll_Interval at `ms`, each beside a bare
// timer at the same interval, measured in the same run.
void bench_Dispatch::pollInterval()
{
    QFETCH(int, ms);
    const int presses = 300;
    const int seconds = idleSeconds();

    // One listener per measurement: it serves a single client. Its thread runs on a core of
    // its own, as a server on another machine would: on loopback the kernel otherwise often
    // wakes it on the program's core, behind the program's work after the write (the log
    // line, the display), which the bare timer does not have.
    const bool ownCore = std::thread::hardware_concurrency() >= 2;
    cpu_set_t before;
    pthread_getaffinity_np(pthread_self(), sizeof before, &before);
    if (ownCore)
        pinTo(0);
    struct Listener
    {
        ServerThread thread;
        explicit Listener(bool ownCore)
        {
            thread.cpu = ownCore ? 1 : -1;
            thread.start();
        }
        ~Listener()
        {
            thread.stop = true;
            thread.wait();
        }
    };
    Figures program{};
    double programIdle = 0;
    Figures bare{};
    {
        Listener server(ownCore);
        QVERIFY(QTest::qWaitFor([&] { return server.thread.port.load() != 0; }, 10000));
        bare = bareTimerLatency(server.thread, ms, presses);
        QVERIFY(bare.mean > 0);
    }
    {
        Listener server(ownCore);
        QVERIFY(QTest::qWaitFor([&] { return server.thread.port.load() != 0; }, 10000));
        Rig rig;
        rig.pollInterval = QString::number(ms);
        QVERIFY(rig.up(false, server.thread.port));
        QCOMPARE(rig.body->gamepadPump().pollInterval(), ms);
        program = measurePresses(rig, server.thread, "end to end, arrival at the server", presses);
        QVERIFY(!QTest::currentTestFailed());
    }
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    {
        // Idle with the server in a process of its own, as in use: its thread here would
        // count as the program's.
        Rig rig;
        rig.pollInterval = QString::number(ms);
        QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));
        programIdle = idlePercent(seconds);
    }

    double bareIdle = 0;
    {
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        int ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] { ++ticks; });
        tick.start(ms);
        bareIdle = idlePercent(seconds);
    }

    qInfo("poll %2d ms: press to wire mean %.2f ms, p99 %.2f ms (bare timer mean %.2f ms, p99 "
          "%.2f ms; ratio of means %.2f); idle CPU %.2f %% of a core (bare timer %.2f %%; ratio "
          "%.2f)",
          ms, program.mean / 1000, program.p99 / 1000, bare.mean / 1000, bare.p99 / 1000,
          program.mean / bare.mean, programIdle, bareIdle,
          bareIdle > 0 ? programIdle / bareIdle : 0.0);
    QTest::setBenchmarkResult(program.mean * 1000.0, QTest::WalltimeNanoseconds);
}

QTEST_MAIN(bench_Dispatch)
#include "bench_Dispatch.moc"
