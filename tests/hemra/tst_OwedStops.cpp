/*
 * Checks the bookkeeping behind sent commands one class at a time, with no server and no window.
 * Times are plain millisecond numbers passed in as arguments, so the tests step through seconds
 * and minutes without waiting. OwedStops is followed from a debt through its retries to its end,
 * AwaitedAnswers from sending to answer or expiry, OutputQueue by unacknowledged bytes, and
 * RequestThrottle by node and time. The last test covers how Hemra reads its answer timeout from
 * text.
 */
#include "hemra/AwaitedAnswers.h"
#include "hemra/Hemra.h"
#include "hemra/OutputQueue.h"
#include "hemra/OwedStops.h"
#include "hemra/RequestThrottle.h"

#include <QTest>

#include <limits>

// The engines behind "sent": what is owed again, what is still awaited, what the system has
// not acknowledged, and whose requests go unanswered.
class tst_OwedStops : public QObject
{
    Q_OBJECT

private slots:
    void whichReleasesAreOwed_data();
    void whichReleasesAreOwed();
    void whenOwedStopsGoOut();
    void newerCommandOrAnswerEndsTheDebt();
    void triesWhileUpAreBounded();
    void awaitedOldestFirst();
    void awaitedStaysBounded();
    void queueKeepsWhatIsUnacknowledged_data();
    void queueKeepsWhatIsUnacknowledged();
    void requestsRationedPerNode();
    void answerTimeoutText_data();
    void answerTimeoutText();
};

void tst_OwedStops::whichReleasesAreOwed_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("owed");
    QTest::newRow("Stop") << "M1"
                          << "Stop" << true;
    // A parameter does not matter, but the command word must be exactly Stop: the rows for "stop"
    // and "Stopper" are not owed.
    QTest::newRow("Stop with a parameter") << "M1"
                                           << "Stop 1" << true;
    QTest::newRow("SetValue 5") << "Shutter"
                                << "SetValue 5" << false;
    QTest::newRow("stop in lower case") << "M1"
                                        << "stop" << false;
    // Owed only through the pair given to setStopAllCommands. Target and whole command must both
    // fit: "SetValue 5" to Shutter and "SetValue 0" to M1 are not owed.
    QTest::newRow("Stop all's command") << "Shutter"
                                        << "SetValue 0" << true;
    QTest::newRow("Stop all's command to another target") << "M1"
                                                          << "SetValue 0" << false;
    QTest::newRow("Stopper") << "M1"
                             << "Stopper" << false;
}

void tst_OwedStops::whichReleasesAreOwed()
{
    QFETCH(QString, to);
    QFETCH(QString, command);
    QFETCH(bool, owed);
    OwedStops o;
    o.setStopAllCommands({{QStringLiteral("Shutter"), QStringLiteral("SetValue 0")}});
    QCOMPARE(o.isStop(to, command), owed);
}

