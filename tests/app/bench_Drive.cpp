// Drives under a stick sweep: the commands a banded drive sends against those of the plain
// axis assigns for the same motion, and the speed commands a second of a proportional drive.
// The stick goes 0 -> 1 -> 0 -> -1 -> 0 in 10 s with a +-0.02 jitter, one report a
// millisecond; time is simulated, so the figures do not depend on the machine's load.
// Last, the overshoot of a drive's motor after the stick's release, end to end against the
// local server's simulated motor, beside a button's press to wire in the same run.
#include "HemraServerProcess.h"
#include "TestNode.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/Drive.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "gamepad/SDL3c.h"
#include "hemra/Hemra.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int reports = 10000; // 10 s at one a millisecond

// The stick at millisecond t: a triangle through both sides, and a jitter that a simple
// generator makes the same on every run.
double stick(int t, quint32& seed)
{
    const double phase = double(t) / reports * 4; // 0..4
    double v = phase < 1 ? phase : phase < 2 ? 2 - phase : phase < 3 ? -(phase - 2) : phase - 4;
    seed = seed * 1664525u + 1013904223u;
    const double jitter = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.04;
    if (v != 0)
        v += jitter;
    return std::clamp(v, -1.0, 1.0);
}

class Pad : public PadState
{
public:
    explicit Pad(const ButtonTable& b)
        : buttons(b)
    {}
    int padId() const override { return 1; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override
    {
        return buttons.find(QStringLiteral("B_LX"));
    }
    bool changedIsAxis() const override { return true; }
    double elementValue(const QString&) const override { return value; }
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        return AssignCondition(id, type, threshold).holds(value);
    }
    void showArming(Arming, const QString&) override {}
    const ButtonTable& buttons;
    double value = 0;
};

class Pads : public PadControl
{
public:
    void releaseAll() override {}
    void releaseAllBut(int, const QString&) override {}
    void releasePad(int) override {}
    PadState* padState(int) const override { return pad; }
    Pad* pad = nullptr;
};

class Link : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause) override
    {
        sent << to + u' ' + command;
        return {true, QString()};
    }
    QStringList sent;
};

struct Result
{
    QStringList sent;
    qint64 ns = 0;
};

Result sweep(const QString& bindings)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("b.cfg")));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bindings.toUtf8());
    f.close();
    ConfigFile config;
    config.read(f.fileName());
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(config, actions, sets, controllers, buttons, assigns);
    Dispatcher engine(assigns, sets);
    Pad pad(buttons);
    Pads pads;
    pads.pad = &pad;
    Link link;
    engine.setPadControl(&pads);
    engine.setCommandSender(&link);
    engine.configure(config, buttons, &actions);
    engine.setLinkUp(true);
    engine.padAdded(&pad);
    quint32 seed = 1;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t <= reports; ++t) {
        const double v = stick(t, seed);
        if (v == pad.value)
            continue;
        pad.value = v;
        engine.padStatChanged(&pad);
    }
    return {link.sent, clock.nsecsElapsed()};
}

const char* const head = "CONTROLLER C \"*\" \"*\"\nBUTTON B_LX leftx LX\n";

// Overshoot: the real window, the local server's simulated motor on loopback, a virtual
// gamepad and the pump at its 10 ms poll.

constexpr int overshootTrials = 40;
constexpr int referencePresses = 60;
// The whole part gives up past this, so that it ends in under a minute on any machine.
constexpr qint64 overshootBudgetMs = 40000;
constexpr int waitMs = 3000; // for any one thing to happen

const QStringList nodeKeys{QStringLiteral("k1"), QStringLiteral("k2")};
const char* const motorChannel = "pm16c04-4.ch4";

const char* const overshootConfig =
    "Name_On_HEMRA Wendelor\n"
    "Poll_Interval 10\n"
    "CONTROLLER CTRL3 \"*\" \"*\"\n"
    "BUTTON B_X x X\nBUTTON B_LX leftx LX\n"
    "ACTION Ac01 \"Shutter In\" Shutter \"SetValue 1\"\n"
    "ASSIGN \"Sh Close\" CTRL3 B_X 0 1 Ac01\n"
    "DRIVE X CTRL3 B_LX pm16c04-4.ch4 \"SetValue 60000\" \"SetValue -60000\" \"Stop\"\n"
    "DRIVE_BAND X 0.15 \"SpeedLow\"\nDRIVE_BAND X 0.50 \"SpeedMiddle\"\n"
    "DRIVE_BAND X 0.90 \"SpeedHigh\"\n";

