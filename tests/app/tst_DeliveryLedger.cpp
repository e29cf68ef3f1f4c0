/*
 * Checks DeliveryLedger, which matches log lines against arrivals at the devices and settles them
 * into figures, by replaying short timed scripts. One table feeds hand-written events straight to
 * the ledger. A second drives a real Delivery over a pretend link, so the lines it logs are the
 * ones judged, stamped with the script's times. Both call settle() after the last event and
 * compare its figures with the row's. The third table checks how target names are taken out of a
 * waiting text.
 */
#include "DeliveryLedger.h"

#include "hemra/Delivery.h"

#include <QTest>

// The soak's accounting, over small scripts of log lines and arrivals: which black lines
// count as lost, which Stops as missing, owed or arrived.
class tst_DeliveryLedger : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the _data slot first and then the slot of the same name once for each row, so a
    // new case needs only a new row.
    void accounting_data();
    void accounting();
    // A change in the wording of Delivery's lines shows up here, while the hand-written lines of
    // accounting() would go on passing.
    void outcomes_data();
    void outcomes();
    void waitingTargets_data();
    void waitingTargets();
};

namespace {

// The ledger gets the colour along with the text. The rows expect a black line to count as
// written, a red one to name a line already written, and an orange one to mark it as sent again.
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor orange(230, 120, 0);

// One event a line: "B ms TARGET COMMAND" (black line), "R ms TEXT" (red line),
// "O ms TEXT" (orange line), "A ms TARGET COMMAND" (an arrival), "L ms" (a login),
// "W TARGET,..." (owed).
void play(DeliveryLedger& ledger, const QStringList& script)
{
    // Steps are played in list order and nothing sorts them by time, so a script has to be written
    // in the order things happen.
    for (const QString& step : script) {
        const QString kind = step.section(u' ', 0, 0);
        if (kind == QLatin1String("L")) {
            ledger.noteLogin(step.section(u' ', 1, 1).toLongLong());
            continue;
        }
        // Handled before the time is read, because this step has none: its second field is already
        // the list of targets.
        if (kind == QLatin1String("W")) {
            ledger.noteOwed(step.section(u' ', 1).split(u','));
            continue;
        }
        const qint64 at = step.section(u' ', 1, 1).toLongLong();
        // Only single blanks separate fields, and section() keeps the empty ones, so the double
        // blank in "SetValue  60000" reaches the ledger as written.
        const QString rest = step.section(u' ', 2);
        if (kind == QLatin1String("B"))
            ledger.noteLog(at, QStringLiteral("Hemra: ") + rest, black);
        else if (kind == QLatin1String("R"))
            ledger.noteLog(at, rest, red);
        else if (kind == QLatin1String("O"))
            ledger.noteLog(at, rest, orange);
        else if (kind == QLatin1String("A"))
            ledger.noteArrival(at, rest.section(u' ', 0, 0), rest.section(u' ', 1));
        else
            QFAIL(qPrintable(step));
    }
}

// The program's own delivery rules on a scripted link, their log lines fed to the ledger as
// the program writes them (the black line as the engine writes it for a command written).
// Steps, at a time in ms:
//   "t C TARGET COMMAND"   a press's command; "t S TARGET Stop" a release's Stop
//   "t A TARGET COMMAND RESULT" the device answers; "t Y COMMAND RESULT" the server does
//   "t K" the checks run; "t D" the link drops; "t L" a login
//   "t G TARGET COMMAND"   the device got it (its log)
//   "t R TEXT"             a red line of the program's, as it is
struct Rig
{
    Delivery d;
    // The prefix picks the targets whose moves need a Stop: m.ch5 falls under it, while the a.x
    // rows expect no Stop figures at all.
    DeliveryLedger ledger{QStringLiteral("m.")};
    // Time of the step being played. The log handler reads it too, so it must be set before
    // Delivery is called.
    qint64 at = 0;
    // What both link queries answer. Steps D and L flip it.
    bool up = true;