void tst_OwedStops::whenOwedStopsGoOut()
{
    OwedStops o;
    // The fourth value is sinceMs, the time the Stop is late from; it is checked again when the
    // Stop is taken out.
    const OwedStops::Stop up{QStringLiteral("M1"), QString(), QStringLiteral("Stop"), 100, 0, 0};
    const OwedStops::Stop down{QStringLiteral("M2"), QString(), QStringLiteral("Stop"), 200, 0, 0};
    // The arguments after the Stop are its sequence number, the current time and whether the link
    // is up. Owed at 1000 with the link up, it is due at 2000.
    QVERIFY(o.owe(up, 1, 1000, true));
    QVERIFY(o.owe(down, 2, 1000, false));
    QCOMPARE(o.count(), 2);
    QCOMPARE(o.targets(), (QStringList{"M1", "M2"}));
    // While the link is up: one second later, not sooner.
    QVERIFY(o.takeDue(1999).isEmpty());
    const QList<OwedStops::Stop> due = o.takeDue(2000);
    QCOMPARE(due.size(), 1);
    QCOMPARE(due.at(0).to, QStringLiteral("M1"));
    QCOMPARE(due.at(0).sinceMs, 100);
    // The one that waits for a link goes out after the next login, at once.
    QVERIFY(o.takeDue(1'000'000).isEmpty());
    // Time alone never released the second Stop, not even at 1,000,000 ms; the login makes it due
    // at that same moment, 5000.
    o.loggedIn(5000);
    QCOMPARE(o.takeDue(5000).size(), 1);
    QVERIFY(o.isEmpty());
    // The same Stop owed twice is owed once, from its first time.
    QVERIFY(o.owe(down, 3, 6000, false));
    OwedStops::Stop later = down;
    later.sinceMs = 900;
    QVERIFY(o.owe(later, 4, 6000, false));
    QCOMPARE(o.count(), 1);
    o.loggedIn(7000);
    // The debt keeps 200 from the first call, not the later 900, so the lateness is counted from
    // the first Stop.
    QCOMPARE(o.takeDue(7000).at(0).sinceMs, 200);
}

void tst_OwedStops::newerCommandOrAnswerEndsTheDebt()
{
    OwedStops o;
    const OwedStops::Stop s{QStringLiteral("M1"), QString(), QStringLiteral("Stop"), 0, 0, 0};
    // A newer command to the target went out before the Stop was found missing.
    o.written(QStringLiteral("M1"), 5);
    // The last write to M1 has number 5, the Stop's own, so nothing newer went out and the Stop is
    // owed.
    QVERIFY(o.owe(s, 5, 0, false));
    o.clear();
    o.written(QStringLiteral("M1"), 6);
    // Now number 6 was written after Stop 5. Sending the old Stop again would halt what the newer
    // command began, so owe() turns it down.
    QVERIFY(!o.owe(s, 5, 0, false));
    QVERIFY(o.isEmpty());
    // A newer command after the debt ends it; one to another target does not.
    QVERIFY(o.owe(s, 7, 0, false));
    // The result tells whether the write ended a debt: false for M2, true for M1 below.
    QVERIFY(!o.written(QStringLiteral("M2"), 8));
    QCOMPARE(o.count(), 1);
    QVERIFY(o.written(QStringLiteral("M1"), 9));
    QVERIFY(o.isEmpty());
    // A late answer, Ok: or Er:, ends it too.
    QVERIFY(o.owe(s, 10, 0, false));
    // An answer counts only if its command word fits too; one to SetValue leaves the Stop owed.
    QVERIFY(!o.answered(QStringLiteral("M1"), QStringLiteral("SetValue")));
    QVERIFY(o.answered(QStringLiteral("M1"), QStringLiteral("Stop")));
    QVERIFY(o.isEmpty());
}

void tst_OwedStops::triesWhileUpAreBounded()
{
    OwedStops o;
    OwedStops::Stop s{QStringLiteral("M1"), QString(), QStringLiteral("Stop"), 0, 0, 0};
    qint64 now = 0;
    int sent = 0;
    // A device that never answers: a few tries while up, then it waits for the next login.
    for (int round = 0; round < 10; ++round) {
        // owe() still accepts the Stop once the tries are used up. It is takeDue() that then holds
        // it back, which ends the loop with one debt left.
        QVERIFY(o.owe(s, quint64(round + 1), now, true));
        now += OwedStops::retryMs;
        const QList<OwedStops::Stop> due = o.takeDue(now);
        if (due.isEmpty())
            break;
        ++sent;
        // The caller carries the tries: each Stop taken is owed again with one more, and a count
        // left at 0 would never reach the limit.
        s.tries = due.at(0).tries + 1;
    }
    QCOMPARE(sent, OwedStops::maxTriesWhileUp);
    QCOMPARE(o.count(), 1);
    o.loggedIn(now);
    QCOMPARE(o.takeDue(now).size(), 1);
}

