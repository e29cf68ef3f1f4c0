// The main thread's pauses while a server floods the client, against the pauses of the same
// event loop idle for as long, in the same run: the longest gap between the ticks of a 5 ms
// timer (the gamepad poll's stand-in) and the 99th percentile, with their ratios.
#include "FloodPeer.h"
#include "HemraLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTest>
#include <QTimer>

#include <algorithm>

class bench_FloodRead : public QObject
{
    Q_OBJECT

private slots:
    void pauses_data();
    void pauses();
};

namespace {

constexpr int tickMs = 5;
constexpr int floodMs = 3000;

// Every gap between the ticks of a 5 ms timer while the event loop runs for `ms`.
QList<qint64> gapsOver(int ms)
{
    QList<qint64> gaps;
    gaps.reserve(ms / tickMs + 16);
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(tickMs);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps << now - last;
        last = now;
    });
    // A loop of its own, as the program runs: qWait() sleeps between its turns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    clock.start();
    timer.start();
    loop.exec();
    return gaps;
}

struct Figures
{
    double longestMs = 0;
    double p99Ms = 0;
    qsizetype ticks = 0;
};

Figures figures(QList<qint64> gaps)
{
    Figures f;
    f.ticks = gaps.size();
    if (gaps.isEmpty())
        return f;
    std::sort(gaps.begin(), gaps.end());
    f.longestMs = gaps.last() / 1e6;
    f.p99Ms = gaps.at(qMin(gaps.size() - 1, gaps.size() * 99 / 100)) / 1e6;
    return f;
}

} // namespace

void bench_FloodRead::pauses_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("errors nobody asked for")
        << QByteArray("Evil>Wendelor @SetValue Er: limit switch");
    QTest::newRow("lines for another node") << QByteArray("Evil>Other SetValue 1 2 3 4 5 6 7 8");
}

void bench_FloodRead::pauses()
{
    QFETCH(QByteArray, line);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    FloodPeer flood(line, 100000000);
    QVERIFY(flood.listen());
    link.hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    link.hemra->portLE->setText(QString::number(flood.port()));
    link.hemra->setHeartbeat(0);
    link.hemra->setAnswerTimeout(0);
    link.rec.reset();

    // The reference: the same loop, the same client, nothing arriving.
    const Figures idle = figures(gapsOver(floodMs));

    flood.start();
    link.hemra->connectToHemra();
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->isConnected(), 10000);
    const qint64 before = flood.linesSent();
    const Figures flooded = figures(gapsOver(floodMs));
    const qint64 lines = flood.linesSent() - before;
    QVERIFY(link.hemra->isConnected());

    qInfo("%s: %lld lines in %d ms", QTest::currentDataTag(), lines, floodMs);
    qInfo("  idle:    longest gap %.2f ms, 99%% %.2f ms, %lld ticks", idle.longestMs, idle.p99Ms,
          qint64(idle.ticks));
    qInfo("  flooded: longest gap %.2f ms, 99%% %.2f ms, %lld ticks", flooded.longestMs,
          flooded.p99Ms, qint64(flooded.ticks));
    qInfo("  ratio flooded/idle: longest %.2f, 99%% %.2f, ticks %.2f",
          idle.longestMs > 0 ? flooded.longestMs / idle.longestMs : 0.0,
          idle.p99Ms > 0 ? flooded.p99Ms / idle.p99Ms : 0.0,
          idle.ticks > 0 ? double(flooded.ticks) / double(idle.ticks) : 0.0);
}

QTEST_MAIN(bench_FloodRead)
#include "bench_FloodRead.moc"
