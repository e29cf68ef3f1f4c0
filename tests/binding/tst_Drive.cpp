// Drives: the state machine alone (transitions, the curve, the rate) and inside the engine
// with every safety rule: a walk, dead until rest, the dead-man, a lock, Stop all, not
// answering, the rate cap.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/Drive.h"
#include "binding/DriveRoom.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// The thresholds rise, as the loader demands. This definition is built by hand and never passes
// through DriveList::load, so whoever edits it must keep to the loader's rules themselves. The
// bands equal those in the config text below, so the numbers of the transition rows also hold for
// the tests that run the engine.
DriveDef banded()
{
    DriveDef d;
    d.id = QStringLiteral("X");
    d.controllerId = QStringLiteral("C");
    d.buttonId = QStringLiteral("B_LX");
    d.target = QStringLiteral("m.ch4");
    d.plus = QStringLiteral("Plus");
    d.minus = QStringLiteral("Minus");
    d.stop = QStringLiteral("Stop");
    d.bands = {{0.15, QStringLiteral("SpeedLow")},
               {0.50, QStringLiteral("SpeedMiddle")},
               {0.90, QStringLiteral("SpeedHigh")}};
    return d;
}

// Bands are cleared because a drive has either bands or a speed template, never both. The command
// is the template with %v replaced by a whole number from 50 to 5000, so the range is 4950 wide,
// which the expected numbers of the curve tests build on.
DriveDef proportional(double expo)
{
    DriveDef d = banded();
    d.bands.clear();
    d.proportional = true;
    d.speedTemplate = QStringLiteral("SetSpeed %v");
    d.min = 50;
    d.max = 5000;
    d.expo = expo;
    return d;
}

// "Text" for a press's command, "Text R" for a release's.
QStringList texts(const QList<Drive::Command>& commands)
{
    QStringList out;
    for (const Drive::Command& c : commands)
        out << c.text + (c.cause == CommandSender::Cause::Release ? " R" : "");
    return out;
}

// A pad whose elements are plain numbers in a map. A test or a walk first writes the new value
// into model and the element's id into last, then calls the engine's padStatChanged, which can ask
// back through these overrides. Both must be set before that call, or the engine would look at the
// wrong element.
class ModelPad : public PadState
{
public:
    explicit ModelPad(const ButtonTable& buttons)
        : table(buttons)
    {}
    int padId() const override { return 1; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table.find(last); }
    // Only B_LX counts as an axis; B_LS and B_U are reported as buttons, also when a drive is
    // bound to B_U.
    bool changedIsAxis() const override { return last == QStringLiteral("B_LX"); }
    double elementValue(const QString& id) const override { return model.value(id); }
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        // QMap::value gives 0.0 for a missing key, so without the contains test an element this
        // pad does not have would be judged as one resting at 0.
        return model.contains(id) && AssignCondition(id, type, threshold).holds(model.value(id));
    }
    void showArming(Arming, const QString&) override {}

    // Refers to the table owned by Engine, so that table must outlive the pad; Engine declares
    // buttons before pad for this.
    const ButtonTable& table;
    QMap<QString, double> model;
    QString last;
};

// Stands in for the real pads when the engine wants everything let go. It knows a single pad,
// number 1, so the pad argument of releaseAllBut and releasePad makes no difference here. Both
// pointers must be set before the engine can ask for a walk, since walk() uses them unchecked.
class ModelPads : public PadControl
{
public:
    void releaseAll() override { walk(QString()); }
    void releaseAllBut(int, const QString& keep) override { walk(keep); }
    void releasePad(int) override { walk(QString()); }
    PadState* padState(int id) const override { return id == 1 ? pad : nullptr; }
    // Brings each deflected element except keep to 0 and reports it as if the user had let go, in
    // the order of the ids: B_LS, B_LX, B_U. A null keep matches no id, so everything is released.
    // Elements already at 0 are skipped and cause no report.
    void walk(const QString& keep)
    {
        for (auto it = pad->model.begin(); it != pad->model.end(); ++it) {
            if (it.key() == keep || it.value() == 0.0)
                continue;
            // The value is written before the report, so a second walk started from inside
            // padStatChanged finds this element at 0 and does not release it twice. Such a walk
            // only changes values and adds no keys.
            it.value() = 0.0;
            pad->last = it.key();
            engine->padStatChanged(pad);
        }
    }
    ModelPad* pad = nullptr;
    Dispatcher* engine = nullptr;
};

// Refuses a press's command while not answering, and everything while down.
class Link : public CommandSender
{
public:
    // Writes down accepted lines only, as "target command", with " R" added for a release. A
    // refused command leaves no trace in sent, so an empty take() can mean either that nothing was
    // tried or that it was refused.
    Result sendCommand(const QString& to, const QString& command, Cause cause) override
    {
        const QString line = to + u' ' + command + (cause == Cause::Release ? " R" : "");
        if (!up || (!answering && cause == Cause::Press))
            return {false, QStringLiteral("not answering")};
        sent << line;
        return {true, QString()};
    }
    bool up = true;
    bool answering = true;
    QStringList sent;
};

