// Bounded drives: the move's target stays within speed x lead of the position the device last
// reported. The state machine with a scripted clock and scripted answers, then inside the
// engine with its own timer and the link's refusals.
#include "EngineRig.h"
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/Drive.h"
#include "binding/DriveDef.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "binding/PositionAnswer.h"
#include "config/ConfigFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// The drive most tests share. Speed times lead gives the reach of one answer: 100 x 0.3 = 30, 1000
// x 0.3 = 300 and 5000 x 0.3 = 1500 units. The expected targets in the rows below rest on these
// numbers, so changing a speed or the lead here changes them all.
DriveDef bounded()
{
    DriveDef d;
    d.id = QStringLiteral("BX");
    d.controllerId = QStringLiteral("C");
    d.buttonId = QStringLiteral("B_RX");
    d.target = QStringLiteral("m.ch3");
    // Both sides can share one text because %p carries the direction: from position 1200 at speed
    // 1000 the plus side sends SetValue 1500, the minus side SetValue 900.
    d.plus = QStringLiteral("SetValue %p");
    d.minus = QStringLiteral("SetValue %p");
    d.stop = QStringLiteral("Stop");
    d.bands = {{0.15, QStringLiteral("SpeedLow"), 100},
               {0.50, QStringLiteral("SpeedMiddle"), 1000},
               {0.90, QStringLiteral("SpeedHigh"), 5000}};
    // The lead also sets the clock: a question is asked again after 0.3 s without an answer, and a
    // third of it, 100 ms, passes from an answer to the next question.
    d.lead = 0.3;
    d.positionQuery = QStringLiteral("GetValue");
    return d;
}

// The same drive with a computed speed in place of the bands. The rows expect 2525 at a deflection
// of 0.55, the middle of 50 and 5000, and 5000 at full deflection.
DriveDef boundedProportional()
{
    DriveDef d = bounded();
    d.bands.clear();
    d.proportional = true;
    d.speedTemplate = QStringLiteral("SetSpeed %v");
    d.min = 50;
    d.max = 5000;
    d.expo = 0;
    return d;
}

// "Text" for a press's command, "Text R" for a release's, "!" after a start's.
QString texts(const QList<Drive::Command>& commands)
{
    // An event without commands gives an empty string, which machine() keeps as an empty field.
    // "R" comes before "!" should a command have both.
    QStringList out;
    for (const Drive::Command& c : commands)
        out << c.text + (c.cause == CommandSender::Cause::Release ? " R" : "") +
                   (c.start ? "!" : "");
    return out.join(u',');
}

// The drive of bounded() again, as configuration text, so the reaches of 30, 300 and 1500 hold in
// the engine tests too. The POSITION line is needed: without it a drive with a lead is not loaded.
const char* const config = R"(CONTROLLER C "*" "*"
BUTTON B_RX rightx RX
BUTTON B_LS leftshoulder LS
POSITION m.ch3 "GetValue"
DRIVE BX C B_RX m.ch3 "SetValue %p" "SetValue %p" "Stop"
DRIVE_BAND BX 0.15 "SpeedLow" 100
DRIVE_BAND BX 0.50 "SpeedMiddle" 1000
DRIVE_BAND BX 0.90 "SpeedHigh" 5000
DRIVE_LEAD BX 0.3
DRIVE_Hysteresis 0.05
)";