// Waits in a real event loop with a precise look every checkMs: QTest::qWaitFor sleeps between
// its looks, which would line the next step up with the poll timer.
template<class Pred>
bool waitUntil(Pred pred, int timeoutMs, int checkMs = 1)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(checkMs);
    loop.exec();
    return pred();
}

// The node "Shutter" in a thread of its own: it stamps each line as it arrives, on the clock
// the presses are timed with, so the main thread's event loop adds nothing to the figure.
class Receiver : public QThread
{
public:
    Receiver(quint16 port, const QElapsedTimer& clock)
        : port(port)
        , clock(clock)
    {}
    ~Receiver() override
    {
        stop = true;
        wait();
    }
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};

    int count()
    {
        QMutexLocker lock(&mutex);
        return int(stamps.size());
    }
    qint64 last()
    {
        QMutexLocker lock(&mutex);
        return stamps.isEmpty() ? -1 : stamps.last();
    }

protected:
    void run() override
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(waitMs))
            return;
        s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray challenge = readLine(s);
        if (challenge.isEmpty())
            return;
        const qint64 c = qAbs(challenge.trimmed().toLongLong());
        s.write("Shutter " + nodeKeys.at(int(c % nodeKeys.size())).toLatin1() + '\n');
        s.flush();
        if (!readLine(s).startsWith("System>Shutter Ok:"))
            return;
        ready = true;
        while (!stop) {
            if (!s.canReadLine() && !s.waitForReadyRead(20))
                continue;
            while (s.canReadLine()) {
                s.readLine();
                QMutexLocker lock(&mutex);
                stamps << clock.nsecsElapsed();
            }
        }
    }

private:
    static QByteArray readLine(QTcpSocket& s)
    {
        QDeadlineTimer deadline(waitMs);
        while (!s.canReadLine() && !deadline.hasExpired())
            s.waitForReadyRead(20);
        return s.canReadLine() ? s.readLine() : QByteArray();
    }

    quint16 port;
    const QElapsedTimer& clock;
    QMutex mutex;
    QList<qint64> stamps;
};

struct Spread
{
    double median = 0;
    double worst = 0;
};

Spread spread(QList<double> v)
{
    if (v.isEmpty())
        return {};
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    const double median = n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
    return {median, v.last()};
}

// A motor line of the server's log: the position it started or stopped at.
struct MotorLine
{
    double position = 0;
    double speed = 0;     // a start's
    double target = 0;    // a start's
    bool reached = false; // a stop at the target rather than by a Stop
};

QList<MotorLine> motorLines(const QString& log, bool starts)
{
    static const QRegularExpression start(
        QStringLiteral("Motor pm16c04-4\\.ch4 starts at (\\S+) toward (\\S+) at (\\S+) steps/s$"));
    static const QRegularExpression stop(
        QStringLiteral("Motor pm16c04-4\\.ch4 stops at (\\S+)( \\(target reached\\))?$"));
    QList<MotorLine> out;
    for (const QString& line : log.split(u'\n')) {
        const QRegularExpressionMatch m = (starts ? start : stop).match(line);
        if (!m.hasMatch())
            continue;
        MotorLine l;
        l.position = m.captured(1).toDouble();
        if (starts) {
            l.target = m.captured(2).toDouble();
            l.speed = m.captured(3).toDouble();
        } else {
            l.reached = m.hasCaptured(2);
        }
        out << l;
    }
    return out;
}

// The real window against the local server with its simulated pm16c04-4, a virtual gamepad,
// the node "Shutter" in a thread and a node "Probe" that reads the motor's position.
class MotorRig
{
public:
    QElapsedTimer clock;
    HemraServerProcess server;
    QTemporaryDir dir;
    ConfigFile config;
    std::unique_ptr<Body> body;
    VirtualGamepad pad;
    TestNode probe{QStringLiteral("Probe")};
    std::unique_ptr<Receiver> shutter;
    QString error;