    Rig()
    {
        // The callbacks hold this, so a Rig must stay where it was built: a copy would leave them
        // reading the first one's members. "W" is the name that the answers made in play() are
        // addressed to.
        d.setLink({[this](const QString&) { return up; }, [this] { return up; },
                   [](const QString&) { return QStringLiteral("W"); }});
        // Runs directly inside the call that emits, so a line that Delivery logs during check() or
        // linkLost() carries the time of that very step.
        QObject::connect(&d, &Delivery::log, [this](const QString& text, const QColor& c) {
            ledger.noteLog(at, text, c);
        });
    }

    void play(const QStringList& script)
    {
        // Opens a first connection before time 0, so that scripts need no login step and an event
        // at 0 ms already falls inside it.
        ledger.noteLogin(-1);
        for (const QString& step : script) {
            const QStringList w = step.split(u' ');
            at = w.at(0).toLongLong();
            const QString op = w.at(1);
            const QString rest = w.mid(2).join(u' ');
            if (op == QLatin1String("C") || op == QLatin1String("S")) {
                const QString command = w.mid(3).join(u' ');
                // The black line is added only when command() returns true, so a command it turns
                // down is not counted as written. Whatever Delivery logs inside the call reaches
                // the ledger before this line.
                if (d.command(QString(), w.at(2), command, op == QLatin1String("S"), false, at))
                    ledger.noteLog(at, QStringLiteral("Hemra: %1 %2").arg(w.at(2), command),
                                   Qt::black);
            } else if (op == QLatin1String("A") || op == QLatin1String("Y")) {
                AMsg m;
                // A device answers under its own target, a server under System. "10 Y Open Er:
                // Node a is not connected." becomes "System>W @Open Er: Node a is not connected.",
                // so only the command and the words tell which line is meant.
                const QString from = op == QLatin1String("A") ? w.at(2) : QStringLiteral("System");
                const QString answer =
                    op == QLatin1String("A") ? w.mid(3).join(u' ') : w.mid(2).join(u' ');
                // On a failure QVERIFY leaves play() alone: the test is marked failed, yet its
                // slot goes on to settle a half-played script.
                QVERIFY(m.parse(from + QStringLiteral(">W @") + answer));
                d.answer(m, at);
            } else if (op == QLatin1String("K")) {
                d.check(at);
            } else if (op == QLatin1String("D")) {
                // Cleared first, so that a link query made from either call below already finds
                // the link down.
                up = false;
                d.forgetSent();
                d.linkLost(at, false, {});
            } else if (op == QLatin1String("L")) {
                up = true;
                // The ledger learns of the login before Delivery does. Whatever Delivery logs in
                // loggedIn() then belongs to the new connection and not to the lost one.
                ledger.noteLogin(at);
                d.loggedIn(at);
            } else if (op == QLatin1String("G")) {
                // Goes to the ledger only. Delivery learns nothing from an arrival, which lets a
                // script have a command arrive without an answer or be answered without arriving.
                ledger.noteArrival(at, w.at(2), w.mid(3).join(u' '));
            } else if (op == QLatin1String("R")) {
                ledger.noteLog(at, rest, Qt::red);
            } else {
                QFAIL(qPrintable(QStringLiteral("bad step: ") + step));
            }
        }
    }
};

} // namespace

