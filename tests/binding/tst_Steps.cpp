// Fixed steps: the step room with a scripted clock and scripted answers, then in the engine
// with the rules that hold every press back.
#include "EngineRig.h"
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "binding/StepRoom.h"
#include "config/ConfigFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// Two steps on one target, 100 up and 25 down, with the POSITION line giving the query that asks
// where it is. `%p` takes the position to go to. The Halt action is there for Stop all in the
// engine test.
const char* const config = R"(CONTROLLER C "*" "*"
BUTTON B_STRT start ST
BUTTON B_SEL back SEL
BUTTON B_LS leftshoulder LS
POSITION m.ch8 "GetValue"
STEP S1 C B_STRT m.ch8 "SetValue %p" 100
STEP S2 C B_SEL m.ch8 "SetValue %p" -25
ACTION Halt Halt m.ch8 Stop
STOP_ALL Halt
)";

// Adds `extra` after the shared lines. False when the file cannot be written or read as a config.
bool writeConfig(QTemporaryDir& dir, ConfigFile& cfg, const QString& extra)
{
    QFile f(dir.filePath(QStringLiteral("steps.cfg")));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QByteArray(config) + extra.toUtf8());
    f.close();
    return cfg.read(f.fileName());
}

} // namespace

class tst_Steps : public QObject
{
    Q_OBJECT

private slots:
    void room_data();
    void room();
    void loading_data();
    void loading();
    void inTheEngine_data();
    void inTheEngine();
};

// Events "press S1@MS", "pos N@MS" (an answer, "-" for one without a number), "due@MS",
// "other@MS" (another command went to the target), "refuse" (the link refuses what follows)
// and "accept"; each event's commands, events apart by "|".
void tst_Steps::room_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("commands");
    QTest::newRow("a press asks, the answer moves by DELTA")
        << QStringList{"press S1@0", "pos 1200@10"} << "GetValue|SetValue 1300";
    // Presses that come before the answer are added up, with one query for all: 1200 + 3 * 100 =
    // 1500.
    QTest::newRow("three quick presses move three DELTAs")
        << QStringList{"press S1@0", "press S1@5", "press S1@8", "pos 1200@10"}
        << "GetValue|||SetValue 1500";
    // While a move is under way its target is the base, not the position: 0 + 100, then 200, then
    // 300, without a new query.
    QTest::newRow("a press while under way adds to its target")
        << QStringList{"press S1@0", "pos 0@10", "press S1@50", "press S1@60"}
        << "GetValue|SetValue 100|SetValue 200|SetValue 300";
    // A poll falls due 200 ms after the move at 10 and again 200 ms after the answer at 220. The
    // 60 is short of 100, so the step goes on; 100 ends it, and the press at 500 has to ask again.
    QTest::newRow("under way until the target is reached, polled")
        << QStringList{"press S1@0", "pos 0@10",    "due@209",      "due@210",    "pos 60@220",
                       "due@420",    "pos 100@425", "press S1@500", "pos 100@510"}
        << "GetValue|SetValue 100||GetValue||GetValue||GetValue|SetValue 200";
    // The same 40 in two polls means the target stands still. The next press starts from there, 40
    // + 100 = 140, and not from the old target of 100.
    QTest::newRow("stopped short: the next press starts afresh")
        << QStringList{"press S1@0", "pos 0@10",   "due@210",      "pos 40@215",
                       "due@415",    "pos 40@420", "press S1@500", "pos 40@510"}
        << "GetValue|SetValue 100|GetValue||GetValue||GetValue|SetValue 140";
    // The old target of 100 is dropped, so the press at 30 asks again and moves to 30 + 100 = 130.
    QTest::newRow("another command to the target ends it")
        << QStringList{"press S1@0", "pos 0@10", "other@20", "press S1@30", "pos 30@40"}
        << "GetValue|SetValue 100||GetValue|SetValue 130";
    QTest::newRow("the other way")
        << QStringList{"press S2@0", "pos 1200@10"} << "GetValue|SetValue 1175";
    // The press without a usable answer is dropped, not kept: the next one gives 7 + 100 = 107,
    // not 207.
    QTest::newRow("no number: not sent")
        << QStringList{"press S1@0", "pos -@10", "press S1@20", "pos 7@30"}
        << "GetValue||GetValue|SetValue 107";
    // An answer may take up to 1000 ms: nothing happens at 999, and at 1000 the press is given up.
    // The 5 that comes at 1100 moves nothing; the same answer to a new press gives 105.
    QTest::newRow("no answer in time: not sent, then afresh")
        << QStringList{"press S1@0", "due@999",       "due@1000",
                       "pos 5@1100", "press S1@1200", "pos 5@1210"}
        << "GetValue||||GetValue|SetValue 105";
    // If the refused press were kept, the second one would move to 200 instead of 100.
    QTest::newRow("the query not sent: the press is forgotten")
        << QStringList{"refuse", "press S1@0", "accept", "press S1@10", "pos 0@20"}
        << "|||GetValue|SetValue 100";
    // A refused move leaves no target behind, or the next press would add to 100 without asking.
    QTest::newRow("the move not sent: the next press starts afresh")
        << QStringList{"press S1@0", "refuse", "pos 0@10", "accept", "press S1@20", "pos 0@30"}
        << "GetValue||||GetValue|SetValue 100";
    // The poll of 210 is still unanswered when the other command ends the step, so its 50 must not
    // be taken as the start of a move.
    QTest::newRow("a late poll answer after another command moves nothing")
        << QStringList{"press S1@0", "pos 0@10", "due@210", "other@215", "pos 50@220"}
        << "GetValue|SetValue 100|GetValue||";
}