// Real tables, a real Dispatcher and a test pad and link around it. The tables are declared before
// the Dispatcher, so they are built before it and destroyed after it; the pad takes the button
// table and so must stay below it.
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
    RefusingLink link;
    ModelPad pad{buttons, {QStringLiteral("B_RX")}};
    QList<QPair<QString, QColor>> logged;

    // Returns false when the file cannot be written or read, and also when the drive was left out,
    // so each test checks it before anything else. The extra text is appended after the fixed
    // lines and needs its own line ends.
    bool up(const QString& extra = QString())
    {
        QFile f(dir.filePath(QStringLiteral("bounded.cfg")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray(config) + extra.toUtf8());
        // Closing flushes the text to disk; the read below opens the file by name and would
        // otherwise miss what is still buffered.
        f.close();
        if (!cfg.read(f.fileName()))
            return false;
        loadBindings(cfg, actions, sets, controllers, buttons, assigns);
        engine = std::make_unique<Dispatcher>(assigns, sets);
        // Connected before configure(), so lines logged while configuring are kept too.
        QObject::connect(engine.get(), &Dispatcher::log, engine.get(),
                         [this](const QString& m, const QColor& c) {
                             logged.append({m, c});
                         });
        pads.pad = &pad;
        pads.engine = engine.get();
        engine->setPadControl(&pads);
        engine->setCommandSender(&link);
        engine->configure(cfg, buttons, &actions);
        engine->setLinkUp(true);
        // Written straight into the model, without a report: both elements are at rest when the
        // pad is added, and the first move() leaves rest.
        pad.model[QStringLiteral("B_RX")] = 0.0;
        pad.model[QStringLiteral("B_LS")] = 0.0;
        engine->padAdded(&pad);
        // Loading leaves an unsound drive out instead of failing, so an empty list is the sign of
        // it.
        return !engine->drives().drives.isEmpty();
    }
    // Sets the value, names the element as the last changed one and reports it, even when the
    // value is the same as before. The call is direct, so what the report sends is in the link
    // when this returns.
    void move(const char* id, double v)
    {
        pad.model[QString::fromLatin1(id)] = v;
        pad.last = QString::fromLatin1(id);
        engine->padStatChanged(&pad);
    }
    // Empties the record as it hands it over, so each check sees just what was sent since the one
    // before.
    QStringList take() { return std::exchange(link.sent, {}); }
    // Matches a part of any line logged since the engine was set up; nothing empties the list
    // between checks.
    bool logs(const QString& part) const
    {
        for (const auto& l : logged) {
            if (l.first.contains(part))
                return true;
        }
        return false;
    }
};

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// added there, so the names must stay matched.
class tst_BoundedDrive : public QObject
{
    Q_OBJECT

private slots:
    void positionAnswer_data();
    void positionAnswer();
    void machine_data();
    void machine();
    void lateSaidOnce();
    void loading_data();
    void loading();
    void inTheEngine();
    void notAnswering();
    void walksStopIt_data();
    void walksStopIt();
    void longRoundTripNamed();
};

void tst_BoundedDrive::positionAnswer_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    // Where nothing is to be found the value is a filler and is not compared.
    QTest::addColumn<double>("position");
    QTest::newRow("a number") << "12" << true << 12.0;
    QTest::newRow("after Ok:") << "Ok: 12" << true << 12.0;
    QTest::newRow("negative, fraction") << "-1200.5" << true << -1200.5;
    QTest::newRow("with a comma after it") << "Ok: 7, moving" << true << 7.0;
    // A refusal may quote a number. The 12 here must not be taken for a position, or the next
    // target would be built on it.
    QTest::newRow("Er:") << "Er: 12 is out of range" << false << 0.0;
    QTest::newRow("words only") << "moving" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    // An infinite position would give an infinite target, so it counts as no number.
    QTest::newRow("not finite") << "inf" << false << 0.0;
    // The number is the ninth word. In "Ok: 12" it is the second and is found, so the search gives
    // up somewhere between.
    QTest::newRow("too far in") << "a b c d e f g h 12" << false << 0.0;
    QTest::newRow("a long answer") << QString(100000, u'x') << false << 0.0;
}

void tst_BoundedDrive::positionAnswer()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(double, position);
    const std::optional<double> p = PositionAnswer::parse(text);
    QCOMPARE(p.has_value(), found);
    // A failed QCOMPARE leaves the function, so the value is read just when there is one.
    if (found)
        QCOMPARE(*p, position);
}