// StopX sends the very text of drive X's own STOP, so Stop all on a moving drive shows "m.ch4 Stop
// R" twice. B_U has one assign for 1 and one for 0, which makes both its press and its release
// visible as lines to m1.
const char* const config = R"(CONTROLLER C "*" "*"
BUTTON B_LX leftx LX
BUTTON B_LS leftshoulder LS
BUTTON B_U dpup U
ACTION On On m1 on
ACTION Off Off m1 stop
ACTION StopX StopX m.ch4 Stop
ASSIGN on C B_U 0 1 On
ASSIGN off C B_U 0 0 Off
DRIVE X C B_LX m.ch4 "Plus" "Minus" "Stop"
DRIVE_BAND X 0.15 "SpeedLow"
DRIVE_BAND X 0.50 "SpeedMiddle"
DRIVE_BAND X 0.90 "SpeedHigh"
DRIVE_Hysteresis 0.05
STOP_ALL StopX
)";

// The real tables and Dispatcher around a model pad and a model link. A test calls up() once, then
// move() for each stick or button report, and reads the outcome with take() or from states. Each
// test function builds its own, so nothing carries over from one data row to the next.
class Engine
{
public:
    QTemporaryDir dir;
    ConfigFile cfg;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    std::unique_ptr<Dispatcher> engine;
    ModelPads pads;
    Link link;
    ModelPad pad{buttons};
    QStringList states;

    // Writes the config with extra appended, reads it back and wires the engine. Returns false if
    // the file can't be written or read; the engine does not exist then, so callers must check the
    // result before using move().
    bool up(const QString& extra)
    {
        QFile f(dir.filePath(QStringLiteral("drive.cfg")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray(config) + extra.toUtf8());
        // Closing flushes the text to disk; the config is read from the same path right after.
        f.close();
        if (!cfg.read(f.fileName()))
            return false;
        loadBindings(cfg, actions, sets, controllers, buttons, assigns);
        engine = std::make_unique<Dispatcher>(assigns, sets);
        QObject::connect(engine.get(), &Dispatcher::driveStateChanged, engine.get(),
                         [this](int, const QString& element, const QString& state) {
                             states << element + u' ' + state;
                         });
        // The pad control gets its pad and its engine before the engine gets the pad control, so a
        // walk asked for during the setup below would find both pointers set.
        pads.pad = &pad;
        pads.engine = engine.get();
        engine->setPadControl(&pads);
        engine->setCommandSender(&link);
        engine->configure(cfg, buttons, &actions);
        engine->setLinkUp(true);
        // Each element gets a value before the pad is added, so conditions on it can be judged
        // from the start and the pad arrives with everything at rest.
        for (const char* id : {"B_LX", "B_LS", "B_U"})
            pad.model[QString::fromLatin1(id)] = 0.0;
        engine->padAdded(&pad);
        return true;
    }
    // Reports a new value to the engine. An unchanged value is not reported, so tests that want a
    // further report from a held stick use slightly different numbers, such as 0.6 and then 0.65.
    // After a walk the model stands at 0, so any deflection counts as new.
    void move(const char* id, double v)
    {
        const QString key = QString::fromLatin1(id);
        if (pad.model.value(key) == v)
            return;
        pad.model[key] = v;
        pad.last = key;
        engine->padStatChanged(&pad);
    }
    // Hands over the lines sent so far and empties the list, so each comparison covers only what
    // happened since the last take().
    QStringList take() { return std::exchange(link.sent, {}); }
};

} // namespace

// The tests of Drive alone pass in their own milliseconds, so the rate and the due times are
// checked without waiting on a clock.
class tst_Drive : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void curve_data();
    void curve();
    void rateAndLastValue();
    void loading_data();
    void loading();
    void safety_data();
    void safety();
    void notAnswering();
    void twoPadsOneMotor();
    void stateForThePanel();
    void assignsWindowRows_data();
    void assignsWindowRows();
    void refusedDeflectionStaysDead_data();
    void refusedDeflectionStaysDead();
    void speedCauses_data();
    void speedCauses();
    void roomLetsGo_data();
    void roomLetsGo();
};

