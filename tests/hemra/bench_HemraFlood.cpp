// Memory of the program while a server sends 4 million Help requests and never reads the
// answers: before the flood, at its peak and after the connection is closed.
#include "FloodPeer.h"
#include "hemra/Hemra.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A field of /proc/self/status in KiB: VmRSS now, VmHWM the peak so far.
qint64 statusKiB(const char* field)
{
    // The field is given with its colon: for "VmRSS:" a line "VmRSS:   5120 kB" yields 5120. The
    // result is -1 if the file can't be opened or has no such field.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

class bench_HemraFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodThatNeverReads();
};

void bench_HemraFlood::floodThatNeverReads()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString start = QDir::currentPath();
    // The client is created with a temporary directory as the current one, so the key file written
    // below is the one found under its relative name.
    QDir::setCurrent(dir.path());
    QFile key(QStringLiteral("Wendelor.key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("k\n");
    key.close();

    Hemra hemra;
    hemra.setReconnectMax(0);
    // Lets the start-up work settle, so that it counts into "before" and not into the flood.
    QTest::qWait(200);
    const qint64 before = statusKiB("VmRSS:");
    // The peak never falls, so this earlier value shows whether the flood raised it at all.
    const qint64 peakBefore = statusKiB("VmHWM:");

    FloodPeer flood("S>Wendelor Help", 4'000'000);
    QVERIFY(flood.listen());
    flood.start();
    hemra.hostLE->setText(QStringLiteral("127.0.0.1"));
    hemra.portLE->setText(QString::number(flood.port()));
    QElapsedTimer clock;
    clock.start();
    hemra.connectToHemra();
    // Waiting runs the event loop, which the client on this thread needs to receive anything; it
    // fails after five minutes.
    QVERIFY(QTest::qWaitFor([&] { return flood.finished(); }, 300000));
    const qint64 ms = clock.elapsed();
    QTest::qWait(200);
    const qint64 after = statusKiB("VmRSS:");
    const qint64 peak = statusKiB("VmHWM:");

    // The memory figures are only reported: no limit on them is checked.
    qInfo("flood of %lld Help lines in %lld ms, closed by the client: %s", flood.linesSent(), ms,
          flood.closedByClient() ? "yes" : "no");
    qInfo("resident memory: before %.1f MiB, peak %.1f MiB (peak before the flood %.1f MiB), "
          "after %.1f MiB; peak/before %.2f, after/before %.2f",
          before / 1024.0, peak / 1024.0, peakBefore / 1024.0, after / 1024.0,
          double(peak) / double(before), double(after) / double(before));
    QDir::setCurrent(start);
}

QTEST_MAIN(bench_HemraFlood)
#include "bench_HemraFlood.moc"