// Events "VALUE@MS" (a report), "pos N@MS" or "pos -@MS" (an answer, "-" holding no number),
// "due@MS" (the timer), "walk@MS"; each event's commands, events apart by "|".
void tst_BoundedDrive::machine_data()
{
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("commands");

    // 0.6 lies in the band from 0.50, speed 1000: 1200 + 300 = 1500. The speed goes out before the
    // target, so the move starts at the right speed.
    QTest::newRow("leaving rest asks; the answer starts")
        << false << QStringList{"0.6@0", "pos 1200@10"} << "GetValue!|SpeedMiddle!,SetValue 1500!";
    // The interval counts from the answer: 10 + 100 = 110, so 109 gives nothing, and the answer at
    // 115 makes 215 the next. Renewals carry no start mark and do not repeat the speed; 900 + 1500
    // = 2400.
    QTest::newRow("renewed every lead / 3 from each answer")
        << false << QStringList{"0.95@0",      "pos 0@10", "due@109",     "due@110",
                                "pos 900@115", "due@215",  "pos 1400@220"}
        << "GetValue!|SpeedHigh!,SetValue 1500!||GetValue|SetValue 2400|GetValue|SetValue 2900";
    QTest::newRow("minus side") << false << QStringList{"-0.6@0", "pos 1200@10"}
                                << "GetValue!|SpeedMiddle!,SetValue 900!";
    // The new speed goes at once, but the target waits for a fresh position: 30 + 300 = 330, not
    // 300 from the old position 0.
    QTest::newRow("a band up renews with the new speed")
        << false << QStringList{"0.2@0", "pos 0@10", "0.6@20", "pos 30@25"}
        << "GetValue!|SpeedLow!,SetValue 30!|SpeedMiddle,GetValue|SetValue 330";
    // The slower speed goes out with the release cause, unlike the faster one in the row above.
    // The target is 100 + 300 = 400.
    QTest::newRow("a band down renews from a fresh position")
        << false << QStringList{"0.95@0", "pos 0@10", "0.6@20", "pos 100@25"}
        << "GetValue!|SpeedHigh!,SetValue 1500!|SpeedMiddle R,GetValue|SetValue 400";
    // The change to 0.95 sends nothing by itself; the answer then uses the band of that moment,
    // and SpeedLow is never sent.
    QTest::newRow("a band change while the first answer is awaited")
        << false << QStringList{"0.2@0", "0.95@5", "pos 0@10"}
        << "GetValue!||SpeedHigh!,SetValue 1500!";
    QTest::newRow("back at rest stops; a late answer moves nothing")
        << false << QStringList{"0.6@0", "pos 0@10", "0@20", "pos 300@25"}
        << "GetValue!|SpeedMiddle!,SetValue 300!|Stop R|";
    // The Stop goes out although no target was sent yet, and the answer that comes after it starts
    // nothing.
    QTest::newRow("at rest before the first answer")
        << false << QStringList{"0.6@0", "0@5", "pos 0@10"} << "GetValue!|Stop R|";
    // One report gives both the Stop and the new question. The other side is a full start, speed
    // included: 100 - 300 = -200.
    QTest::newRow("a sign change stops, then asks for the other side")
        << false << QStringList{"0.6@0", "pos 0@10", "-0.6@20", "pos 100@25"}
        << "GetValue!|SpeedMiddle!,SetValue 300!|Stop R,GetValue!|SpeedMiddle!,SetValue -200!";
    // 0.65 is still away from rest and asks nothing. 0.05 counts as rest, which frees the drive
    // without a Stop, as nothing had started; the next deflection asks again.
    QTest::newRow("no number never starts; dead until rest")
        << false << QStringList{"0.6@0", "pos -@10", "0.65@20", "due@400", "0.05@500", "0.6@510"}
        << "GetValue!|||||GetValue!";
    // The useless answer still ends the wait, so the next question is due 100 ms after it, at 215,
    // and not at the end of the lead.
    QTest::newRow("no number while moving: nothing renewed")
        << false << QStringList{"0.6@0", "pos 0@10", "due@110", "pos -@115", "due@215"}
        << "GetValue!|SpeedMiddle!,SetValue 300!|GetValue||GetValue";
    // The question of 110 is waited for until 110 + 300 = 410, so 409 gives nothing. The late
    // answer still counts: 500 + 300 = 800.
    QTest::newRow("no answer within the lead: asked again")
        << false << QStringList{"0.6@0", "pos 0@10", "due@110", "due@409", "due@410", "pos 500@420"}
        << "GetValue!|SpeedMiddle!,SetValue 300!|GetValue||GetValue|SetValue 800";
    QTest::newRow("the first answer late: asked again, still a start")
        << false << QStringList{"0.6@0", "due@300", "pos 0@310"}
        << "GetValue!|GetValue!|SpeedMiddle!,SetValue 300!";
    // After the walk neither the late answer, the stick still at 0.6 nor the timer brings
    // anything.
    QTest::newRow("a walk stops it; dead until rest")
        << false << QStringList{"0.6@0", "pos 0@10", "walk@20", "pos 300@25", "0.6@30", "due@500"}
        << "GetValue!|SpeedMiddle!,SetValue 300!|Stop R|||";
    // 2525 x 0.3 = 757.5, so %p may hold a fraction.
    QTest::newRow("proportional: its speed is units a second")
        << true << QStringList{"0.55@0", "pos 0@10"} << "GetValue!|SetSpeed 2525!,SetValue 757.5!";
    QTest::newRow("proportional: a new speed renews")
        << true << QStringList{"0.55@0", "pos 0@10", "1.0@200", "pos 100@205"}
        << "GetValue!|SetSpeed 2525!,SetValue 757.5!|SetSpeed 5000,GetValue|SetValue 1600";
    // 250 is still within the lead of the question at 0, so nothing is asked again. The answer
    // uses the latest speed, 5000, and 2525 is never sent.
    QTest::newRow("proportional: speeds before the first answer are not sent")
        << true << QStringList{"0.55@0", "1.0@200", "due@250", "pos 0@260"}
        << "GetValue!|||SetSpeed 5000!,SetValue 1500!";
}