    ~MotorRig()
    {
        // Whatever happened, the stick back at rest and a Stop of our own to the channel.
        if (pad.isAttached())
            pad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 0);
        if (probe.isConnected()) {
            probe.send(QString::fromLatin1(motorChannel), QStringLiteral("Stop"));
            probe.socket()->flush();
            probe.waitForLine("@Stop", waitMs);
        }
    }

    bool up()
    {
        clock.start();
        for (const char* node : {"Wendelor", "Shutter", "Probe"})
            server.addNode(QString::fromLatin1(node), nodeKeys);
        server.addDevice(QStringLiteral("pm16c04-4"));
        if (!server.start({}, waitMs * 3))
            return fail(server.errorString());
        if (!probe.login(server.port(), nodeKeys))
            return fail(QStringLiteral("the probe node did not log in"));
        probe.socket()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        shutter = std::make_unique<Receiver>(server.port(), clock);
        shutter->start();
        if (!waitUntil([&] { return shutter->ready.load(); }, waitMs, 5))
            return fail(QStringLiteral("the node Shutter did not log in"));

        QFile k(dir.filePath(QStringLiteral("Wendelor.key")));
        QFile f(dir.filePath(QStringLiteral("drive.cfg")));
        if (!k.open(QIODevice::WriteOnly) || !f.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write into the temporary folder"));
        k.write(nodeKeys.join(u'\n').toUtf8() + '\n');
        k.close();
        f.write(overshootConfig);
        f.close();
        config.read(f.fileName());
        const auto set = [&](const QString& key, const QString& v) {
            config.add(key, v, u' ' + v);
        };
        set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
        set(QStringLiteral("HEMRA_Port"), QString::number(server.port()));
        set(QStringLiteral("Key_File_Name"), k.fileName());
        body = std::make_unique<Body>(nullptr, config);
        if (!waitUntil([&] { return body->hemraClient().isConnected(); }, waitMs * 3, 5))
            return fail(QStringLiteral("the program did not log in"));
        if (!pad.attach("Bench Pad") ||
            !waitUntil([&] { return body->gamepadPump().connectedPads().size() == 1; }, waitMs * 3,
                       5))
            return fail(QStringLiteral("the virtual gamepad did not show up"));
        return true;
    }

    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    bool overBudget() const { return clock.elapsed() > overshootBudgetMs; }

    struct Reading
    {
        double position = 0;
        qint64 atNs = 0;      // half-way between the request and its answer
        qint64 halfRttNs = 0; // how far off atNs can be
        bool ok = false;
    };
    // GetValue on the channel, blocking, so that nothing of the program runs meanwhile.
    Reading getValue()
    {
        Reading r;
        const qsizetype before = probe.lines().size();
        const qint64 asked = clock.nsecsElapsed();
        probe.send(QString::fromLatin1(motorChannel), QStringLiteral("GetValue"));
        probe.socket()->flush();
        QDeadlineTimer deadline(waitMs);
        while (probe.lines().size() == before && !deadline.hasExpired())
            probe.socket()->waitForReadyRead(5);
        const qint64 answered = clock.nsecsElapsed();
        const QList<QByteArray> lines = probe.lines();
        if (lines.size() == before)
            return r;
        const QByteArray prefix = QByteArray(motorChannel) + ">Probe @GetValue ";
        const QByteArray& answer = lines.last();
        if (!answer.startsWith(prefix))
            return r;
        r.position = answer.mid(prefix.size()).toDouble(&r.ok);
        r.atNs = (asked + answered) / 2;
        r.halfRttNs = (answered - asked) / 2;
        return r;
    }
};

struct Reference
{
    QList<double> pressToWire; // ms, the press to its line at the node Shutter
    QList<double> afterPoll;   // ms, the poll that read the press to the line at the node
};

