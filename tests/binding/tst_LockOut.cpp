// The lock-out of another node alone: how its lines reach the log under churn, that its state
// is exact whatever reaches the log, and that a lease lasts what it says.
#include "binding/EngineLog.h"
#include "binding/LockLines.h"
#include "binding/LockOut.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <time.h>

namespace {

// The milliseconds of the monotonic clock within its second, which the toolkit's timers
// align to.
int monotonicMsInSecond()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int(t.tv_nsec / 1000000);
}

// Busy until the monotonic clock is `ms` into a second, at most five seconds.
bool waitUntilMsInSecond(int ms)
{
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 5000) {
        const int now = monotonicMsInSecond();
        if (now >= ms && now < ms + 8)
            return true;
    }
    return false;
}

struct Logged
{
    QList<QPair<QString, QColor>> lines;
    int count(const QString& start) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.first.startsWith(start) ? 1 : 0;
        return n;
    }
};

} // namespace

class tst_LockOut : public QObject
{
    Q_OBJECT

private slots:
    void churnLines_data();
    void churnLines();
    void stateExactUnderChurn();
    void ownLinesAlwaysLogged_data();
    void ownLinesAlwaysLogged();
    void leaseNeverEndsEarly();
};

// Events at ms: "T c NODE" (a lock started or ended), "T l NODE" (a renewal's or refusal's
// line), "T f" (the lines due are taken). Answers: the lines logged in order, "+" for a line
// let through, "!" before a red one; the lines due at one time sorted.
void tst_LockOut::churnLines_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("logged");
    auto changes = [](qint64 from, int n, const QString& node = QStringLiteral("N")) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("%1 c %2").arg(from + i * 10).arg(node);
        return out;
    };
    const QStringList plus(1, QStringLiteral("+"));
    QTest::newRow("five changes a second: each at once, no warning")
        << (changes(0, 5) + QStringList{"1000 f"}) << QStringList(5, QStringLiteral("+"));
    QTest::newRow("beyond five: the renewals' limit, a count and red")
        << (changes(0, 30) + QStringList{"1000 f"})
        << (QStringList(15, QStringLiteral("+")) +
            QStringList{"!N locks and unlocks 30 times a second.",
                        "15 more lock lines from N left out of the log."});
    QTest::newRow("renewals spent the limit: the sixth change waits for the count")
        << (QStringList{"0 l N", "1 l N", "2 l N", "3 l N", "4 l N", "5 l N", "6 l N", "7 l N",
                        "8 l N", "9 l N"} +
            changes(10, 7) + QStringList{"1000 f"})
        << (QStringList(15, QStringLiteral("+")) +
            QStringList{"!N locks and unlocks 7 times a second.",
                        "2 more lock lines from N left out of the log."});
    QTest::newRow("the next second starts afresh, red once a minute")
        << (changes(0, 20) + QStringList{"1000 f"} + changes(1000, 20) + QStringList{"2000 f"})
        << (QStringList(15, QStringLiteral("+")) +
            QStringList{"!N locks and unlocks 20 times a second.",
                        "5 more lock lines from N left out of the log."} +
            QStringList(15, QStringLiteral("+")) +
            QStringList{"5 more lock lines from N left out of the log."});
    QStringList interleaved;
    for (int i = 0; i < 6; ++i)
        interleaved << QStringLiteral("%1 c A").arg(i) << QStringLiteral("%1 c B").arg(i);
    QTest::newRow("each node its own count")
        << (interleaved + QStringList{"1000 f"})
        << (QStringList(12, QStringLiteral("+")) +
            QStringList{"!A locks and unlocks 6 times a second.",
                        "!B locks and unlocks 6 times a second."});
}

void tst_LockOut::churnLines()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, logged);
    LockLines lines;
    QStringList got;
    for (const QString& e : std::as_const(events)) {
        const QStringList w = e.split(u' ');
        const qint64 t = w[0].toLongLong();
        // The nodes of one batch come in no particular order.
        QStringList due;
        for (const LockLines::Note& n : lines.takeDue(t))
            due << (n.red ? QStringLiteral("!") : QString()) + n.text;
        due.sort();
        got += due;
        if (w[1] == u"c" && lines.noteChange(w[2], t))
            got << QStringLiteral("+");
        else if (w[1] == u"l" && lines.allowLine(w[2], t))
            got << QStringLiteral("+");
    }
    QCOMPARE(got, logged);
}