void tst_DeliveryLedger::accounting_data()
{
    // The figures are given by position, in the order of these columns. For example, 0, 1, 0, 0,
    // 1, 0, 0 means one line named red and one Stop missing.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("namedRed");
    QTest::addColumn<int>("stopsArrived");
    QTest::addColumn<int>("stopsOwed");
    QTest::addColumn<int>("stopsMissing");
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("movesLate");

    const QString up = QStringLiteral("m.ch5 SetValue -60000");
    const QString stop = QStringLiteral("m.ch5 Stop");
    QTest::newRow("move and Stop arrive")
        << QStringList{"B 0 " + up, "A 1 " + up, "B 500 " + stop, "A 501 " + stop} << 0 << 0 << 1
        << 0 << 0 << 0 << 0;
    // The device logs the command with single blanks, so the two texts must match whatever the
    // number of blanks; compared as they are, they would give one lost line and one extra.
    QTest::newRow("double blanks in the configuration's command")
        << QStringList{"B 0 m.ch5 SetValue  60000", "A 1 m.ch5 SetValue 60000", "B 5 " + stop,
                       "A 6 " + stop}
        << 0 << 0 << 1 << 0 << 0 << 0 << 0;
    // The same Stop counts in two figures: lost as a written line, and missing because the move
    // that arrived at 1 ms was never ended.
    QTest::newRow("a Stop logged black that never came is lost")
        << QStringList{"B 0 " + up, "A 1 " + up, "B 500 " + stop} << 1 << 0 << 0 << 0 << 1 << 0
        << 0;
    QTest::newRow("named red at the drop: not lost, but the Stop is still missing")
        << QStringList{"B 0 " + up, "A 1 " + up, "B 500 " + stop,
                       "R 900 Hemra: m.ch5 Stop (not confirmed: the link dropped)"}
        << 0 << 1 << 0 << 0 << 1 << 0 << 0;
    // The line sent again is the one that arrives: the black line counts as arrived, late.
    QTest::newRow("named, then sent again after the login: the Stop arrives")
        << QStringList{"B 0 " + up,
                       "A 1 " + up,
                       "B 500 " + stop,
                       "R 900 Hemra: m.ch5 Stop (not confirmed: the link dropped)",
                       "O 3000 Hemra: m.ch5 Stop (sent again, 2.5 s late)",
                       "A 3001 " + stop}
        << 0 << 0 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("sent again without a red line: arrived late, not lost")
        << QStringList{"B 0 " + up, "A 1 " + up, "B 500 " + stop,
                       "O 3000 Hemra: m.ch5 Stop (sent again, 2.5 s late)", "A 3001 " + stop}
        << 0 << 0 << 1 << 0 << 0 << 0 << 0;
    // The owed target moves the Stop from missing to owed, but the black line stays named red.
    QTest::newRow("owed by an instance that gave up")
        << QStringList{"B 0 " + up, "A 1 " + up, "B 500 " + stop,
                       "R 900 Hemra: m.ch5 Stop (not confirmed: the link dropped)", "W m.ch5"}
        << 0 << 1 << 0 << 1 << 0 << 0 << 0;
    // No Stop was ever written here and one is still missing: the figure follows from the move
    // that arrived, not from the Stop lines in the log.
    QTest::newRow("owed elsewhere does not cover this channel")
        << QStringList{"B 0 " + up, "A 1 " + up, "W m.ch4"} << 0 << 0 << 0 << 0 << 1 << 0 << 0;
    // The time-out names the Stop that waited its answer time, not the newer one that came.
    QTest::newRow("a time-out names the line that waited")
        << QStringList{"L 0",
                       "B 10 " + up,
                       "A 11 " + up,
                       "B 100 " + stop,
                       "L 1000",
                       "B 1500 " + stop,
                       "A 1501 " + stop,
                       "R 2100 Hemra: m.ch5 Stop (not confirmed: no answer within 2 s)"}
        << 0 << 1 << 1 << 0 << 0 << 0 << 0;
    // A line lost with its connection does not take the arrival of the same command written
    // after the next login; without the logins it would, and the newer line would count lost.
    QTest::newRow("a line lost with its connection leaves the arrival to the newer line")
        << QStringList{"L 0",
                       "B 10 " + up,
                       "A 11 " + up,
                       "B 100 " + stop,
                       "R 200 Hemra: m.ch5 Stop (not confirmed: the link dropped)",
                       "L 3000",
                       "B 5000 m.ch5 Stop",
                       "A 5001 " + stop}
        << 0 << 1 << 1 << 0 << 0 << 0 << 0;
    // Lines named by a time-out may still come, late, in the order written, in one connection.
    QTest::newRow("named by a time-out, then come late in order")
        << QStringList{"L 0",
                       "B 100 m.ch4 Stop",
                       "B 700 m.ch4 SpeedMiddle",
                       "R 2100 Hemra: m.ch4 Stop (not confirmed: no answer within 2 s)",
                       "R 2700 Hemra: m.ch4 SpeedMiddle (not confirmed: no answer within 2 s)",
                       "B 4300 m.ch4 Stop",
                       "A 4700 m.ch4 Stop",
                       "A 4800 m.ch4 SpeedMiddle",
                       "A 4810 m.ch4 Stop"}
        << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    // Two Stops reach the device, yet stopsArrived is 1, as only one move was there to end. The
    // second resend, at 3300 ms, must leave the arrival at 3401 ms to the Stop written at 3400 ms.
    QTest::newRow("a Stop sent again twice does not take the arrival of a new Stop")
        << QStringList{"L 0",
                       "B 10 " + up,
                       "A 11 " + up,
                       "B 100 " + stop,
                       "R 200 Hemra: m.ch5 Stop (not confirmed: the link dropped)",
                       "L 3000",
                       "O 3001 Hemra: m.ch5 Stop (sent again, 2.9 s late)",
                       "A 3002 " + stop,
                       "O 3300 Hemra: m.ch5 Stop (sent again, 3.2 s late)",
                       "B 3400 " + stop,
                       "A 3401 " + stop}
        << 0 << 1 << 1 << 0 << 0 << 0 << 0;
    // The login at 100 ms closes the account of the first connection. Close at 20 ms and Open at
    // 30 ms are lost, and the arrival at 111 ms belongs to the Close written at 110 ms.
    QTest::newRow("lost at the end of a connection, the rest after the login")
        << QStringList{"L 0",           "B 10 a.x Open", "A 11 a.x Open",   "B 20 a.x Close",
                       "B 30 a.x Open", "L 100",         "B 110 a.x Close", "A 111 a.x Close"}
        << 2 << 0 << 0 << 0 << 0 << 0 << 0;
    // The text spells out five commands around the dots, but the number in brackets decides: all
    // seven are named and none is lost.
    QTest::newRow("one red line for many, by count")
        << QStringList{"B 0 a.x Open",
                       "B 1 a.x Close",
                       "B 2 a.x Open",
                       "B 3 a.x Close",
                       "B 4 a.x Open",
                       "B 5 a.x Close",
                       "B 6 a.x Open",
                       "R 10 Hemra: a.x Open, a.x Close, a.x Open, ..., a.x Close, a.x Open (7 "
                       "commands not confirmed: the link dropped)"}
        << 0 << 7 << 0 << 0 << 0 << 0 << 0;
    // Six are counted back from the newest line, from 6 ms to 1 ms, which leaves the Open written
    // at 0 ms as lost.
    QTest::newRow("one red line for fewer than all: the older line is lost")
        << QStringList{"B 0 a.x Open",
                       "B 1 a.x Close",
                       "B 2 a.x Open",
                       "B 3 a.x Close",
                       "B 4 a.x Open",
                       "B 5 a.x Close",
                       "B 6 a.x Open",
                       "R 10 Hemra: a.x Close, a.x Open, a.x Close, ..., a.x Close, a.x Open (6 "
                       "commands not confirmed: the link dropped)"}
        << 1 << 6 << 0 << 0 << 0 << 0 << 0;
    // The later Open arrives, but that does not cover the Close before it.
    QTest::newRow("a line lost between two that came")
        << QStringList{"B 0 a.x Open", "A 1 a.x Open", "B 10 a.x Close", "B 20 a.x Open",
                       "A 21 a.x Open"}
        << 1 << 0 << 0 << 0 << 0 << 0 << 0;
    // The extras are the move at 1 ms and the second Open at 12 ms. A move that was never logged
    // still set the motor going, so its Stop is missing as well.
    QTest::newRow("a device got what the program never logged")
        << QStringList{"A 1 " + up, "B 10 a.x Open", "A 11 a.x Open", "A 12 a.x Open"} << 0 << 0
        << 0 << 0 << 1 << 2 << 0;
    // A late move still counts as arrived; movesLate is an extra mark on it, not another outcome.
    QTest::newRow("a move 1.5 s late")
        << QStringList{"B 0 " + up, "A 1500 " + up, "B 2000 " + stop, "A 2001 " + stop} << 0 << 0
        << 1 << 0 << 0 << 0 << 1;
    // Stops are reckoned by motion and not by command: two moves in a row and one Stop leave
    // nothing missing.
    QTest::newRow("a move carried on by a newer one needs one Stop")
        << QStringList{"B 0 " + up,
                       "A 1 " + up,
                       "B 100 m.ch5 SetValue 60000",
                       "A 101 m.ch5 SetValue 60000",
                       "B 200 " + stop,
                       "A 201 " + stop}
        << 0 << 0 << 1 << 0 << 0 << 0 << 0;
    // The link was down and no black line was written, so there is nothing to lose or to name.
    QTest::newRow("a not-sent line is not written")
        << QStringList{"R 0 Hemra: m.ch5 Stop (not sent: not connected)"} << 0 << 0 << 0 << 0 << 0
        << 0 << 0;
}

