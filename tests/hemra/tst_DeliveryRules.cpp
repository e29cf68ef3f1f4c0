/*
 * Drives Delivery and HeartbeatJudge without a socket or any waiting: each step carries its time
 * in ms, which is passed on wherever a call takes one. For a script row, merged puts the steps in
 * order, play turns each into a call on the Bench's Delivery, and the Bench records what comes
 * back through the link callbacks and the signals. The test then compares those records with the
 * row. A heartbeat row works alike, but gathers the verdicts into one string, a letter for each.
 */
#include "hemra/Delivery.h"
#include "hemra/HeartbeatJudge.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

// The delivery rules on a scripted link and a scripted clock: what is written, named red,
// confirmed late, owed and sent again; and how the heartbeat is judged.
class tst_DeliveryRules : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void heartbeat_data();
    void heartbeat();
    void heartbeatChecks_data();
    void heartbeatChecks();
};

namespace {

// A scripted link: every line written is kept; `up` and `writable` say what the link does.
// Log lines are tagged by colour: R red, O orange, C confirmed late, B black, G other.
struct Bench
{
    Delivery d;
    // Holds just the lines the link accepted; a refused write leaves no trace here.
    QStringList wire;
    QStringList logs;
    QStringList unconfirmed;
    QStringList refused; // the refused Stops' targets as last told
    // With up false the link is gone. With writable false it still reports itself as up but
    // refuses each line, which is how a Stop becomes owed without a drop.
    bool up = true;
    bool writable = true;

    // The callbacks and connections capture this, so a Bench has to stay where it was built.
    Bench()
    {
        // The callbacks are, in order: write a line and tell whether it was taken, tell whether
        // the link is up, and give the sender's name for a channel. An empty channel gives "W" and
        // "c1" would give "W.c1"; play passes an empty one, so the expected lines start with "W>".
        d.setLink({[this](const QString& line) {
                       if (!up || !writable)
                           return false;
                       wire << line;
                       return true;
                   },
                   [this] { return up; },
                   [](const QString& ch) {
                       return ch.isEmpty() ? QStringLiteral("W") : QStringLiteral("W.") + ch;
                   }});
        // A colour outside the list becomes G instead of being dropped, so an unexpected colour
        // shows as a difference in the logs.
        QObject::connect(&d, &Delivery::log, [this](const QString& text, const QColor& c) {
            const char* tag = c == Delivery::confirmedColor ? "C"
                              : c == QColor(Qt::red)        ? "R"
                              : c == QColor(230, 120, 0)    ? "O"
                              : c == QColor(Qt::black)      ? "B"
                                                            : "G";
            logs << QString::fromLatin1(tag) + u' ' + text;
        });
        // Set only when the signal comes, so it shows what a listener would know; script compares
        // it with the getter as well.
        QObject::connect(&d, &Delivery::stopsRefusedChanged,
                         [this](const QStringList& targets) { refused = targets; });
        QObject::connect(
            &d, &Delivery::commandUnconfirmed,
            [this](const QString& to, const QString& c) { unconfirmed << to + u' ' + c; });
    }
};

// One step of a script, at a time in ms:
//   "t S M1 Stop"        a release's command to M1 (owed when it is a Stop)
//   "t C M1 Move 5"      a press's command
//   "t H M1 Move 5"      a press's command held back (the server does not answer)
//   "t A M1 Move Ok:"    M1 answers (the command word, then the result)
//   "t A System Move Er: ..." the server answers one of ours
//   "t K"                the checks run (time-outs, Stops due)
//   "t D"                the link drops; "t D clean" it closed after the server took all
//   "t L"                a new login
//   "t U 0|1"            the link can be written or not
//   "t W", "t B"         our heartbeat written; the server's answer to the oldest one
//   "t X"                the operator clears the refused Stops
void play(Bench& b, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QStringList w = step.split(u' ');
        const qint64 t = w.at(0).toLongLong();
        const QString op = w.at(1);
        if (op == QLatin1String("S") || op == QLatin1String("C") || op == QLatin1String("H")) {
            // Joining the rest restores a command of several words: "0 C M1 Move 5" gives the
            // target M1 and the command "Move 5". The two flags tell a release from a press, and a
            // held press from one to be written.
            b.d.command(QString(), w.at(2), w.mid(3).join(u' '), op == QLatin1String("S"),
                        op == QLatin1String("H"), t);
        } else if (op == QLatin1String("A")) {
            // Builds the line as a device would send it: "500 A M1 Move Ok:" becomes "M1>W @Move
            // Ok:".
            AMsg m;
            QVERIFY(m.parse(w.at(2) + QStringLiteral(">W @") + w.mid(3).join(u' ')));
            b.d.answer(m, t);
        } else if (op == QLatin1String("K")) {
            b.d.check(t);
        } else if (op == QLatin1String("D")) {
            // The link is marked down before Delivery hears of the loss, so a write or a question
            // during these calls already finds it gone. Any third word in the step makes it a
            // clean close.
            b.up = false;
            b.d.forgetSent();
            b.d.linkLost(t, w.size() > 2, {});
        } else if (op == QLatin1String("L")) {
            // Up has to be set before loggedIn, because that call itself writes the owed Stops;
            // with the link still down they would be refused.
            b.up = true;
            b.d.loggedIn(t);
        } else if (op == QLatin1String("W")) {
            b.d.heartbeatWritten();
        } else if (op == QLatin1String("B")) {
            b.d.heartbeatAnswered();
        } else if (op == QLatin1String("X")) {
            b.d.clearStopsRefused();
        } else if (op == QLatin1String("U")) {
            b.writable = w.at(2) == QLatin1String("1");
        } else {
            // QFAIL and QVERIFY return from play only: the failure is recorded, and script still
            // goes on to its comparisons.
            QFAIL(qPrintable(QStringLiteral("bad step: ") + step));
        }
    }
}