// Each report's commands, reports apart by "|"; "R" marks a release's command.
void tst_Drive::transitions_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("commands");

    QTest::newRow("rest to band 1") << QList<double>{0.2} << "SpeedLow,Plus";
    // An empty text between bars is a report that sent nothing. Two values give one bar, so "|"
    // means that both were silent.
    QTest::newRow("below the first threshold is rest") << QList<double>{0.05, 0.149} << "|";
    QTest::newRow("rest straight to band 3") << QList<double>{0.95} << "SpeedHigh,Plus";
    QTest::newRow("band to band") << QList<double>{0.2, 0.6, 0.95}
                                  << "SpeedLow,Plus|SpeedMiddle|SpeedHigh";
    // A band entered at 0.50 is left only at 0.50 - 0.05 = 0.45 or lower: 0.47 and 0.451 keep the
    // middle band, 0.45 falls to the low one. Slowing down counts as a release, hence the R.
    QTest::newRow("down through the hysteresis")
        << QList<double>{0.6, 0.47, 0.451, 0.45} << "SpeedMiddle,Plus|||SpeedLow R";
    QTest::newRow("back to rest at the threshold minus the hysteresis")
        << QList<double>{0.2, 0.11, 0.101, 0.1} << "SpeedLow,Plus|||Stop R";
    QTest::newRow("minus side") << QList<double>{-0.2, -0.6} << "SpeedLow,Minus|SpeedMiddle";
    // One report gives three commands: STOP first, then a full start the other way. Without the
    // STOP in between the motor would be told to reverse while still running.
    QTest::newRow("sign change without rest")
        << QList<double>{0.6, -0.6} << "SpeedMiddle,Plus|Stop R,SpeedMiddle,Minus";
    // The other side is reached but -0.05 is below its first threshold, so the motor is only
    // stopped and nothing starts.
    QTest::newRow("sign change to a small value")
        << QList<double>{0.6, -0.05} << "SpeedMiddle,Plus|Stop R";
    QTest::newRow("jitter inside a band")
        << QList<double>{0.3, 0.32, 0.28, 0.3, 0.31} << "SpeedLow,Plus||||";
    // The lowest value, 0.46, is still above 0.45, so a stick trembling around the edge never
    // changes band and sends nothing after the start.
    QTest::newRow("jitter at an edge")
        << QList<double>{0.5, 0.48, 0.51, 0.46, 0.5} << "SpeedMiddle,Plus||||";
    // Going up needs the full threshold again: after the drop at 0.44 the value 0.49 stays in the
    // low band, and only 0.5 returns to the middle one.
    QTest::newRow("up again after the hysteresis")
        << QList<double>{0.6, 0.44, 0.49, 0.5} << "SpeedMiddle,Plus|SpeedLow R||SpeedMiddle";
    QTest::newRow("exactly 0") << QList<double>{0.95, 0} << "SpeedHigh,Plus|Stop R";
}

// Feeds the values to a fresh Drive with default settings, 10 ms apart. The due() method is not
// called, so every expected command must come straight from the report that caused it.
void tst_Drive::transitions()
{
    QFETCH(QList<double>, values);
    QFETCH(QString, commands);
    Drive d(banded(), DriveSettings{});
    QStringList steps;
    qint64 t = 0;
    for (double v : std::as_const(values))
        steps << texts(d.report(v, t += 10)).join(u',');
    QCOMPARE(steps.join(u'|'), commands);
}

void tst_Drive::curve_data()
{
    QTest::addColumn<double>("expo");
    QTest::addColumn<double>("deflection");
    QTest::addColumn<int>("speed");
    // The ends of the curve must not depend on expo: the dead zone's edge gives MIN and full
    // deflection gives MAX for each of them, and a value past full is held at MAX rather than
    // extrapolated.
    for (double e : {0.0, 0.5, 1.0}) {
        const QByteArray name = QByteArray::number(e);
        QTest::newRow("at the dead zone, expo " + name) << e << 0.1 << 50;
        QTest::newRow("full, expo " + name) << e << 1.0 << 5000;
        QTest::newRow("past full, expo " + name) << e << 1.5 << 5000;
    }
    // u = 0.5: f = e/8 + (1 - e)/2.
    QTest::newRow("half, linear") << 0.0 << 0.55 << 2525;
    QTest::newRow("half, expo 0.5") << 0.5 << 0.55 << 1597;
    QTest::newRow("half, cubic") << 1.0 << 0.55 << 669;
}

void tst_Drive::curve()
{
    QFETCH(double, expo);
    QFETCH(double, deflection);
    QFETCH(int, speed);
    Drive d(proportional(expo), DriveSettings{});
    QCOMPARE(d.speedFor(deflection), speed);
    // No jump at the dead zone's edge: the first value past it is MIN, or next to it.
    QVERIFY(d.speedFor(0.10001) - 50 <= 1);
    // A start sends the speed before the direction, so the motor does not set off with whatever
    // speed it had before.
    const QStringList start = texts(d.report(0.10001, 0));
    QCOMPARE(start, (QStringList{"SetSpeed 50", "Plus"}));
}

