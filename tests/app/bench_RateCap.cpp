// The axis rate cap with a real stick sweep: a virtual gamepad's left stick swept back and
// forth for 10 s at the default 10 ms poll, with the cap off and at 50 ms, counting the
// commands that reach the device node; then the time from the stick's return to 0 to the
// arrival of its release command, with the cap off (the reference) and at 50 ms.
#include "DispatchRig.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString config = QStringLiteral("CONTROLLER C \"*\" \"*\"\nBUTTON B_LX leftx LX\n"
                                      "ACTION R R pm16c04-4.ch4 \"SetValue 60000\"\n"
                                      "ACTION L L pm16c04-4.ch4 \"SetValue -60000\"\n"
                                      "ACTION S S pm16c04-4.ch4 Stop\n"
                                      "ASSIGN r C B_LX 1 0.2 R\nASSIGN l C B_LX -1 -0.2 L\n"
                                      "ASSIGN s C B_LX 0 0 S\nAxis_Rate_Limit %1\n");

// Waits in a real event loop with a 1 ms look: QTest::qWaitFor sleeps between its looks.
template<class Pred>
bool waitUntil(Pred pred, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    if (!pred())
        loop.exec();
    return pred();
}

struct Sweep
{
    int commands = 0;
    int changes = 0;
};

Sweep sweep(int limitMs)
{
    Rig rig;
    Sweep s;
    if (!rig.up(config.arg(limitMs)) || !rig.loggedIn()) {
        qWarning("rig not up: %s", qPrintable(rig.server.errorString()));
        return s;
    }
    QSignalSpy changes(&rig.body->gamepadPump(), &SDL3c::axisChanged);
    // A triangle between -30000 and 30000, one second a period, written every 2 ms.
    QElapsedTimer clock;
    clock.start();
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const double phase = std::fmod(clock.elapsed() / 1000.0, 1.0);
        const double tri = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        rig.pad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, Sint16(std::lround(tri * 30000)));
    });
    writer.start(2);
    waitUntil([&] { return clock.elapsed() >= 10000; }, 11000);
    writer.stop();
    rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 0);
    waitUntil(
        [&] {
            return rig.motor.lineTexts().endsWith(QStringLiteral("Wendelor>pm16c04-4.ch4 Stop"));
        },
        5000);
    s.commands = int(rig.motor.lines().size());
    s.changes = int(changes.count());
    return s;
}

QList<double> returnTimes(int limitMs, int rounds)
{
    QList<double> ms;
    Rig rig;
    if (!rig.up(config.arg(limitMs)) || !rig.loggedIn())
        return ms;
    for (int i = 0; i < rounds; ++i) {
        // Out, then a small move inside the interval so that a change is held back.
        rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000);
        rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 21000);
        const qsizetype before = rig.motor.lines().size();
        QElapsedTimer clock;
        clock.start();
        rig.pad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 0);
        waitUntil(
            [&] {
                const QList<QByteArray> lines = rig.motor.lines();
                return lines.size() > before && lines.last().endsWith("Stop");
            },
            5000);
        ms << clock.nsecsElapsed() / 1e6;
        QTest::qWait(100); // the next round starts with the interval over
    }
    return ms;
}

QString summary(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    return QStringLiteral("mean %1 ms, median %2 ms, max %3 ms over %4")
        .arg(sum / ms.size(), 0, 'f', 2)
        .arg(ms.at(ms.size() / 2), 0, 'f', 2)
        .arg(ms.last(), 0, 'f', 2)
        .arg(ms.size());
}

} // namespace

class bench_RateCap : public QObject
{
    Q_OBJECT

private slots:
    void sweepCommands();
    void returnToRest();
};

void bench_RateCap::sweepCommands()
{
    const Sweep off = sweep(0);
    const Sweep capped = sweep(50);
    qInfo("10 s sweep, cap off: %d commands for %d axis changes", off.commands, off.changes);
    qInfo("10 s sweep, cap 50 ms: %d commands for %d axis changes", capped.commands,
          capped.changes);
    qInfo("commands with the cap / without: %.3f", double(capped.commands) / off.commands);
}

void bench_RateCap::returnToRest()
{
    const QList<double> off = returnTimes(0, 30);
    const QList<double> capped = returnTimes(50, 30);
    qInfo("stick back to 0 to the Stop's arrival, cap off: %s", qPrintable(summary(off)));
    qInfo("stick back to 0 to the Stop's arrival, cap 50 ms: %s", qPrintable(summary(capped)));
}

QTEST_MAIN(bench_RateCap)
#include "bench_RateCap.moc"