void tst_OwedStops::awaitedOldestFirst()
{
    AwaitedAnswers a;
    const auto cmd = [](const char* to, const char* text, qint64 ms) {
        AwaitedAnswers::Command c;
        c.to = QString::fromLatin1(to);
        c.text = QString::fromLatin1(text);
        c.sentMs = ms;
        return c;
    };
    a.add(cmd("M1", "Move 1", 0));
    a.add(cmd("M1", "Move 2", 10));
    a.add(cmd("M2", "Stop", 20));
    AwaitedAnswers::Command got;
    // Matched by target and first word, as "Move" finds "Move 1". Of two that fit, the older is
    // taken.
    QVERIFY(a.take(QStringLiteral("M1"), QString(), QStringLiteral("Move"), &got));
    QCOMPARE(got.text, QStringLiteral("Move 1"));
    QVERIFY(!a.take(QStringLiteral("M3"), QString(), QStringLiteral("Move"), &got));
    QCOMPARE(a.size(), 2);
    // At 2010 with a limit of 2000, "Move 2", sent at 10, is exactly 2000 old and expires; the
    // Stop sent at 20 is 1990 old and does not.
    const QList<AwaitedAnswers::Command> late = a.expired(2010, 2000);
    QCOMPARE(late.size(), 1);
    QCOMPARE(late.at(0).text, QStringLiteral("Move 2"));
    // Named once, and still waiting for its own answer, which comes late.
    QVERIFY(a.expired(5000, 2000).size() == 1 && a.unnamed() == 0);
    QVERIFY(a.take(QStringLiteral("M1"), QString(), QStringLiteral("Move"), &got));
    QCOMPARE(got.text, QStringLiteral("Move 2"));
    QVERIFY(got.named);
    QVERIFY(!a.take(QStringLiteral("M1"), QString(), QStringLiteral("Move"), &got));
    const QList<AwaitedAnswers::Command> rest = a.takeAll();
    QCOMPARE(rest.size(), 1);
    // The Stop was named by the second expired() call, so takeAll() hands it over marked, and a
    // caller can tell it has been reported.
    QVERIFY(rest.at(0).named);
    QCOMPARE(a.size(), 0);
}

void tst_OwedStops::awaitedStaysBounded()
{
    AwaitedAnswers a;
    AwaitedAnswers::Command c;
    c.to = QStringLiteral("M1");
    c.text = QStringLiteral("Move");
    // The first is never answered; every later one is: the answered ones behind it do not
    // pile up.
    a.add(c);
    qsizetype pushed = 0;
    for (int i = 0; i < 3 * int(AwaitedAnswers::maxEntries); ++i) {
        c.to = QStringLiteral("M2");
        // add() returns the entries it pushed out to stay within the limit.
        pushed += a.add(c).size();
        QVERIFY(a.take(QStringLiteral("M2"), QString(), QStringLiteral("Move"), nullptr));
    }
    // Over three times maxEntries commands pass through, and only the unanswered M1 is pushed out,
    // once. Nothing is left at the end.
    QCOMPARE(pushed, 1);
    QCOMPARE(a.size(), 0);
}

void tst_OwedStops::queueKeepsWhatIsUnacknowledged_data()
{
    QTest::addColumn<qint64>("unsent");
    QTest::addColumn<QStringList>("left");
    // Three lines of 10, 12 and 14 bytes: 36 in all.
    QTest::newRow("all acknowledged") << qint64(0) << QStringList();
    QTest::newRow("the last to its last byte unacknowledged")
        << qint64(14) << QStringList{"W>M2 Stop"};
    // A line counts as unacknowledged as long as one of its bytes is: 13 of 14 gone still keeps
    // it.
    QTest::newRow("one byte of the last") << qint64(1) << QStringList{"W>M2 Stop"};
    // 26 is 14 + 12, the last two lines counted from the end.
    QTest::newRow("the last two") << qint64(26) << QStringList{"W>M1 Stop", "W>M2 Stop"};
    // The Hello is unacknowledged as well, but it was written with false and so is not listed
    // among the commands.
    QTest::newRow("everything") << qint64(36) << QStringList{"W>M1 Stop", "W>M2 Stop"};
}