// The steps in the order of their times; at the same time the checks come last.
QStringList merged(QStringList steps)
{
    // The sort is stable, so steps at the same time keep the order in which the row lists them.
    // Rows can therefore put ticks() before or after their own steps.
    std::stable_sort(steps.begin(), steps.end(), [](const QString& a, const QString& b) {
        // Times are compared as numbers; as text, "1000" would come before "500".
        const qint64 ta = a.section(u' ', 0, 0).toLongLong();
        const qint64 tb = b.section(u' ', 0, 0).toLongLong();
        if (ta != tb)
            return ta < tb;
        // With "3000 A ..." and "3000 K" the answer goes first, so an answer arriving at the very
        // moment of a check is seen by that check.
        return !a.endsWith(QLatin1String(" K")) && b.endsWith(QLatin1String(" K"));
    });
    return steps;
}

// Runs the checks every 100 ms from `from` to `to`.
QStringList ticks(qint64 from, qint64 to)
{
    QStringList out;
    // The end is included: ticks(100, 300) gives checks at 100, 200 and 300.
    for (qint64 t = from; t <= to; t += 100)
        out << QString::number(t) + QStringLiteral(" K");
    return out;
}

} // namespace

void tst_DeliveryRules::script_data()
{
    // 0 switches the waiting for answers off; the last rows use it.
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("logs");
    // Stops still to be sent at the end of the script. One that was sent again and awaits its
    // answer is not counted.
    QTest::addColumn<int>("owed");
    QTest::addColumn<QStringList>("refused");

    QTest::newRow("answered in time: nothing said")
        << 2000 << (QStringList{"0 C M1 Move 5", "500 A M1 Move Ok:"} + ticks(600, 5000))
        << QStringList{"W>M1 Move 5"} << QStringList{} << 0 << QStringList{};
    // Named at the 2000 check. The checks run on to 9000 to show that neither the line nor the red
    // message comes twice.
    QTest::newRow("no answer: named red once, a move is never sent again")
        << 2000 << (QStringList{"0 C M1 Move 5"} + ticks(100, 9000)) << QStringList{"W>M1 Move 5"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: no answer within 2 s)"} << 0
        << QStringList{};
    // Written at 0, named at 2000, sent again at 3000. The answer at 3100 goes to the first Stop,
    // hence 3.1 s late; the one at 3150 goes to the second, only 150 ms old, and so says nothing.
    QTest::newRow("a Stop without an answer: sent again 1 s later; each answered")
        << 2000
        << (ticks(100, 9000) +
            QStringList{"0 S M1 Stop", "3100 A M1 Stop Ok:", "3150 A M1 Stop Ok:"})
        << QStringList{"W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 3.0 s late)",
                       "C Hemra: M1 Stop (confirmed 3.1 s late)"}
        << 0 << QStringList{};
    // The write at 0 is refused. The link takes lines again from 10 on, yet the checks up to 2000
    // send nothing: this Stop waits for the login at 2060, shown as 2.1 s.
    QTest::newRow("a held press is not written; a held Stop is owed till the login")
        << 2000
        << (QStringList{"0 U 0", "0 S M1 Stop", "10 U 1"} + ticks(100, 2000) +
            QStringList{"2060 L"})
        << QStringList{"W>M1 Stop"} << QStringList{"O Hemra: M1 Stop (sent again, 2.1 s late)"} << 0
        << QStringList{};
    // No check runs here: the drop itself names both commands and the login itself sends the Stop
    // again. It was written at 10, so its 990 ms are shown as 1.0 s.
    QTest::newRow("the link drops: what is awaited is named, its Stops owed")
        << 2000 << QStringList{"0 C M1 Move 5", "10 S M1 Stop", "20 D", "1000 L"}
        << QStringList{"W>M1 Move 5", "W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: the link dropped)",
                       "R Hemra: M1 Stop (not confirmed: the link dropped)",
                       "O Hemra: M1 Stop (sent again, 1.0 s late)"}
        << 0 << QStringList{};
    // A clean close means the server took everything, so the Stop is not owed and the login sends
    // nothing.
    QTest::newRow("a clean close names nothing")
        << 2000 << QStringList{"0 S M1 Stop", "20 D clean", "1000 L"} << QStringList{"W>M1 Stop"}
        << QStringList{} << 0 << QStringList{};
    QTest::newRow("an answer nobody asked for is not ours")
        << 2000 << (QStringList{"0 A M1 Move Er: jammed"} + ticks(100, 3000)) << QStringList{}
        << QStringList{} << 0 << QStringList{};

    // A late answer corrects the red line.
    QTest::newRow("named red, then a late Ok: confirmed late")
        << 2000 << (QStringList{"0 C M1 Move 5", "3000 A M1 Move Ok:"} + ticks(100, 6000))
        << QStringList{"W>M1 Move 5"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: no answer within 2 s)",
                       "C Hemra: M1 Move 5 (confirmed 3.0 s late)"}
        << 0 << QStringList{};
    // A late refusal of a Move is only reported. The list of refused targets stays empty, since it
    // is kept for Stops.
    QTest::newRow("named red, then a late Er:: red with the device's words")
        << 2000 << (QStringList{"0 C M1 Move 5", "3000 A M1 Move Er: jammed"} + ticks(100, 6000))
        << QStringList{"W>M1 Move 5"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: no answer within 2 s)",
                       "R Hemra: M1 Move 5 (answered 3.0 s late: Er: jammed)"}
        << 0 << QStringList{};
    // The answer at 2500 falls between the red line at 2000 and the repeat due at 3000, and
    // cancels that repeat.
    QTest::newRow("a late answer ends what is owed for that Stop")
        << 2000 << (QStringList{"0 S M1 Stop", "2500 A M1 Stop Ok:"} + ticks(100, 9000))
        << QStringList{"W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "C Hemra: M1 Stop (confirmed 2.5 s late)"}
        << 0 << QStringList{};
    // The limit is inclusive: a command written at 0 counts as unanswered at exactly 2000.
    QTest::newRow("three unanswered in one check: all three named at once")
        << 2000 << QStringList{"0 C M1 Move 1", "0 C M1 Move 2", "0 C M2 Move 3", "2000 K"}
        << QStringList{"W>M1 Move 1", "W>M1 Move 2", "W>M2 Move 3"}
        << QStringList{"R Hemra: M1 Move 1 (not confirmed: no answer within 2 s)",
                       "R Hemra: M1 Move 2 (not confirmed: no answer within 2 s)",
                       "R Hemra: M2 Move 3 (not confirmed: no answer within 2 s)"}
        << 0 << QStringList{};

    // Answers pair with the commands they answer: a device answering 3 s late, then 0.5 s
    // late, then out of the blue.
    {
        QStringList steps = ticks(0, 12000);
        QStringList wire, logs;
        // Moves 1 to 3 go out at 0, 1000 and 2000 and are answered at 3000, 4000 and 5000, so up
        // to three are open at once. Moves 4 to 6 go out from 6000 on, each answered after 500 ms
        // and thus without a log line.
        for (int i = 1; i <= 6; ++i) {
            const qint64 at = i <= 3 ? (i - 1) * 1000 : 6000 + (i - 4) * 1000;
            const qint64 late = i <= 3 ? 3000 : 500;
            steps << QStringLiteral("%1 C M1 Move %2").arg(at).arg(i)
                  << QStringLiteral("%1 A M1 Move Ok:").arg(at + late);
            wire << QStringLiteral("W>M1 Move %1").arg(i);
        }
        // By now every Move has had its answer, so this one belongs to none and must log nothing.
        steps << QStringLiteral("11000 A M1 Move Ok:");
        // At 3000 the answer to Move 1 and the time-out of Move 2 coincide. The answer is logged
        // first because merged puts checks last; the same happens at 4000 with Moves 2 and 3.
        logs << "R Hemra: M1 Move 1 (not confirmed: no answer within 2 s)"
             << "C Hemra: M1 Move 1 (confirmed 3.0 s late)"
             << "R Hemra: M1 Move 2 (not confirmed: no answer within 2 s)"
             << "C Hemra: M1 Move 2 (confirmed 3.0 s late)"
             << "R Hemra: M1 Move 3 (not confirmed: no answer within 2 s)"
             << "C Hemra: M1 Move 3 (confirmed 3.0 s late)";
        QTest::newRow("each answer confirms its own command")
            << 2000 << steps << wire << logs << 0 << QStringList{};
    }

    // A Stop that the device refuses.
    QTest::newRow("a Stop refused: red, counted until a later Stop is confirmed")
        << 2000
        << QStringList{"0 S M1 Stop", "100 A M1 Stop Er: jammed", "200 C M1 Move 5",
                       "300 A M1 Move Ok:"}
        << QStringList{"W>M1 Stop", "W>M1 Move 5"}
        << QStringList{"R Hemra: M1 Stop refused: Er: jammed; the motor may still be moving"} << 0
        << QStringList{"M1"};
    // A confirmed Stop takes M1 off the refused list, which the answered Move in the row above
    // does not.
    QTest::newRow("a Stop refused, then a Stop confirmed")
        << 2000
        << QStringList{"0 S M1 Stop", "100 A M1 Stop Er: jammed", "200 S M1 Stop",
                       "300 A M1 Stop Ok:"}
        << QStringList{"W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop refused: Er: jammed; the motor may still be moving"} << 0
        << QStringList{};
    // One X empties the list for both motors. The checks up to 6000 show that a refused Stop is
    // not owed: each was written once.
    QTest::newRow("a Stop refused, cleared by the operator; never sent again")
        << 2000
        << (QStringList{"0 S M1 Stop", "100 A M1 Stop Er: jammed", "150 S M2 Stop",
                        "160 A M2 Stop Er: hot", "200 X"} +
            ticks(300, 6000))
        << QStringList{"W>M1 Stop", "W>M2 Stop"}
        << QStringList{"R Hemra: M1 Stop refused: Er: jammed; the motor may still be moving",
                       "R Hemra: M2 Stop refused: Er: hot; the motor may still be moving"}
        << 0 << QStringList{};
    // The answer comes from System, not from M1.ch5, and still ends the wait for that Stop, at 10
    // and without a check. No device refused it, so it is owed and not listed as refused.
    QTest::newRow("the server's Er: for a Stop: its words, and the Stop owed")
        << 2000 << QStringList{"0 S M1.ch5 Stop", "10 A System Stop Er: Node M1 is not connected."}
        << QStringList{"W>M1.ch5 Stop"}
        << QStringList{"R Hemra: M1.ch5 Stop (not confirmed: Hemra says \"Er: Node M1 is not "
                       "connected.\")"}
        << 1 << QStringList{};
    // The Move to M2 was written first, but the server's words name M1, so the second command is
    // the one reported. M2's own Ok at 20 then settles the first in silence.
    QTest::newRow("the server's Er: for a move to a node that does not read")
        << 2000
        << (QStringList{"0 C M2 Move 1", "0 C M1 Move 2",
                        "10 A System Move Er: M1 is not reading: "
                        "dropped.",
                        "20 A M2 Move Ok:"} +
            ticks(100, 3000))
        << QStringList{"W>M2 Move 1", "W>M1 Move 2"}
        << QStringList{"R Hemra: M1 Move 2 (not confirmed: Hemra says \"Er: M1 is not reading: "
                       "dropped.\")"}
        << 0 << QStringList{};

    // Sent again as documented.
    QTest::newRow("never answered: 3 times while the link stays up, then once a login")
        << 2000
        << (ticks(0, 11900) + QStringList{"0 S M1 Stop", "12000 D", "13000 L"} +
            ticks(13000, 19900) + QStringList{"20000 D", "21000 L"} + ticks(21000, 27900) +
            QStringList{"28000 D", "29000 L"} + ticks(29000, 36000))
        << QStringList(7, "W>M1 Stop")
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 3.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 6.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 9.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 13.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 21.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 29.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)"}
        << 1 << QStringList{};
    // The drop at 2500 comes before the repeat due at 3000. The login at 4000 sends the Stop once,
    // it is named again at 6000, and the checks up to 12000 send no more: it stays owed. In the
    // row above, the link that stayed up allowed repeats at 3, 6 and 9 s.
    QTest::newRow("lost with the link before its tries: once after the login, then it waits")
        << 2000
        << (ticks(0, 2400) + QStringList{"0 S M1 Stop", "2500 D", "4000 L"} + ticks(4000, 12000))
        << QStringList(2, "W>M1 Stop")
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 4.0 s late)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)"}
        << 1 << QStringList{};
    // Speed 3 at 2500 comes before the repeat due at 3000 and replaces the owed Stop, so nothing
    // is left owed although neither command was answered.
    QTest::newRow("a newer command ends the debt")
        << 2000 << (ticks(0, 9000) + QStringList{"0 S M1 Stop", "2500 C M1 Speed 3"})
        << QStringList{"W>M1 Stop", "W>M1 Speed 3"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "R Hemra: M1 Speed 3 (not confirmed: no answer within 2 s)"}
        << 0 << QStringList{};
    // The second Stop, written at 2500, is named at 4500 and repeated at 5500. The lateness still
    // counts from the first one at 0, giving 5.5 s and not 3.0 s.
    QTest::newRow("sent again: late from when the Stop was first due")
        << 2000 << (ticks(0, 5600) + QStringList{"0 S M1 Stop", "2500 S M1 Stop"})
        << QStringList{"W>M1 Stop", "W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 5.5 s late)"}
        << 0 << QStringList{};

    // Answers off: the heartbeat's answers tell what reached the server.
    QTest::newRow("answers off: what was written after the last answered heartbeat is named")
        << 0 << QStringList{"0 C M1 Move 1", "10 W",           "20 S M1 Stop", "30 B",
                            "40 W",          "45 C M2 Move 2", "50 D",         "1000 L"}
        << QStringList{"W>M1 Move 1", "W>M1 Stop", "W>M2 Move 2", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: the link dropped)",
                       "R Hemra: M2 Move 2 (not confirmed: the link dropped)",
                       "O Hemra: M1 Stop (sent again, 1.0 s late)"}
        << 0 << QStringList{};
    // What counts is when the heartbeat was written, not when its answer came. Here it followed
    // both commands, so its answer proves both. In the row above the Stop was written at 20, after
    // the heartbeat of 10, so the answer at 30 proves only Move 1.
    QTest::newRow("answers off: everything answered before the drop, nothing named")
        << 0 << QStringList{"0 C M1 Move 1", "20 S M1 Stop", "30 W", "40 B", "50 D", "1000 L"}
        << QStringList{"W>M1 Move 1", "W>M1 Stop"} << QStringList{} << 0 << QStringList{};
    // A heartbeat without an answer proves nothing, even for the Move written before it. No login
    // follows, so the Stop remains owed.
    QTest::newRow("answers off: no heartbeat answered, all named")
        << 0 << QStringList{"0 C M1 Move 1", "10 W", "20 S M1 Stop", "50 D"}
        << QStringList{"W>M1 Move 1", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Move 1 (not confirmed: the link dropped)",
                       "R Hemra: M1 Stop (not confirmed: the link dropped)"}
        << 1 << QStringList{};
}

