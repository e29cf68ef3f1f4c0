// Each safety rule of the engine alone, as a table: no engine, no widgets, no sockets.
#include "binding/AssignCondition.h"
#include "binding/ButtonTable.h"
#include "binding/DeadElements.h"
#include "binding/DeadmanRule.h"
#include "binding/LockLines.h"
#include "binding/PadFeedback.h"
#include "binding/PadState.h"
#include "binding/RateCap.h"
#include "binding/StopAllRule.h"
#include "config/ConfigFile.h"

#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fixed pad with id 1 that gives the rules their input. A test writes element values straight into
// the hash, and the rules read them back through the PadState interface.
class Pad : public PadState
{
public:
    explicit Pad(QString controller = QStringLiteral("C"))
        : controller(std::move(controller))
    {}
    int padId() const override { return 1; }
    QString controllerId() const override { return controller; }
    const ButtonDef* changedButtonDef() const override { return nullptr; }
    bool changedIsAxis() const override { return false; }
    // An id that was never set reads as 0.0, the same as an element at rest.
    double elementValue(const QString& id) const override { return values.value(id); }
    // The contains() test comes first because an absent id would otherwise be judged as 0.0, and a
    // condition that accepts zero would then hold for an element the pad never reported.
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        return values.contains(id) && AssignCondition(id, type, threshold).holds(values.value(id));
    }
    void showArming(Arming a, const QString&) override { arming = a; }

    QString controller;
    QHash<QString, double> values;
    Arming arming = Arming::NoDeadman;
};

// Writes the text into the caller's temporary directory and parses it from there. Gives false when
// the file cannot be opened as well as when the parser rejects it, so callers wrap it in QVERIFY.
bool readConfig(QTemporaryDir& dir, ConfigFile& config, const QByteArray& text)
{
    const QString file = dir.filePath(QStringLiteral("rules.cfg"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    // Closing flushes the buffered bytes; read() opens the file by its name and could otherwise
    // find it empty.
    f.close();
    return config.read(file);
}

} // namespace

// Qt Test pairs the slots by name: X_data() fills the table, then X() runs once for each row. The
// rule objects are locals of the test function, so no state passes from one row to the next.
class tst_EngineRules : public QObject
{
    Q_OBJECT

private slots:
    void deadman_data();
    void deadman();
    void deadElements_data();
    void deadElements();
    void rateCap_data();
    void rateCap();
    void lockLines_data();
    void lockLines();
    void stopAllSummary_data();
    void stopAllSummary();
    void light_data();
    void light();
};

// Steps "ID=VALUE" or "ID=VALUE!" (the element was let go by a walk), with the change each
// gives and the arming shown after it.
void tst_EngineRules::deadman_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<bool>("armedAtEnd");

    // One letter per step: A armed, L let go, - no change. B_U=1 gives - because that button is
    // not the deadman.
    QTest::newRow("button held and let go")
        << "DEADMAN B_LS"
        << "C" << QStringList{"B_LS=1", "B_U=1", "B_LS=0"} << "A-L" << false;
    // 0.3 is too little to arm, 0.6 arms, and falling back to 0.4 already lets go, without waiting
    // for 0.
    QTest::newRow("trigger beyond half way")
        << "DEADMAN B_LT"
        << "C" << QStringList{"B_LT=0.3", "B_LT=0.6", "B_LT=0.4"} << "-AL" << false;
    // A trigger let go by a walk and pressed further without going back to rest: not armed.
    QTest::newRow("trigger walked, not back at rest")
        << "DEADMAN B_LT"
        << "C" << QStringList{"B_LT=0.8", "B_LT=0!", "B_LT=0.85!"} << "AL-" << false;
    // The plain 0 after the walk is what frees the trigger: 0.8 gives A, the walk to 0 gives L,
    // the real rest gives -, and 0.9 arms again.
    QTest::newRow("trigger walked, then rest, then held")
        << "DEADMAN B_LT"
        << "C" << QStringList{"B_LT=0.8", "B_LT=0!", "B_LT=0", "B_LT=0.9"} << "AL-A" << true;
    // The line names controller D and the pad is C, so no deadman applies to it. Such a pad counts
    // as armed throughout, hence true with no change reported.
    QTest::newRow("line for another controller")
        << "DEADMAN B_LS D"
        << "C" << QStringList{"B_LS=1", "B_LS=0"} << "--" << true;
    // Once a line names the pad's own controller, the general line no longer counts for it: B_LS
    // gives - and only B_RS arms.
    QTest::newRow("own controller wins over every controller")
        << "DEADMAN B_LS\nDEADMAN B_RS C"
        << "C" << QStringList{"B_LS=1", "B_RS=1"} << "-A" << true;
    QTest::newRow("none") << ""
                          << "C" << QStringList{"B_LS=1"} << "-" << true;
}

