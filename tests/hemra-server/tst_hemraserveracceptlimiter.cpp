// The accept limits on a scripted clock: each step is "MS ADDRESS WHAT", where WHAT is L (a
// connection from there logged in) or the verdict expected for a new connection: A taken,
// r refused for its address, o refused for the overall limit.

#include "AcceptLimiter.h"

#include <QTest>

namespace {

// Small numbers, so a row can be followed by hand: an address has 4 tokens and 1 a second,
// all have 6 and 1 a second; the last token is kept for addresses a login came from, the two
// above it for those and for quiet addresses (2 or more of their own tokens left).
AcceptLimiter::Limits small()
{
    AcceptLimiter::Limits l;
    l.perAddressBurst = 4;
    l.perAddressPerSecond = 1;
    l.overallBurst = 6;
    l.overallPerSecond = 1;
    l.keptForKnown = 1;
    l.keptForQuiet = 2;
    l.maxAddresses = 16;
    return l;
}

AcceptLimiter::Address at(int last)
{
    return AcceptLimiter::addressOf(QHostAddress(QStringLiteral("127.0.0.%1").arg(last)));
}

} // namespace

class tst_HemraServerAcceptLimiter : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void refusalsAreCounted();
    void addressesStayBounded();
    void addressesRoundTrip();
};

void tst_HemraServerAcceptLimiter::script_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("an address's burst, then its own limit")
        << "0 1 A, 0 1 A, 0 1 A, 0 2 A, 0 1 o, 0 1 r, 0 2 A";
    QTest::newRow("every attempt costs: a flooding address stays out until it pauses")
        << "0 1 A, 0 1 A, 0 1 A, 0 1 o, 1000 1 A, 1500 1 r, 2000 1 r, 2500 1 r, 3500 1 A";
    QTest::newRow("a login gives its tokens back")
        << "0 1 A, 0 1 L, 0 1 A, 0 1 L, 0 1 A, 0 1 L, 0 1 A, 0 1 L, 0 1 A, 0 1 L, 0 1 A, 0 1 L, "
           "0 1 A, 0 1 L, 0 2 A, 0 2 A";
    QTest::newRow("the last tokens are kept: quiet addresses, then those a login came from")
        << "0 9 L, 0 1 A, 0 1 A, 0 1 A, 0 1 o, 0 1 r, 0 2 A, 0 2 A, 0 2 o, 0 9 A, 0 3 o, 0 9 o";
    QTest::newRow("the overall bucket refills at its rate")
        << "0 1 A, 0 2 A, 0 3 A, 0 4 A, 0 5 A, 0 6 o, 900 6 o, 1500 7 A, 1900 8 o, 2600 8 A";
    QTest::newRow("a clock that goes back changes nothing")
        << "5000 1 A, 5000 1 A, 5000 1 A, 4000 1 o, 4000 1 r, 6000 1 A";
}

void tst_HemraServerAcceptLimiter::script()
{
    QFETCH(QString, steps);
    AcceptLimiter limiter(small());
    int n = 0;
    for (const QString& step : steps.split(QStringLiteral(", "))) {
        const QStringList parts = step.split(u' ');
        QCOMPARE(parts.size(), 3);
        const qint64 ms = parts[0].toLongLong();
        const AcceptLimiter::Address address = at(parts[1].toInt());
        ++n;
        if (parts[2] == QLatin1String("L")) {
            limiter.loggedIn(address, ms);
            continue;
        }
        const AcceptLimiter::Verdict v = limiter.admit(address, ms);
        const QString got = v == AcceptLimiter::Verdict::Accept              ? QStringLiteral("A")
                            : v == AcceptLimiter::Verdict::RefusedForAddress ? QStringLiteral("r")
                                                                             : QStringLiteral("o");
        QVERIFY2(got == parts[2],
                 qPrintable(QStringLiteral("step %1 [%2]: got %3").arg(n).arg(step, got)));
    }
}

void tst_HemraServerAcceptLimiter::refusalsAreCounted()
{
    AcceptLimiter limiter(small());
    for (int i = 0; i < 10; ++i)
        limiter.admit(at(1), 0);
    limiter.admit(at(2), 0);
    limiter.admit(at(2), 0);
    limiter.admit(at(3), 0);
    // 1 was taken 3 times, 2 twice: then 3 is refused overall like the rest of 1.
    const AcceptLimiter::Refusals r = limiter.takeRefusals();
    QCOMPARE(r.count, 8);
    QCOMPARE(r.addresses, 2);
    QVERIFY(r.busiest == at(1));
    QCOMPARE(r.busiestCount, 7);
    QCOMPARE(limiter.takeRefusals().count, 0);
}

void tst_HemraServerAcceptLimiter::addressesStayBounded()
{
    AcceptLimiter::Limits l = small();
    l.overallBurst = 1e9;
    l.overallPerSecond = 1e9;
    AcceptLimiter limiter(l);
    // An address that used up its own tokens is not forgotten for a flood from ever new
    // addresses (that would give it a full bucket again), and the memory stays bounded.
    for (int i = 0; i < 4; ++i)
        QVERIFY(limiter.admit(at(1), 0) == AcceptLimiter::Verdict::Accept);
    limiter.loggedIn(at(1), 0);
    qint64 ms = 0;
    for (quint32 i = 0; i < 100000; ++i) {
        ms = i / 100;
        limiter.admit(AcceptLimiter::addressOf(QHostAddress(0x0a000000u + i)), ms);
        QVERIFY(limiter.addressesKnown() <= l.maxAddresses);
    }
    QVERIFY(limiter.admit(at(1), ms) == AcceptLimiter::Verdict::Accept);
    QVERIFY(limiter.admit(at(1), ms) == AcceptLimiter::Verdict::RefusedForAddress);
    QVERIFY(limiter.takeRefusals().addresses <= l.maxAddresses);
}

void tst_HemraServerAcceptLimiter::addressesRoundTrip()
{
    for (const char* text : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1:2:3:4", "2001:db8::ff"}) {
        const QHostAddress a(QString::fromLatin1(text));
        QCOMPARE(AcceptLimiter::hostAddressOf(AcceptLimiter::addressOf(a)), a);
    }
    QVERIFY(AcceptLimiter::addressOf(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))) == at(1));
    QVERIFY(!(at(1) == at(2)));
}

QTEST_GUILESS_MAIN(tst_HemraServerAcceptLimiter)
#include "tst_hemraserveracceptlimiter.moc"
