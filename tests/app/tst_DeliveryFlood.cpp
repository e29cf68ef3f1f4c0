#include "DispatchRig.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The real main window, the real server with its simulated devices, a virtual gamepad and
// scripted peers: what reaches the device, as the server's log shows it, when another node
// floods the program and never reads, and when a second instance uses the program's name.
class tst_DeliveryFlood : public QObject
{
    Q_OBJECT

private slots:
    void helloFloodFromNodeThatDoesNotRead();
    void secondInstanceOfTheName();
};

namespace {

// Catches a Stop held behind the flood for seconds, as before the server paused the
// flooder; not a speed figure, which a loaded 2-core machine under a sanitizer would miss
// (381 ms seen there). How soon it comes is the soak's figure, with its hello peer.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 stopBoundMs = 2000;
#else
constexpr qint64 stopBoundMs = 1000;
#endif

const QString moveLine = QStringLiteral("Device pm16c04-4.ch5 got [SetValue -60000] from Wendelor");
const QString stopLine = QStringLiteral("Device pm16c04-4.ch5 got [Stop] from Wendelor");

// The server with the program's name and the two devices of the sample configuration.
bool startServer(HemraServerProcess& server, const QStringList& extraNodes = {})
{
    server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
    for (const QString& node : extraNodes)
        server.addNode(node, {node.toLower() + QStringLiteral("-key")});
    server.addDevice(QStringLiteral("Shutter"));
    server.addDevice(QStringLiteral("pm16c04-4"));
    return server.start();
}

// When the server logged each line holding needle, on the wall clock, in order.
QList<qint64> loggedAt(const HemraServerProcess& server, const QString& needle)
{
    QList<qint64> out;
    for (const QString& line : server.logText().split(u'\n')) {
        if (line.contains(needle))
            out << QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                       .toMSecsSinceEpoch();
    }
    return out;
}

// Logs in as Gush on a plain socket, on a thread of its own, and sends the program Hello for
// `seconds` as fast as the server takes it. After its login it never reads a byte.
class HelloFlood
{
public:
    HelloFlood(quint16 port, int seconds)
        : thread([this, port, seconds] { run(port, seconds); })
    {}
    ~HelloFlood() { thread.join(); }
    bool loggedIn() const { return in.load(); }
    qint64 bytes() const { return sent.load(); }
    bool closedOnIt() const { return closed.load(); }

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
            sendAll(fd, "Gush gush-key\n") && readLine(fd)) {
            in = true;
            QByteArray batch;
            while (batch.size() < 16 * 1024)
                batch += "Gush>Wendelor Hello\n";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t n = ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
                if (n > 0) {
                    sent += n;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    closed = true;
                    break;
                }
            }
        }
        ::close(fd);
    }
    static bool sendAll(int fd, const QByteArray& b)
    {
        return ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size();
    }
    // Bounded: up to 4 KiB and 5 s for one line.
    static bool readLine(int fd)
    {
        for (int i = 0, waits = 0; i < 4096 && waits < 50;) {
            char c = 0;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n == 0)
                return false;
            if (n < 0) {
                ++waits;
                continue;
            }
            if (c == '\n')
                return true;
            ++i;
        }
        return false;
    }

    std::atomic<qint64> sent{0};
    std::atomic<bool> in{false};
    std::atomic<bool> closed{false};
    std::thread thread;
};

bool isRed(const QColor& c)
{
    return c.red() > 150 && c.green() < 100 && c.blue() < 100;
}

int redLinesStarting(const Rig& rig, const QString& head)
{
    int n = 0;
    for (const auto& [text, colour] : rig.logged)
        n += text.startsWith(head) && isRed(colour) ? 1 : 0;
    return n;
}

} // namespace

