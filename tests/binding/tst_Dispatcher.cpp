// The engine alone: pads, their release path and the link are plain test objects, so the
// re-entrance of a release inside a set switch is seen step by step.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/Dispatcher.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"

#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

namespace {

// One pad: element values by BUTTON id, the last changed one, and its controller id "C".
class FakePad : public PadState
{
public:
    FakePad(int id, const ButtonTable& buttons)
        : padNumber(id)
        , table(buttons)
    {}

    int padId() const override { return padNumber; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table.find(last); }
    bool changedIsAxis() const override { return false; }
    double elementValue(const QString& buttonId) const override { return values.value(buttonId); }
    bool conditionHolds(const QString& buttonId, int type, double threshold) const override
    {
        return values.contains(buttonId) &&
               AssignCondition(buttonId, type, threshold).holds(values.value(buttonId));
    }
    void showArming(Arming, const QString&) override {}

    int padNumber;
    const ButtonTable& table;
    QHash<QString, double> values;
    QString last;
};

// The release path as the pump has it: every element away from 0 is set to 0 and reported.
class FakePads : public PadControl
{
public:
    void releaseAll() override
    {
        for (FakePad* p : pads)
            walk(p, QString());
    }
    void releaseAllBut(int padId, const QString& buttonId) override
    {
        for (FakePad* p : pads)
            walk(p, p->padId() == padId ? buttonId : QString());
    }
    void releasePad(int padId) override { walk(find(padId), QString()); }
    void walk(FakePad* p, const QString& keep)
    {
        if (!p)
            return;
        for (auto it = p->values.begin(); it != p->values.end(); ++it) {
            if (it.value() == 0.0 || it.key() == keep)
                continue;
            it.value() = 0.0;
            p->last = it.key();
            engine->padStatChanged(p);
        }
    }
    PadState* padState(int padId) const override { return find(padId); }
    FakePad* find(int padId) const
    {
        for (FakePad* p : pads) {
            if (p->padId() == padId)
                return p;
        }
        return nullptr;
    }

    QList<FakePad*> pads;
    Dispatcher* engine = nullptr;
};

class FakeLink : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause) override
    {
        if (!up)
            return {false, QStringLiteral("down")};
        sent << to + u' ' + command;
        return {true, QString()};
    }
    bool up = true;
    QStringList sent;
};

// A pad as the pump keeps it: a model of element values that a walk changes, and physical
// changes that are reported only when they differ from the model. A walk that let go of a
// held button thus makes its physical release no change, as on a real pad.
class ModelPad : public PadState
{
public:
    ModelPad(int id, const ButtonTable& buttons)
        : number(id)
        , table(buttons)
    {}

    int padId() const override { return number; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table.find(last); }
    bool changedIsAxis() const override { return axisIds.contains(last); }
    double elementValue(const QString& buttonId) const override { return model.value(buttonId); }
    bool conditionHolds(const QString& buttonId, int type, double threshold) const override
    {
        return model.contains(buttonId) &&
               AssignCondition(buttonId, type, threshold).holds(model.value(buttonId));
    }
    void showArming(Arming a, const QString&) override { arming = a; }
    void showFeedback(const QString& text) override { told << text; }

    int number;
    const ButtonTable& table;
    QMap<QString, double> model;
    QString last;
    Arming arming = Arming::NoDeadman;
    QStringList told;
    static inline const QSet<QString> axisIds{QStringLiteral("B_LX"), QStringLiteral("B_LT")};
};

// The pump's release path over ModelPads (buttons first, then axes, pad after pad), and the
// pads' rumble motors and lights as a record of calls.
class ModelPads : public PadControl
{
public:
    void releaseAll() override
    {
        for (ModelPad* p : list)
            walk(p, QString());
    }
    void releaseAllBut(int padId, const QString& buttonId) override
    {
        for (ModelPad* p : list)
            walk(p, p->padId() == padId ? buttonId : QString());
    }
    void releasePad(int padId) override
    {
        if (ModelPad* p = find(padId))
            walk(p, QString());
    }
    PadState* padState(int padId) const override { return find(padId); }
    void rumble(int padId, int ms) override
    {
        calls << QStringLiteral("rumble %1 %2").arg(padId).arg(ms);
    }
    void setLight(int padId, int r, int g, int b) override
    {
        calls << QStringLiteral("light %1 %2 %3 %4").arg(padId).arg(r).arg(g).arg(b);
    }

    void walk(ModelPad* p, const QString& keep)
    {
        QStringList order;
        for (auto it = p->model.cbegin(); it != p->model.cend(); ++it) {
            if (!ModelPad::axisIds.contains(it.key()))
                order << it.key();
        }
        for (const QString& axis : ModelPad::axisIds) {
            if (p->model.contains(axis))
                order << axis;
        }
        for (const QString& id : std::as_const(order)) {
            if (id == keep || p->model.value(id) == 0.0)
                continue;
            p->model[id] = 0.0;
            p->last = id;
            engine->padStatChanged(p);
        }
    }
    ModelPad* find(int padId) const
    {
        for (ModelPad* p : list) {
            if (p->padId() == padId)
                return p;
        }
        return nullptr;
    }

    QList<ModelPad*> list;
    Dispatcher* engine = nullptr;
    QStringList calls;
};

// Records each command with its cause: "m1 on" for a press, "m1 stop R" for a release.
class CauseLink : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause cause) override
    {
        const QString line = to + u' ' + command + (cause == Cause::Release ? " R" : "");
        if (!up) {
            refused << line;
            return {false, QStringLiteral("not connected")};
        }
        sent << line;
        return {true, QString()};
    }
    bool up = true;
    QStringList sent;
    QStringList refused;
};

// The bindings most rows use. Set A: B_U drives m1, the stick B_LX drives m2 on every report
// beyond 0.1; set B: the same elements drive m3 and m4. B_X switches to B.
const char* const baseConfig = R"(CONTROLLER C "*" "*"
BUTTON B_X x X
BUTTON B_U dpup U
BUTTON B_LS leftshoulder LS
BUTTON B_ST start ST
BUTTON B_Y y Y
BUTTON B_LX leftx LX
BUTTON B_LT lefttrigger LT
ACTION On On m1 on
ACTION Off Off m1 stop
ACTION Dr Dr m2 drive
ACTION Sp Sp m2 Stop
ACTION BOn BOn m3 go
ACTION BOff BOff m3 stop
ACTION BDr BDr m4 drive
ACTION BSp BSp m4 Stop
ACTION Combo Combo m5 both
ACTION ToA T --Select A
ACTION ToB T --Select B
SET A On Off Dr Sp
SET B BOn BOff BDr BSp
DEFAULT_SET A
ASSIGN on C B_U 0 1 On
ASSIGN off C B_U 0 0 Off
ASSIGN dr C B_LX 1 0.1 Dr
ASSIGN sp C B_LX 0 0 Sp
ASSIGN bon C B_U 0 1 BOn
ASSIGN boff C B_U 0 0 BOff
ASSIGN bdr C B_LX 1 0.1 BDr
ASSIGN bsp C B_LX 0 0 BSp
)";

