// The main thread's pauses around a gamepad unplug and re-plug: the real main window with the
// sample configuration, logged in to the local server, four virtual gamepads; one after the
// other is unplugged (half the time while a direction is held) and plugged in again. A fine
// timer's gaps give the pause after each unplug and each re-plug; an idle stretch of the same
// length, measured first in the same run, is the reference. Every event dispatch of the main
// thread over 2 ms is added up by event type and receiver class, to say where the time went.
//
//     bench_Replug [--cycles N] [--seed N] [--log-lines N]
//
// Figures go to standard output; exits 0 unless the set-up fails.

#include "DispatchClock.h"
#include "HemraServerProcess.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "config/ConfigFile.h"
#include "hemra/Hemra.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Started once in main, before the pulse timer. The timer and window() both read it, in whole
// milliseconds, so a time stored by one can be subtracted by the other.
QElapsedTimer benchClock;

// In milliseconds, the unit of the lists given to figures().
struct Figures
{
    double median, p90, max;
};

// Takes the list by value, so sorting leaves the caller's list in cycle order, which the per-25
// report relies on. An empty list gives zeros, as there would be no last element to read.
Figures figures(QList<qint64> v)
{
    if (v.isEmpty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    // The index is q times the size, cut to a whole number: of 40 sorted values the median is at
    // index 20 and p90 at 36. qMin keeps the index in range should q reach 1.
    const auto at = [&](double q) {
        return double(v.at(qMin(v.size() - 1, qsizetype(q * double(v.size())))));
    };
    return {at(0.5), at(0.9), double(v.last())};
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object exists, because Qt picks its platform plugin while
    // constructing it. A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    DispatchClock app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Main-thread pauses around gamepad unplugs and re-plugs."));
    parser.addHelpOption();
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("Unplug and re-plug cycles."),
                                          QStringLiteral("N"), QStringLiteral("40"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption linesOption(
        QStringLiteral("log-lines"),
        QStringLiteral("Lines in the log panel before the first cycle, as after a long run."),
        QStringLiteral("N"), QStringLiteral("2000"));
    parser.addOptions({cyclesOption, seedOption, linesOption});
    parser.process(app);
    // Text that is not a number becomes 0 and is raised to 1, so it gives one cycle and not the
    // default 40.
    const int cycles = qBound(1, parser.value(cyclesOption).toInt(), 10000);
    // The seed decides which cycles hold a button, so the same seed repeats the same sequence.
    QRandomGenerator rng(parser.value(seedOption).toUInt());
    benchClock.start();

    HemraServerProcess server;
    const QStringList keys{QStringLiteral("replug one")};
    server.addNode(QStringLiteral("Wendelor"), keys);
    server.addDevice(QStringLiteral("Shutter"));
    server.addDevice(QStringLiteral("pm16c04-4"));
    if (!server.start()) {
        std::printf("replug: FAIL: the server did not start: %s\n",
                    qPrintable(server.errorString()));
        return 1;
    }
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("Wendelor.key"));
    {
        // The inner scope closes the file, so the key is written out before Body is given its
        // path.
        QFile k(keyFile);
        if (!k.open(QIODevice::WriteOnly))
            return 1;
        k.write(keys.join(u'\n').toUtf8() + '\n');
        k.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ConfigFile config;
    config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    const auto set = [&](const QString& k, const QString& v) { config.add(k, v, u' ' + v); };
    set(QStringLiteral("HEMRA_Server"), server.host());
    set(QStringLiteral("HEMRA_Port"), QString::number(server.port()));
    set(QStringLiteral("Key_File_Name"), keyFile);

    // Declared after the server and the temporary folder, so it is destroyed before them, while
    // both still exist.
    auto body = std::make_unique<Body>(nullptr, config);
    body->show();
    bool loggedIn = false;
    QObject::connect(&body->hemraClient(), &Hemra::hemraIsReady, [&] { loggedIn = true; });

    // The fine timer: its largest gap within a window is that window's pause.
    qint64 lastTick = benchClock.elapsed(), windowMax = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    // While a handler holds the main thread this cannot run, so the hold shows as a gap: ticks at
    // 100 and 130 ms give 30.
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 t = benchClock.elapsed();
        windowMax = std::max(windowMax, t - lastTick);
        lastTick = t;
    });
    pulse.start(1);
    // Runs the event loop for `ms`, or less if `until` becomes true. It doesn't report which of
    // the two ended it, so callers test their condition again.
    const auto runFor = [&](qint64 ms, const std::function<bool()>& until = {}) {
        QElapsedTimer spent;
        spent.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if ((until && until()) || spent.elapsed() >= ms)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    };
    // The largest gap over a stretch that starts with `act`.
    const auto window = [&](const std::function<void()>& act, qint64 ms) {
        // Restarting from now keeps earlier gaps out. `act` runs before the loop does, so the time
        // it blocks counts in the first gap.
        lastTick = benchClock.elapsed();
        windowMax = 0;
        act();
        runFor(ms);
        return windowMax;
    };

    runFor(20000, [&] { return loggedIn; });
    if (!loggedIn) {
        std::printf("replug: FAIL: the program did not log in\n");
        return 1;
    }
    VirtualGamepad pads[4];
    const auto connected = [&] { return body->gamepadPump().connectedPads().list().size(); };
    for (int i = 0; i < 4; ++i)
        pads[i].attach("Replug Pad " + QByteArray::number(i + 1));
    runFor(10000, [&] { return connected() == 4; });
    if (connected() != 4) {
        std::printf("replug: FAIL: four gamepads did not connect\n");
        return 1;
    }
    // A log panel as full as after minutes of use.
    const int logLines = qBound(0, parser.value(linesOption).toInt(), 100000);
    for (int n = 0; n < logLines; ++n)
        emit body->log(QStringLiteral("[%1] : Shutter SetValue %2 (a line as long as the "
                                      "program writes them)")
                           .arg(n % 4)
                           .arg(n));
    // Lets the event loop work off what the added lines queued, so that it doesn't fall into the
    // first idle window.
    runFor(1000);

    const qint64 windowMs = 400;
    QList<qint64> idle, unplug, replug;
    // These calls run on the main thread inside the windows, so their time is also part of the
    // measured pauses.
    qint64 detachCallMax = 0, attachCallMax = 0;
    // Switched on only for the cycles, so start-up, login and filling the log panel stay out of
    // the tally.
    app.setTally(true);
    for (int c = 0; c < cycles; ++c) {
        // One idle window in each cycle gives the reference as many samples as the others, spread
        // over the same stretch of the run.
        idle << window([] {}, windowMs);
        VirtualGamepad& pad = pads[c % 4];
        // The button is not released before the detach. The 100 ms for the press to be handled lie
        // outside the measured windows.
        if (rng.bounded(2)) {
            pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
            runFor(100);
        }
        const qsizetype before = connected();
        unplug << window(
            [&] {
                QElapsedTimer t;
                t.start();
                pad.detach();
                detachCallMax = std::max(detachCallMax, t.elapsed());
            },
            windowMs);
        // A late unplug or re-plug is only reported; the run goes on and its figures still count.
        if (connected() != before - 1)
            std::printf("replug: cycle %d: the unplug was not seen in time\n", c);
        replug << window(
            [&] {
                QElapsedTimer t;
                t.start();
                // The pad returns under the name it first had: cycle index 5 uses pads[1], "Replug
                // Pad 2".
                pad.attach("Replug Pad " + QByteArray::number(c % 4 + 1));
                attachCallMax = std::max(attachCallMax, t.elapsed());
            },
            windowMs);
        if (connected() != before)
            std::printf("replug: cycle %d: the re-plug was not seen in time\n", c);
        // Whether the pauses grow with the number of plugs so far.
        if ((c + 1) % 25 == 0) {
            // At c = 49 this takes the entries from index 25 on, printed as cycles 26-50. Cycles
            // after the last full 25 appear only in the final figures.
            const Figures bu = figures(unplug.mid(c + 1 - 25)),
                          br = figures(replug.mid(c + 1 - 25));
            std::printf("replug:   cycles %4d-%4d: unplug max %3.0f ms, re-plug max %3.0f ms\n",
                        c - 23, c + 1, bu.max, br.max);
            std::fflush(stdout);
        }
    }
    app.setTally(false);

    const Figures i = figures(idle), u = figures(unplug), r = figures(replug);
    std::printf("replug: %d cycles, windows of %lld ms, pause = largest gap of a 1 ms timer\n",
                cycles, windowMs);
    std::printf("replug:   idle    median %5.0f ms  p90 %5.0f  max %5.0f\n", i.median, i.p90,
                i.max);
    // The divisor is at least 1 ms, as whole-millisecond idle gaps could all be 0.
    std::printf("replug:   unplug  median %5.0f ms  p90 %5.0f  max %5.0f  (max/idle max %.2f)\n",
                u.median, u.p90, u.max, u.max / std::max(1.0, i.max));
    std::printf("replug:   re-plug median %5.0f ms  p90 %5.0f  max %5.0f  (max/idle max %.2f)\n",
                r.median, r.p90, r.max, r.max / std::max(1.0, i.max));
    std::printf(
        "replug:   the harness's own SDL calls: detach up to %lld ms, attach up to %lld ms\n",
        detachCallMax, attachCallMax);
    std::printf("replug: event dispatches of 2 ms or more, by total:\n");
    // Copied into a list so that the entries can be sorted by total time, largest first.
    QList<QPair<QString, DispatchClock::Cost>> costs;
    for (auto it = app.tally().cbegin(); it != app.tally().cend(); ++it)
        costs.append({it.key(), it.value()});
    std::sort(costs.begin(), costs.end(),
              [](const auto& a, const auto& b) { return a.second.totalUs > b.second.totalUs; });
    for (const auto& [what, cost] : costs)
        std::printf("replug:   %6lld x  total %8.1f ms  max %6.1f ms  %s\n", cost.count,
                    double(cost.totalUs) / 1000.0, double(cost.maxUs) / 1000.0, qPrintable(what));
    return 0;
}