// A node sends Hello as fast as it can and reads nothing: the program's answers pile up for
// it at the server. The held motor's Stop still reaches the device at once, and the program
// keeps its link.
void tst_DeliveryFlood::helloFloodFromNodeThatDoesNotRead()
{
    HemraServerProcess server;
    QVERIFY2(startServer(server, {QStringLiteral("Gush")}), qPrintable(server.errorString()));
    Rig rig;
    QVERIFY(rig.up(QString(), server.port()));
    QVERIFY(rig.loggedIn());
    Hemra& client = rig.body->hemraClient();
    QSignalSpy drops(&client, &Hemra::hemraIsNotReady);

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(server.waitForLog(moveLine, 10000));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(server.waitForLog(stopLine, 5000));
    const int stopsBefore = server.logCount(stopLine);

    // Pulses all through the flood, so that releases fall before, while and after the unread
    // answers pass each limit on the way.
    QList<qint64> releasedAt;
    {
        HelloFlood gush(server.port(), 7);
        QTRY_VERIFY_WITH_TIMEOUT(gush.loggedIn(), 5000);
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < 6000) {
            QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
            QTest::qWait(250);
            releasedAt << QDateTime::currentMSecsSinceEpoch();
            QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
            QTest::qWait(250);
        }
        server.waitForLog(stopLine, 3000, stopsBefore + int(releasedAt.size()));
        QTest::qWait(qMax<qint64>(0, 7500 - flood.elapsed())); // the rest of the flood
        qInfo("Hello flood of %lld bytes; closed on it by the server: %s", gush.bytes(),
              gush.closedOnIt() ? "yes" : "no");
    }
    const QList<qint64> stops = loggedAt(server, stopLine).mid(stopsBefore);
    QVERIFY2(stops.size() == releasedAt.size(),
             qPrintable(QStringLiteral("%1 releases, %2 Stops at the device")
                            .arg(releasedAt.size())
                            .arg(stops.size())));
    qint64 latest = 0;
    for (qsizetype i = 0; i < stops.size(); ++i)
        latest = qMax(latest, stops.at(i) - releasedAt.at(i));
    qInfo("%lld releases; the latest Stop at the device %lld ms after its release",
          qint64(releasedAt.size()), latest);
    QVERIFY2(latest <= stopBoundMs, qPrintable(QString::number(latest)));
    QCOMPARE(drops.size(), 0);
    QVERIFY(client.isConnected());
}

// A scripted peer logs in under the program's name with its key. While the program is live it
// is refused; after a kill of the server it gets in first and holds the name for 3 s as a live
// connection. The program shows the refusal in red, gets in after the peer leaves, is never
// taken over, and the Stop of a release made while the link was down reaches the device.
void tst_DeliveryFlood::secondInstanceOfTheName()
{
    HemraServerProcess server;
    QVERIFY2(startServer(server), qPrintable(server.errorString()));
    Rig rig;
    QVERIFY(rig.up(QString(), server.port()));
    QVERIFY(rig.loggedIn());
    Hemra& client = rig.body->hemraClient();
    QSignalSpy drops(&client, &Hemra::hemraIsNotReady);
    const quint16 port = server.port();

    TestNode twin(QStringLiteral("Wendelor"));
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(!twin.login(port, wendelorKeys), "took the name from a live connection");
        QVERIFY2(twin.verdict().contains(
                     "Er: Login refused: Wendelor is in use by a live connection from "),
                 twin.verdict().constData());
        twin.socket()->abort();
        QTest::qWait(300);
    }
    QCOMPARE(drops.size(), 0);
    QVERIFY(client.isConnected());

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(server.waitForLog(moveLine, 10000));
    const int stopsBefore = server.logCount(stopLine);
    // The peer must get in before the program's own reconnection; on a loaded machine the
    // program may win, and then the server is killed once more.
    bool twinIn = false;
    for (int round = 0; round < 3 && !twinIn; ++round) {
        server.process().kill();
        QVERIFY(server.process().waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 5000);
        // Let go while there is no link: the Stop is owed.
        if (round == 0)
            QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
        QVERIFY2(server.start({QStringLiteral("--port"), QString::number(port)}),
                 qPrintable(server.errorString()));
        twinIn = twin.login(port, wendelorKeys);
        if (!twinIn)
            twin.socket()->abort();
    }
    QVERIFY2(twinIn, twin.verdict().constData());
    for (int i = 0; i < 6; ++i) {
        twin.send(QStringLiteral("System"), QStringLiteral("Hello"));
        QTest::qWait(500);
    }
    QVERIFY2(!twin.lines().join('\n').contains("_TakenOver"),
             twin.lines().join('\n').left(300).constData());
    const QString refused = QStringLiteral("Hemra refused the login: Wendelor is in use by a live "
                                           "connection from ");
    QTRY_VERIFY_WITH_TIMEOUT(redLinesStarting(rig, refused) >= 1, 5000);
    twin.socket()->disconnectFromHost();

    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 20000);
    QVERIFY2(server.waitForLog(stopLine, 10000, stopsBefore + 1),
             "the Stop owed from the release never reached the device");
    QCOMPARE(redLinesStarting(rig, QStringLiteral("Taken over by a login from ")), 0);
    QVERIFY(server.logCount(QStringLiteral("_TakenOver")) <= 1);
}

QTEST_MAIN(tst_DeliveryFlood)
#include "tst_DeliveryFlood.moc"