// The engine with real tables built from configuration text, two model pads and the link.
class Engine
{
public:
    QTemporaryDir dir;
    ConfigFile config;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    std::unique_ptr<Dispatcher> engine;
    ModelPads pads;
    CauseLink link;
    ModelPad one{1, buttons};
    ModelPad two{2, buttons};
    QList<QPair<QString, QColor>> logged;

    bool up(const QString& extra, bool linkUp = true)
    {
        const QString file = dir.filePath(QStringLiteral("engine.cfg"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray(baseConfig) + extra.toUtf8());
        f.close();
        if (!config.read(file))
            return false;
        loadBindings(config, actions, sets, controllers, buttons, assigns);
        engine = std::make_unique<Dispatcher>(assigns, sets);
        QObject::connect(engine.get(), &Dispatcher::log, engine.get(),
                         [this](const QString& m, const QColor& c) {
                             logged.append({m, c});
                         });
        pads.engine = engine.get();
        pads.list << &one << &two;
        engine->setPadControl(&pads);
        engine->setCommandSender(&link);
        engine->configure(config, buttons, &actions);
        engine->setLinkUp(linkUp);
        for (const char* id : {"B_X", "B_U", "B_LS", "B_ST", "B_Y", "B_LX", "B_LT"}) {
            one.model[QString::fromLatin1(id)] = 0.0;
            two.model[QString::fromLatin1(id)] = 0.0;
        }
        engine->padAdded(&one);
        engine->padAdded(&two);
        return true;
    }
    // A physical change: reported when it differs from the pad's model.
    void move(const char* id, double v, ModelPad* on = nullptr)
    {
        ModelPad& p = on ? *on : one;
        const QString key = QString::fromLatin1(id);
        if (p.model.value(key) == v)
            return;
        p.model[key] = v;
        p.last = key;
        engine->padStatChanged(&p);
    }
    void press(const char* id, ModelPad* on = nullptr) { move(id, 1, on); }
    void release(const char* id, ModelPad* on = nullptr) { move(id, 0, on); }
    QStringList take() { return std::exchange(link.sent, {}); }
    QString lastLog() const { return logged.isEmpty() ? QString() : logged.last().first; }
    QColor colourOfFirst(const QString& text) const
    {
        for (const auto& l : logged) {
            if (l.first == text)
                return l.second;
        }
        return QColor();
    }
};

const QColor orangeLine(230, 120, 0);
const QColor redLine(255, 0, 0);

} // namespace

class tst_Dispatcher : public QObject
{
    Q_OBJECT

private slots:
    void releaseInsideSwitch_data();
    void releaseInsideSwitch();
    void unsentIsReportedNotKept();
    void walkLeavesHeldElementsDead_data();
    void walkLeavesHeldElementsDead();
    void causes();
    void switchingPressKeepsItsRelease();
    void switchThatDisarmsEndsThePress();
    void rateCapKeepsDeadMovementsDead_data();
    void rateCapKeepsDeadMovementsDead();
    void returnToRestIsNotHeldBack();
    void swallowedFreedOnlyAtRest();
    void deadElementCountsAsRestInConditions_data();
    void deadElementCountsAsRestInConditions();
    void renewedLockRestartsLease();
    void operatorUnlockRefusesThatNode();
    void refusalEndsAfterQuietLease();
    void stopAll_data();
    void stopAll();
    void stopAllWithLinkDownIsRed();
    void feedback_data();
    void feedback();
    void unconfirmedRumblesItsSender();
    void heldBackValueDueFromLastEvaluation();
    void walkedTriggerDeadmanStaysDeadUntilRest();
    void lightRedWhileNotAnswering_data();
    void lightRedWhileNotAnswering();
    void leaseNeverEndsEarly();
    void setSwitchKeepsItsLaterSwitches_data();
    void setSwitchKeepsItsLaterSwitches();
    void lockLinesLimited();
    void switchThenMove_data();
    void switchThenMove();
    void restWhileNotCountingLeavesNextPress_data();
    void restWhileNotCountingLeavesNextPress();
};

void tst_Dispatcher::releaseInsideSwitch_data()
{
    QTest::addColumn<QString>("assigns");
    QTest::addColumn<bool>("secondPad"); // a second pad holds B_U too
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("active");

    // B_U starts m1 under S1 and stops it on release; B_X switches to S2.
    QTest::newRow("the Stop goes out under the old set")
        << "ASSIGN x C B_X 0 1 ToS2\n"
        << false << QStringList{"m1 on", "m1 stop"} << "S2";
    QTest::newRow("two switches in one assign, one Stop")
        << "ASSIGN x C B_X 0 1 ToS2 ToS1\n"
        << false << QStringList{"m1 on", "m1 stop"} << "S1";
    QTest::newRow("a release that switches sets itself")
        << "ASSIGN x C B_X 0 1 ToS2\nASSIGN u C B_U 0 0 ToS3 Note\n"
        << false << QStringList{"m1 on", "m1 stop", "log note"} << "S2";
    // The first pad's release switches sets in the middle of the walk: the second pad is let
    // go before that switch, under the set its press ran in.
    QTest::newRow("a release that switches sets leaves no motor running")
        << "ASSIGN x C B_X 0 1 ToS2\nASSIGN u C B_U 0 0 ToS3\n"
        << true << QStringList{"m1 on", "m1 on", "m1 stop", "m1 stop"} << "S2";
}