// Button x at a random phase against the poll timer, its "SetValue 1" timed to the node
// Shutter: the bare press to wire of a command in this run.
bool measureReference(MotorRig& rig, Reference& out)
{
    qint64 pollAt = -1;
    qint64 changedAt = -1;
    bool armed = false;
    QObject guard;
    QObject::connect(&rig.body->gamepadPump(), &SDL3c::buttonChanged, &guard, [&] {
        changedAt = rig.clock.nsecsElapsed();
        if (armed && pollAt < 0)
            pollAt = changedAt;
    });
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < referencePresses && !rig.overBudget(); ++i) {
        const int before = rig.shutter->count();
        qint64 pressedAt = -1;
        bool pressed = false;
        QTimer::singleShot(int(rng->bounded(20)), Qt::PreciseTimer, &guard, [&] {
            pollAt = -1;
            armed = true;
            pressedAt = rig.clock.nsecsElapsed();
            pressed = rig.pad.press(SDL_GAMEPAD_BUTTON_WEST);
        });
        if (!waitUntil([&] { return rig.shutter->count() > before; }, waitMs) || !pressed ||
            pollAt < 0)
            return rig.fail(QStringLiteral("press %1 of button x did not reach Shutter").arg(i));
        armed = false;
        const qint64 arrived = rig.shutter->last();
        out.pressToWire << (arrived - pressedAt) / 1e6;
        out.afterPoll << (arrived - pollAt) / 1e6;
        // Let go, seen by a poll, before the next press.
        const qint64 releasedAt = rig.clock.nsecsElapsed();
        if (!rig.pad.release(SDL_GAMEPAD_BUTTON_WEST) ||
            !waitUntil([&] { return changedAt >= releasedAt; }, waitMs))
            return rig.fail(QStringLiteral("the release of button x was not seen"));
    }
    return int(out.pressToWire.size()) == referencePresses ||
           rig.fail(QStringLiteral("the reference ran out of time"));
}

struct Trials
{
    QList<double> steps;          // travelled after the release
    QList<double> toPoll;         // ms, release to the poll that read it
    QList<double> toSocket;       // ms, release to the Stop written to the socket
    QList<double> socketToStop;   // ms, the Stop on the socket to the motor's stop, by its travel
    double worstReadingSteps = 0; // how far off a position at the release can be
};

// The stick out to `deflection` (alternating sides, so the channel stays inside its travel),
// the motor seen running at `speed`, held for 100 to 120 ms, then back to 0 at a moment
// taken just after a GetValue. The position at the release is the GetValue's, carried on at
// the speed for the time from half-way through its round trip to the release; the position
// at the stop is the server's stop line, on a whole step.
bool measureOvershoot(MotorRig& rig, double deflection, double speed, Trials& out)
{
    qint64 pollAt = -1;
    qint64 sentAt = -1;
    bool armed = false;
    QObject guard;
    QObject::connect(&rig.body->gamepadPump(), &SDL3c::axisChanged, &guard, [&] {
        if (armed && pollAt < 0)
            pollAt = rig.clock.nsecsElapsed();
    });
    QObject::connect(&rig.body->hemraClient(), &Hemra::sendingAskToHemra, &guard,
                     [&](const QString& line) {
                         if (armed && sentAt < 0 && line.endsWith(QStringLiteral(" Stop")))
                             sentAt = rig.clock.nsecsElapsed();
                     });
    auto* rng = QRandomGenerator::global();
    const QString label = QStringLiteral("%1 steps/s").arg(speed);
    for (int i = 0; i < overshootTrials; ++i) {
        if (rig.overBudget())
            return rig.fail(QStringLiteral("out of time at %1, trial %2").arg(label).arg(i));
        const double dir = i % 2 ? -1 : 1;
        const qsizetype starts = motorLines(rig.server.logText(), true).size();
        const qsizetype stops = motorLines(rig.server.logText(), false).size();
        if (!rig.pad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, Sint16(std::lround(dir * deflection * 32767))))
            return rig.fail(QStringLiteral("the virtual stick did not move"));
        QList<MotorLine> started;
        if (!waitUntil(
                [&] {
                    started = motorLines(rig.server.logText(), true);
                    return started.size() > starts;
                },
                waitMs, 5))
            return rig.fail(
                QStringLiteral("%1, trial %2: the motor did not start").arg(label).arg(i));
        const MotorLine& s = started.last();
        if (s.speed != speed || s.target != dir * 60000)
            return rig.fail(
                QStringLiteral("%1, trial %2: the motor started at %3 steps/s toward %4")
                    .arg(label)
                    .arg(i)
                    .arg(s.speed)
                    .arg(s.target));
        qint64 releasedAt = -1;
        MotorRig::Reading before;
        QTimer::singleShot(100 + int(rng->bounded(20)), Qt::PreciseTimer, &guard, [&] {
            before = rig.getValue();
            pollAt = -1;
            sentAt = -1;
            armed = true;
            releasedAt = rig.clock.nsecsElapsed();
            rig.pad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 0);
        });
        QList<MotorLine> stopped;
        if (!waitUntil(
                [&] {
                    stopped = motorLines(rig.server.logText(), false);
                    return stopped.size() > stops;
                },
                waitMs, 5) ||
            releasedAt < 0)
            return rig.fail(
                QStringLiteral("%1, trial %2: the motor did not stop").arg(label).arg(i));
        armed = false;
        if (!before.ok || pollAt < 0 || sentAt < 0)
            return rig.fail(
                QStringLiteral("%1, trial %2: no position, poll or Stop seen").arg(label).arg(i));
        if (stopped.last().reached)
            return rig.fail(
                QStringLiteral("%1, trial %2: the motor ran to its target").arg(label).arg(i));
        // Stopped for good: the position does not change any more.
        const MotorRig::Reading after = rig.getValue();
        if (!after.ok || after.position != stopped.last().position)
            return rig.fail(QStringLiteral("%1, trial %2: GetValue %3 after the stop at %4")
                                .arg(label)
                                .arg(i)
                                .arg(after.position)
                                .arg(stopped.last().position));
        const double atRelease =
            before.position + dir * speed * double(releasedAt - before.atNs) / 1e9;
        const double steps = dir * (stopped.last().position - atRelease);
        out.steps << steps;
        out.toPoll << (pollAt - releasedAt) / 1e6;
        out.toSocket << (sentAt - releasedAt) / 1e6;
        out.socketToStop << steps / speed * 1e3 - (sentAt - releasedAt) / 1e6;
        // A GetValue reads whole steps (half a step off) and the stop is on a whole step.
        out.worstReadingSteps =
            qMax(out.worstReadingSteps, 1 + speed * double(before.halfRttNs) / 1e9);
    }
    return true;
}