void tst_DeliveryRules::script()
{
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, logs);
    QFETCH(int, owed);
    QFETCH(QStringList, refused);
    Bench b;
    b.d.setAnswerTimeout(timeoutMs);
    play(b, merged(steps));
    // Prints the whole lists, as a failed QCOMPARE points only to the first difference.
    if (b.logs != logs || b.refused != refused)
        qInfo() << b.logs << b.refused;
    QCOMPARE(b.wire, wire);
    QCOMPARE(b.logs, logs);
    QCOMPARE(b.d.stopsWaiting(), owed);
    QCOMPARE(b.refused, refused);
    QCOMPARE(b.d.stopsRefused(), refused);
}

void tst_DeliveryRules::heartbeat_data()
{
    // Steps: "t L" login, "t W" heartbeat written, "t A" its answer, "t O" another node's
    // line, "t M" a line for us; "t J" judge and record the verdict (K, N, X), "F" when the
    // fallback started.
    QTest::addColumn<int>("intervalS");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("verdicts");
    QTest::newRow("answered: keeps")
        << 1 << QStringList{"0 L", "0 W", "100 A", "1000 W", "1100 A", "2000 J"} << "K";
    // Counted from the answer at 100: 1999 ms keeps, 2000 ms is not answering, 4000 ms drops. The
    // K at 4099 means that there is nothing new to tell, not that the server answers again.
    QTest::newRow("unanswered after an answer: not answering at two intervals, dropped at four")
        << 1 << QStringList{"0 L", "0 W", "100 A", "2099 J", "2100 J", "4099 J", "4100 J"}
        << "KNKX";
    QTest::newRow("check off: never judged") << 0 << QStringList{"0 L", "0 W", "100000 J"} << "K";
    QTest::newRow("other nodes' lines do not end not answering once the heartbeat is known")
        << 1 << QStringList{"0 L", "0 W", "100 A", "2100 J", "2200 O", "2300 J"} << "NK";
    // Judged 10 ms before the first answer is two intervals late, so the fallback has not started
    // and no F appears.
    QTest::newRow("before the first answer is late, any line counts")
        << 1 << QStringList{"0 L", "0 W", "1000 O", "1900 O", "1990 J"} << "K";
    // The fallback starts at 2000, but the line at 500 still counts, so the verdict is K. Those at
    // 2100 and 2400 no longer do, so at 2500 the silence is 2000 ms: N. The answer at 3000 gives K
    // again, and the other node's line at 4000 does not prevent the N at 5000.
    QTest::newRow("first answer late: only the server's lines count, not other nodes'")
        << 1 << QStringList{"0 L",    "0 W",    "500 O",  "2000 J", "2100 O", "2400 O",
                            "2500 J", "3000 A", "3100 J", "4000 O", "5000 J"}
        << "FKNKN";
    // The line for us at 2100 counts during the fallback: 1900 ms of silence at 4000 keeps, 2100
    // ms at 4200 does not.
    QTest::newRow("first answer late, no other node: the server's own lines count")
        << 1 << QStringList{"0 L", "0 W", "1500 M", "2000 J", "2100 M", "4000 J", "4200 J"}
        << "FKKN";
    // The second F shows that the login at 3000 ended the first fallback. The other node's line at
    // 3500 counts again, so 5400 is only 1900 ms after it.
    QTest::newRow("a new login starts afresh")
        << 1
        << QStringList{"0 L", "0 W", "1500 M", "2000 J", "3000 L", "3000 W", "3500 O", "5400 J"}
        << "FKFK";
}

