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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <SDL3/SDL_events.h>

#include <algorithm>
#include <memory>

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

class Rig
{
public:
    HemraServerProcess server;
    TestNode shutter{QStringLiteral("Shutter")};
    QTemporaryDir dir;
    ConfigFile config;
    std::unique_ptr<Body> body;
    VirtualGamepad pad;

    bool up()
    {
        const QStringList keys{QStringLiteral("k1"), QStringLiteral("k2")};
        server.addNode(QStringLiteral("Wendelor"), keys);
        server.addNode(shutter.name(), keys);
        if (!server.start() || !shutter.login(server.port(), keys))
            return false;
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
        set(QStringLiteral("HEMRA_Port"), QString::number(server.port()));
        set(QStringLiteral("Key_File_Name"), k.fileName());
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
    void endToEnd();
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

void bench_Dispatch::endToEnd()
{
    Rig rig;
    QVERIFY2(rig.up(), qPrintable(rig.server.errorString()));

    const int presses = 400;
    QList<double> us;
    QElapsedTimer clock;
    clock.start();
    qint64 pressedAt = 0;
    qint64 arrivedAt = 0;
    QEventLoop loop;
    QObject guard;
    connect(rig.shutter.socket(), &QTcpSocket::readyRead, &guard, [&] {
        if (arrivedAt == 0 && pressedAt != 0) {
            arrivedAt = clock.nsecsElapsed();
            loop.quit();
        }
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < presses; ++i) {
        // A random phase against the 10 ms poll timer.
        QTest::qWait(10 + int(rng->bounded(10)));
        arrivedAt = 0;
        pressedAt = clock.nsecsElapsed();
        QVERIFY(rig.pad.press(SDL_GAMEPAD_BUTTON_WEST));
        timeout.start(2000);
        loop.exec();
        QVERIFY2(arrivedAt != 0, "no line arrived");
        us << (arrivedAt - pressedAt) / 1000.0;
        pressedAt = 0;
        QVERIFY(rig.pad.release(SDL_GAMEPAD_BUTTON_WEST));
        QVERIFY(QTest::qWaitFor([&] { return !rig.xHeld(); }, 5000));
    }
    const Figures f = figures(us);
    qInfo("end to end on loopback, 10 ms poll: mean %.2f ms, median %.2f ms, p99 %.2f ms, "
          "max %.2f ms over %d presses",
          f.mean / 1000, f.median / 1000, f.p99 / 1000, f.max / 1000, presses);
    QTest::setBenchmarkResult(f.mean * 1000.0, QTest::WalltimeNanoseconds);
}

QTEST_MAIN(bench_Dispatch)
#include "bench_Dispatch.moc"
