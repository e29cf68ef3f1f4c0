/*
 * Samples the stack of a late thread by signal. A watcher thread looks at the watched thread's
 * last tick about every 2 ms, and while that tick is overdue it sends SIGPROF, whose handler
 * writes the interrupted thread's own backtrace into a static buffer. Finished pauses go into a
 * bounded list under a mutex, from which longest() copies. Naming is a later step: name() fills a
 * static table that describe() reads, so without name() the frames read "?". The buffer, its flags
 * and the signal's handler belong to the whole process, so one sampler can run at a time.
 */
#include "PauseSampler.h"

#include <QHash>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

namespace {

constexpr int maxFrames = 64;
constexpr size_t maxSamples = 12;
constexpr size_t maxKept = 200;
constexpr int sampleEveryMs = 5;

// Written only by the handler, read by the watcher once `done` is set.
void* frames[maxFrames];
std::atomic<int> frameCount{0};
// Set last in the handler, so a reader that sees it true also sees the frames and their count.
std::atomic<bool> done{false};

void onSample(int)
{
    // The signal can land between a failed call and the check of its errno, so the interrupted
    // code must find its value again.
    const int saved = errno;
    frameCount.store(backtrace(frames, maxFrames));
    done.store(true);
    errno = saved;
}

// What the addresses were named, once named.
QHash<void*, QString> names;

QString demangled(const char* name)
{
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString s = QString::fromLatin1(status == 0 && out ? out : name);
    // The demangler allocates its result with malloc; for a name it cannot demangle, out is null
    // and free does nothing.
    std::free(out);
    return s;
}

// Long template names say little more past their start.
QString shortened(QString s)
{
    s.replace(QLatin1String("std::__cxx11::"), QLatin1String("std::"));
    // 137 characters and three dots make 140.
    return s.size() > 140 ? s.left(137) + QLatin1String("...") : s;
}

} // namespace

PauseSampler::PauseSampler(std::function<qint64()> c, qint64 threshold)
    : clock(std::move(c))
    , thresholdMs(threshold)
{}

PauseSampler::~PauseSampler()
{
    // Destroying a thread that is still joinable would end the process.
    stop();
}

void PauseSampler::start()
{
    watched = pthread_self();
    // The first backtrace loads what it needs: not in a handler.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction sa
    {};
    sa.sa_handler = onSample;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // Must be in place before the watcher starts: the default action of SIGPROF ends the process.
    sigaction(SIGPROF, &sa, nullptr);
    // Until the first tick() a pause is counted from here, not from 0.
    lastTick = clock();
    watcher = std::thread([this] { watch(); });
}

void PauseSampler::stop()
{
    if (!watcher.joinable())
        return;
    quit = true;
    watcher.join();
    // Ignored rather than put back to the default, so that a late signal does not end the process.
    signal(SIGPROF, SIG_IGN);
}

bool PauseSampler::sample(std::vector<void*>* out)
{
    // Cleared before the signal is sent; cleared afterwards, it could wipe out the handler's
    // answer.
    done = false;
    if (pthread_kill(watched, SIGPROF) != 0)
        return false;
    // Bounded: a thread that is not run for 200 ms is sampled when it runs again.
    for (int i = 0; i < 1000 && !done.load(); ++i)
        usleep(200);
    if (!done.load())
        return false;
    out->assign(frames, frames + std::clamp(frameCount.load(), 0, maxFrames));
    ++taken;
    return true;
}

void PauseSampler::watch()
{
    Pause current;
    bool inPause = false;
    bool handlerBusy = false;
    qint64 nextSample = 0;
    // A pause still open when quit is set is not kept: its length is known only from the tick that
    // ends it.
    while (!quit) {
        usleep(2000);
        if (handlerBusy) {
            // A signal not yet handled: its frames would land in the next sample.
            if (!done.load())
                continue;
            handlerBusy = false;
        }
        if (!measuring) {
            inPause = false;
            continue;
        }
        const qint64 last = lastTick.load(std::memory_order_relaxed);
        const qint64 t = clock();
        if (inPause && last != current.from) {
            current.length = last - current.from;
            // Tested again on the real length: a tick brings its caller's time, which can lie
            // before the clock reading that opened the pause.
            if (current.length > thresholdMs)
                keep(std::move(current));
            current = Pause();
            inPause = false;
        }
        // With a threshold of 20 and a last tick at 1000, the pause opens at 1021 at the earliest,
        // with from = 1000 and a first sample at once. A next tick at 1080 closes it with length
        // 80.
        if (!inPause && t - last > thresholdMs) {
            inPause = true;
            current.from = last;
            nextSample = t;
        }
        // Twelve samples at least 5 ms apart cover the start of a long pause; its remainder adds
        // to the length only.
        if (inPause && t >= nextSample && current.samples.size() < maxSamples) {
            std::vector<void*> s;
            if (sample(&s))
                current.samples.push_back(std::move(s));
            else
                handlerBusy = true;
            nextSample = clock() + sampleEveryMs;
        }
    }
}