// Ten thousand changes from one node: after each the state is the node's last word, every
// start and end is signalled, and the log holds a bounded number of them.
void tst_LockOut::stateExactUnderChurn()
{
    LockOut lock;
    Logged log;
    connect(&lock, &LockOut::log, this, [&log](const QString& m, const QColor& c) {
        log.lines.append({m, c});
    });
    QSignalSpy started(&lock, &LockOut::started);
    QSignalSpy ended(&lock, &LockOut::ended);
    QElapsedTimer took;
    took.start();
    QString refusal;
    for (int i = 0; i < 10000; ++i) {
        const bool locking = i % 2 == 0;
        QVERIFY(locking ? lock.lock(QStringLiteral("N"), QStringLiteral("scan"), refusal)
                        : lock.unlock(QStringLiteral("N"), refusal));
        QCOMPARE(lock.isLocked(), locking);
    }
    QVERIFY(lock.lock(QStringLiteral("N"), QStringLiteral("last"), refusal));
    QVERIFY(lock.isLocked());
    QCOMPARE(lock.holder(), QStringLiteral("N"));
    QCOMPARE(started.size(), 5001);
    QCOMPARE(ended.size(), 5000);
    // At most 5 at once and 10 more through the limit in each second the churn lasted.
    const qint64 seconds = took.elapsed() / 1000 + 2;
    const int shown =
        log.count(QStringLiteral("Locked by N")) + log.count(QStringLiteral("Unlocked"));
    QVERIFY2(shown >= 5 && shown <= 15 * seconds, qPrintable(QString::number(shown)));
    // Every change is logged or counted as left out, and the node is named in red once.
    const auto accounted = [&log, shown] {
        qint64 leftOut = 0;
        for (const auto& l : std::as_const(log.lines)) {
            if (l.first.endsWith(QLatin1String(" more lock lines from N left out of the log.")))
                leftOut += l.first.section(u' ', 0, 0).toLongLong();
        }
        return shown + leftOut;
    };
    QTRY_COMPARE_WITH_TIMEOUT(accounted(), qint64(10001), 5000);
    QCOMPARE(log.count(QStringLiteral("N locks and unlocks")), 1);
    for (const auto& l : std::as_const(log.lines)) {
        if (l.first.contains(QLatin1String("locks and unlocks")))
            QCOMPARE(l.second, EngineLog::red);
    }
}

// Lines of the operator and of the program itself are logged whatever the node's churn.
void tst_LockOut::ownLinesAlwaysLogged_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("line");
    QTest::newRow("the operator's Unlock") << "operator"
                                           << "Unlocked by the operator (the lock was N's).";
    QTest::newRow("the link dropped") << "link"
                                      << "Lock by N ended: the link to Hemra dropped.";
    QTest::newRow("the lease ran out")
        << "lease"
        << "Lock by N ended: its lease of 1 s ran out without a renewal.";
}

void tst_LockOut::ownLinesAlwaysLogged()
{
    QFETCH(QString, ending);
    QFETCH(QString, line);
    LockOut lock;
    lock.setLeaseMs(1000);
    Logged log;
    connect(&lock, &LockOut::log, this, [&log](const QString& m, const QColor& c) {
        log.lines.append({m, c});
    });
    QString refusal;
    for (int i = 0; i < 40; ++i) {
        QVERIFY(lock.lock(QStringLiteral("N"), QString(), refusal));
        QVERIFY(lock.unlock(QStringLiteral("N"), refusal));
    }
    QVERIFY(lock.lock(QStringLiteral("N"), QString(), refusal));
    if (ending == u"operator")
        lock.operatorUnlock();
    else if (ending == u"link")
        lock.linkDropped();
    else
        QTRY_VERIFY_WITH_TIMEOUT(!lock.isLocked(), 5000);
    QVERIFY(!lock.isLocked());
    QCOMPARE(log.count(line), 1);
}

// A lease of 4 s started at chosen points of the clock's second, where a timer that may be
// rounded by 5 % would end it up to 200 ms early: each lasts at least 4000 ms.
void tst_LockOut::leaseNeverEndsEarly()
{
    const QList<int> offsets{30, 120, 190, 530, 610};
    std::vector<std::unique_ptr<LockOut>> locks;
    QList<QElapsedTimer> clocks(offsets.size());
    QList<qint64> lasted(offsets.size(), -1);
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        locks.push_back(std::make_unique<LockOut>());
        LockOut& l = *locks.back();
        l.setLeaseMs(4000);
        connect(&l, &LockOut::ended, this,
                [&lasted, &clocks, i] { lasted[i] = clocks[i].elapsed(); });
    }
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        QVERIFY(waitUntilMsInSecond(offsets[i]));
        QString refusal;
        clocks[i].start();
        QVERIFY(locks[i]->lock(QStringLiteral("N"), QString(), refusal));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lasted.contains(-1), 20000);
    for (qsizetype i = 0; i < offsets.size(); ++i)
        QVERIFY2(lasted[i] >= 4000, qPrintable(QStringLiteral("started %1 ms into a second: "
                                                              "%2 ms")
                                                   .arg(offsets[i])
                                                   .arg(lasted[i])));
}

QTEST_GUILESS_MAIN(tst_LockOut)
#include "tst_LockOut.moc"