// The steps a motor travels after the stick returns to rest, against speed x (poll interval +
// press to wire) + 1 ms of travel; false when the goal is missed or the part could not run.
bool overshoot()
{
    MotorRig rig;
    std::printf("bench_Drive: overshoot with the simulated motor %s (real window, local server "
                "on loopback, SDL virtual gamepad):\n",
                motorChannel);
    Reference ref;
    if (!rig.up() || !measureReference(rig, ref)) {
        std::printf("  FAIL: %s\n", qPrintable(rig.error));
        return false;
    }
    const int poll = rig.body->gamepadPump().pollInterval();
    const Spread p2w = spread(ref.pressToWire);
    const Spread wire = spread(ref.afterPoll);
    std::printf("  reference, button x -> Shutter, %d presses: press to wire median %.2f ms, worst "
                "%.2f ms; of it after the %d ms poll: median %.3f ms, worst %.3f ms\n",
                int(ref.pressToWire.size()), p2w.median, p2w.worst, poll, wire.median, wire.worst);
    bool met = true;
    struct Case
    {
        const char* name;
        double deflection;
        double speed;
    };
    for (const Case& c : {Case{"SpeedHigh", 0.95, 5000}, Case{"SpeedMiddle", 0.6, 1000}}) {
        Trials t;
        if (!measureOvershoot(rig, c.deflection, c.speed, t)) {
            std::printf("  FAIL: %s\n", qPrintable(rig.error));
            return false;
        }
        const Spread steps = spread(t.steps);
        const Spread toPoll = spread(t.toPoll);
        const Spread toSocket = spread(t.toSocket);
        const Spread hop = spread(t.socketToStop);
        // The wait for the poll at its longest, the wire as the reference measured it, 1 ms.
        const double bound = c.speed * (poll + wire.median) / 1e3 + c.speed * 1e-3;
        const bool pass = steps.worst <= bound;
        met = met && pass;
        const double ms = 1e3 / c.speed;
        std::printf("  %s (%.0f steps/s), %d trials: overshoot median %.1f steps (%.2f ms of "
                    "travel), worst %.1f steps (%.2f ms), each +-%.1f steps; bound %.0f x (%d ms + "
                    "%.3f ms) + %.0f x 1 ms = %.1f steps: %s\n",
                    c.name, c.speed, int(t.steps.size()), steps.median, steps.median * ms,
                    steps.worst, steps.worst * ms, t.worstReadingSteps, c.speed, poll, wire.median,
                    c.speed, bound, pass ? "PASS" : "FAIL");
        std::printf("    release to its poll median %.2f ms, worst %.2f ms; to the Stop on the "
                    "socket median %.2f ms, worst %.2f ms; the socket to the motor's stop (by its "
                    "travel) median %.2f ms, worst %.2f ms\n",
                    toPoll.median, toPoll.worst, toSocket.median, toSocket.worst, hop.median,
                    hop.worst);
        std::printf("    travel time after the release / the button's press to wire: median "
                    "%.2f, worst %.2f\n",
                    steps.median * ms / p2w.median, steps.worst * ms / p2w.worst);
    }
    std::printf("  overshoot part: %.1f s\n", rig.clock.elapsed() / 1e3);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Result drive = sweep(QString::fromLatin1(head) +
                               "DRIVE X C B_LX m \"Plus\" \"Minus\" \"Stop\"\n"
                               "DRIVE_BAND X 0.15 \"SpeedLow\"\nDRIVE_BAND X 0.50 \"SpeedMiddle\"\n"
                               "DRIVE_BAND X 0.90 \"SpeedHigh\"\n");
    const Result assigns =
        sweep(QString::fromLatin1(head) + "ACTION P P m Plus\nACTION M M m Minus\n"
                                          "ACTION S S m Stop\nASSIGN p C B_LX 1 0.15 P\n"
                                          "ASSIGN m C B_LX -1 -0.15 M\nASSIGN s C B_LX 0 0 S\n");
    // The transition table for this sweep: up through the bands and back, each side.
    const QStringList table{"m SpeedLow",    "m Plus",        "m SpeedMiddle", "m SpeedHigh",
                            "m SpeedMiddle", "m SpeedLow",    "m Stop",        "m SpeedLow",
                            "m Minus",       "m SpeedMiddle", "m SpeedHigh",   "m SpeedMiddle",
                            "m SpeedLow",    "m Stop"};
    std::printf("bench_Drive: banded drive, %d reports with +-0.02 jitter: %lld commands, %s the "
                "transition table (%lld)\n",
                reports, qint64(drive.sent.size()), drive.sent == table ? "exactly" : "NOT",
                qint64(table.size()));
    if (drive.sent != table)
        std::printf("  sent: %s\n", qPrintable(drive.sent.join(QStringLiteral(", "))));
    std::printf("bench_Drive: the same motion through axis assigns: %lld commands (%.0fx the "
                "drive's)\n",
                qint64(assigns.sent.size()), double(assigns.sent.size()) / drive.sent.size());
    std::printf("bench_Drive: engine time per report, drive / assigns: %.2f (%.0f ns / %.0f ns)\n",
                double(drive.ns) / double(assigns.ns), double(drive.ns) / reports,
                double(assigns.ns) / reports);

    // A proportional drive under the same sweep, its own rate timer run by the simulated clock.
    DriveDef def;
    def.id = QStringLiteral("Y");
    def.controllerId = QStringLiteral("C");
    def.buttonId = QStringLiteral("B_LX");
    def.target = QStringLiteral("m");
    def.plus = QStringLiteral("Plus");
    def.minus = QStringLiteral("Minus");
    def.stop = QStringLiteral("Stop");
    def.proportional = true;
    def.speedTemplate = QStringLiteral("SetSpeed %v");
    def.min = 50;
    def.max = 5000;
    def.expo = 0.5;
    DriveSettings settings;
    Drive y(def, settings);
    quint32 seed = 1;
    QList<int> perSecond(reports / 1000 + 1, 0);
    int speeds = 0;
    for (int t = 0; t <= reports; ++t) {
        QList<Drive::Command> out = y.report(stick(t, seed), t);
        if (y.dueAt() >= 0 && y.dueAt() <= t)
            out += y.due(t);
        for (const Drive::Command& c : out) {
            if (c.text.startsWith(QStringLiteral("SetSpeed"))) {
                ++perSecond[t / 1000];
                ++speeds;
            }
        }
    }
    const int most = *std::max_element(perSecond.begin(), perSecond.end());
    std::printf("bench_Drive: proportional drive, DRIVE_Rate %d: %d speed commands in 10 s, at "
                "most %d in one second (%s)\n",
                settings.rate, speeds, most, most <= settings.rate ? "within the rate" : "OVER");
    const bool overshootMet = overshoot();
    return drive.sent == table && most <= settings.rate && overshootMet ? 0 : 1;
}