void tst_BoundedDrive::machine()
{
    QFETCH(bool, proportional);
    QFETCH(QStringList, events);
    QFETCH(QString, commands);
    Drive d(proportional ? boundedProportional() : bounded(), DriveSettings{});
    QStringList got;
    for (const QString& e : std::as_const(events)) {
        const QString what = e.section(u'@', 0, 0);
        const qint64 at = e.section(u'@', 1).toLongLong();
        if (what == QLatin1String("due")) {
            // Calls due() just when the drive's own time has come, as a timer would; a negative
            // dueAt() means no timer is wanted. A row can thus probe one millisecond too early.
            got << texts(d.dueAt() >= 0 && d.dueAt() <= at ? d.due(at) : QList<Drive::Command>());
        } else if (what == QLatin1String("walk")) {
            got << texts(d.letGo());
        } else if (what.startsWith(QLatin1String("pos "))) {
            const QString n = what.mid(4);
            // Just a lone "-" means no number; "-5" would be a position.
            got << texts(
                d.position(n == u'-' ? std::nullopt : std::optional<double>(n.toDouble()), at));
        } else {
            got << texts(d.report(what.toDouble(), at));
        }
    }
    // Empty results keep their place in the join, so a row needs one "|" fewer than it has events.
    QCOMPARE(got.join(u'|'), commands);
}

// takeLate() reports a silence once. The question of 110 runs out at 410 and is said; 710 belongs
// to the same silence. The position at 720 ends it, so the question of 820 that runs out at 1120
// is a new one.
void tst_BoundedDrive::lateSaidOnce()
{
    Drive d(bounded(), DriveSettings{});
    d.report(0.6, 0);
    d.position(0.0, 10);
    d.due(110);
    QVERIFY(!d.takeLate());
    d.due(410);
    QVERIFY(d.takeLate());
    d.due(710);
    QVERIFY(!d.takeLate()); // the same silence
    d.position(500.0, 720);
    d.due(820);
    d.due(1120);
    QVERIFY(d.takeLate()); // a new one
    // Bands are counted from 1, so SpeedMiddle is band 2. The last known position and target stay
    // shown while answers are missing.
    QCOMPARE(d.stateText(), QStringLiteral("band 2: SpeedMiddle · pos 500 → 800"));
}

// A bounded drive that is not sound is left out, as every unsound drive is.
void tst_BoundedDrive::loading_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("loaded");
    const QString x =
        QStringLiteral("DRIVE X C B_RX m.ch3 \"SetValue %p\" \"SetValue %p\" \"S\"\n");
    const QString bands =
        QStringLiteral("DRIVE_BAND X 0.2 \"Lo\" 100\nDRIVE_BAND X 0.6 \"Hi\" 900\n");
    const QString pos = QStringLiteral("POSITION m.ch3 \"GetValue\"\n");
    QTest::newRow("sound") << x + bands + pos + "DRIVE_LEAD X 0.3\n" << true;
    QTest::newRow("proportional") << x + pos + "DRIVE_SPEED X \"S %v\" 50 5000\nDRIVE_LEAD X 1\n"
                                  << true;
    // Without a POSITION line there is no question to ask, so no position to bound the target by.
    QTest::newRow("no POSITION for its target") << x + bands + "DRIVE_LEAD X 0.3\n" << false;
    QTest::newRow("a band without its speed")
        << x + "DRIVE_BAND X 0.2 \"Lo\"\n" + pos + "DRIVE_LEAD X 0.3\n"
        << false;
    // A speed of 0 gives a reach of 0: the target would be the position itself and the drive would
    // never move.
    QTest::newRow("a speed of 0") << x + "DRIVE_BAND X 0.2 \"Lo\" 0\n" + pos + "DRIVE_LEAD X 0.3\n"
                                  << false;
    QTest::newRow("lead below 0.1") << x + bands + pos + "DRIVE_LEAD X 0.05\n" << false;
    QTest::newRow("lead above 5") << x + bands + pos + "DRIVE_LEAD X 6\n" << false;
    QTest::newRow("lead not a number") << x + bands + pos + "DRIVE_LEAD X soon\n" << false;
    // Without a lead there is no target to put in place of %p.
    QTest::newRow("%p without a lead") << x + bands + pos << false;
    // One side without %p is enough to refuse the drive: its fixed 60000 would not stay near the
    // reported position.
    QTest::newRow("a lead without %p")
        << "DRIVE X C B_RX m.ch3 \"SetValue 60000\" \"SetValue %p\" \"S\"\n" + bands + pos +
               "DRIVE_LEAD X 0.3\n"
        << false;
    // No lead and no %p: a plain drive, which needs no POSITION and may carry speeds in its bands.
    QTest::newRow("unbounded, speeds ignored")
        << "DRIVE X C B_RX m.ch3 \"SetValue 60000\" \"SetValue -60000\" \"S\"\n" + bands << true;
}