void tst_Dispatcher::releaseInsideSwitch()
{
    QFETCH(QString, assigns);
    QFETCH(bool, secondPad);
    QFETCH(QStringList, sent);
    QFETCH(QString, active);

    ActionTable actions;
    ActionSetTable sets;
    AssignTable assignTable;
    ButtonTable buttons;
    for (const char* a : {" On On m1 on", " Off Off m1 stop", " Note Note log note",
                          " ToS1 T --Select S1", " ToS2 T --Select S2", " ToS3 T --Select S3"})
        actions.add(QString::fromLatin1(a));
    sets.add(QStringLiteral(" S1 On Off"), actions);
    sets.add(QStringLiteral(" S2"), actions);
    sets.add(QStringLiteral(" S3"), actions);
    sets.select(QStringLiteral("S1"));
    buttons.add(QStringLiteral(" B_U dpup U"));
    buttons.add(QStringLiteral(" B_X x X"));
    assignTable.add(QStringLiteral(" on C B_U 0 1 On"), actions);
    assignTable.add(QStringLiteral(" off C B_U 0 0 Off"), actions);
    for (const QString& line : assigns.split(u'\n', Qt::SkipEmptyParts))
        assignTable.add(line.mid(int(qstrlen("ASSIGN"))), actions);

    Dispatcher engine(assignTable, sets);
    FakePads pads;
    FakeLink link;
    FakePad pad(1, buttons);
    FakePad other(2, buttons);
    pads.pads << &pad << &other;
    pads.engine = &engine;
    engine.setPadControl(&pads);
    engine.setCommandSender(&link);

    auto change = [&](const char* id, double v) {
        pad.values[QString::fromLatin1(id)] = v;
        pad.last = QString::fromLatin1(id);
        engine.padStatChanged(&pad);
    };
    change("B_U", 1);
    if (secondPad) {
        other.values[QStringLiteral("B_U")] = 1;
        other.last = QStringLiteral("B_U");
        engine.padStatChanged(&other);
    }
    change("B_X", 1);
    QCOMPARE(link.sent, sent);
    QVERIFY(!engine.isReleasing());
    // Nothing else is held any more, their physical releases come as no change; the press
    // that ran the switch keeps its release for later.
    QCOMPARE(pad.values.value(QStringLiteral("B_U")), 0.0);
    QCOMPARE(pad.values.value(QStringLiteral("B_X")), 1.0);
    QCOMPARE(other.values.value(QStringLiteral("B_U")), 0.0);
    QStringList on;
    for (const ActionSet* s : sets.records()) {
        if (s->active())
            on << s->id();
    }
    QCOMPARE(on.join(u' '), active);
}

void tst_Dispatcher::unsentIsReportedNotKept()
{
    ActionTable actions;
    ActionSetTable sets;
    AssignTable assignTable;
    ButtonTable buttons;
    actions.add(QStringLiteral(" Go Go m1 go"));
    buttons.add(QStringLiteral(" B_A a A"));
    assignTable.add(QStringLiteral(" go C B_A 0 1 Go"), actions);
    Dispatcher engine(assignTable, sets);
    FakeLink link;
    engine.setCommandSender(&link);
    QList<QPair<QString, QColor>> lines;
    connect(&engine, &Dispatcher::log, this, [&](const QString& m, const QColor& c) {
        lines.append({m, c});
    });

    FakePad pad(1, buttons);
    pad.last = QStringLiteral("B_A");
    link.up = false;
    pad.values[pad.last] = 1;
    engine.padStatChanged(&pad);
    link.up = true;
    pad.values[pad.last] = 0;
    engine.padStatChanged(&pad);
    pad.values[pad.last] = 1;
    engine.padStatChanged(&pad);

    QCOMPARE(link.sent, QStringList{"m1 go"});
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).first, QStringLiteral("Hemra: m1 go (not sent: down)"));
    QCOMPARE(lines.at(0).second, QColor(255, 0, 0));
    QCOMPARE(lines.at(1).first, QStringLiteral("Hemra: m1 go"));
    QCOMPARE(lines.at(1).second, QColor(0, 0, 0));
}

// A stick at 0.90 and a held button, then a walk; the stick's jitter and the button's
// physical release send nothing, back at rest and moved again they drive the sets then active.
void tst_Dispatcher::walkLeavesHeldElementsDead_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("walk");
    QTest::addColumn<QStringList>("released"); // what the walk sends
    QTest::addColumn<QStringList>("again");    // pressed and moved again after it
    const QStringList stopsA{"m1 stop R", "m2 Stop R"};
    const QStringList againA{"m1 on", "m2 drive"};
    QTest::newRow("set switch") << "ASSIGN sw C B_X 0 1 ToB\n"
                                << "switch" << stopsA << QStringList{"m3 go", "m4 drive"};
    QTest::newRow("release all (Reload, Disconnect)") << ""
                                                      << "release" << stopsA << againA;
    QTest::newRow("reload") << ""
                            << "reload" << stopsA << againA;
    QTest::newRow("lock then unlock") << ""
                                      << "lock" << stopsA << againA;
    QTest::newRow("lock, operator unlocks") << ""
                                            << "operator" << stopsA << againA;
    QTest::newRow("lock, lease ends") << "Lock_Lease 1\n"
                                      << "lease" << stopsA << againA;
    QTest::newRow("dead-man let go and taken again") << "DEADMAN B_LS\n"
                                                     << "deadman" << stopsA << againA;
    QTest::newRow("trigger dead-man let go and taken again") << "DEADMAN B_LT\n"
                                                             << "trigger" << stopsA << againA;
    QTest::newRow("stop all, resume") << ""
                                      << "stop" << stopsA << againA;
}

void tst_Dispatcher::walkLeavesHeldElementsDead()
{
    QFETCH(QString, extra);
    QFETCH(QString, walk);
    QFETCH(QStringList, released);
    QFETCH(QStringList, again);
    Engine e;
    QVERIFY(e.up(extra));
    if (walk == "deadman")
        e.press("B_LS");
    if (walk == "trigger")
        e.move("B_LT", 0.8);

    e.press("B_U");
    e.move("B_LX", 0.90);
    QCOMPARE(e.take(), (QStringList{"m1 on", "m2 drive"}));

    QString refusal;
    if (walk == "switch") {
        e.press("B_X");
        e.release("B_X");
    } else if (walk == "release") {
        e.engine->releaseAllHeld();
    } else if (walk == "reload") {
        e.engine->releaseAllHeld();
        e.engine->configure(e.config, e.buttons, &e.actions);
        e.engine->padAdded(&e.one);
    } else if (walk == "lock" || walk == "operator" || walk == "lease") {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        if (walk == "lock")
            QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
        else if (walk == "operator")
            e.engine->operatorUnlock();
        else
            QTRY_VERIFY_WITH_TIMEOUT(e.engine->lockHolder().isEmpty(), 5000);
    } else if (walk == "deadman") {
        e.release("B_LS");
        e.press("B_LS");
    } else if (walk == "trigger") {
        e.move("B_LT", 0.3);
        e.move("B_LT", 0);
        e.move("B_LT", 0.9);
    } else if (walk == "stop") {
        e.engine->stopAll();
        e.engine->resume();
    }
    QStringList sent = e.take();
    QCOMPARE(sent.mid(0, 2), released);

    // Still held: the stick's next reports and the button's release are no new press.
    e.move("B_LX", 0.91);
    e.move("B_LX", 0.92);
    e.release("B_U");
    QCOMPARE(e.take(), QStringList());
    // Back at rest, its release fires nothing either; then pressed and moved again, they drive.
    e.move("B_LX", 0);
    QCOMPARE(e.take(), QStringList());
    e.press("B_U");
    e.move("B_LX", 0.5);
    QCOMPARE(e.take(), again);
}

