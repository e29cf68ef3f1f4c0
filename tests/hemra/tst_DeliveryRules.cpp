#include "hemra/Delivery.h"
#include "hemra/HeartbeatJudge.h"

#include <QRegularExpression>
#include <QTest>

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
};

namespace {

// A scripted link: every line written is kept; `up` and `writable` say what the link does.
struct Bench
{
    Delivery d;
    QStringList wire;
    QStringList logs; // "R text", "O text", "G text" (other colours), "B text" (black)
    QStringList unconfirmed;
    QStringList refused; // the refused Stops' targets as last told
    bool up = true;
    bool writable = true;

    Bench()
    {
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
        QObject::connect(&d, &Delivery::log, [this](const QString& text, const QColor& c) {
            const char* tag = c == QColor(Qt::red)       ? "R"
                              : c == QColor(230, 120, 0) ? "O"
                              : c == QColor(Qt::black)   ? "B"
                                                         : "G";
            logs << QString::fromLatin1(tag) + u' ' + text;
        });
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
void play(Bench& b, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QStringList w = step.split(u' ');
        const qint64 t = w.at(0).toLongLong();
        const QString op = w.at(1);
        if (op == QLatin1String("S") || op == QLatin1String("C") || op == QLatin1String("H")) {
            b.d.command(QString(), w.at(2), w.mid(3).join(u' '), op == QLatin1String("S"),
                        op == QLatin1String("H"), t);
        } else if (op == QLatin1String("A")) {
            AMsg m;
            QVERIFY(m.parse(w.at(2) + QStringLiteral(">W @") + w.mid(3).join(u' ')));
            b.d.answer(m, t);
        } else if (op == QLatin1String("K")) {
            b.d.check(t);
        } else if (op == QLatin1String("D")) {
            b.up = false;
            b.d.forgetSent();
            b.d.linkLost(t, w.size() > 2, {});
        } else if (op == QLatin1String("L")) {
            b.up = true;
            b.d.loggedIn(t);
        } else if (op == QLatin1String("U")) {
            b.writable = w.at(2) == QLatin1String("1");
        } else {
            QFAIL(qPrintable(QStringLiteral("bad step: ") + step));
        }
    }
}

// Runs the checks every 100 ms from `from` to `to`.
QStringList ticks(qint64 from, qint64 to)
{
    QStringList out;
    for (qint64 t = from; t <= to; t += 100)
        out << QString::number(t) + QStringLiteral(" K");
    return out;
}

} // namespace

void tst_DeliveryRules::script_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<int>("owed");

    QTest::newRow("answered in time: nothing said")
        << 2000 << (QStringList{"0 C M1 Move 5", "500 A M1 Move Ok:"} + ticks(600, 5000))
        << QStringList{"W>M1 Move 5"} << QStringList{} << 0;
    QTest::newRow("no answer: named red once, a move is never sent again")
        << 2000 << (QStringList{"0 C M1 Move 5"} + ticks(100, 9000)) << QStringList{"W>M1 Move 5"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: no answer within 2 s)"} << 0;
    QTest::newRow("a Stop without an answer: sent again 1 s later, then answered")
        << 2000
        << (QStringList{"0 S M1 Stop"} + ticks(100, 3000) + QStringList{"3050 A M1 Stop Ok:"} +
            ticks(3100, 9000))
        << QStringList{"W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Stop (not confirmed: no answer within 2 s)",
                       "O Hemra: M1 Stop (sent again, 3.0 s late)"}
        << 0;
    QTest::newRow("a held press is not written; a held Stop is owed till the login")
        << 2000
        << (QStringList{"0 U 0", "0 S M1 Stop", "10 U 1"} + ticks(100, 2000) +
            QStringList{"2060 L"})
        << QStringList{"W>M1 Stop"} << QStringList{"O Hemra: M1 Stop (sent again, 2.1 s late)"}
        << 0;
    QTest::newRow("the link drops: what is awaited is named, its Stops owed")
        << 2000 << QStringList{"0 C M1 Move 5", "10 S M1 Stop", "20 D", "1000 L"}
        << QStringList{"W>M1 Move 5", "W>M1 Stop", "W>M1 Stop"}
        << QStringList{"R Hemra: M1 Move 5 (not confirmed: the link dropped)",
                       "R Hemra: M1 Stop (not confirmed: the link dropped)",
                       "O Hemra: M1 Stop (sent again, 1.0 s late)"}
        << 0;
    QTest::newRow("a clean close names nothing")
        << 2000 << QStringList{"0 S M1 Stop", "20 D clean", "1000 L"} << QStringList{"W>M1 Stop"}
        << QStringList{} << 0;
    QTest::newRow("an answer nobody asked for is not ours")
        << 2000 << (QStringList{"0 A M1 Move Er: jammed"} + ticks(100, 3000)) << QStringList{}
        << QStringList{} << 0;
}

void tst_DeliveryRules::script()
{
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, logs);
    QFETCH(int, owed);
    Bench b;
    b.d.setAnswerTimeout(timeoutMs);
    play(b, steps);
    QCOMPARE(b.wire, wire);
    QCOMPARE(b.logs, logs);
    QCOMPARE(b.d.stopsWaiting(), owed);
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
    QTest::newRow("unanswered after an answer: not answering at two intervals, dropped at four")
        << 1 << QStringList{"0 L", "0 W", "100 A", "2099 J", "2100 J", "4099 J", "4100 J"}
        << "KNKX";
    QTest::newRow("check off: never judged") << 0 << QStringList{"0 L", "0 W", "100000 J"} << "K";
}

void tst_DeliveryRules::heartbeat()
{
    QFETCH(int, intervalS);
    QFETCH(QStringList, steps);
    QFETCH(QString, verdicts);
    HeartbeatJudge j;
    j.setInterval(intervalS);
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
            j.lineArrived(t, false);
            j.heartbeatAnswered(t);
            answering = true;
        } else if (op == u'O' || op == u'M') {
            if (j.lineArrived(t, op == u'O'))
                answering = true;
        } else if (op == u'J') {
            const HeartbeatJudge::Judgement r = j.judge(t, answering);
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

QTEST_GUILESS_MAIN(tst_DeliveryRules)
#include "tst_DeliveryRules.moc"
