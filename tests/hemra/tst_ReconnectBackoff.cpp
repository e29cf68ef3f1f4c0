#include "hemra/ReconnectBackoff.h"

#include <QSignalSpy>
#include <QTest>

// The waits between attempts of reconnecting by itself, and when it stops, on a scripted
// clock; the wait's own timer once for real.
class tst_ReconnectBackoff : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void waitEnds();
};

namespace {

const QString downLine =
    QStringLiteral("The connection to Hemra dropped 3 times within 10 s of the login: not "
                   "connecting again by itself; press Connect to try again.");

// The steps, each one word and maybe a number:
//   "max N"     the longest wait           "wait"      a wait begins; its seconds are traced
//   "login T"   a login at T ms            "drop T"    the logged-in link ends at T ms
//   "restart"   the operator's Connect     "taken"     a take-over: stays down
//   "cancel"    the operator's cancel      "stop"      the wait ends silently
//   "down?"     traces "down" or "up"
// The trace also gets every line (R red, B black) and every change of pending (P1, P0).
QStringList play(const QStringList& steps)
{
    ReconnectBackoff b;
    QStringList trace;
    QObject::connect(&b, &ReconnectBackoff::log, [&](const QString& text, const QColor& c) {
        trace << (c == QColor(Qt::red) ? QStringLiteral("R ") : QStringLiteral("B ")) + text;
    });
    QObject::connect(&b, &ReconnectBackoff::pendingChanged, [&](bool pending) {
        trace << (pending ? QStringLiteral("P1") : QStringLiteral("P0"));
    });
    for (const QString& step : steps) {
        const QString op = step.section(u' ', 0, 0);
        const qint64 n = step.section(u' ', 1, 1).toLongLong();
        if (op == QLatin1String("max")) {
            b.setMax(int(n));
        } else if (op == QLatin1String("wait")) {
            b.schedule();
            trace << QString::number(b.pendingSeconds());
        } else if (op == QLatin1String("login")) {
            b.loggedIn(n);
        } else if (op == QLatin1String("drop")) {
            trace << (b.droppedAfterLogin(n) ? QStringLiteral("ends") : QStringLiteral("goes on"));
        } else if (op == QLatin1String("restart")) {
            b.restart();
        } else if (op == QLatin1String("taken")) {
            b.stayDown();
        } else if (op == QLatin1String("cancel")) {
            b.cancel();
        } else if (op == QLatin1String("stop")) {
            b.stop();
        } else if (op == QLatin1String("down?")) {
            trace << (b.staysDown() ? QStringLiteral("down") : QStringLiteral("up"));
        } else {
            trace << QStringLiteral("bad step: ") + step;
        }
    }
    return trace;
}

// A wait that begins: its line, the pending signal and the seconds.
QStringList waited(int s)
{
    return {QStringLiteral("B Connecting to Hemra again in %1 s.").arg(s), QStringLiteral("P1"),
            QString::number(s)};
}

QStringList waits(std::initializer_list<int> seconds)
{
    QStringList out;
    for (int s : seconds)
        out += waited(s);
    return out;
}

QStringList times(const QString& step, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << step;
    return out;
}

} // namespace