// A sweep reported every 1 ms for 2 s: at most DRIVE_Rate speed commands a second, and the
// last value of the movement sent once it has been still for one period.
void tst_Drive::rateAndLastValue()
{
    DriveSettings s;
    // Ten a second makes a period of 100 ms, the figure behind the gaps and due times below.
    s.rate = 10;
    Drive d(proportional(0.5), s);
    QList<qint64> at;
    QStringList sent;
    // Notes the time and text of speed commands only; the direction sent with the start would
    // otherwise spoil the gaps measured between speeds.
    auto take = [&](const QList<Drive::Command>& cs, qint64 t) {
        for (const Drive::Command& c : cs) {
            if (c.text.startsWith(QStringLiteral("SetSpeed"))) {
                at << t;
                sent << c.text;
            }
        }
    };
    qint64 t = 0;
    for (; t < 2000; ++t) {
        const double v = 0.2 + 0.6 * double(t) / 2000.0;
        take(d.report(v, t), t);
        // A negative dueAt() means that nothing is waiting. The caller has to poll it and call
        // due() itself, as a Drive has no timer of its own in this test.
        if (d.dueAt() >= 0 && d.dueAt() <= t)
            take(d.due(t), t);
    }
    for (qsizetype i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 100, qPrintable(QString::number(at[i] - at[i - 1])));
    // Two seconds hold 20 periods of 100 ms, plus the one command at the very start: 21.
    QVERIFY2(at.size() <= 21, qPrintable(QString::number(at.size())));
    // Held still at its last value: it goes out one period later, then nothing more.
    const int last = d.speedFor(0.2 + 0.6 * 1999.0 / 2000.0);
    QVERIFY(d.dueAt() >= 0);
    take(d.due(d.dueAt()), d.dueAt());
    QCOMPARE(sent.last(), QStringLiteral("SetSpeed %1").arg(last));
    QCOMPARE(d.dueAt(), -1);
    QCOMPARE(d.stateText(), QString::number(last));
    // Small wobbles within 2 % of the range wait until still, and the latest wins.
    const qint64 t0 = at.last() + 1000;
    take(d.report(0.8 + 0.001, t0), t0);
    take(d.report(0.8 + 0.002, t0 + 20), t0 + 20);
    // The wait is counted from the latest report, at t0 + 20, and not from the first wobble, so
    // each new value pushes it back by a whole period. Each 0.001 of stick is worth about 8 here,
    // far below 2 % of 4950, which is 99.
    QCOMPARE(d.dueAt(), t0 + 120);
    take(d.due(t0 + 120), t0 + 120);
    QCOMPARE(sent.last(), QStringLiteral("SetSpeed %1").arg(d.speedFor(0.802)));
}

// Bad drive lines leave their drive out; good ones load.
void tst_Drive::loading_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("loaded");
    const QString x = QStringLiteral("DRIVE X C B_LX m.ch4 \"P\" \"M\" \"S\"\n");
    QTest::newRow("bands") << x + "DRIVE_BAND X 0.2 \"Lo\"\nDRIVE_BAND X 0.6 \"Hi\"\n"
                           << QStringList{"X"};
    QTest::newRow("speed") << x + "DRIVE_SPEED X \"SetSpeed %v\" 50 5000 0.5\n" << QStringList{"X"};
    // A DRIVE line alone is not enough: it needs bands or a speed, and the row after this shows
    // that having both is refused too.
    QTest::newRow("neither") << x << QStringList{};
    QTest::newRow("both") << x + "DRIVE_BAND X 0.2 \"Lo\"\nDRIVE_SPEED X \"S %v\" 1 2\n"
                          << QStringList{};
    QTest::newRow("not rising") << x + "DRIVE_BAND X 0.6 \"Hi\"\nDRIVE_BAND X 0.2 \"Lo\"\n"
                                << QStringList{};
    // A threshold has to be below full deflection, so 1 is out of range.
    QTest::newRow("threshold 1") << x + "DRIVE_BAND X 1 \"Hi\"\n" << QStringList{};
    QTest::newRow("no %v") << x + "DRIVE_SPEED X \"SetSpeed\" 50 5000\n" << QStringList{};
    QTest::newRow("MIN not below MAX") << x + "DRIVE_SPEED X \"S %v\" 50 50\n" << QStringList{};
    QTest::newRow("expo above 1") << x + "DRIVE_SPEED X \"S %v\" 1 9 1.5\n" << QStringList{};
    // A repeated id drops both definitions instead of letting the first or the last win.
    QTest::newRow("defined twice") << x + x + "DRIVE_BAND X 0.2 \"Lo\"\n" << QStringList{};
    // A stray band line for an unknown drive is ignored and does not take the good drive X down
    // with it.
    QTest::newRow("band without its DRIVE")
        << x + "DRIVE_BAND X 0.2 \"Lo\"\nDRIVE_BAND Z 0.2 \"Lo\"\n"
        << QStringList{"X"};
}