void tst_OwedStops::queueKeepsWhatIsUnacknowledged()
{
    QFETCH(qint64, unsent);
    QFETCH(QStringList, left);
    OutputQueue q;
    q.written(QStringLiteral("W>System Hello"), 10, false);
    q.written(QStringLiteral("W>M1 Stop"), 12, true);
    q.written(QStringLiteral("W>M2 Stop"), 14, true);
    q.taken(unsent);
    QCOMPARE(q.commands(), left);
}

void tst_OwedStops::requestsRationedPerNode()
{
    RequestThrottle t;
    int allowed = 0;
    for (int i = 0; i < 25; ++i)
        allowed += t.allow(QStringLiteral("Evil"), 100 + i) ? 1 : 0;
    // All 25 requests fall between 100 and 124 ms, within one share, so those beyond perSecond are
    // refused.
    QCOMPARE(allowed, RequestThrottle::perSecond);
    // Another node has its own share; a new second gives a new share.
    QVERIFY(t.allow(QStringLiteral("Good"), 130));
    // 1100 is a full second after the first request at 100.
    QVERIFY(t.allow(QStringLiteral("Evil"), 1100));
    for (int i = 0; i < 15; ++i)
        t.leftOut(QStringLiteral("Evil"));
    // Fifteen left-out requests of one node make one report.
    QCOMPARE(t.takeReports(2000).size(), 1);
    t.leftOut(QStringLiteral("Evil"));
    // One line a minute.
    QVERIFY(t.takeReports(30000).isEmpty());
    // The last report was at 2000: 30000 is too soon, 62000 is a minute later. The count is 1, as
    // the earlier fifteen were already reported.
    const QList<RequestThrottle::LeftOut> r = t.takeReports(62000);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r.at(0).count, 1);
    QVERIFY(!t.hasLeftOut());
}

void tst_OwedStops::answerTimeoutText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("rejected");
    // An empty text gives 2000 without being rejected; a rejected text gives the same 2000, so
    // only the flag tells them apart.
    QTest::newRow("absent") << "" << 2000 << false;
    QTest::newRow("off") << "0" << 0 << false;
    QTest::newRow("off with a decimal") << "0.0" << 0 << false;
    QTest::newRow("lowest") << "0.5" << 500 << false;
    QTest::newRow("tenths") << "2.7" << 2700 << false;
    QTest::newRow("highest") << "60" << 60000 << false;
    QTest::newRow("below") << "0.4" << 2000 << true;
    QTest::newRow("above") << "60.1" << 2000 << true;
    // At most one decimal: 1.25 lies in the range but is still rejected.
    QTest::newRow("hundredths") << "1.25" << 2000 << true;
    QTest::newRow("negative") << "-1" << 2000 << true;
    // 1e1 would be 10 and in range; it is the notation that is refused.
    QTest::newRow("exponent") << "1e1" << 2000 << true;
    QTest::newRow("word") << "soon" << 2000 << true;
    QTest::newRow("long") << QString(5000, u'1') << 2000 << true;
}

void tst_OwedStops::answerTimeoutText()
{
    QFETCH(QString, text);
    QFETCH(int, ms);
    QFETCH(bool, rejected);
    // Starts as the opposite of what is expected, so a parser that never sets the flag fails in
    // every row.
    bool wasRejected = !rejected;
    QCOMPARE(Hemra::parseAnswerTimeout(text, &wasRejected), ms);
    QCOMPARE(wasRejected, rejected);
}

QTEST_GUILESS_MAIN(tst_OwedStops)
#include "tst_OwedStops.moc"