// What counts as a release: a change to rest (a button released, an axis at exactly 0),
// everything a walk lets go and Stop all's actions. A stick moving toward rest still drives.
void tst_Dispatcher::causes()
{
    Engine e;
    QVERIFY(e.up("STOP_ALL Sp\nASSIGN back C B_LX -1 0.5 Sp\n"));
    e.press("B_U");
    e.release("B_U");
    e.move("B_LX", 0.9);
    e.move("B_LX", 0.4); // toward rest, not there
    e.move("B_LX", 0);
    e.press("B_U");
    e.move("B_LX", 0.9);
    e.engine->releaseAllHeld();
    e.engine->stopAll();
    QCOMPARE(e.take(), (QStringList{"m1 on", "m1 stop R", "m2 drive", "m2 drive", "m2 Stop",
                                    "m2 Stop R", "m2 Stop R", "m1 on", "m2 drive", "m1 stop R",
                                    "m2 Stop R", "m2 Stop R", "m2 Stop R"}));
}

// ToB then Go in one press: the switch lets go of everything else, Go goes out, and the
// later release of that press fires its release under the new sets: Go gets its Stop.
void tst_Dispatcher::switchingPressKeepsItsRelease()
{
    Engine e;
    QVERIFY(e.up("ASSIGN x C B_X 0 1 ToB BOn\nASSIGN xr C B_X 0 0 BOff\n"));
    e.press("B_U");
    e.press("B_X");
    QCOMPARE(e.take(), (QStringList{"m1 on", "m1 stop R", "m3 go"}));
    e.release("B_X");
    QCOMPARE(e.take(), QStringList{"m3 stop R"});
    // A second pad holding the switch's element is let go like any other.
    e.press("B_Y", &e.two);
    e.release("B_U");
    QCOMPARE(e.take(), QStringList());
}

// A switch lets go of the dead-man too: the pad is no longer armed, the press is let go with
// everything else, and what it would start after the switch is not sent, and named.
void tst_Dispatcher::switchThatDisarmsEndsThePress()
{
    Engine e;
    QVERIFY(e.up("DEADMAN B_LS\nASSIGN x C B_X 0 1 ToB BOn\nASSIGN xr C B_X 0 0 BOff\n"));
    e.press("B_LS");
    e.press("B_U");
    e.press("B_X");
    QCOMPARE(e.take(), (QStringList{"m1 on", "m1 stop R"}));
    QCOMPARE(e.lastLog(),
             QStringLiteral("Not sent after the set switch let go of B_X: BOn; press again."));
    QCOMPARE(e.logged.last().second, orangeLine);
    QVERIFY(e.sets.find(QStringLiteral("B"))->active());
    // Its physical release finds nothing held; under B, taken again, U drives m3.
    e.release("B_X");
    e.release("B_U");
    e.release("B_LS");
    e.press("B_LS");
    e.press("B_U");
    QCOMPARE(e.take(), QStringList{"m3 go"});
}

// With the rate cap, a movement made while input does not count stays dead, and a walk ends
// the pending interval of what it lets go. The engine's own timers run.
void tst_Dispatcher::rateCapKeepsDeadMovementsDead_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("gate");
    QTest::newRow("dead-man not held") << "DEADMAN B_LS\n"
                                       << "deadman";
    QTest::newRow("locked") << ""
                            << "lock";
    QTest::newRow("stopped") << ""
                             << "stop";
}

void tst_Dispatcher::rateCapKeepsDeadMovementsDead()
{
    QFETCH(QString, extra);
    QFETCH(QString, gate);
    Engine e;
    QVERIFY(e.up(extra + "Axis_Rate_Limit 150\n"));
    QString refusal;
    auto close = [&] {
        if (gate == "deadman")
            e.release("B_LS");
        else if (gate == "lock")
            QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        else
            e.engine->stopAll();
    };
    auto open = [&] {
        if (gate == "deadman")
            e.press("B_LS");
        else if (gate == "lock")
            QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
        else
            e.engine->resume();
    };
    if (gate == "deadman")
        e.press("B_LS");

    // A movement ended at rest starts an interval; then the gate closes, the stick moves, the
    // gate opens before the interval ends: that movement never fires.
    e.move("B_LX", 0.3);
    e.move("B_LX", 0);
    close();
    e.move("B_LX", 0.6);
    open();
    QTest::qWait(400);
    QCOMPARE(e.take(), (QStringList{"m2 drive", "m2 Stop R"}));
    e.move("B_LX", 0.61);
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0);
    QTest::qWait(200);

    // A value held back, then a walk lets the stick go: the held value never comes, and the
    // stick stays dead until back at rest.
    e.move("B_LX", 0.3);
    e.move("B_LX", 0.4); // held back
    close();
    open();
    QTest::qWait(400);
    e.move("B_LX", 0.41);
    QCOMPARE(e.take(), (QStringList{"m2 drive", "m2 Stop R"}));
}

// A return to exactly 0 is evaluated at once, whatever the cap holds back.
void tst_Dispatcher::returnToRestIsNotHeldBack()
{
    Engine e;
    QVERIFY(e.up("Axis_Rate_Limit 2000\n"));
    QElapsedTimer clock;
    QList<qint64> at;
    QObject::connect(e.engine.get(), &Dispatcher::log, e.engine.get(),
                     [&](const QString&, const QColor&) { at << clock.elapsed(); });
    e.move("B_LX", 0.5);
    e.move("B_LX", 0.6); // held back
    clock.start();
    e.move("B_LX", 0);
    QTRY_VERIFY_WITH_TIMEOUT(e.link.sent.contains(QStringLiteral("m2 Stop R")), 1000);
    QVERIFY2(at.last() < 300, qPrintable(QString::number(at.last())));
    QTest::qWait(100);
    QCOMPARE(e.take(), (QStringList{"m2 drive", "m2 Stop R"}));
}

