#include "PauseSampler.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

// The watcher names what the main thread was in while it was late: a thread kept busy in a
// known function for longer than the threshold shows that function in its samples, and a
// thread that keeps its pulse shows no pause.
class tst_PauseSampler : public QObject
{
    Q_OBJECT

private slots:
    void namesTheBusyFunction();
    void quietWhenOnTime();
};

namespace {

QElapsedTimer testClock;

qint64 now()
{
    return testClock.elapsed();
}

// Busy without a tick for `ms`; not inlined, so that it has a frame of its own.
[[gnu::noinline]] void spinWithoutTicks(qint64 ms)
{
    const qint64 until = now() + ms;
    volatile quint64 x = 0;
    while (now() < until)
        x = x + 1;
}

} // namespace

void tst_PauseSampler::namesTheBusyFunction()
{
    testClock.start();
    // Well above what a loaded machine's scheduling alone makes.
    PauseSampler sampler(now, 60);
    sampler.start();
    sampler.setMeasuring(true);
    sampler.tick(now());
    spinWithoutTicks(400);
    sampler.tick(now());
    // The watcher closes the pause once it sees the tick: bounded wait, ticking on.
    for (int i = 0; i < 200 && sampler.count() == 0; ++i) {
        QThread::msleep(5);
        sampler.tick(now());
    }
    sampler.stop();
    QVERIFY(sampler.count() >= 1);
    const std::vector<PauseSampler::Pause> top = sampler.longest(1);
    QCOMPARE(top.size(), size_t(1));
    QVERIFY2(top.front().length >= 400, qPrintable(QString::number(top.front().length)));
    QVERIFY(!top.front().samples.empty());
    PauseSampler::name(top);
    // A sample may land in the clock the loop reads: in a build that inlines nothing (the
    // sanitizers') the spinning function is then a few frames below the clock's own.
    int named = 0;
    for (const auto& s : top.front().samples)
        named +=
            PauseSampler::describe(s, 8).join(u' ').contains(QLatin1String("spinWithoutTicks"));
    QVERIFY2(
        named > 0,
        qPrintable(
            PauseSampler::describe(top.front().samples.front(), 8).join(QStringLiteral(" < "))));
}

void tst_PauseSampler::quietWhenOnTime()
{
    testClock.start();
    PauseSampler sampler(now, 500);
    sampler.start();
    sampler.setMeasuring(true);
    for (int i = 0; i < 40; ++i) {
        sampler.tick(now());
        QThread::msleep(2);
    }
    // Not measuring: a long gap is no pause.
    sampler.setMeasuring(false);
    QThread::msleep(1200);
    sampler.tick(now());
    sampler.setMeasuring(true);
    QThread::msleep(5);
    sampler.tick(now());
    sampler.stop();
    QCOMPARE(sampler.count(), 0);
    QCOMPARE(sampler.samplesTaken(), 0);
}

QTEST_GUILESS_MAIN(tst_PauseSampler)
#include "tst_PauseSampler.moc"