void tst_EngineRules::deadman()
{
    QFETCH(QString, lines);
    QFETCH(QString, controller);
    QFETCH(QStringList, steps);
    QFETCH(QString, changes);
    QFETCH(bool, armedAtEnd);
    QTemporaryDir dir;
    ConfigFile config;
    ButtonTable buttons;
    // The added newline ends the last directive; for the row without lines it leaves a file with
    // one blank line.
    QVERIFY(readConfig(dir, config, lines.toUtf8() + '\n'));
    DeadmanRule rule;
    rule.configure(config, buttons);
    Pad pad(controller);
    rule.padAdded(pad, false);
    QString got;
    // Each step is taken by value because chop() below changes it.
    for (QString step : std::as_const(steps)) {
        const bool walked = step.endsWith(u'!');
        if (walked)
            step.chop(1);
        const QString id = step.section(u'=', 0, 0);
        // update() is handed the id but not the value, so the new value must be in the pad before
        // the call.
        pad.values[id] = step.section(u'=', 1).toDouble();
        const DeadmanRule::Change c = rule.update(pad, id, walked);
        got += c == DeadmanRule::Change::Armed   ? u'A'
               : c == DeadmanRule::Change::LetGo ? u'L'
                                                 : u'-';
    }
    QCOMPARE(got, changes);
    // Checked apart from the letters, since a step without a change looks the same for an armed
    // pad and an unarmed one.
    QCOMPARE(rule.armedFor(pad), armedAtEnd);
}

// Steps: "s ID" swallowed, "w ID" walked axis, "b ID" walked button, "c ID V" a change to
// V, with whether it was dead.
void tst_EngineRules::deadElements_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("deadAnswers");

    // One answer per "c" step. The change that reaches 0 is itself still dead (the third y); only
    // the one after it, 0.4, is live.
    QTest::newRow("swallowed, freed only at rest")
        << QStringList{"s X", "c X 0.5", "c X 0.2", "c X 0", "c X 0.4"} << "yyyn";
    // Rest means exactly 0 here, so 0.01 and -0.01 do not free the axis. The 0 does, and 0.3 then
    // counts.
    QTest::newRow("walked axis, a drifting stick stays dead")
        << QStringList{"w LX", "c LX 0.01", "c LX -0.01", "c LX 0", "c LX 0.3"} << "yyyn";
    // Walking a button clears the earlier swallow, so the press that follows is live without a
    // rest in between.
    QTest::newRow("walked button is a new press next") << QStringList{"s B", "b B", "c B 1"} << "n";
    QTest::newRow("never dead") << QStringList{"c X 1", "c X 0"} << "nn";
}

void tst_EngineRules::deadElements()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, deadAnswers);
    DeadElements dead;
    QString got;
    for (const QString& step : std::as_const(steps)) {
        // Word 0 is the kind of step, word 1 the element; only "c" has a third word, which is why
        // the value is read in the last branch alone.
        const QStringList w = step.split(u' ');
        if (w[0] == u"s")
            dead.swallow(1, w[1]);
        else if (w[0] == u"w")
            dead.walked(1, w[1], true);
        else if (w[0] == u"b")
            dead.walked(1, w[1], false);
        else
            got += dead.settle(1, w[1], w[2].toDouble() == 0.0) ? u'y' : u'n';
    }
    QCOMPARE(got, deadAnswers);
    // Other pads are not touched.
    QVERIFY(!dead.isDead(2, QStringLiteral("X")));
}