// Deflected while locked, unlocked, moved twice without passing 0: nothing goes out.
void tst_Dispatcher::swallowedFreedOnlyAtRest()
{
    Engine e;
    QVERIFY(e.up(QString()));
    QString refusal;
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    e.move("B_LX", 0.5);
    e.press("B_U");
    QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    e.move("B_LX", 0.6);
    e.move("B_LX", 0.7);
    e.release("B_U");
    e.move("B_LX", 0);
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0.3);
    e.press("B_U");
    QCOMPARE(e.take(), (QStringList{"m2 drive", "m1 on"}));
}

// An element pressed while locked (or let go by a walk and still held) is at rest for every
// other assign's conditions too.
void tst_Dispatcher::deadElementCountsAsRestInConditions_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button pressed while locked") << "locked";
    QTest::newRow("stick held through a walk") << "walked";
}

void tst_Dispatcher::deadElementCountsAsRestInConditions()
{
    QFETCH(QString, how);
    Engine e;
    QVERIFY(e.up("ASSIGN c1 C B_ST 0 1 + B_Y 0 1 Combo\nASSIGN c2 C B_ST 0 1 + B_LX 1 0.5 "
                 "Combo\n"));
    QString refusal;
    if (how == "locked") {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        e.press("B_Y");
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    } else {
        e.move("B_LX", 0.9);
        e.engine->releaseAllHeld();
        e.move("B_LX", 0.95);
    }
    e.take();
    e.press("B_ST");
    QCOMPARE(e.take(), QStringList());
}

// With a lease of 1 s, a Lock renewed at 0.7 s still holds at 1.3 s, and ends after.
void tst_Dispatcher::renewedLockRestartsLease()
{
    Engine e;
    QVERIFY(e.up("Lock_Lease 1\n"));
    QString refusal;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    QTest::qWait(700);
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    const qint64 renewed = clock.elapsed();
    QTest::qWait(int(qMax<qint64>(0, 1300 - clock.elapsed())));
    if (clock.elapsed() - renewed < 1000) // a loaded machine may sleep longer than asked
        QCOMPARE(e.engine->lockHolder(), QStringLiteral("N"));
    QTRY_COMPARE_WITH_TIMEOUT(e.engine->lockHolder(), QString(), 5000);
    QVERIFY(clock.elapsed() - renewed >= 1000);
}

// After the operator's Unlock, that node's Locks are refused until Allow locks; other nodes
// may lock as before.
void tst_Dispatcher::operatorUnlockRefusesThatNode()
{
    Engine e;
    QVERIFY(e.up(QString()));
    QSignalSpy refusedSpy(e.engine.get(), &Dispatcher::locksRefusedChanged);
    QString refusal;
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    e.engine->operatorUnlock();
    QVERIFY(e.engine->locksRefused());
    QCOMPARE(refusedSpy.count(), 1);
    QCOMPARE(refusedSpy.at(0).at(0).toBool(), true);
    for (int i = 0; i < 3; ++i) {
        refusal.clear();
        QVERIFY(!e.engine->lock(QStringLiteral("N"), QStringLiteral("again"), refusal));
        QCOMPARE(refusal, QStringLiteral("The operator took over."));
    }
    QCOMPARE(e.engine->lockHolder(), QString());
    e.press("B_U");
    QCOMPARE(e.take(), QStringList{"m1 on"});

    QVERIFY(e.engine->lock(QStringLiteral("M"), QString(), refusal));
    QVERIFY(e.engine->unlock(QStringLiteral("M"), refusal));
    e.engine->allowLocks();
    QVERIFY(!e.engine->locksRefused());
    QCOMPARE(refusedSpy.count(), 2);
    QCOMPARE(refusedSpy.at(1).at(0).toBool(), false);
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    QCOMPARE(e.engine->lockHolder(), QStringLiteral("N"));
}

// A refused node that stays quiet for a lease may lock again; each refused Lock restarts it.
void tst_Dispatcher::refusalEndsAfterQuietLease()
{
    Engine e;
    QVERIFY(e.up("Lock_Lease 1\n"));
    QString refusal;
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    e.engine->operatorUnlock();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(600);
    QVERIFY(!e.engine->lock(QStringLiteral("N"), QString(), refusal));
    const qint64 refusedAt = clock.elapsed();
    QTest::qWait(600);
    if (clock.elapsed() - refusedAt < 1000)
        QVERIFY(e.engine->locksRefused());
    QTRY_VERIFY_WITH_TIMEOUT(!e.engine->locksRefused(), 5000);
    QVERIFY(clock.elapsed() - refusedAt >= 1000);
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
}

// Stop all from the engine call and from the pad's Stop-all element: everything held is let
// go first, then every STOP_ALL action goes out (one of an inactive set too), input is
// ignored until Resume, and what was held across it stays dead until at rest.
void tst_Dispatcher::stopAll_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("call") << "call";
    QTest::newRow("pad element") << "pad";
    QTest::newRow("pad element on the other pad") << "other";
    QTest::newRow("pad element while locked") << "locked";
}