void tst_Drive::loading()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, loaded);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("d.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.toUtf8());
    f.close();
    ConfigFile c;
    QVERIFY(c.read(f.fileName()));
    QStringList got;
    for (const DriveDef& d : DriveList::load(c).drives)
        got << d.id;
    QCOMPARE(got, loaded);
}

// Every rule that lets go of a moving drive sends its STOP, and the stick is dead until it
// reports rest (not exactly 0: a drifting stick never does).
void tst_Drive::safety_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("afterLetGo"); // what the let-go itself sends besides Stop
    QTest::newRow("walk") << ""
                          << "walk" << QStringList{};
    QTest::newRow("dead-man") << "DEADMAN B_LS\n"
                              << "deadman" << QStringList{};
    QTest::newRow("lock") << ""
                          << "lock" << QStringList{};
    // The first STOP comes from letting go of the drive, the second from the StopX action named by
    // STOP_ALL, which has the same text.
    QTest::newRow("Stop all") << ""
                              << "stop" << QStringList{"m.ch4 Stop R"};
    // The test's moves follow each other without a pause, so a drive that was subject to the axis
    // cap would lose some of the expected speed commands.
    QTest::newRow("rate cap does not hold a drive back") << "Axis_Rate_Limit 2000\n"
                                                         << "walk" << QStringList{};
}

// Starts the drive, lets go of it in one of four ways and then checks three things: one STOP at
// once, silence while the stick stays deflected even after input counts again, and a normal start
// once it has reported rest.
void tst_Drive::safety()
{
    QFETCH(QString, extra);
    QFETCH(QString, how);
    QFETCH(QStringList, afterLetGo);
    Engine e;
    QVERIFY(e.up(extra));
    // Held in every row, but it only matters where the config makes B_LS the dead-man. No action
    // is bound to it, so it adds no line to what is sent.
    e.move("B_LS", 1);
    e.move("B_LX", 0.2);
    e.move("B_LX", 0.6);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedLow", "m.ch4 Plus", "m.ch4 SpeedMiddle"}));
    QString refusal;
    if (how == "walk")
        e.engine->releaseAllHeld();
    else if (how == "deadman")
        e.move("B_LS", 0);
    else if (how == "lock")
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    else
        e.engine->stopAll();
    QCOMPARE(e.take(), QStringList{"m.ch4 Stop R"} + afterLetGo);
    // Still deflected, then drifting near the centre: nothing.
    e.move("B_LX", 0.65);
    e.move("B_LX", 0.95);
    // 0.12 is below the first threshold yet not rest. If it were taken for rest, the move to 0.6
    // further down would start the motor.
    e.move("B_LX", 0.12);
    QCOMPARE(e.take(), QStringList());
    // Input counts again; the stick is still dead until rest.
    if (how == "deadman")
        e.move("B_LS", 1);
    else if (how == "lock")
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    else if (how == "stop")
        e.engine->resume();
    e.move("B_LX", 0.6);
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0.04); // rest, though not 0
    e.move("B_LX", 0.3);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedLow", "m.ch4 Plus"}));
    e.move("B_LX", 0);
    QCOMPARE(e.take(), QStringList{"m.ch4 Stop R"});
}

// Not answering: leaving rest and speeding up are not sent, slowing down and STOP are. A
// start not sent leaves the drive at rest until the stick reports rest.
void tst_Drive::notAnswering()
{
    Engine e;
    QVERIFY(e.up(QString()));
    e.move("B_LX", 0.95);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedHigh", "m.ch4 Plus"}));
    e.link.answering = false;
    // Slowing from high to middle to low goes out as releases, which the link still accepts; the
    // same middle band reached from below is a press and is refused.
    e.move("B_LX", 0.6);
    e.move("B_LX", 0.2);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedMiddle R", "m.ch4 SpeedLow R"}));
    e.move("B_LX", 0.6); // speeding up: not sent
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0);
    QCOMPARE(e.take(), QStringList{"m.ch4 Stop R"});
    // A start not sent: no later speed-up reaches the motor alone, also once answering again.
    e.move("B_LX", 0.3);
    e.link.answering = true;
    e.move("B_LX", 0.6);
    e.move("B_LX", 0.95);
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0.05);
    e.move("B_LX", 0.6);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedMiddle", "m.ch4 Plus"}));
}

