#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The main thread's longest pause: a 5 ms timer notes the longest gap between its ticks.
class PauseMeter
{
public:
    PauseMeter()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        last = 0;
        timer.start();
    }
    // In milliseconds, beyond the timer's own interval.
    double longestMs() const { return qMax<qint64>(0, longest - 5'000'000) / 1e6; }
    int tickCount() const { return ticks; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
};