void tst_DeliveryLedger::accounting()
{
    QFETCH(QStringList, script);
    DeliveryLedger ledger(QStringLiteral("m."));
    // A bad step makes QFAIL return from play() only, so the figures are still compared, on a test
    // already marked failed.
    play(ledger, script);
    const DeliveryLedger::Figures f = ledger.settle();
    // The casts are needed because QTEST reads the column as the type of its first argument, and
    // the columns are int.
    QTEST(int(f.lost), "lost");
    QTEST(int(f.namedRed), "namedRed");
    QTEST(int(f.stopsArrived), "stopsArrived");
    QTEST(int(f.stopsOwed), "stopsOwed");
    QTEST(int(f.stopsMissing), "stopsMissing");
    QTEST(int(f.extra), "extra");
    QTEST(int(f.movesLate), "movesLate");
    // Each written line must end in exactly one of the three outcomes. A line counted twice or
    // dropped from the books breaks this sum even when the single figures look right.
    QCOMPARE(f.arrived + f.namedRed + f.lost, f.written);
}

void tst_DeliveryLedger::outcomes_data()
{
    // Figures: arrived, named for no answer / the drop / in the server's words, lost,
    // confirmed late, Er: late, lines in the server's words, Stops refused, answers the
    // devices never got, red lines of no known form.
    QTest::addColumn<QStringList>("script");
    // One list instead of eleven columns: a row gives its figures in the order in which outcomes()
    // builds its own list, so the two must be changed together.
    QTest::addColumn<QList<int>>("figures");
    using F = QList<int>;

    QTest::newRow("answered in time")
        << QStringList{"0 C a.x Open", "5 G a.x Open", "10 A a.x Open Ok:", "2500 K"}
        << F{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The check at 2100 ms names the line for no answer, and the arrival at 2500 ms takes that
    // back: arrived 1, named 0, with the late confirmation counted beside it.
    QTest::newRow("no answer in time, then confirmed late: it came")
        << QStringList{"0 C m.ch5 SetValue 100", "2100 K", "2500 G m.ch5 SetValue 100",
                       "2600 A m.ch5 SetValue Ok:"}
        << F{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    // Only an arrival in the device's log clears the name. An Ok: without one leaves the line
    // named and adds to the answers the devices never got.
    QTest::newRow("confirmed late, but the device never got it")
        << QStringList{"0 C m.ch5 SetValue 100", "2100 K", "2600 A m.ch5 SetValue Ok:"}
        << F{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The text matches, but the arrival at 0 ms comes before the command at 1000 ms and so cannot
    // be its own.
    QTest::newRow("confirmed late by an arrival long before the command: not its own")
        << QStringList{"0 G m.ch5 SetValue 100", "1000 C m.ch5 SetValue 100", "3100 K",
                       "3600 A m.ch5 SetValue Ok:"}
        << F{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    QTest::newRow("answered late with the device's Er:")
        << QStringList{"0 C a.x Open", "2100 K", "2200 G a.x Open", "2500 A a.x Open Er: jammed"}
        << F{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("the server: node not connected")
        << QStringList{"0 C a.x Open", "10 Y Open Er: Node a is not connected."}
        << F{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    QTest::newRow("the server: node not reading, dropped")
        << QStringList{"0 C a.x Open", "10 Y Open Er: a is not reading: dropped."}
        << F{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The line keeps its first name, the time-out. The server's words are counted as a line but do
    // not name the command a second time, which would upset the sum.
    QTest::newRow("the server's words after a time-out named it")
        << QStringList{"0 C a.x Open", "2100 K", "2200 Y Open Er: Node a is not connected."}
        << F{0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // Both commands are Open, so the command alone does not settle it: the name a in the server's
    // words, and b.x being answered already, leave a.x.
    QTest::newRow("the server's words name one line of two, the other came")
        << QStringList{"0 C a.x Open", "1 C b.x Open", "5 G b.x Open",
                       "8 A b.x Open Ok:", "10 Y Open Er: Node a is not connected."}
        << F{1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    QTest::newRow("a Stop refused that arrived")
        << QStringList{"0 C m.ch5 SetValue 100", "2 G m.ch5 SetValue 100",
                       "4 A m.ch5 SetValue Ok:", "500 S m.ch5 Stop",
                       "502 G m.ch5 Stop",       "510 A m.ch5 Stop Er: limit switch"}
        << F{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    // A refusal does not name the line. Without an arrival the Stop is lost, besides counting as
    // refused and as answered but never received.
    QTest::newRow("a Stop refused that the device never got")
        << QStringList{"0 C m.ch5 SetValue 100", "2 G m.ch5 SetValue 100",
                       "4 A m.ch5 SetValue Ok:", "500 S m.ch5 Stop",
                       "510 A m.ch5 Stop Er: limit switch"}
        << F{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0};
    QTest::newRow("the link drops: each named")
        << QStringList{"0 C a.x Open", "1 C a.x Close", "100 D"}
        << F{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("the link drops: many in one line, by count")
        << QStringList{"0 C a.x Open", "1 C a.x Close", "2 C a.x Open", "3 C a.x Close",
                       "4 C a.x Open", "5 C a.x Close", "6 C b.x Open", "100 D"}
        << F{0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    // Open was named at 2100 ms, so the drop at 2300 ms names Close alone: one for the time-out,
    // one for the drop.
    QTest::newRow("the drop after a time-out names only the rest")
        << QStringList{"0 C a.x Open", "2100 K", "2200 C a.x Close", "2300 D"}
        << F{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The bracket holds a number but no reason of a known form. Nothing may be read from it, so
    // the command stays lost and the red line counts as unread.
    QTest::newRow("a red line of no known form names nothing")
        << QStringList{"0 C a.x Open", "10 R Hemra: a.x Open (not confirmed: 5 commands here)"}
        << F{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
}

void tst_DeliveryLedger::outcomes()
{
    QFETCH(QStringList, script);
    QFETCH(QList<int>, figures);
    Rig rig;
    rig.play(script);
    const DeliveryLedger::Figures f = rig.ledger.settle();
    const QList<int> got{
        int(f.arrived),      int(f.namedTimeout),       int(f.namedDropped), int(f.namedServer),
        int(f.lost),         int(f.confirmedLate),      int(f.lateEr),       int(f.serverEr),
        int(f.stopsRefused), int(f.answeredNotArrived), int(f.unread)};
    // When the lists differ, Qt reports the first differing index, which counts from 0 in the
    // order above: index 4 is lost.
    QCOMPARE(got, figures);
    // Each line named red has exactly one reason.
    QCOMPARE(f.namedTimeout + f.namedDropped + f.namedServer, f.namedRed);
    QCOMPARE(f.arrived + f.namedRed + f.lost, f.written);
}

void tst_DeliveryLedger::waitingTargets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("targets");
    QTest::newRow("plain") << "2 Stops waiting: m.ch5, m.ch4" << QStringList{"m.ch5", "m.ch4"};
    // The style attribute has a colon of its own before the one after "waiting", and a closing tag
    // follows the target; neither may get into the result.
    QTest::newRow("rich") << "<span style=\"color:#ff0000\">1 Stops waiting: m.ch5</span>"
                          << QStringList{"m.ch5"};
    // Only the target is kept; the command behind it is cut off.
    QTest::newRow("with commands") << "1 Stop waiting: m.ch5 Stop" << QStringList{"m.ch5"};
    QTest::newRow("none") << "Logged in" << QStringList{};
}

void tst_DeliveryLedger::waitingTargets()
{
    QFETCH(QString, text);
    QTEST(DeliveryLedger::waitingTargets(text), "targets");
}

// No window system is needed, as the colours are plain values, so this test runs without a
// display.
QTEST_GUILESS_MAIN(tst_DeliveryLedger)
#include "tst_DeliveryLedger.moc"