void tst_Steps::room()
{
    QFETCH(QStringList, events);
    QFETCH(QString, commands);
    QTemporaryDir dir;
    ConfigFile cfg;
    QVERIFY(writeConfig(dir, cfg, QString()));
    StepRoom room;
    qint64 now = 0;
    bool refuse = false;
    QStringList sent;
    // The room's time is `now`, set by the loop from each event, so a row that spans a second
    // takes no real waiting.
    room.setClock([&now] { return now; });
    // A refused command is not recorded. Commands to m.ch8 are kept without the target; one to
    // another target would show its name and fail the row.
    room.setSender([&](const QString& target, const QString& command) {
        if (refuse)
            return false;
        sent << (target == QLatin1String("m.ch8") ? command : target + u' ' + command);
        return true;
    });
    room.configure(cfg);
    // Both steps must have loaded, or the rows would press elements that have none.
    QCOMPARE(room.list().steps.size(), 2);
    QStringList got;
    for (const QString& e : std::as_const(events)) {
        const QString what = e.section(u'@', 0, 0);
        // "refuse" and "accept" carry no time, which makes `now` 0 while they are handled; the
        // room is not called for them.
        now = e.section(u'@', 1).toLongLong();
        if (what == QLatin1String("refuse")) {
            refuse = true;
        } else if (what == QLatin1String("accept")) {
            refuse = false;
        } else if (what == QLatin1String("due")) {
            // A negative dueAt() means nothing is waiting. Due at 210, the event "due@209" leaves
            // the room alone.
            if (room.dueAt() >= 0 && room.dueAt() <= now)
                room.due();
        } else if (what == QLatin1String("other")) {
            room.commandSent(QStringLiteral("m.ch8"));
        } else if (what.startsWith(QLatin1String("press "))) {
            room.pressed(1, QStringLiteral("C"),
                         what.mid(6) == QLatin1String("S1") ? QStringLiteral("B_STRT")
                                                            : QStringLiteral("B_SEL"));
        } else {
            // What is left is "pos N"; the text after its four characters goes in as it is, so
            // "pos -" answers with "-".
            room.answered(QStringLiteral("m.ch8"), QStringLiteral("GetValue"), what.mid(4));
        }
        got << std::exchange(sent, {}).join(u',');
    }
    QCOMPARE(got.join(u'|'), commands);
}

void tst_Steps::loading_data()
{
    // How many steps remain after loading. A line that is turned down is left out while the file
    // itself still reads.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<int>("loaded");
    const QString pos = QStringLiteral("POSITION m.ch1 GetValue\n");
    QTest::newRow("sound") << pos + "STEP A C B_X m.ch1 \"SetValue %p\" 5\n" << 1;
    QTest::newRow("a fraction, negative") << pos + "STEP A C B_X m.ch1 \"SetValue %p\" -0.5\n" << 1;
    QTest::newRow("DELTA 0") << pos + "STEP A C B_X m.ch1 \"SetValue %p\" 0\n" << 0;
    QTest::newRow("DELTA a word") << pos + "STEP A C B_X m.ch1 \"SetValue %p\" far\n" << 0;
    QTest::newRow("no %p") << pos + "STEP A C B_X m.ch1 \"SetValue 5\" 5\n" << 0;
    // Without a POSITION line for m.ch1 there is no query to ask where it is, so the step is not
    // taken.
    QTest::newRow("no POSITION") << "STEP A C B_X m.ch1 \"SetValue %p\" 5\n" << 0;
    // Neither line counts, not even the first: the expected number is 0, not 1.
    QTest::newRow("defined twice")
        << pos + "STEP A C B_X m.ch1 \"SetValue %p\" 5\nSTEP A C B_Y m.ch1 \"SetValue %p\" 5\n"
        << 0;
}

void tst_Steps::loading()
{
    QFETCH(QString, lines);
    QFETCH(int, loaded);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("s.cfg")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.toUtf8());
    f.close();
    ConfigFile c;
    QVERIFY(c.read(f.fileName()));
    QCOMPARE(StepList::load(c).steps.size(), qsizetype(loaded));
}

