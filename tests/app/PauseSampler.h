#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

// Says what the main thread was doing while it was late: a watcher thread sees the main
// thread's pulse overdue beyond a threshold and samples its stack a few times during the
// pause (a signal to it, whose handler only writes return addresses into a buffer made in
// advance). The addresses are put to function names after the run.
class PauseSampler
{
public:
    struct Pause
    {
        qint64 from = 0;
        qint64 length = 0;
        std::vector<std::vector<void*>> samples; // innermost frame first
    };

    // `clock`: milliseconds, callable from any thread; `thresholdMs`: a pause longer than
    // this is sampled and kept.
    PauseSampler(std::function<qint64()> clock, qint64 thresholdMs);
    ~PauseSampler();
    PauseSampler(const PauseSampler&) = delete;
    PauseSampler& operator=(const PauseSampler&) = delete;

    // From the thread to watch.
    void start();
    void stop();
    // The watched thread's pulse, at its time.
    void tick(qint64 t) { lastTick.store(t, std::memory_order_relaxed); }
    // Pauses begun while not measuring are not kept.
    void setMeasuring(bool on) { measuring.store(on); }

    qint64 count() const;
    qint64 samplesTaken() const { return taken.load(); }
    std::vector<Pause> longest(int n) const;

    // The frames of one sample as "function (file:line)", the sampler's own frames and the
    // outermost ones left out; at most `frames` of them.
    static QStringList describe(const std::vector<void*>& sample, int frames);
    // Names all the frames of the pauses given at once: one tool run per object file.
    static void name(const std::vector<Pause>& pauses);

private:
    void watch();
    bool sample(std::vector<void*>* out);
    void keep(Pause&& p);

    std::function<qint64()> clock;
    qint64 thresholdMs;
    pthread_t watched{};
    std::thread watcher;
    std::atomic<bool> quit{false};
    std::atomic<bool> measuring{false};
    std::atomic<qint64> lastTick{0};
    std::atomic<qint64> taken{0};
    mutable std::mutex mutex;
    std::vector<Pause> kept; // guarded by mutex: the longest, at most maxKept
    qint64 seen = 0;         // guarded by mutex
};
