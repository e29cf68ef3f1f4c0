// Limits and bad input of hemra-server: overlong lines, floods without a line feed,
// clients that never read, garbage and clients that vanish mid-line. The server must keep
// serving everyone else.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>
#include <memory>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int maxLine = 64 * 1024;

// AddressSanitizer keeps freed memory in quarantine: resident size says little there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentSizeTells = false;
#else
constexpr bool residentSizeTells = true;
#endif

// Resident memory of a process in KiB, -1 when unknown.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class tst_HemraServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineLength_data();
    void lineLength();
    void floodWithoutLineFeed_data();
    void floodWithoutLineFeed();
    void clientThatNeverReads();
    void garbageAndVanishing();
    void keepAliveOnEachConnection();
    void socketOptionsOnEachConnection();

private:
    std::unique_ptr<TestNode> logIn(const QString& name);
    // Alpha and Bravo still reach each other.
    void checkOthersServed();

    std::unique_ptr<HemraServerProcess> m_server;
    std::unique_ptr<TestNode> m_alpha;
    std::unique_ptr<TestNode> m_bravo;
};

std::unique_ptr<TestNode> tst_HemraServerLimits::logIn(const QString& name)
{
    auto node = std::make_unique<TestNode>(name);
    if (!m_server->addNode(name, {name + QStringLiteral("-key")}) ||
        !node->login(m_server->port(), {name + QStringLiteral("-key")}))
        return nullptr;
    return node;
}

void tst_HemraServerLimits::init()
{
    m_server = std::make_unique<HemraServerProcess>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_alpha = logIn(QStringLiteral("Alpha"));
    m_bravo = logIn(QStringLiteral("Bravo"));
    QVERIFY(m_alpha && m_bravo);
}

void tst_HemraServerLimits::cleanup()
{
    m_alpha.reset();
    m_bravo.reset();
    QVERIFY2(m_server->stop(), qPrintable(m_server->output()));
    m_server.reset();
}

void tst_HemraServerLimits::checkOthersServed()
{
    m_bravo->clearLines();
    const QByteArray ping = "Ping " + QByteArray::number(QRandomGenerator::global()->generate());
    m_alpha->sendLine("Alpha>Bravo " + ping);
    QCOMPARE(m_bravo->waitForLine(ping, 30000), "Alpha>Bravo " + ping);
    m_alpha->clearLines();
    m_bravo->sendLine("Bravo>Alpha " + ping);
    QCOMPARE(m_alpha->waitForLine(ping, 30000), "Bravo>Alpha " + ping);
}

void tst_HemraServerLimits::lineLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("just at the limit") << maxLine << true;
    QTest::newRow("one byte over") << maxLine + 1 << false;
    QTest::newRow("far over") << 10 * maxLine << false;
}

void tst_HemraServerLimits::lineLength()
{
    QFETCH(int, length);
    QFETCH(bool, delivered);

    auto sender = logIn(QStringLiteral("Long"));
    QVERIFY(sender);
    const QByteArray header = "Long>Bravo Text ";
    const QByteArray line = header + QByteArray(length - header.size(), 'x');
    QCOMPARE(line.size(), length);
    sender->sendLine(line);
    if (delivered) {
        QVERIFY(m_bravo->waitForLines(1, 30000));
        QCOMPARE(m_bravo->lines().at(0), line);
        QVERIFY(sender->isConnected());
    } else {
        QVERIFY(sender->waitForDisconnected(30000));
        QVERIFY(
            m_server->waitForLog(QStringLiteral("(Long) closed: line longer than 65536 bytes")));
        QVERIFY(m_bravo->lines().isEmpty());
    }
    checkOthersServed();
}

void tst_HemraServerLimits::floodWithoutLineFeed_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before the login") << false;
    QTest::newRow("after the login") << true;
}