void tst_ReconnectBackoff::script_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("trace");

    // How long each wait is.
    QTest::newRow("doubles up to the default 30 s")
        << times("wait", 7) << waits({1, 2, 4, 8, 16, 30, 30});
    QTest::newRow("doubles up to 5 s")
        << (QStringList{"max 5"} + times("wait", 5)) << waits({1, 2, 4, 5, 5});
    QTest::newRow("a longest wait of 1 s")
        << (QStringList{"max 1"} + times("wait", 3)) << waits({1, 1, 1});
    QTest::newRow("a longest wait of 3 s")
        << (QStringList{"max 3"} + times("wait", 4)) << waits({1, 2, 3, 3});
    QTest::newRow("0 turns it off")
        << QStringList{"max 0", "wait", "wait"} << QStringList{"0", "0"};
    QTest::newRow("negative counts as 0") << QStringList{"max -4", "wait"} << QStringList{"0"};
    QTest::newRow("a login starts at 1 s again")
        << QStringList{"wait", "wait", "wait", "login 0", "wait"} << waits({1, 2, 4, 1});
    QTest::newRow("Connect starts at 1 s again")
        << QStringList{"wait", "wait", "restart", "wait"} << waits({1, 2, 1});
    QTest::newRow("a longest wait lowered below the next")
        << QStringList{"wait", "wait", "wait", "max 2", "wait"} << waits({1, 2, 4, 2});
    QTest::newRow("a longest wait raised again")
        << QStringList{"max 2", "wait", "wait", "wait", "max 30", "wait", "wait"}
        << waits({1, 2, 2, 2, 4});

    // How a pending wait ends.
    QTest::newRow("cancelled: one line")
        << QStringList{"wait", "cancel", "cancel"}
        << (waited(1) + QStringList{"B Reconnecting to Hemra cancelled.", "P0"});
    QTest::newRow("nothing pending: cancelling says nothing")
        << QStringList{"cancel", "stop"} << QStringList{};
    QTest::newRow("stopped: no line")
        << QStringList{"wait", "stop", "stop"} << (waited(1) + QStringList{"P0"});
    QTest::newRow("turned off while pending: no line")
        << QStringList{"wait", "max 0", "wait"} << (waited(1) + QStringList{"P0", "0"});
    QTest::newRow("a new longest wait keeps the pending one")
        << QStringList{"wait", "max 5"} << waited(1);

    // Quick drops after a login end reconnecting by itself.
    QTest::newRow("three drops within 10 s of the login")
        << QStringList{"login 0",    "drop 100",   "login 1000", "drop 2000",
                       "login 3000", "drop 12999", "down?"}
        << QStringList{"goes on", "goes on", "R " + downLine, "ends", "down"};
    QTest::newRow("a drop at 10 s is not quick: the count begins afresh")
        << QStringList{"login 0",    "drop 1",      "login 10",   "drop 11",     "login 20",
                       "drop 10020", "login 20000", "drop 20001", "login 20010", "drop 20011",
                       "down?",      "login 20020", "drop 20021", "down?"}
        << QStringList{"goes on", "goes on",       "goes on", "goes on", "goes on",
                       "up",      "R " + downLine, "ends",    "down"};
    QTest::newRow("Connect clears the count")
        << QStringList{"login 0", "drop 1", "login 2", "drop 3", "restart",
                       "login 4", "drop 5", "login 6", "drop 7", "down?"}
        << QStringList{"goes on", "goes on", "goes on", "goes on", "up"};
    QTest::newRow("Connect ends staying down")
        << QStringList{"login 0", "drop 1", "login 2", "drop 3", "login 4",
                       "drop 5",  "down?",  "restart", "down?"}
        << QStringList{"goes on", "goes on", "R " + downLine, "ends", "down", "up"};
    QTest::newRow("a take-over stays down until Connect")
        << QStringList{"down?", "taken", "down?", "restart", "down?"}
        << QStringList{"up", "down", "up"};
}

void tst_ReconnectBackoff::script()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, trace);
    QCOMPARE(play(steps), trace);
}

void tst_ReconnectBackoff::waitEnds()
{
    ReconnectBackoff b;
    b.setMax(1);
    QStringList order;
    QObject::connect(&b, &ReconnectBackoff::pendingChanged,
                     [&](bool pending) { order << (pending ? "P1" : "P0"); });
    QObject::connect(&b, &ReconnectBackoff::due, [&] { order << "due"; });
    QSignalSpy due(&b, &ReconnectBackoff::due);
    b.schedule();
    QCOMPARE(b.pendingSeconds(), 1);
    // The wait is over: no longer pending before the attempt begins.
    QVERIFY(due.wait(10000));
    QCOMPARE(order, QStringList({"P1", "P0", "due"}));
    QCOMPARE(b.pendingSeconds(), 0);
    // Cancelled after it ended: nothing more.
    b.cancel();
    QCOMPARE(order.size(), 3);
}

QTEST_GUILESS_MAIN(tst_ReconnectBackoff)
#include "tst_ReconnectBackoff.moc"