void tst_BoundedDrive::loading()
{
    QFETCH(QString, lines);
    QFETCH(bool, loaded);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("d.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.toUtf8());
    f.close();
    ConfigFile c;
    QVERIFY(c.read(f.fileName()));
    // Each row holds one DRIVE line, so the count is 1 when it was kept and 0 when it was left
    // out.
    QCOMPARE(DriveList::load(c).drives.size(), loaded ? 1 : 0);
}

// In the engine: answers reach the drive by target and command word, the timer renews, and a
// bad answer is named in red.
void tst_BoundedDrive::inTheEngine()
{
    Engine e;
    QVERIFY(e.up());
    e.move("B_RX", 0.95);
    QCOMPARE(e.take(), QStringList{"m.ch3 GetValue"});
    // A number from another target, or in answer to another command word, is no position for this
    // drive and must start nothing.
    e.engine->answered(QStringLiteral("m.ch4"), QStringLiteral("GetValue"), QStringLiteral("5"));
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("SpeedHigh"), QStringLiteral("5"));
    QCOMPARE(e.take(), QStringList());
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("1200"));
    // 1200 + 5000 x 0.3 = 2700.
    QCOMPARE(e.take(), (QStringList{"m.ch3 SpeedHigh", "m.ch3 SetValue 2700"}));
    // The engine's own timer asks again within lead / 3.
    QTRY_VERIFY_WITH_TIMEOUT(!e.link.sent.isEmpty(), 5000);
    QCOMPARE(e.take(), QStringList{"m.ch3 GetValue"});
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"),
                       QStringLiteral("Ok: 1700"));
    // 1700 + 1500 = 3200; the band is the same, so the speed is not sent again.
    QCOMPARE(e.take(), QStringList{"m.ch3 SetValue 3200"});
    QTRY_VERIFY_WITH_TIMEOUT(!e.link.sent.isEmpty(), 5000);
    QCOMPARE(e.take(), QStringList{"m.ch3 GetValue"});
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("busy"));
    QVERIFY(e.take().isEmpty());
    QVERIFY(e.logs(QStringLiteral("Drive BX: the answer of m.ch3 to GetValue holds no position: "
                                  "[busy]; nothing is renewed")));
    // No answer at all: said once in orange, asked again.
    QTRY_VERIFY_WITH_TIMEOUT(e.logs(QStringLiteral("Drive BX: no position from m.ch3 within "
                                                   "0.3 s; the motor stops at its last target")),
                             5000);
    e.move("B_RX", 0);
    QTRY_VERIFY_WITH_TIMEOUT(e.link.sent.contains(QStringLiteral("m.ch3 Stop R")), 5000);
    // Drops the questions gathered while waiting above, so the check below sees just what comes
    // after the Stop.
    e.take();
    // At rest: nothing more is asked.
    QTest::qWait(250);
    QCOMPARE(e.take(), QStringList());
}

