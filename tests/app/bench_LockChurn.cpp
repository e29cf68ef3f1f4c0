// A node floods the program with Lock and Unlock through the real server, paced at 10,000
// changes a second and then as fast as the server takes them. Reports the rate that reached
// the program, how far its lock state ran behind the node's lines, how soon the window showed
// the node's last line, the main thread's longest pause, and what the record got.
//
//     bench_LockChurn [-seconds N]
#include "../hemra/PauseMeter.h"
#include "DispatchRig.h"

#include "log/LogFile.h"

#include <QLabel>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int floodSeconds = 5;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Logs in as Scanner on plain sockets, on a thread of its own, and writes Lock (with its send
// time as the reason) and Unlock in turn: `perSecond` lines a second, or as fast as the
// server takes them when 0; last a Lock with the reason "last". Reads and drops the answers.
class LockFlooder
{
public:
    LockFlooder(quint16 port, int perSecond, int seconds)
        : thread([this, port, perSecond, seconds] { run(port, perSecond, seconds); })
    {}
    ~LockFlooder() { thread.join(); }
    bool loggedIn() const { return in.load(); }
    bool finished() const { return done.load(); }
    qint64 linesSent() const { return sent.load(); }
    qint64 lastSentNs() const { return lastNs.load(); }

private:
    void run(quint16 port, int perSecond, int seconds)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            done = true;
            return;
        }
        const timeval limit{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && readLine(fd) &&
            sendAll(fd, "Scanner s-key\n") && readLine(fd)) {
            in = true;
            flood(fd, perSecond, seconds);
            drain(fd);
            const QByteArray last = "Scanner>Wendelor Lock last\n";
            if (sendAll(fd, last)) {
                lastNs = steadyNs();
                ++sent;
            }
            // Answers keep coming while the program works through what it got.
            for (int i = 0; i < 100; ++i) {
                drain(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ::close(fd);
        done = true;
    }

    void flood(int fd, int perSecond, int seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        constexpr int tickMs = 5;
        const int perTick = perSecond > 0 ? qMax(2, perSecond * tickMs / 1000) : 200;
        auto next = start;
        bool lock = true;
        while (std::chrono::steady_clock::now() < end) {
            QByteArray batch;
            for (int i = 0; i < perTick; ++i, lock = !lock) {
                batch += lock ? "Scanner>Wendelor Lock " + QByteArray::number(steadyNs()) + '\n'
                              : QByteArray("Scanner>Wendelor Unlock\n");
            }
            qsizetype at = 0;
            while (at < batch.size() && std::chrono::steady_clock::now() < end) {
                const ssize_t n =
                    ::send(fd, batch.constData() + at, size_t(batch.size() - at), MSG_NOSIGNAL);
                if (n > 0)
                    at += n;
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
                drain(fd);
            }
            // Whole lines only: what was cut short at the end is completed.
            if (at < batch.size())
                sendAll(fd, batch.mid(at));
            sent += batch.count('\n');
            drain(fd);
            if (perSecond > 0) {
                next += std::chrono::milliseconds(tickMs);
                std::this_thread::sleep_until(next);
            }
        }
        // Even lines sent: the next is a Lock.
        if (!lock)
            sendAll(fd, "Scanner>Wendelor Unlock\n") ? void(++sent) : void();
    }

    static void drain(int fd)
    {
        char buf[65536];
        for (int i = 0; i < 64; ++i) {
            if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0)
                return;
        }
    }
    static bool sendAll(int fd, const QByteArray& b)
    {
        qsizetype at = 0;
        for (int tries = 0; at < b.size() && tries < 100; ++tries) {
            const ssize_t n = ::send(fd, b.constData() + at, size_t(b.size() - at), MSG_NOSIGNAL);
            if (n > 0)
                at += n;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
        }
        return at == b.size();
    }
    // Bounded: up to 5 s for one line.
    static bool readLine(int fd)
    {
        char c = 0;
        for (int i = 0; i < 50 * 4096; ++i) {
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n == 1 && c == '\n')
                return true;
            if (n == 0)
                return false;
        }
        return false;
    }

    std::atomic<bool> in{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> sent{0};
    std::atomic<qint64> lastNs{0};
    std::thread thread;
};

QStringList recordMessages(const QString& folder, qint64* bytes)
{
    QStringList out;
    *bytes = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        if (!LogFile::ownName().match(name).hasMatch())
            continue;
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = f.readAll();
        *bytes += all.size();
        out += QString::fromUtf8(all).split(u'\n', Qt::SkipEmptyParts);
    }
    return out;
}

} // namespace

class bench_LockChurn : public QObject
{
    Q_OBJECT

private slots:
    void churn_data();
    void churn();
};

void bench_LockChurn::churn_data()
{
    QTest::addColumn<int>("perSecond");
    QTest::newRow("10,000 changes a second") << 10000;
    QTest::newRow("as fast as the server takes them") << 0;
}