void tst_HemraServerLimits::floodWithoutLineFeed()
{
    QFETCH(bool, loggedIn);

    const qint64 before = residentKiB(m_server->pid());
    QVERIFY(before > 0);
    std::unique_ptr<TestNode> flooder;
    if (loggedIn) {
        flooder = logIn(QStringLiteral("Flood"));
        QVERIFY(flooder);
        flooder->sendRaw("Flood>Bravo ");
    } else {
        flooder = std::make_unique<TestNode>(QStringLiteral("Flood"));
        QVERIFY(flooder->connectTo(m_server->port()));
    }
    // Far more than the line limit, in pieces, never a line feed.
    const QByteArray chunk(256 * 1024, 'f');
    for (int i = 0; i < 128 && flooder->isConnected(); ++i) {
        flooder->sendRaw(chunk);
        flooder->socket()->flush();
        QTest::qWait(1);
    }
    QVERIFY(flooder->waitForDisconnected(30000));
    QVERIFY(m_server->waitForLog(QStringLiteral("closed: line longer than 65536 bytes")));
    const qint64 after = residentKiB(m_server->pid());
    // The flood was 32 MiB; the server holds no more than a few line buffers of it.
    QVERIFY2(after - before < 8 * 1024,
             qPrintable(QStringLiteral("VmRSS %1 kB -> %2 kB").arg(before).arg(after)));
    checkOthersServed();
}

void tst_HemraServerLimits::clientThatNeverReads()
{
    auto sink = logIn(QStringLiteral("Sink"));
    auto flood = logIn(QStringLiteral("Flood"));
    QVERIFY(sink && flood);
    sink->setReading(false);
    const qint64 before = residentKiB(m_server->pid());

    // 600 lines of about 60 KiB: far more than the output limit plus the kernel buffers.
    const QByteArray payload(60 * 1024, 's');
    for (int i = 0; i < 600; ++i) {
        flood->sendLine("Flood>Sink Data " + payload);
        if (i % 20 == 0)
            QTest::qWait(1);
    }
    // A sink that takes nothing is told from a slow reader: lines for it are dropped, the
    // sender is not held back for it, and it is the one closed.
    QVERIFY(m_server->waitForLog(QStringLiteral("(Sink) takes nothing"), 30000));
    QVERIFY(m_server->waitForLog(QStringLiteral("(Sink) closed: took none of its output for 5 s"),
                                 30000));
    QVERIFY(!flood->waitForLine("System>Flood @Data Er: Sink is not reading: dropped.", 30000)
                 .isNull());
    QVERIFY(flood->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("(Flood) closed")), 0);
    const qint64 after = residentKiB(m_server->pid());
    QVERIFY2(!residentSizeTells || after - before < 8 * 1024,
             qPrintable(QStringLiteral("VmRSS %1 kB -> %2 kB").arg(before).arg(after)));
    checkOthersServed();
    // The flooder is still served, and the name is free for the sink to come back.
    m_alpha->send(QStringLiteral("Flood"), QStringLiteral("Hello after"));
    QVERIFY(!flood->waitForLine("Hello after", 30000).isNull());
    sink->setReading(true);
    QVERIFY(sink->waitForDisconnected(30000));
}