// Two pads drive one motor: when one brings it to rest, the other's deflection no longer runs
// anything, so its next band is no lone speed command; it starts again from rest.
void tst_Drive::twoPadsOneMotor()
{
    // Only its parsed config is used. The room below is a separate one with its own sender, so
    // nothing in this test passes through the engine's link.
    Engine e;
    QVERIFY(e.up(QString()));
    DriveRoom room;
    QStringList got;
    QStringList states;
    // Returning true tells the room that the command was sent. The cause is not written down, so
    // no line in got carries an R.
    room.setSender([&got](const QString& target, const Drive::Command& c) {
        got << target + u' ' + c.text;
        return true;
    });
    QObject::connect(&room, &DriveRoom::stateChanged, &room,
                     [&states](int pad, const QString&, const QString& state) {
                         states << QString::number(pad) + u' ' + state;
                     });
    room.configure(e.cfg);
    const QString c = QStringLiteral("C"), lx = QStringLiteral("B_LX");
    room.changed(1, c, lx, 0.3, true);
    room.changed(2, c, lx, 0.95, true);
    room.changed(2, c, lx, 0.0, true);
    QCOMPARE(std::exchange(got, {}), (QStringList{"m.ch4 SpeedLow", "m.ch4 Plus", "m.ch4 SpeedHigh",
                                                  "m.ch4 Plus", "m.ch4 Stop"}));
    // Pad 1 never moved its stick from 0.3, yet it is told about the rest, because the motor it
    // was driving has been stopped by pad 2.
    QCOMPARE(states.last(), QStringLiteral("1 rest"));
    QVERIFY(room.dead(1, lx));
    room.changed(1, c, lx, 0.6, true);
    room.changed(1, c, lx, 0.95, true);
    QCOMPARE(got, QStringList());
    room.changed(1, c, lx, 0.05, true);
    room.changed(1, c, lx, 0.6, true);
    QCOMPARE(got, (QStringList{"m.ch4 SpeedMiddle", "m.ch4 Plus"}));
}

// What the pad panel is told, once per change of state.
void tst_Drive::stateForThePanel()
{
    Engine e;
    // Drive Y sits on a button that also has the assigns "on" and "off", so one press has to serve
    // both. A pressed button reports 1, which is full deflection and so speed 5000.
    QVERIFY(e.up(QStringLiteral("DRIVE Y C B_U m.ch5 \"P\" \"M\" \"S\"\n"
                                "DRIVE_SPEED Y \"SetSpeed %v\" 50 5000\n")));
    e.move("B_LX", 0.2);
    // Still in band 1, so no second state is expected for it.
    e.move("B_LX", 0.3);
    e.move("B_LX", 0.6);
    e.move("B_LX", 0);
    e.move("B_U", 1);
    QCOMPARE(e.states, (QStringList{"B_LX band 1: SpeedLow", "B_LX band 2: SpeedMiddle",
                                    "B_LX rest", "B_U 5000"}));
    e.engine->releaseAllHeld();
    QCOMPARE(e.states.last(), QStringLiteral("B_U rest"));
    // The drive goes first, then the element's assigns.
    QCOMPARE(e.take(),
             (QStringList{"m.ch4 SpeedLow", "m.ch4 Plus", "m.ch4 SpeedMiddle", "m.ch4 Stop R",
                          "m.ch5 SetSpeed 5000", "m.ch5 P", "m1 on", "m.ch5 S R", "m1 stop R"}));
}

// The Assigns window: one row per drive below the assigns; a file without drives keeps its
// rows as they were.
void tst_Drive::assignsWindowRows_data()
{
    QTest::addColumn<QString>("drives");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("no drives") << QString() << QStringList{};
    QTest::newRow("banded and proportional")
        << "DRIVE X C B_LX m.ch4 \"SetValue 60000\" \"SetValue -60000\" \"Stop\"\n"
           "DRIVE_BAND X 0.15 \"SpeedLow\"\nDRIVE_BAND X 0.5 \"SpeedMiddle\"\n"
           "DRIVE Y C B_LY m.ch5 \"P\" \"M\" \"S\"\nDRIVE_SPEED Y \"SetSpeed %v\" 50 5000 0.5\n"
           "DRIVE Z C B_RX m.ch6 \"P\" \"M\" \"S\"\n" // neither bands nor speed: no row
        << QStringList{"C|DRIVE X (B_LX)|m.ch4|[SetValue 60000] [SetValue -60000] [Stop] 0.15 "
                       "[SpeedLow] 0.5 [SpeedMiddle]",
                       "C|DRIVE Y (B_LY)|m.ch5|[P] [M] [S] [SetSpeed %v] 50..5000 expo 0.5"};
    // The step 100 given with the band does not appear in the row, while the lead does. The STEP
    // line gets a row of its own after the drive's.
    QTest::newRow("bounded, and a step")
        << "POSITION m.ch3 GetValue\nPOSITION m.ch8 GetValue\n"
           "DRIVE B C B_RX m.ch3 \"SetValue %p\" \"SetValue %p\" \"Stop\"\n"
           "DRIVE_BAND B 0.15 \"SpeedLow\" 100\nDRIVE_LEAD B 0.3\n"
           "STEP S C B_U m.ch8 \"SetValue %p\" -25\n"
        << QStringList{"C|DRIVE B (B_RX)|m.ch3|[SetValue %p] [SetValue %p] [Stop] 0.15 [SpeedLow] "
                       "lead 0.3 s",
                       "C|STEP S (B_U)|m.ch8|[SetValue %p] -25"};
}

