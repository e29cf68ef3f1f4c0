#include "../hemra/PauseMeter.h"
#include "DispatchRig.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Another node floods the program with error answers it never asked for while a pad holds a
// motor: the Stop of the release still reaches the device at once, the link stays up, the
// main thread keeps its turns and the panel shows only a few of the attacker's lines.
class tst_FloodStop : public QObject
{
    Q_OBJECT

private slots:
    void stopArrivesDuringFlood();
};

namespace {

// The target holds for a normal build; a sanitizer build runs the server (which routes the
// whole flood) several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 stopBoundMs = 300;
#else
constexpr qint64 stopBoundMs = 100;
#endif

// Logs in as Evil on plain sockets, on a thread of its own, and writes short lines for
// `seconds` as fast as the server takes them.
class Flooder
{
public:
    Flooder(quint16 port, QByteArray line, int seconds)
        : line(std::move(line))
        , thread([this, port, seconds] { run(port, seconds); })
    {}
    ~Flooder() { thread.join(); }
    qint64 bytes() const { return sent.load(); }
    bool loggedIn() const { return in.load(); }

private:
    void run(quint16 port, int seconds)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        const timeval limit{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && readLine(fd) &&
            sendAll(fd, "Evil e-key\n") && readLine(fd)) {
            in = true;
            QByteArray batch;
            while (batch.size() < 64 * 1024)
                batch += line;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t n = ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
                if (n > 0)
                    sent += n;
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
            }
        }
        ::close(fd);
    }
    static bool sendAll(int fd, const QByteArray& b)
    {
        return ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size();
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

    QByteArray line;
    std::atomic<qint64> sent{0};
    std::atomic<bool> in{false};
    std::thread thread;
};

} // namespace

void tst_FloodStop::stopArrivesDuringFlood()
{
    Rig rig;
    QVERIFY(rig.up());
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.server.addNode(QStringLiteral("Evil"), {QStringLiteral("e-key")}));
    Hemra& client = rig.body->hemraClient();
    QSignalSpy drops(&client, &Hemra::hemraIsNotReady);

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QCOMPARE(rig.motor.waitForLine("SetValue", 10000),
             QByteArray("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    const qsizetype before = rig.logged.size();

    PauseMeter pauses;
    Flooder evil(rig.server.port(), "Evil>Wendelor @SetValue Er: limit switch\n", 3);
    QTRY_VERIFY_WITH_TIMEOUT(evil.loggedIn(), 5000);
    QTest::qWait(1500);
    QVERIFY(rig.pad.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    const QByteArray stop = rig.motor.waitForLine("Stop", 5000);
    const qint64 stopMs = sinceRelease.elapsed();
    QCOMPARE(stop, QByteArray("Wendelor>pm16c04-4.ch5 Stop"));
    QTest::qWait(2000); // the rest of the flood
    qInfo("flood of %lld bytes; Stop %lld ms after the release; longest pause %.1f ms",
          evil.bytes(), stopMs, pauses.longestMs());
    QVERIFY2(stopMs < stopBoundMs, qPrintable(QString::number(stopMs)));
    QVERIFY2(pauses.longestMs() < 50, qPrintable(QString::number(pauses.longestMs())));
    QCOMPARE(drops.size(), 0);
    QVERIFY(client.isConnected());
    int fromEvil = 0;
    for (qsizetype i = before; i < rig.logged.size(); ++i)
        fromEvil += rig.logged.at(i).first.contains(QLatin1String("Evil")) ? 1 : 0;
    QVERIFY2(fromEvil <= 11, qPrintable(QString::number(fromEvil)));
}

QTEST_MAIN(tst_FloodStop)
#include "tst_FloodStop.moc"
