// The back-pressure rules of one output queue with scripted queue sizes and a scripted clock.

#include "OutputBacklog.h"

#include <QTest>

namespace {

// Drives OutputBacklog with made-up queue sizes and times, so its limits can be tested to the
// exact KiB and millisecond without sockets or waiting. Rows are small scripts in a string; the
// test splits them into steps and feeds these in order to one object, so a step's verdict depends
// on the steps before it. Queue sizes cover two parts, what the program still buffers and what the
// kernel holds. Two further tests call the fixed limits and the counting of owed answers directly.
constexpr qint64 KiB = 1024;

} // namespace

class tst_HemraServerOutputBacklog : public QObject
{
    Q_OBJECT

private slots:
    void admitAndDrain_data();
    void admitAndDrain();
    void taking_data();
    void taking();
    void limits();
    void answersToOwnRequests();
};

void tst_HemraServerOutputBacklog::admitAndDrain_data()
{
    // Steps "SENDER KIB BUFFERED_KIB KERNEL_KIB EXPECT": may SENDER add KIB? (Y or N), or
    // "drain BUFFERED_KIB KERNEL_KIB EXPECT": do those waiting go on?
    QTest::addColumn<QString>("steps");
    // The verdict depends on what already waits, not on the size of the addition: 1000 KiB are
    // admitted on top of 128.
    QTest::newRow("below the low mark anyone may add anything")
        << "1 100 127 0 Y, 1 100 127 0 Y, 2 1000 0 128 Y";
    // Over the high mark each sender has a small allowance of its own. Sender 2 uses 1 + 7 = 8 KiB
    // and is refused the next one, while sender 3 still gets its 8.
    QTest::newRow("over the high mark the one that fills it waits, a few lines do not")
        << "1 9 513 0 N, 2 1 513 0 Y, 2 7 513 0 Y, 2 1 513 0 N, 3 8 600 0 Y";
    // What is added between the marks already counts against the allowance: 8 + 1 = 9 KiB are
    // spent by the time the queue reaches 513, so even 1 KiB more must wait.
    QTest::newRow("between the marks it is charged, and waits once over the high one")
        << "1 8 200 0 Y, 1 1 500 0 Y, 1 1 513 0 N";
    // 100 + 413 = 513 is over the mark, while 512 exactly is not.
    QTest::newRow("the kernel's part counts: half and half over the high mark")
        << "1 9 300 300 N, 2 9 100 413 N, 3 9 512 0 Y, 4 9 0 500 Y";
    // A total of 128 is still too much and 127 lets the waiting go on, whether as 127 + 0 or 100 +
    // 27. Going on also clears the charges, which is why sender 1 may add 8 KiB again each time.
    QTest::newRow("those waiting go on below the low mark only, the kernel's part counted")
        << "1 9 600 0 N, drain 200 0 N, drain 0 128 N, drain 127 0 Y, 1 8 600 0 Y, 1 1 600 0 N, "
           "drain 100 27 Y, 1 8 600 0 Y";
}

// The field count is checked before the fields are used, so a mistyped step fails instead of being
// read wrongly. The last field is the expected verdict, and anything but Y counts as a no.
void tst_HemraServerOutputBacklog::admitAndDrain()
{
    QFETCH(QString, steps);
    OutputBacklog backlog;
    int n = 0;
    for (const QString& step : steps.split(QStringLiteral(", "))) {
        const QStringList p = step.split(u' ');
        ++n;
        bool got = false;
        if (p[0] == QLatin1String("drain")) {
            QCOMPARE(p.size(), 4);
            got = backlog.drained(p[1].toLongLong() * KiB, p[2].toLongLong() * KiB);
        } else {
            QCOMPARE(p.size(), 5);
            got = backlog.admit(p[0].toInt(), p[1].toLongLong() * KiB, p[2].toLongLong() * KiB,
                                p[3].toLongLong() * KiB);
        }
        QVERIFY2(got == (p.last() == QLatin1String("Y")),
                 qPrintable(QStringLiteral("step %1 [%2]").arg(n).arg(step)));
    }
}