void tst_Drive::assignsWindowRows()
{
    QFETCH(QString, drives);
    QFETCH(QStringList, rows);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("d.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Row 1 of the grid is the assign made here; drive rows start at row 2. B_LX, B_LY and B_RX
    // have no BUTTON line, and their drives must be listed all the same.
    f.write("CONTROLLER C \"*\" \"*\"\nBUTTON B_U dpup U\nACTION On On m1 on\n"
            "ASSIGN on C B_U 0 1 On\n" +
            drives.toUtf8());
    f.close();
    ConfigFile c;
    QVERIFY(c.read(f.fileName()));
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    // The second round also proves that the position shown at the end of the first one is gone
    // after a reload, since the rows are compared with their plain texts again.
    for (int round = 0; round < 2; ++round) { // a reload gives the same rows
        assigns.clear();
        actions.clear();
        loadBindings(c, actions, sets, controllers, buttons, assigns);
        const QGridLayout& grid = assigns.grid();
        // Gives an empty text for a cell that is missing or holds no label, which is also what
        // ends the loop over the rows below.
        auto text = [&](int row, int column) {
            QLayoutItem* item = grid.itemAtPosition(row, column);
            auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            return label ? label->text() : QString();
        };
        QCOMPARE(text(1, 0), QStringLiteral("C"));
        QCOMPARE(text(1, 2), QStringLiteral("On"));
        QStringList got;
        for (int row = 2; !text(row, 0).isEmpty(); ++row)
            got << QStringList{text(row, 0), text(row, 1), text(row, 2), text(row, 3)}.join(u'|');
        QCOMPARE(got, rows);
        // The size counts assigns only; drive and step rows are shown in the grid without being
        // part of it.
        QCOMPARE(assigns.size(), 1);
        // The position a row's target reported, and the target sent.
        if (!rows.isEmpty()) {
            // Takes the element out of the brackets: "DRIVE X (B_LX)" gives "B_LX)" after the
            // bracket, and dropping the last character leaves "B_LX".
            const QString element = text(2, 1).section(u'(', 1).chopped(1);
            assigns.showPosition(QStringLiteral("C"), element, QStringLiteral("pos 1 → 31"));
            // The text must be the bare target with the position behind it, as in "m.ch4 · pos 1 →
            // 31", so the first word is cut out and the rest added anew.
            QCOMPARE(text(2, 2), text(2, 2).section(u' ', 0, 0) + QStringLiteral(" · pos 1 → 31"));
        }
    }
}

// A deflection made while input does not count leaves the drive dead: when input counts
// again, it moves only after the stick has been back at rest.
void tst_Drive::refusedDeflectionStaysDead_data()
{
    QTest::addColumn<QString>("gate");
    QTest::newRow("locked") << "lock";
    QTest::newRow("not armed") << "deadman";
    QTest::newRow("stopped") << "stop";
}

void tst_Drive::refusedDeflectionStaysDead()
{
    QFETCH(QString, gate);
    Engine e;
    // In the dead-man row B_LS is never pressed before the deflection, so the pad is not armed and
    // needs no further step to refuse input.
    QVERIFY(e.up(gate == "deadman" ? QStringLiteral("DEADMAN B_LS\n") : QString()));
    QString refusal;
    if (gate == "lock")
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    else if (gate == "stop")
        e.engine->stopAll();
    // Drops what Stop all itself sent, so that the next check sees only the effect of the
    // deflection.
    e.take();
    e.move("B_LX", 0.6);
    QCOMPARE(e.take(), QStringList());
    if (gate == "lock")
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    else if (gate == "stop")
        e.engine->resume();
    else
        e.move("B_LS", 1);
    e.move("B_LX", 0.65);
    e.move("B_LX", 0.95);
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0.05);
    e.move("B_LX", 0.6);
    QCOMPARE(e.take(), (QStringList{"m.ch4 SpeedMiddle", "m.ch4 Plus"}));
}

// Speeding up is a press's command (not sent while not answering), slowing down a release's,
// whether the speed goes out at once or when it falls due.
void tst_Drive::speedCauses_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("release");
    QTest::newRow("banded up") << 0.2 << 0.6 << false;
    QTest::newRow("banded down") << 0.95 << 0.6 << true;
    QTest::newRow("proportional up") << 0.3 << 0.9 << false;
    QTest::newRow("proportional down") << 0.9 << 0.3 << true;
}