// In the engine: a step is a press; a release, a walk and the rules that hold presses back.
void tst_Steps::inTheEngine_data()
{
    // What holds the press back: a lock, no arming, Stop all or a silent link. Empty lets presses
    // through and goes on to the counting part.
    QTest::addColumn<QString>("gate");
    QTest::addColumn<QString>("refusal"); // the red line of a press held back
    QTest::newRow("counting") << ""
                              << "";
    QTest::newRow("locked") << "lock"
                            << "Step S1 not sent: locked by N";
    QTest::newRow("not armed") << "deadman"
                               << "Step S1 not sent: not armed";
    QTest::newRow("stopped") << "stop"
                             << "Step S1 not sent: stopped (press Resume)";
    QTest::newRow("not answering") << "answering"
                                   << "Hemra: m.ch8 GetValue (not sent: Hemra not answering)";
}

void tst_Steps::inTheEngine()
{
    QFETCH(QString, gate);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    ConfigFile cfg;
    // Only the "deadman" row has a DEADMAN line, and there B_LS is left alone, so the engine is
    // not armed when the press comes.
    QVERIFY(
        writeConfig(dir, cfg, gate == "deadman" ? QStringLiteral("DEADMAN B_LS\n") : QString()));
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(cfg, actions, sets, controllers, buttons, assigns);
    Dispatcher engine(assigns, sets);
    ModelPad pad(buttons, {});
    ModelPads pads;
    RefusingLink link;
    QList<QPair<QString, QColor>> logged;
    connect(&engine, &Dispatcher::log, this, [&](const QString& m, const QColor& c) {
        logged.append({m, c});
    });
    pads.pad = &pad;
    pads.engine = &engine;
    engine.setPadControl(&pads);
    engine.setCommandSender(&link);
    engine.configure(cfg, buttons, &actions);
    engine.setLinkUp(true);
    for (const char* id : {"B_STRT", "B_SEL", "B_LS"})
        pad.model[QString::fromLatin1(id)] = 0.0;
    engine.padAdded(&pad);
    // Sets the value and the changed element first, since the engine reads them back from the pad
    // during the call.
    auto move = [&](const char* id, double v) {
        pad.model[QString::fromLatin1(id)] = v;
        pad.last = QString::fromLatin1(id);
        engine.padStatChanged(&pad);
    };
    auto take = [&] { return std::exchange(link.sent, {}); };

    QString holder;
    if (gate == "lock")
        QVERIFY(engine.lock(QStringLiteral("N"), QString(), holder));
    else if (gate == "stop")
        engine.stopAll();
    else if (gate == "answering")
        link.answering = false;
    else if (gate != "deadman")
        move("B_LS", 1);
    // Drops what setting up the gate sent, such as the list of Stop all, so that only the press is
    // judged.
    take();
    move("B_STRT", 1);
    if (!refusal.isEmpty()) {
        // Not even the query goes out.
        QCOMPARE(take(), QStringList());
        QVERIFY(!logged.isEmpty());
        QCOMPARE(logged.last().first, refusal);
        QCOMPARE(logged.last().second, QColor(255, 0, 0));
        // Its release sends nothing, and nothing waits to be sent later.
        move("B_STRT", 0);
        // Had the press been kept, this answer of 0 would send SetValue 100.
        engine.answered(QStringLiteral("m.ch8"), QStringLiteral("GetValue"), QStringLiteral("0"));
        QCOMPARE(take(), QStringList());
        return;
    }
    // With the press above these make three before the answer. The releases send nothing and one
    // query serves all: 1000 + 3 * 100 = 1300.
    move("B_STRT", 0);
    move("B_STRT", 1);
    move("B_STRT", 0);
    move("B_STRT", 1);
    QCOMPARE(take(), QStringList{"m.ch8 GetValue"});
    engine.answered(QStringLiteral("m.ch8"), QStringLiteral("GetValue"), QStringLiteral("1000"));
    QCOMPARE(take(), QStringList{"m.ch8 SetValue 1300"});
    // A release walk does not stop a step; Stop all sends its list and ends the step.
    move("B_STRT", 0);
    engine.releaseAllHeld();
    QCOMPARE(take(), QStringList());
    engine.stopAll();
    QCOMPARE(take(), QStringList{"m.ch8 Stop R"});
    // Needed before the next press, which would be refused as in the "stopped" row.
    engine.resume();
    move("B_STRT", 1);
    // The fresh query and 1150 + 100 = 1250 show that the old target of 1300 is gone; adding to it
    // would give 1400.
    engine.answered(QStringLiteral("m.ch8"), QStringLiteral("GetValue"), QStringLiteral("1150"));
    QCOMPARE(take(), (QStringList{"m.ch8 GetValue", "m.ch8 SetValue 1250"}));
}

QTEST_MAIN(tst_Steps)
#include "tst_Steps.moc"