void tst_Dispatcher::stopAll()
{
    QFETCH(QString, from);
    Engine e;
    QVERIFY(e.up("STOP_ALL Sp BSp\nSTOP_ALL ToB Off\nSTOP_ALL_BUTTON B_ST\n"
                 "ASSIGN st C B_ST 0 1 Combo\n"));
    QSignalSpy stoppedSpy(e.engine.get(), &Dispatcher::stoppedChanged);
    e.press("B_U");
    e.move("B_LX", 0.9);
    e.take();
    QString refusal;
    if (from == "locked") {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        e.take();
        e.press("B_U", &e.two); // ignored
    }
    if (from == "call")
        e.engine->stopAll();
    else
        e.press("B_ST", from == "other" ? &e.two : &e.one);
    QVERIFY(e.engine->isStopped());
    QCOMPARE(stoppedSpy.count(), 1);
    const QStringList walked =
        from == "locked" ? QStringList() : QStringList{"m1 stop R", "m2 Stop R"};
    QCOMPARE(e.take(), (walked + QStringList{"m2 Stop R", "m4 Stop R", "m1 stop R"}));
    QCOMPARE(e.logged.last().second, orangeLine);
    QVERIFY2(e.lastLog().startsWith(QStringLiteral("Stop all: everything held released; sent: "
                                                   "m2 Stop, m4 Stop, m1 stop; not run "
                                                   "(internal): ToB")),
             qPrintable(e.lastLog()));
    // Stop all switches no set.
    QVERIFY(e.sets.find(QStringLiteral("A"))->active());
    if (from == "locked")
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));

    // Ignored while stopped.
    e.release("B_ST");
    e.release("B_ST", &e.two);
    e.press("B_Y");
    e.move("B_LX", 0.95);
    e.release("B_U");
    e.press("B_U");
    QCOMPARE(e.take(), QStringList());

    e.engine->resume();
    QVERIFY(!e.engine->isStopped());
    QCOMPARE(stoppedSpy.count(), 2);
    // Held across Resume: dead until at rest, its release fires nothing.
    e.move("B_LX", 0.96);
    e.release("B_U");
    QCOMPARE(e.take(), QStringList());
    e.move("B_LX", 0);
    e.press("B_U");
    e.move("B_LX", 0.5);
    QCOMPARE(e.take(), (QStringList{"m1 on", "m2 drive"}));
}

// A Stop all that cannot send says so in red, with the reason.
void tst_Dispatcher::stopAllWithLinkDownIsRed()
{
    Engine e;
    QVERIFY(e.up("STOP_ALL Sp\n"));
    e.link.up = false;
    e.engine->stopAll();
    QCOMPARE(e.logged.at(e.logged.size() - 2).first,
             QStringLiteral("Hemra: m2 Stop (not sent: not connected)"));
    QCOMPARE(e.logged.last().second, redLine);
    QVERIFY2(e.lastLog().contains(QStringLiteral("NOT SENT: m2 Stop (not connected)")),
             qPrintable(e.lastLog()));
    QVERIFY(e.engine->isStopped());
}

// What each pad is told: a rumble for its failed command and its Er: answer, every pad for a
// lock and Stop all; the light red with the link down, amber when not armed, locked or
// stopped, green otherwise. Pad_Feedback off tells nothing.
void tst_Dispatcher::feedback_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << true;
    QTest::newRow("Pad_Feedback off") << false;
}

void tst_Dispatcher::feedback()
{
    QFETCH(bool, on);
    Engine e;
    QVERIFY(e.up(QStringLiteral("DEADMAN B_LS\n") + (on ? "" : "Pad_Feedback off\n"), false));
    e.engine->setLinkUp(true);
    e.press("B_LS");
    e.press("B_LS", &e.two);

    // A failed command rumbles only the pad that sent it.
    e.link.up = false;
    e.press("B_U", &e.two);
    e.link.up = true;
    e.release("B_U", &e.two);
    e.press("B_U", &e.two);
    e.move("B_LX", 0.5);
    // An Er: answer rumbles the pad that last sent that command word to that node.
    e.engine->commandFailed(QStringLiteral("m1"), QStringLiteral("on"));
    e.engine->commandFailed(QStringLiteral("m2"), QStringLiteral("drive"));
    e.engine->commandFailed(QStringLiteral("m9"), QStringLiteral("on")); // none sent it
    // A lock rumbles every pad; its walk lets go of the dead-men.
    QString refusal;
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    e.press("B_LS");
    e.press("B_LS", &e.two);
    e.engine->stopAll();
    e.engine->resume();
    // Stop all let go of the dead-men too: not armed until taken again.
    e.press("B_LS");
    e.engine->setLinkUp(false);

    const QString red = QStringLiteral("light 255 0 0");
    const QString amber = QStringLiteral("light 255 160 0");
    const QString green = QStringLiteral("light 0 255 0");
    const QString rumble = QStringLiteral("rumble 200");
    QMap<QString, QStringList> byPad;
    for (const QString& call : std::as_const(e.pads.calls)) {
        QStringList words = call.split(u' ');
        const QString pad = words.takeAt(1);
        byPad[pad] << words.join(u' ');
    }
    if (on) {
        // red: link down; amber: not armed; green; the failures; amber: locked and let go;
        // rumble: lock; green: taken again; amber and rumble: Stop all; green; red.
        QCOMPARE(byPad.value(QStringLiteral("1")),
                 (QStringList{red, amber, green, rumble, amber, rumble, green, amber, rumble, green,
                              red}));
        QCOMPARE(byPad.value(QStringLiteral("2")),
                 (QStringList{red, amber, green, rumble, rumble, amber, rumble, green, amber,
                              rumble, red}));
        QCOMPARE(e.one.told.last(), QStringLiteral("Light red: link down"));
        QVERIFY(e.two.told.contains(QStringLiteral("Light amber: locked; rumbled: locked by N")));
        QVERIFY(e.two.told.contains(QStringLiteral("Light amber: stopped; rumbled: Stop all")));
    } else {
        QCOMPARE(e.pads.calls, QStringList());
        QCOMPARE(e.one.told, QStringList());
    }
}

// A command the link gave up waiting an answer for rumbles the pad that sent it; one of Stop
// all's rumbles every pad, whoever pressed Stop all. A waiting Stop turns every light red.
void tst_Dispatcher::unconfirmedRumblesItsSender()
{
    Engine e;
    QVERIFY(e.up("STOP_ALL Sp\n", false));
    e.engine->setLinkUp(true);
    e.press("B_U", &e.two);
    e.pads.calls.clear();
    e.engine->commandUnconfirmed(QStringLiteral("m1"), QStringLiteral("on"));
    QCOMPARE(e.pads.calls, QStringList{QStringLiteral("rumble 2 200")});
    e.release("B_U", &e.two);

    e.engine->stopAll();
    e.engine->resume();
    e.pads.calls.clear();
    e.engine->commandUnconfirmed(QStringLiteral("m2"), QStringLiteral("Stop"));
    QCOMPARE(e.pads.calls,
             (QStringList{QStringLiteral("rumble 1 200"), QStringLiteral("rumble 2 200")}));
    QVERIFY(e.two.told.last().endsWith(QStringLiteral("rumbled: no answer from m2 to Stop")));

    e.pads.calls.clear();
    e.engine->setStopsWaiting(true);
    QCOMPARE(e.pads.calls,
             (QStringList{QStringLiteral("light 1 255 0 0"), QStringLiteral("light 2 255 0 0")}));
    e.engine->setStopsWaiting(false);
    QCOMPARE(e.pads.calls.mid(2),
             (QStringList{QStringLiteral("light 1 0 255 0"), QStringLiteral("light 2 0 255 0")}));
}