void tst_HemraServerLimits::garbageAndVanishing()
{
    QRandomGenerator random(20261218);
    auto randomLine = [&random](int maxLength) {
        QByteArray line(random.bounded(maxLength), '\0');
        for (char& c : line) {
            c = char(random.bounded(256));
            if (c == '\n')
                c = '\r';
        }
        return line;
    };

    // Garbage as the login line, then gone in the middle of the next one.
    for (int i = 0; i < 20; ++i) {
        TestNode raw(QStringLiteral("raw"));
        QVERIFY(raw.connectTo(m_server->port()));
        if (i % 2 == 0) {
            QVERIFY(raw.waitForLines(1));
            raw.sendLine(randomLine(300));
        }
        raw.sendRaw(randomLine(300));
        raw.socket()->flush();
        raw.socket()->abort();
    }

    // A logged-in node sends garbage lines, lines that look almost right, then vanishes
    // mid-line.
    auto noisy = logIn(QStringLiteral("Noisy"));
    QVERIFY(noisy);
    const QList<QByteArray> nearMisses{"Noisy>",
                                       ">",
                                       ">>",
                                       "Noisy>>Bravo x",
                                       "Noisy.>Bravo.",
                                       "Noisy>Bravo\t\t",
                                       "\"Noisy>Bravo\" q",
                                       "Noisy>System",
                                       "Noisy>System ",
                                       "Noisy>System @",
                                       "Noisy>System _",
                                       "Noisy>Bravo \xc3",
                                       "Noisy>\xff\xfe x",
                                       "Noisy>Bravo \"unclosed",
                                       "Noisy\r>Bravo x",
                                       "Noisy>Bravo.\xff GetValue",
                                       "\r\r\r",
                                       "Noisy>Nobody.\r x"};
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& line : nearMisses)
            noisy->sendLine(line);
        for (int i = 0; i < 300; ++i)
            noisy->sendLine(randomLine(200));
        for (int i = 0; i < 300; ++i)
            noisy->sendLine("Noisy>" + randomLine(20) + ' ' + randomLine(100));
    }
    noisy->sendRaw("Noisy>Bravo half a li");
    noisy->socket()->flush();
    QTest::qWait(50);
    noisy->socket()->abort();
    // Our answers to its garbage may still be unread, which makes its close a reset: then
    // whatever the server had not handled yet is dropped with it.
    QVERIFY(m_server->waitForLog(QStringLiteral("(Noisy) closed: "), 30000));
    const QString log = m_server->logText();
    QVERIFY2(log.contains(QStringLiteral("(Noisy) closed: peer disconnected")) ||
                 log.contains(QStringLiteral("(Noisy) closed: reset by the peer")),
             qPrintable(log.right(2000)));

    checkOthersServed();
    QVERIFY(m_server->isRunning());
}

void tst_HemraServerLimits::keepAliveOnEachConnection()
{
    // The kernel's own table: the server's end of Alpha's connection (local port = the
    // server's) must run the keep-alive timer (2), so a vanished peer frees its node name.
    const quint16 alphaPort = m_alpha->socket()->localPort();
    const QString local =
        QStringLiteral("0100007F:%1").arg(m_server->port(), 4, 16, QLatin1Char('0')).toUpper();
    const QString remote =
        QStringLiteral("0100007F:%1").arg(alphaPort, 4, 16, QLatin1Char('0')).toUpper();
    auto timer = [&] {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 5 && QString::fromLatin1(f[1]) == local &&
                QString::fromLatin1(f[2]) == remote)
                return QString::fromLatin1(f[5]).section(u':', 0, 0);
        }
        return QString();
    };
    // Once the login's data is acknowledged, the idle connection's timer is the keep-alive.
    QTRY_COMPARE_WITH_TIMEOUT(timer(), QStringLiteral("02"), 10000);
}

void tst_HemraServerLimits::socketOptionsOnEachConnection()
{
    // The server's own socket for Alpha, borrowed from the running process: the options
    // that bound how long a vanished peer keeps its name, idle or with data unacknowledged.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(m_server->pid()), 0));
    if (pidfd < 0)
        QSKIP("no pidfd_open on this kernel");
    const quint16 alphaPort = m_alpha->socket()->localPort();
    int found = 0;
    const QStringList fds =
        QDir(QStringLiteral("/proc/%1/fd").arg(m_server->pid())).entryList(QDir::Files);
    for (const QString& name : fds) {
        const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, name.toInt(), 0));
        if (fd < 0) {
            if (errno == EPERM) {
                ::close(pidfd);
                QSKIP("may not take descriptors from the server process here");
            }
            continue;
        }
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == alphaPort) {
            ++found;
            auto option = [fd](int level, int optionName) {
                int value = -1;
                socklen_t size = sizeof value;
                return ::getsockopt(fd, level, optionName, &value, &size) == 0 ? value : -1;
            };
            QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
            QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
            QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 16000);
        }
        ::close(fd);
    }
    ::close(pidfd);
    QCOMPARE(found, 1);
}

QTEST_GUILESS_MAIN(tst_HemraServerLimits)
#include "tst_hemraserverlimits.moc"