void PauseSampler::keep(Pause&& p)
{
    std::lock_guard lock(mutex);
    // Counts on past the 200 kept, so count() can exceed what longest() returns.
    ++seen;
    if (kept.size() < maxKept) {
        kept.push_back(std::move(p));
        return;
    }
    const auto shortest =
        std::min_element(kept.begin(), kept.end(),
                         [](const Pause& a, const Pause& b) { return a.length < b.length; });
    // A pause as long as the shortest one kept does not replace it.
    if (shortest->length < p.length)
        *shortest = std::move(p);
}

qint64 PauseSampler::count() const
{
    std::lock_guard lock(mutex);
    return seen;
}

std::vector<PauseSampler::Pause> PauseSampler::longest(int n) const
{
    std::lock_guard lock(mutex);
    // A copy, so the caller can read it while the watcher goes on keeping pauses.
    std::vector<Pause> out = kept;
    std::stable_sort(out.begin(), out.end(),
                     [](const Pause& a, const Pause& b) { return a.length > b.length; });
    if (out.size() > size_t(n))
        out.resize(size_t(n));
    return out;
}

void PauseSampler::name(const std::vector<Pause>& pauses)
{
    // Return addresses point past their call: the call is one byte before.
    QMap<QString, QList<QPair<void*, quintptr>>> byFile;
    for (const Pause& p : pauses) {
        for (const auto& s : p.samples) {
            for (void* a : s) {
                if (names.contains(a))
                    continue;
                Dl_info info{};
                if (!dladdr(a, &info) || !info.dli_fname) {
                    names.insert(a, QStringLiteral("?"));
                    continue;
                }
                // Without debug information only the nearest exported name is known: said so,
                // with the distance from it.
                const QString file = QString::fromLocal8Bit(info.dli_fname).section(u'/', -1);
                names.insert(a, info.dli_sname
                                    ? QStringLiteral("%1+0x%2 in %3")
                                          .arg(demangled(info.dli_sname))
                                          .arg(quintptr(a) - quintptr(info.dli_saddr), 0, 16)
                                          .arg(file)
                                    : QStringLiteral("? in %1").arg(file));
                // A return address of 0x5123 in a file loaded at 0x5000 gives 0x122.
                byFile[QString::fromLocal8Bit(info.dli_fname)].append(
                    {a, quintptr(a) - quintptr(info.dli_fbase) - 1});
            }
        }
    }
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        QStringList args{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                         it.key()};
        for (const auto& [a, offset] : it.value())
            args << QStringLiteral("0x") + QString::number(offset, 16);
        QProcess tool;
        tool.start(QStringLiteral("addr2line"), args);
        // When the tool is missing or takes over a minute, the names found by dladdr stay.
        if (!tool.waitForFinished(60000))
            continue;
        const QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput()).split(u'\n');
        for (qsizetype k = 0; k < it.value().size() && 2 * k + 1 < lines.size(); ++k) {
            const QString function = lines.at(2 * k);
            const QString where = lines.at(2 * k + 1).section(u'/', -2);
            // Only a function with its source line is surely named; else the nearest name.
            if (function == QLatin1String("??") || where.startsWith(QLatin1String("??")))
                continue;
            names[it.value().at(k).first] = QStringLiteral("%1 (%2)").arg(function, where);
        }
    }
}

QStringList PauseSampler::describe(const std::vector<void*>& sample, int frameCount)
{
    QStringList out;
    // The handler's frame and the signal's return come first.
    for (size_t i = 2; i < sample.size(); ++i) {
        const QString n = shortened(names.value(sample[i], QStringLiteral("?")));
        // Repeated neighbours, as in a recursion, become one entry, and the limit counts entries
        // after this merging.
        if (!out.isEmpty() && out.last() == n)
            continue;
        out << n;
        if (out.size() >= frameCount)
            break;
    }
    return out;
}