// Changes "T" (a move at T ms) or "T0" (back at rest at T), each answered "y" (evaluated now)
// or the ms until the held-back value is due.
void tst_EngineRules::rateCap_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("answers");

    // An interval of 0 switches the cap off.
    QTest::newRow("no cap") << 0 << QStringList{"0", "1", "2"} << QStringList{"y", "y", "y"};
    // The held-back value is due one interval after the last evaluation, not after itself.
    QTest::newRow("held back from the last evaluation")
        << 300 << QStringList{"0", "250"} << QStringList{"y", "50"};
    // The value held back at 100 is due at 300, so 200 ms. The changes at 200 and 299 still answer
    // 200: the wait is kept as set by the first held-back change and is not counted again from the
    // later ones.
    QTest::newRow("later changes keep the due time")
        << 300 << QStringList{"0", "100", "200", "299"} << QStringList{"y", "200", "200", "200"};
    // The return to rest at 150 passes although only half the interval has gone by; holding it
    // back would leave the last moved value in force for longer.
    QTest::newRow("rest is never held back")
        << 300 << QStringList{"0", "100", "150r"} << QStringList{"y", "200", "y"};
    // The limit is inclusive: exactly 300 ms after the last evaluation is late enough.
    QTest::newRow("a full interval later")
        << 300 << QStringList{"0", "300", "600"} << QStringList{"y", "y", "y"};
}

void tst_EngineRules::rateCap()
{
    QFETCH(int, interval);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, answers);
    qint64 now = 0;
    RateCap cap;
    // The lambda reads now by reference, so setting the variable moves the cap's time and the test
    // needs no real waiting. now is declared before cap and therefore outlives it.
    cap.setClock([&now] { return now; });
    cap.setInterval(interval);
    QStringList got;
    for (QString c : std::as_const(changes)) {
        // A trailing "r" marks a change back to rest: "150r" is rest at 150 ms.
        const bool rest = c.endsWith(u'r');
        if (rest)
            c.chop(1);
        now = c.toLongLong();
        if (cap.allows(1, QStringLiteral("LX"), rest))
            got << QStringLiteral("y");
        else
            got << QString::number(cap.pendingMs(1, QStringLiteral("LX")));
    }
    QCOMPARE(got, answers);
    // Ending the interval drops whatever was held back, and -1 stands for nothing pending. Rows
    // that end on a held-back change, such as 0 and 250, are the ones that test the dropping.
    cap.endInterval(1, QStringLiteral("LX"));
    QCOMPARE(cap.pendingMs(1, QStringLiteral("LX")), -1);
}

// Events at ms: "T l NODE" (a renewal's or refusal's line), "T c NODE" (a lock started or
// ended), "T f" (the lines due are taken). Answers: the lines logged in order, "+" for a
// line let through.
void tst_EngineRules::lockLines_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("logged");

    // Twelve lines at 0 to 11 ms, all from N: ten pass, two are only counted. The count is logged
    // before the line at 1001, which passes again because a new second has begun.
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("%1 l N").arg(i);
    QTest::newRow("ten a second, then a count")
        << (twelve + QStringList{"999 f", "1000 f", "1001 l N"})
        << (QStringList(10, QStringLiteral("+")) +
            QStringList{"2 more lock lines from N left out of the log.", "+"});
    // Also shows that a node's limit starts fresh at its first line, whatever another node has
    // logged.
    QTest::newRow("each node its own limit")
        << QStringList{"0 l A", "0 l B"} << QStringList{"+", "+"};
    // Lock and Unlock pairs: 8 changes in the first second, 6 in the third and in the 62nd.
    auto changes = [](qint64 from, int n) {
        // Events stand 10 ms apart, so changes(0, 8) covers 0 to 70 ms and stays well inside one
        // second.
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("%1 c N").arg(from + i * 10);
        return out;
    };
    // The 8 changes are reported at 1000. The 6 from 2000 on would be enough for a warning too,
    // but fall within a minute of the first one and give none; the 6 from 61000 on are reported
    // again.
    QTest::newRow("many changes a second: red, once a minute")
        << (changes(0, 8) + QStringList{"1000 f"} + changes(2000, 6) + QStringList{"3000 f"} +
            changes(61000, 6) + QStringList{"62000 f"})
        << QStringList{"!N locks and unlocks 8 times a second.",
                       "!N locks and unlocks 6 times a second."};
    // Together with the row above this fixes the threshold: six in a second warn, five do not.
    QTest::newRow("five changes a second are no warning")
        << QStringList{"0 c N", "1 c N", "2 c N", "3 c N", "4 c N", "1000 f"} << QStringList{};
}