// Axis_Rate_Limit 300: moved at t0 and at t0+250 ms, the second value is due at t0+300 ms,
// one interval after the evaluation before it. Twenty engines at once, so the timing of
// each is seen without twenty sequential waits.
void tst_Dispatcher::heldBackValueDueFromLastEvaluation()
{
    constexpr int runs = 20;
    std::vector<std::unique_ptr<Engine>> engines;
    QList<qint64> secondAt(runs, -1);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> firstAt(runs, -1);
    for (int i = 0; i < runs; ++i) {
        engines.push_back(std::make_unique<Engine>());
        Engine& e = *engines.back();
        QVERIFY(e.up("Axis_Rate_Limit 300\n"));
        QObject::connect(e.engine.get(), &Dispatcher::log, e.engine.get(),
                         [&secondAt, &clock, &e, i](const QString& m, const QColor&) {
                             if (m == QStringLiteral("Hemra: m2 drive") && e.link.sent.size() == 2)
                                 secondAt[i] = clock.elapsed();
                         });
    }
    for (int i = 0; i < runs; ++i) {
        firstAt[i] = clock.elapsed();
        engines[i]->move("B_LX", 0.5);
    }
    QTest::qWait(int(qMax<qint64>(0, firstAt.first() + 250 - clock.elapsed())));
    for (int i = 0; i < runs; ++i)
        engines[i]->move("B_LX", 0.6);
    QTRY_VERIFY_WITH_TIMEOUT(!secondAt.contains(-1), 5000);
    for (int i = 0; i < runs; ++i) {
        const qint64 after = secondAt[i] - firstAt[i];
        QVERIFY2(after >= 300 && after <= 360,
                 qPrintable(QStringLiteral("run %1: %2 ms").arg(i).arg(after)));
        QCOMPARE(engines[i]->take(), (QStringList{"m2 drive", "m2 drive"}));
    }
}

// A trigger as the dead-man, held at 0.8 through a walk and pressed further without going
// back to rest, does not arm the pad: a press sends nothing and the frame says not armed.
void tst_Dispatcher::walkedTriggerDeadmanStaysDeadUntilRest()
{
    Engine e;
    QVERIFY(e.up("DEADMAN B_LT\n"));
    e.move("B_LT", 0.8);
    QCOMPARE(e.one.arming, PadState::Arming::Armed);
    e.engine->releaseAllHeld();
    QCOMPARE(e.one.arming, PadState::Arming::NotArmed);
    e.move("B_LT", 0.85);
    e.press("B_U");
    QCOMPARE(e.take(), QStringList());
    QCOMPARE(e.one.arming, PadState::Arming::NotArmed);
    QCOMPARE(e.one.told.last(), QStringLiteral("Light amber: not armed"));
    // Back at rest and held again, it arms.
    e.release("B_U");
    e.move("B_LT", 0);
    e.move("B_LT", 0.9);
    QCOMPARE(e.one.arming, PadState::Arming::Armed);
    e.press("B_U");
    QCOMPARE(e.take(), QStringList{"m1 on"});
}

// The light is red, with the frame's words, while the link is not answering or a Stop waits
// for it; amber states come back after.
void tst_Dispatcher::lightRedWhileNotAnswering_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("text");
    QTest::newRow("not answering") << "answering"
                                   << "Light red: not answering";
    QTest::newRow("Stops waiting") << "waiting"
                                   << "Light red: Stops waiting for the link";
}

void tst_Dispatcher::lightRedWhileNotAnswering()
{
    QFETCH(QString, cause);
    QFETCH(QString, text);
    Engine e;
    QVERIFY(e.up(QString()));
    auto set = [&](bool bad) {
        if (cause == "answering")
            e.engine->setLinkAnswering(!bad);
        else
            e.engine->setStopsWaiting(bad);
    };
    e.pads.calls.clear();
    set(true);
    e.pads.calls.sort();
    QCOMPARE(e.pads.calls, (QStringList{"light 1 255 0 0", "light 2 255 0 0"}));
    QCOMPARE(e.one.told.last(), text);
    QCOMPARE(e.two.told.last(), text);
    // Stopped under it: still red.
    e.engine->stopAll();
    QVERIFY(e.one.told.contains(text + QStringLiteral("; rumbled: Stop all")));
    e.pads.calls.clear();
    set(false);
    e.pads.calls.sort();
    QCOMPARE(e.pads.calls, (QStringList{"light 1 255 160 0", "light 2 255 160 0"}));
    QCOMPARE(e.one.told.last(), QStringLiteral("Light amber: stopped"));
}

// A lease of 1 s, timed in a slot on lockChanged: never less than 1000 ms. Twenty at once.
void tst_Dispatcher::leaseNeverEndsEarly()
{
    constexpr int runs = 20;
    std::vector<std::unique_ptr<Engine>> engines;
    QList<qint64> lasted(runs, -1);
    QList<QElapsedTimer> clocks(runs);
    for (int i = 0; i < runs; ++i) {
        engines.push_back(std::make_unique<Engine>());
        Engine& e = *engines.back();
        QVERIFY(e.up("Lock_Lease 1\n"));
        QObject::connect(e.engine.get(), &Dispatcher::lockChanged, e.engine.get(),
                         [&lasted, &clocks, i](const QString& holder) {
                             if (holder.isEmpty())
                                 lasted[i] = clocks[i].elapsed();
                         });
    }
    for (int i = 0; i < runs; ++i) {
        QString refusal;
        clocks[i].start();
        QVERIFY(engines[i]->engine->lock(QStringLiteral("N"), QString(), refusal));
        // Spread over a few ms, so the runs do not all meet the same timer tick.
        QTest::qWait(3);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lasted.contains(-1), 10000);
    for (int i = 0; i < runs; ++i)
        QVERIFY2(lasted[i] >= 1000,
                 qPrintable(QStringLiteral("run %1: %2 ms").arg(i).arg(lasted[i])));
}