void tst_HemraServerOutputBacklog::taking_data()
{
    // Output starts at 0 ms. Steps "MS QUEUED_TOTAL BUFFERED IN_KERNEL HELD_BY_SELF EXPECT":
    // a look with all bytes ever queued and what still waits; EXPECT is the verdict (S same,
    // N takes nothing, A takes again, C close).
    QTest::addColumn<QString>("steps");
    QTest::newRow("nothing acknowledged: takes nothing after 3 s, closed after 5 s")
        << "200 1000 1000 0 n S, 1000 1000 1000 0 n S, 2800 1000 1000 0 n S, "
           "3000 1000 1000 0 n N, 4000 1000 1000 0 n S, 5000 1000 1000 0 n C";
    // Taken is what was queued less what waits in either place: 1000 - 0 - 1000 = 0, so handing
    // everything to the kernel does not stop the clock.
    QTest::newRow("what the kernel holds unacknowledged is not taken")
        << "1000 1000 0 1000 n S, 2900 1000 0 1000 n S, 3000 1000 0 1000 n N";
    // The bytes taken go from 100 to 200 at 4000 ms, and the 3 s run from there: 6900 is still in
    // time, 7000 is not. At 8000 ms, 2000 - 500 - 300 = 1200 are taken, so the node takes again.
    QTest::newRow("each acknowledgement starts the 3 s again")
        << "2000 1000 900 0 n S, 4000 1000 500 300 n S, 6900 1000 500 300 n S, "
           "7000 1000 500 300 n N, 8000 2000 500 300 n A, 8200 2000 0 0 n S";
    QTest::newRow("more queued is no progress")
        << "1000 1000 1000 0 n S, 2000 5000 5000 0 n S, 3000 9000 9000 0 n N";
    // The stall is still reported at 3 s, but the close at 5 s is held back for as long as the
    // node is held. The first look after that closes at once, because the clock kept running.
    QTest::newRow("a node held by its own queue is closed by that pause, not here")
        << "3000 1000 1000 0 y N, 5000 1000 1000 0 y S, 9000 1000 1000 0 y S, "
           "9200 1000 1000 0 n C";
    QTest::newRow("an empty queue is never stalled") << "4000 1000 0 0 n S, 9000 1000 0 0 n S";
}

// The clock starts at 0 ms through watchFrom, before the first look. A change is reported only in
// the look that finds it, so a continuing stall reads as S after its N.
void tst_HemraServerOutputBacklog::taking()
{
    QFETCH(QString, steps);
    OutputBacklog backlog;
    backlog.watchFrom(0);
    int n = 0;
    for (const QString& step : steps.split(QStringLiteral(", "))) {
        const QStringList p = step.split(u' ');
        QCOMPARE(p.size(), 6);
        ++n;
        const OutputBacklog::Taking t =
            backlog.look(p[0].toLongLong(), p[1].toLongLong(), p[2].toLongLong(), p[3].toLongLong(),
                         p[4] == QLatin1String("y"));
        const QString got = t == OutputBacklog::Taking::Same           ? QStringLiteral("S")
                            : t == OutputBacklog::Taking::TakesNothing ? QStringLiteral("N")
                            : t == OutputBacklog::Taking::TakesAgain   ? QStringLiteral("A")
                                                                       : QStringLiteral("C");
        QVERIFY2(got == p[5],
                 qPrintable(QStringLiteral("step %1 [%2]: got %3").arg(n).arg(step, got)));
    }
}

// Pins both sides of each limit: a pause of 5000 ms is too long, 4 MiB exactly is still allowed,
// and an owner is held once both sizes together exceed 512 KiB, by one byte or by one queue alone.
void tst_HemraServerOutputBacklog::limits()
{
    QVERIFY(!OutputBacklog::pausedTooLong(4999));
    QVERIFY(OutputBacklog::pausedTooLong(5000));
    QVERIFY(!OutputBacklog::overMemory(4 * 1024 * KiB));
    QVERIFY(OutputBacklog::overMemory(4 * 1024 * KiB + 1));
    QVERIFY(!OutputBacklog::holdsOwner(256 * KiB, 256 * KiB));
    QVERIFY(OutputBacklog::holdsOwner(256 * KiB, 256 * KiB + 1));
    QVERIFY(OutputBacklog::holdsOwner(0, 513 * KiB));
}

// Requests are counted per connection, and an answer uses up one of them. By the time the bound is
// tested nothing is owed to 5 or 6 any more, so the full number is available to 8.
void tst_HemraServerOutputBacklog::answersToOwnRequests()
{
    OutputBacklog backlog;
    backlog.noteRequestTo(5);
    backlog.noteRequestTo(5);
    backlog.noteRequestTo(6);
    // Each answer from there answers one request; one more is not this node's doing.
    QVERIFY(!backlog.takeAnswerFrom(7));
    QVERIFY(backlog.takeAnswerFrom(5));
    QVERIFY(backlog.takeAnswerFrom(5));
    QVERIFY(!backlog.takeAnswerFrom(5));
    // A connection that closed owes nothing any more.
    backlog.forget(6);
    QVERIFY(!backlog.takeAnswerFrom(6));
    // Bounded: past the bound, further requests are not counted.
    for (int i = 0; i < OutputBacklog::maxRequestsOwed + 10; ++i)
        backlog.noteRequestTo(8);
    int answered = 0;
    // The second condition ends the loop one past the bound, so a counter that never runs out
    // gives a failed comparison and not an endless test.
    while (backlog.takeAnswerFrom(8) && answered <= OutputBacklog::maxRequestsOwed)
        ++answered;
    QCOMPARE(answered, OutputBacklog::maxRequestsOwed);
}

QTEST_GUILESS_MAIN(tst_HemraServerOutputBacklog)
#include "tst_hemraserveroutputbacklog.moc"