void tst_EngineRules::lockLines()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, logged);
    LockLines lines;
    QStringList got;
    // Collects the notes due at t, with "!" in front of a red one so that text and colour are
    // compared in one string.
    auto take = [&](qint64 t) {
        for (const LockLines::Note& n : lines.takeDue(t))
            got << (n.red ? QStringLiteral("!") : QString()) + n.text;
    };
    for (const QString& e : std::as_const(events)) {
        const QStringList w = e.split(u' ');
        const qint64 t = w[0].toLongLong();
        // Due notes are taken before the event itself is handled, so the summary of a past second
        // lands ahead of the line that opens the next. An "f" event does nothing beyond this.
        take(t);
        // The kind is tested first because "f" events have no third word to read. A refused line
        // adds nothing to the answers.
        if (w[1] == u"l" && lines.allowLine(w[2], t))
            got << QStringLiteral("+");
        else if (w[1] == u"c")
            lines.noteChange(w[2], t);
    }
    QCOMPARE(got, logged);
}

void tst_EngineRules::stopAllSummary_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("notSent");
    QTest::addColumn<QStringList>("notRun");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("red");

    // Shared tail of the expected lines. + binds tighter than <<, so it is joined to the text
    // before the cell is added to the row.
    const QString end = QStringLiteral("; gamepad input is ignored until Resume.");
    QTest::newRow("nothing configured")
        << QStringList{} << QStringList{} << QStringList{}
        << "Stop all: everything held released; sent: nothing" + end << false;
    QTest::newRow("all sent") << QStringList{"m1 Stop", "m2 Stop"} << QStringList{} << QStringList{}
                              << "Stop all: everything held released; sent: m1 Stop, m2 Stop" + end
                              << false;
    // Fills both failure lists, which fixes their order in the line and the semicolons between the
    // parts.
    QTest::newRow("one not sent is red")
        << QStringList{"m1 Stop"} << QStringList{"m2 Stop (down)"} << QStringList{"T"}
        << "Stop all: everything held released; sent: m1 Stop; NOT SENT: m2 Stop (down); not "
           "run (internal): T" +
               end
        << true;
}

void tst_EngineRules::stopAllSummary()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, notSent);
    QFETCH(QStringList, notRun);
    QFETCH(QString, line);
    QFETCH(bool, red);
    const StopAllRule::Summary s = StopAllRule::summary(sent, notSent, notRun);
    QCOMPARE(s.line, line);
    QCOMPARE(s.red, red);
}

// The light: the first that applies wins.
void tst_EngineRules::light_data()
{
    QTest::addColumn<QString>("state"); // letters: u up, a answering, w Stops waiting,
                                        // f a Stop refused, l locked, s stopped, r armed
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("text");

    QTest::newRow("ready") << "uar" << 0x00ff00 << "Light green: ready";
    // Locked and stopped are set as well, yet the missing "u" decides.
    QTest::newRow("link down") << "alsr" << 0xff0000 << "Light red: link down";
    QTest::newRow("not answering") << "ur" << 0xff0000 << "Light red: not answering";
    QTest::newRow("not answering beats locked") << "ul" << 0xff0000 << "Light red: not answering";
    QTest::newRow("Stops waiting") << "uawr" << 0xff0000 << "Light red: Stops waiting for the link";
    QTest::newRow("a Stop refused") << "uafr" << 0xff0000 << "Light red: a Stop was refused";
    QTest::newRow("a Stop refused beats locked")
        << "uaflr" << 0xff0000 << "Light red: a Stop was refused";
    // Locked wins over stopped, and being armed does not help.
    QTest::newRow("locked") << "ualsr" << 0xffa000 << "Light amber: locked";
    // Neither stopped nor armed here: without "r" the pad would also be "not armed", but stopped
    // is tested earlier.
    QTest::newRow("stopped") << "uas" << 0xffa000 << "Light amber: stopped";
    QTest::newRow("not armed") << "ua" << 0xffa000 << "Light amber: not armed";
}

void tst_EngineRules::light()
{
    QFETCH(QString, state);
    QFETCH(int, colour);
    QFETCH(QString, text);
    // A letter that is absent gives false, so the order of the letters in a row does not matter.
    PadFeedback::State s;
    s.linkUp = state.contains(u'u');
    s.linkAnswering = state.contains(u'a');
    s.stopsWaiting = state.contains(u'w');
    s.stopRefused = state.contains(u'f');
    s.locked = state.contains(u'l');
    s.stopped = state.contains(u's');
    s.armed = state.contains(u'r');
    const PadFeedback::Light l = PadFeedback::lightFor(s);
    QCOMPARE(l.colour, colour);
    QCOMPARE(l.text, text);
}

// The Q_OBJECT class is defined in this source file, so its generated meta-object code must be
// included below; without it the program does not link.
QTEST_MAIN(tst_EngineRules)
#include "tst_EngineRules.moc"