void tst_Drive::speedCauses()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, release);
    // This flag hides the function of the same name, which is why the drive is built with
    // ::banded() below.
    const bool banded = QByteArray(QTest::currentDataTag()).startsWith("banded");
    DriveSettings s;
    s.rate = 10;
    {
        Drive d(banded ? ::banded() : proportional(0.5), s);
        const QStringList start = texts(d.report(from, 0));
        QCOMPARE(start.size(), 2);
        QVERIFY2(!start.join(u',').contains(QStringLiteral(" R")), qPrintable(start.join(u',')));
        // A second after the start is ten periods of 100 ms, so the new speed goes out with the
        // report itself. It is the only command, as the direction stays the same.
        const QStringList change = texts(d.report(to, 1000));
        QCOMPARE(change.size(), 1);
        QCOMPARE(change.first().endsWith(QStringLiteral(" R")), release);
    }
    if (banded)
        return;
    // Too soon for the rate: the speed falls due later, with the same cause.
    Drive d(proportional(0.5), s);
    QCOMPARE(d.report(from, 0).size(), 2);
    // Ten milliseconds after the start is inside the 100 ms period, so the report sends nothing
    // and leaves the speed waiting for due().
    QVERIFY(d.report(to, 10).isEmpty());
    QVERIFY(d.dueAt() > 10);
    const QStringList due = texts(d.due(d.dueAt()));
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.first().endsWith(QStringLiteral(" R")), release);
}

// The drive room alone: what lets go of a moving drive sends its STOP, and one motor's STOP
// leaves a drive of another motor running until its own.
void tst_Drive::roomLetsGo_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("sent"); // after both drives started
    QTest::newRow("one motor back at rest, then the other")
        << "rest" << QStringList{"m.ch4 Stop", "m.ch5 Stop"};
    QTest::newRow("a reload") << "reload" << QStringList{"m.ch4 Stop", "m.ch5 Stop"};
    QTest::newRow("input stops counting without a walk")
        << "refused" << QStringList{"m.ch4 Stop", "m.ch5 Stop"};
}

void tst_Drive::roomLetsGo()
{
    QFETCH(QString, how);
    QFETCH(QStringList, sent);
    Engine e;
    QVERIFY(e.up(QStringLiteral("BUTTON B_LY lefty LY\n"
                                "DRIVE Y C B_LY m.ch5 \"P\" \"M\" \"Stop\"\n"
                                "DRIVE_BAND Y 0.15 \"SpeedLow\"\n")));
    DriveRoom room;
    QStringList got;
    room.setSender([&got](const QString& target, const Drive::Command& c) {
        got << target + u' ' + c.text;
        return true;
    });
    room.configure(e.cfg);
    const QString c = QStringLiteral("C"), lx = QStringLiteral("B_LX"), ly = QStringLiteral("B_LY");
    room.changed(1, c, lx, 0.6, true);
    room.changed(1, c, ly, 0.6, true);
    QCOMPARE(std::exchange(got, {}),
             (QStringList{"m.ch4 SpeedMiddle", "m.ch4 Plus", "m.ch5 SpeedLow", "m.ch5 P"}));
    // Letting go of the first stick must stop m.ch4 only; the other drive is checked to be still
    // moving before its own stick goes back.
    if (how == "rest") {
        room.changed(1, c, lx, 0, true);
        QVERIFY(room.moving(1, ly));
        room.changed(1, c, ly, 0, true);
    } else if (how == "reload") {
        // Configuring again with the same file still stops what is moving, and the sticks stay
        // dead afterwards, as the end of the test shows.
        room.configure(e.cfg);
    } else {
        // The last argument says whether input counts. A report that does not count lets go of its
        // drive even though the stick is still well deflected.
        room.changed(1, c, lx, 0.65, false);
        room.changed(1, c, ly, 0.65, false);
    }
    // A reload goes through its states in no particular order.
    got.sort();
    QCOMPARE(got, sent);
    QVERIFY(!room.moving(1, lx) && !room.moving(1, ly));
    // Here the sticks really went back to rest, so 0.7 would start the motor at once and the check
    // below would not fit.
    if (how == "rest")
        return;
    // Let go, they move again from rest only.
    got.clear();
    // Ignored, because the stick has not been at rest since the drive was let go; 0.05 lifts that
    // and 0.6 makes a full start with speed and direction.
    room.changed(1, c, lx, 0.7, true);
    room.changed(1, c, lx, 0.05, true);
    room.changed(1, c, lx, 0.6, true);
    QCOMPARE(got, (QStringList{"m.ch4 SpeedMiddle", "m.ch4 Plus"}));
}

QTEST_MAIN(tst_Drive)
#include "tst_Drive.moc"