// After a switch that let go of its own press, the press's later switches still run and
// only its later commands are left out, named in one line; a switch that runs as configured
// logs no warning.
void tst_Dispatcher::setSwitchKeepsItsLaterSwitches_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("sent");
    const QString dm = QStringLiteral("DEADMAN B_LS\n");
    const QString acts = QStringLiteral("ACTION NoA T --Deactive A\nACTION UseB T --Active B\n");
    QTest::newRow("two switches under a dead-man") << dm + acts + "ASSIGN x C B_X 0 1 NoA UseB\n"
                                                   << QString() << QStringList{"m1 stop R"};
    QTest::newRow("a command between them")
        << dm + acts + "ASSIGN x C B_X 0 1 NoA Combo UseB BOn\n"
        << "Not sent after the set switch let go of B_X: Combo, BOn; press again."
        << QStringList{"m1 stop R"};
    QTest::newRow("no dead-man: all of it runs")
        << acts + "ASSIGN x C B_X 0 1 NoA Combo UseB BOn\n"
        << QString() << QStringList{"m1 stop R", "m5 both", "m3 go"};
}

void tst_Dispatcher::setSwitchKeepsItsLaterSwitches()
{
    QFETCH(QString, extra);
    QFETCH(QString, warning);
    QFETCH(QStringList, sent);
    Engine e;
    QVERIFY(e.up(extra));
    e.press("B_LS");
    e.press("B_U");
    e.take();
    e.logged.clear();
    e.press("B_X");
    QCOMPARE(e.take(), sent);
    QVERIFY(!e.sets.find(QStringLiteral("A"))->active());
    QVERIFY(e.sets.find(QStringLiteral("B"))->active());
    QStringList warnings;
    for (const auto& l : std::as_const(e.logged)) {
        if (l.second != Qt::black)
            warnings << l.first;
    }
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
    e.release("B_X");
    e.release("B_U");
    e.release("B_LS");
    e.press("B_LS");
    e.press("B_U");
    QCOMPARE(e.take(), QStringList{"m3 go"});
}

// 40 renewals and 40 refusals from one node in a burst, and 20 Lock/Unlock pairs: every
// start and end is logged, renewals and refusals ten a second, and one red line names the
// node.
void tst_Dispatcher::lockLinesLimited()
{
    Engine e;
    QVERIFY(e.up(QString()));
    QString refusal;
    QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    for (int i = 0; i < 40; ++i) {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        QVERIFY(!e.engine->lock(QStringLiteral("M"), QString(), refusal));
    }
    QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QStringLiteral("r"), refusal));
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    }
    auto count = [&](const QString& start) {
        int n = 0;
        for (const auto& l : std::as_const(e.logged))
            n += l.first.startsWith(start) ? 1 : 0;
        return n;
    };
    // Five changes at once; the rest share the limit the renewals have spent.
    QCOMPARE(count(QStringLiteral("Locked by N")), 3);
    QCOMPARE(count(QStringLiteral("Unlocked by N.")), 2);
    QCOMPARE(count(QStringLiteral("Lock by N renewed.")), 10);
    QCOMPARE(count(QStringLiteral("Lock from M refused: Locked by N.")), 10);
    QTRY_VERIFY_WITH_TIMEOUT(
        count(QStringLiteral("30 more lock lines from M left out of the log.")) == 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(
        count(QStringLiteral("67 more lock lines from N left out of the log.")) == 1, 3000);
    QCOMPARE(e.colourOfFirst(QStringLiteral("N locks and unlocks 42 times a second.")), redLine);
    // Another burst within the minute: no second red line.
    for (int i = 0; i < 10; ++i) {
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    }
    QTest::qWait(1300);
    QCOMPARE(count(QStringLiteral("N locks and unlocks")), 1);
}

// A press that switches sets and then moves: with its dead-man held through the switch the
// moves go under the new sets; when the switch took the dead-man with it, nothing after the
// switch goes, in that assign or in any other the press fired.
void tst_Dispatcher::switchThenMove_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("log");
    const QString presses = QStringLiteral("ASSIGN x C B_X 0 1 ToB BOn\n"
                                           "ASSIGN x2 C B_X 0 1 BDr\n"
                                           "ASSIGN xr C B_X 0 0 BOff BSp\n");
    QTest::newRow("no dead-man") << presses << QStringList{"m3 go", "m4 drive"} << "";
    QTest::newRow("the dead-man went with the switch")
        << "DEADMAN B_LS\n" + presses << QStringList{}
        << "Not sent after the set switch let go of B_X: BOn, BDr; press again.";
}

void tst_Dispatcher::switchThenMove()
{
    QFETCH(QString, extra);
    QFETCH(QStringList, sent);
    QFETCH(QString, log);
    Engine e;
    QVERIFY(e.up(extra));
    e.press("B_LS");
    e.press("B_X");
    QCOMPARE(e.take(), sent);
    QVERIFY(e.sets.find(QStringLiteral("B"))->active());
    if (!log.isEmpty())
        QCOMPARE(e.lastLog(), log);
    // What went out is stopped by the press's release; what did not has nothing to stop.
    e.release("B_X");
    const QStringList stops =
        sent.isEmpty() ? QStringList{} : QStringList{"m3 stop R", "m4 Stop R"};
    QCOMPARE(e.take(), stops);
}

// A report of rest while input does not count swallows nothing: the element's next press,
// once input counts, drives. (A pad passes on every reading, at rest too, when it comes.)
void tst_Dispatcher::restWhileNotCountingLeavesNextPress_data()
{
    QTest::addColumn<QString>("gate");
    QTest::newRow("locked") << "lock";
    QTest::newRow("not armed") << "deadman";
    QTest::newRow("stopped") << "stop";
}

void tst_Dispatcher::restWhileNotCountingLeavesNextPress()
{
    QFETCH(QString, gate);
    Engine e;
    QVERIFY(e.up(gate == "deadman" ? QStringLiteral("DEADMAN B_LS\n") : QString()));
    QString refusal;
    if (gate == "lock")
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    else if (gate == "stop")
        e.engine->stopAll();
    for (const char* id : {"B_U", "B_LX"}) {
        e.one.last = QString::fromLatin1(id);
        e.engine->padStatChanged(&e.one);
    }
    if (gate == "lock")
        QVERIFY(e.engine->unlock(QStringLiteral("N"), refusal));
    else if (gate == "stop")
        e.engine->resume();
    else
        e.press("B_LS");
    e.take();
    e.press("B_U");
    e.move("B_LX", 0.5);
    QCOMPARE(e.take(), (QStringList{"m1 on", "m2 drive"}));
}

QTEST_MAIN(tst_Dispatcher)
#include "tst_Dispatcher.moc"