void tst_DeliveryRules::heartbeat()
{
    QFETCH(int, intervalS);
    QFETCH(QStringList, steps);
    QFETCH(QString, verdicts);
    HeartbeatJudge j;
    j.setInterval(intervalS);
    // The judge is told this state and does not keep it for the caller. It turns false on N, and
    // true on a login, an answer or a line for which lineArrived returns true.
    bool answering = true;
    QString seen;
    for (const QString& step : steps) {
        const QStringList w = step.split(u' ');
        const qint64 t = w.at(0).toLongLong();
        const QChar op = w.at(1).at(0);
        if (op == u'L') {
            j.loggedIn(t);
            answering = true;
        } else if (op == u'W') {
            j.helloWritten(t);
        } else if (op == u'A') {
            // An answer is reported twice: as a line that is not from another node, then as the
            // heartbeat's answer.
            j.lineArrived(t, false);
            j.heartbeatAnswered(t);
            answering = true;
        } else if (op == u'O' || op == u'M') {
            if (j.lineArrived(t, op == u'O'))
                answering = true;
        } else if (op == u'J') {
            const HeartbeatJudge::Judgement r = j.judge(t, answering);
            // F goes before the letter of the verdict, so one J step can add two letters.
            if (r.fallbackStarted)
                seen += u'F';
            switch (r.verdict) {
            case HeartbeatJudge::Verdict::Keep:
                seen += u'K';
                break;
            case HeartbeatJudge::Verdict::NotAnswering:
                seen += u'N';
                answering = false;
                break;
            case HeartbeatJudge::Verdict::Drop:
                seen += u'X';
                break;
            }
        }
    }
    QCOMPARE(seen, verdicts);
}

void tst_DeliveryRules::heartbeatChecks_data()
{
    QTest::addColumn<int>("intervalS");
    QTest::addColumn<int>("everyMs");
    // Ten times an interval, so "not answering" shows close to two intervals; and often
    // enough for the heartbeat's own 2 s whatever the check.
    QTest::newRow("1 s") << 1 << 100;
    QTest::newRow("2 s") << 2 << 200;
    // A tenth of 5 s would be 500 ms, but the time between checks does not go above 200.
    QTest::newRow("5 s") << 5 << 200;
    // An interval of 0 still gives 200 ms, not a tenth of nothing.
    QTest::newRow("off") << 0 << 200;
}

void tst_DeliveryRules::heartbeatChecks()
{
    QFETCH(int, intervalS);
    QFETCH(int, everyMs);
    HeartbeatJudge j;
    j.setInterval(intervalS);
    QCOMPARE(j.checkEveryMs(), everyMs);
}

// A QCoreApplication is enough: QColor is a plain value here, and no step waits for the event
// loop.
QTEST_GUILESS_MAIN(tst_DeliveryRules)
#include "tst_DeliveryRules.moc"