// Not answering: the start and the renewals are a press's and are not sent; the motor stops at
// its last target by itself, and the Stop still goes.
void tst_BoundedDrive::notAnswering()
{
    Engine e;
    QVERIFY(e.up());
    e.link.answering = false;
    e.move("B_RX", 0.6);
    QCOMPARE(e.take(), QStringList());
    QVERIFY(e.logs(QStringLiteral("Hemra: m.ch3 GetValue (not sent: Hemra not answering)")));
    e.link.answering = true;
    e.move("B_RX", 0.95); // dead until rest: the start was not sent
    QCOMPARE(e.take(), QStringList());
    // 0.05 is within rest and frees the drive; the deflection after it is a new start.
    e.move("B_RX", 0.05);
    e.move("B_RX", 0.6);
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("0"));
    QCOMPARE(e.take(), (QStringList{"m.ch3 GetValue", "m.ch3 SpeedMiddle", "m.ch3 SetValue 300"}));
    e.link.answering = false;
    QTRY_VERIFY_WITH_TIMEOUT(e.logs(QStringLiteral("Hemra: m.ch3 GetValue (not sent: Hemra not "
                                                   "answering)")),
                             5000);
    e.move("B_RX", 0);
    // The Stop carries the release cause, so the link takes it while it refuses the question.
    QCOMPARE(e.take(), QStringList{"m.ch3 Stop R"});
}

void tst_BoundedDrive::walksStopIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("release all") << "walk";
    QTest::newRow("dead-man") << "deadman";
    QTest::newRow("lock") << "lock";
    QTest::newRow("Stop all") << "stop";
}

void tst_BoundedDrive::walksStopIt()
{
    QFETCH(QString, how);
    Engine e;
    // Just one row needs the dead-man; in the others B_LS has no binding and its press changes
    // nothing.
    QVERIFY(e.up(how == "deadman" ? QStringLiteral("DEADMAN B_LS\n") : QString()));
    // Pressed before the stick: under a dead-man, a deflection made while the pad is not armed
    // would not count.
    e.move("B_LS", 1);
    e.move("B_RX", 0.6);
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("0"));
    QCOMPARE(e.take(), (QStringList{"m.ch3 GetValue", "m.ch3 SpeedMiddle", "m.ch3 SetValue 300"}));
    QString refusal;
    if (how == "walk")
        e.engine->releaseAllHeld();
    else if (how == "deadman")
        e.move("B_LS", 0);
    else if (how == "lock")
        QVERIFY(e.engine->lock(QStringLiteral("N"), QString(), refusal));
    else
        e.engine->stopAll();
    // Each way of letting go gives exactly one Stop, with the release cause.
    QCOMPARE(e.take(), QStringList{"m.ch3 Stop R"});
    // A late answer renews nothing, and nothing more is asked.
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("50"));
    QTest::qWait(250);
    QCOMPARE(e.take(), QStringList());
}

// A position that takes longer than a third of the lead to come makes the motor stop and go:
// one orange line a minute says so.
void tst_BoundedDrive::longRoundTripNamed()
{
    Engine e;
    QVERIFY(e.up());
    e.move("B_RX", 0.6);
    // 140 ms is above a third of the lead, 100 ms, but below the lead itself, so the answer is
    // slow without being missed.
    QTest::qWait(140);
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("0"));
    int named = 0;
    // The measured time differs from run to run, so just the text before and after it is compared.
    for (const auto& l : std::as_const(e.logged))
        named += l.first.startsWith(QStringLiteral("Drive BX: the round trip of ")) &&
                 l.first.endsWith(QStringLiteral(" ms is long for DRIVE_LEAD 0.3"));
    QCOMPARE(named, 1);
    // The next slow one within the minute says nothing more.
    QTRY_VERIFY_WITH_TIMEOUT(e.link.sent.size() >= 4, 5000);
    QTest::qWait(140);
    e.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"), QStringLiteral("100"));
    named = 0;
    for (const auto& l : std::as_const(e.logged))
        named += l.first.startsWith(QStringLiteral("Drive BX: the round trip of "));
    QCOMPARE(named, 1);
    // A quick one names nothing.
    Engine quick;
    // A second engine starts with an empty log and no minute running, so silence here comes from
    // the quick answer alone.
    QVERIFY(quick.up());
    quick.move("B_RX", 0.6);
    quick.engine->answered(QStringLiteral("m.ch3"), QStringLiteral("GetValue"),
                           QStringLiteral("0"));
    QVERIFY(!quick.logs(QStringLiteral("round trip")));
}

// The test class is declared in a .cpp, so the moc output has to be included after it; without it
// the slots and the meta-object would be missing at link time.
QTEST_MAIN(tst_BoundedDrive)
#include "tst_BoundedDrive.moc"