void bench_LockChurn::churn()
{
    QFETCH(int, perSecond);
    Rig rig;
    const QString records = rig.dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"),
                        rig.dir.filePath(QStringLiteral("base.cfg"))));
    QVERIFY(rig.up(QStringLiteral("INCLUDE base.cfg\nLog_File \"%1\"\n").arg(records)));
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.server.addNode(QStringLiteral("Scanner"), {QStringLiteral("s-key")}));
    Body& body = *rig.body;
    Hemra& client = body.hemraClient();
    const QLabel* shown = client.lockL;

    // Each line as it reaches the engine: how many, and how old each Lock is by then.
    qint64 reached = 0, firstNs = 0, lastNs = 0, worstLagNs = 0, lastProcessedNs = 0;
    client.setLockHandlers(
        [&](const QString& node, const QString& reason, QString& refusal) {
            const qint64 now = steadyNs();
            ++reached;
            if (firstNs == 0)
                firstNs = now;
            lastNs = now;
            bool number = false;
            const qint64 sentAt = reason.toLongLong(&number);
            if (number)
                worstLagNs = qMax(worstLagNs, now - sentAt);
            if (reason == QLatin1String("last"))
                lastProcessedNs = now;
            return body.engine().lock(node, reason, refusal);
        },
        [&](const QString& node, QString& refusal) {
            ++reached;
            lastNs = steadyNs();
            return body.engine().unlock(node, refusal);
        });
    // When the window first shows the node's last line.
    qint64 windowShownNs = 0;
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (lastProcessedNs != 0 && windowShownNs == 0 && shown->isVisibleTo(&body) &&
            shown->text() == QLatin1String("Locked by Scanner"))
            windowShownNs = steadyNs();
    });
    watch.start();

    const qsizetype loggedBefore = rig.logged.size();
    QSignalSpy drops(&client, &Hemra::hemraIsNotReady);
    PauseMeter pauses;
    LockFlooder scanner(rig.server.port(), perSecond, floodSeconds);
    QTRY_VERIFY_WITH_TIMEOUT(scanner.loggedIn() || scanner.finished(), 10000);
    QVERIFY(scanner.loggedIn());
    QTRY_VERIFY_WITH_TIMEOUT(scanner.finished(), (floodSeconds + 30) * 1000);
    // Until the last line is taken, or nothing more comes for 3 s.
    {
        QElapsedTimer bound, quiet;
        bound.start();
        quiet.start();
        qint64 seen = reached;
        while (lastProcessedNs == 0 && bound.elapsed() < 120000 && quiet.elapsed() < 3000) {
            QTest::qWait(50);
            if (reached != seen) {
                seen = reached;
                quiet.restart();
            }
        }
    }
    if (lastProcessedNs != 0)
        QTRY_VERIFY_WITH_TIMEOUT(windowShownNs != 0, 10000);
    QTest::qWait(1500); // the count lines of the last second

    qint64 recordBytes = 0;
    const QStringList record = recordMessages(records, &recordBytes);
    const auto isLockLine = [](const QString& l) {
        return l.contains(QLatin1String("Locked by Scanner")) ||
               l.contains(QLatin1String("Unlocked by Scanner")) ||
               l.contains(QLatin1String("lock lines from Scanner")) ||
               l.contains(QLatin1String("Scanner locks and unlocks"));
    };
    const qsizetype recordLock = std::count_if(record.cbegin(), record.cend(), isLockLine);
    qsizetype panelLock = 0;
    for (qsizetype i = loggedBefore; i < rig.logged.size(); ++i)
        panelLock += isLockLine(rig.logged.at(i).first) ? 1 : 0;
    const double spanS = (lastNs - firstNs) / 1e9;
    qInfo("%s: sent %lld lines in %d s; %lld reached the program in %.2f s (%.0f a second); "
          "the link dropped %lld times; lock state at most %.0f ms behind the node during the "
          "flood; longest pause of the main thread %.1f ms; record: %lld lock lines of %lld "
          "lines, %lld bytes; panel: %lld lock lines",
          QTest::currentDataTag(), scanner.linesSent(), floodSeconds, reached, spanS,
          spanS > 0 ? reached / spanS : 0.0, qint64(drops.size()), worstLagNs / 1e6,
          pauses.longestMs(), qint64(recordLock), qint64(record.size()), recordBytes,
          qint64(panelLock));
    if (lastProcessedNs != 0)
        qInfo("%s: the node's last line taken %.0f ms after it was sent, shown in the window "
              "%.0f ms after that",
              QTest::currentDataTag(), (lastProcessedNs - scanner.lastSentNs()) / 1e6,
              (windowShownNs - lastProcessedNs) / 1e6);
    else
        qInfo("%s: the node's last line never reached the program", QTest::currentDataTag());
    if (perSecond == 0)
        return;
    // At the rate of the goal: every line arrives, and the lock follows the node within a
    // second, in the engine and in the window.
    QCOMPARE(reached, scanner.linesSent());
    QVERIFY2(worstLagNs < 1'000'000'000LL, qPrintable(QString::number(worstLagNs / 1e6)));
    QVERIFY(lastProcessedNs != 0);
    QVERIFY(windowShownNs - scanner.lastSentNs() < 1'000'000'000LL);
    QCOMPARE(body.engine().lockHolder(), QStringLiteral("Scanner"));
}

int main(int argc, char** argv)
{
    QList<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "-seconds") == 0 && i + 1 < argc)
            floodSeconds = qBound(1, QByteArray(argv[++i]).toInt(), 600);
        else
            rest << argv[i];
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench_LockChurn bench;
    int n = int(rest.size());
    return QTest::qExec(&bench, n, rest.data());
}

#include "bench_LockChurn.moc"
