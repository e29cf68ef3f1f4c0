#include "TestBindings.h"
#include "VirtualGamepad.h"

#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QTest>
#include <QTimer>

#include <SDL3/SDL.h>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace {

// User plus system CPU time of this process, in milliseconds (to the microsecond, where the
// clock ticks of /proc would round a 10 s run to 10 ms).
double cpuMillis()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Resident set size in kilobytes.
long rssKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * sysconf(_SC_PAGESIZE) / 1024 : 0;
}

void runDeferredDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

class bench_SDL3c : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void idleTick_data();
    void idleTick();
    void axisBurst_data();
    void axisBurst();
    void idleCpu_data();
    void idleCpu();
    void hotPlugMemory();

private:
    void poll() { QMetaObject::invokeMethod(pump.get(), "procSDLEvents", Qt::DirectConnection); }

    std::unique_ptr<TestBindings> bindings;
    std::unique_ptr<SDL3c> pump;
};

void bench_SDL3c::init()
{
    bindings = std::make_unique<TestBindings>(
        QStringLiteral("CONTROLLER CTRL3 \"*\" \"*\"\nBUTTON B_LX leftx \"Left X\"\n"));
    pump = std::make_unique<SDL3c>();
    pump->setControllerTable(bindings->controllers);
    pump->setButtonTable(bindings->buttons);
}

void bench_SDL3c::cleanup()
{
    pump.reset();
    bindings.reset();
    runDeferredDeletes();
}

void bench_SDL3c::idleTick_data()
{
    QTest::addColumn<int>("gamepads");
    QTest::newRow("no gamepad") << 0;
    QTest::newRow("one gamepad") << 1;
    QTest::newRow("four gamepads") << 4;
}

// One timer tick when nothing happens: the cost of a gamepad at rest.
void bench_SDL3c::idleTick()
{
    QFETCH(int, gamepads);
    std::vector<std::unique_ptr<VirtualGamepad>> attached;
    for (int i = 0; i < gamepads; ++i)
        attached.push_back(std::make_unique<VirtualGamepad>("Idle Pad"));
    poll();
    QCOMPARE(pump->connectedPads().size(), gamepads);
    QBENCHMARK
    {
        poll();
    }
}

void bench_SDL3c::axisBurst_data()
{
    QTest::addColumn<bool>("drain");
    QTest::newRow("queue only") << false;
    QTest::newRow("queue and pump") << true;
}

// 1,000 queued axis events, each a real change, drained by one tick. The "queue only" row
// is the cost of queueing them, to subtract.
void bench_SDL3c::axisBurst()
{
    QFETCH(bool, drain);
    VirtualGamepad gamepad("Burst Pad");
    poll();
    QCOMPARE(pump->connectedPads().size(), 1);
    int changes = 0;
    connect(pump.get(), &SDL3c::statChanged, this, [&changes] { ++changes; });

    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.which = gamepad.instanceId();
    e.gaxis.axis = SDL_GAMEPAD_AXIS_LEFTX;
    QBENCHMARK
    {
        for (int i = 0; i < 1000; ++i) {
            e.gaxis.value = Sint16(i % 2 ? 1000 + i : -1000 - i);
            SDL_PushEvent(&e);
        }
        if (drain)
            poll();
        else
            SDL_FlushEvent(SDL_EVENT_GAMEPAD_AXIS_MOTION);
    }
    if (drain)
        QVERIFY(changes >= 1000);
}

void bench_SDL3c::idleCpu_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("withPump");
    for (int ms : {1, 2, 5, 10}) {
        QTest::newRow(qPrintable(QStringLiteral("pump at %1 ms, one gamepad").arg(ms)))
            << ms << true;
        QTest::newRow(qPrintable(QStringLiteral("bare %1 ms timer, for comparison").arg(ms)))
            << ms << false;
    }
}

// CPU used by a running pump with one gamepad at rest, over WENDELOR_IDLE_SECONDS (10),
// beside a bare precise timer at the same interval.
void bench_SDL3c::idleCpu()
{
    QFETCH(int, ms);
    QFETCH(bool, withPump);
    const int seconds = qEnvironmentVariableIntValue("WENDELOR_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("WENDELOR_IDLE_SECONDS")
                            : 10;
    VirtualGamepad gamepad("Resting Pad");
    QTimer bare;
    if (withPump) {
        pump->setPollInterval(ms);
        pump->start();
        QTRY_COMPARE(pump->connectedPads().size(), 1);
    } else {
        bare.setTimerType(Qt::PreciseTimer);
        connect(&bare, &QTimer::timeout, this, [] {});
        bare.start(ms);
    }

    QElapsedTimer wall;
    const double cpuBefore = cpuMillis();
    wall.start();
    // A plain event loop, as the program runs; qWait would add wake-ups of its own.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuMillis() - cpuBefore;
    const double elapsed = double(wall.elapsed());
    qInfo("%.1f ms CPU in %.0f ms wall = %.3f %% of one core", cpu, elapsed, 100.0 * cpu / elapsed);
}

// Resident memory across many attach/detach cycles with the panel placed in a window.
void bench_SDL3c::hotPlugMemory()
{
    QWidget window;
    auto* grid = new QGridLayout(&window);
    connect(pump.get(), &SDL3c::padConnected, &window,
            [grid](QFrame* f) { grid->addWidget(f, grid->count(), 0); });
    auto cycles = [this](int count) {
        for (int i = 0; i < count; ++i) {
            VirtualGamepad gamepad("Hot Plug Pad");
            poll();
            gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH);
            poll();
            gamepad.detach();
            poll();
            runDeferredDeletes();
        }
    };
    cycles(100);
    const long before = rssKb();
    QElapsedTimer timer;
    timer.start();
    cycles(1000);
    const qint64 ms = timer.elapsed();
    qInfo("1000 hot-plug cycles: %lld ms (%.2f ms each), RSS %ld kB -> %ld kB", ms,
          double(ms) / 1000.0, before, rssKb());
}

QTEST_MAIN(bench_SDL3c)
#include "bench_SDL3c.moc"
