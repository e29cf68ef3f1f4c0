// Soak run: the real main window with the sample configuration against the real hemra-server
// and its simulated devices, for minutes on end. Four virtual gamepads press and hold, burst,
// move sticks, switch sets while a direction is held and are unplugged and plugged again; the
// server is killed and started again every minute and, half way between two kills, stopped
// (SIGSTOP) for a while as a stalled server is; a hostile node sends random, attacking and
// oversized lines to the program, another floods it with error answers to commands it
// never sent, a third sends it Hello as fast as it can and never reads, a fourth sends it Hello
// as fast as it can and reads every answer (so the server's back-pressure is what holds it),
// connections that never log in flood the server's accept from other loopback addresses, and
// a scripted second instance logs in under the program's own name and key, now while the
// program is live and now in the race after a kill.
//
// At the end the devices' log (the server's) is held against what the program logged: every
// black line must have arrived or been named red, and every move that reached a motor must
// have got its Stop there, or be owed by an instance that gave up (reported apart). Every
// answer that came late must have its arrival too. The main thread's pauses over 20 ms are
// sampled, and the longest named by the functions the thread was in.
//
//     bench_Soak [--seconds N | --minutes N] [--seed N] [--kill-every SECONDS]
//                [--stall-every SECONDS] [--stall-for SECONDS] [--flood-every SECONDS]
//                [--hello-every SECONDS] [--read-flood-every SECONDS]
//                [--accept-flood-every SECONDS] [--twin-every SECONDS]
//
// Exits 0 when every check holds. Figures and checks go to standard output.

#include "DeliveryLedger.h"
#include "DispatchClock.h"
#include "HemraServerProcess.h"
#include "PauseSampler.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/StopSignals.h"
#include "config/ConfigFile.h"
#include "gamepad/Pad.h"
#include "hemra/Hemra.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QStringList wendelorKeys{QStringLiteral("soak one"), QStringLiteral("soak two")};
const QStringList hostileKeys{QStringLiteral("bad key")};
const QStringList floodKeys{QStringLiteral("flood key")};
const QStringList gushKeys{QStringLiteral("gush key")};
const QStringList readerKeys{QStringLiteral("reader key")};
const QString motorNode = QStringLiteral("pm16c04-4");

// One clock for every thread, in milliseconds since the start.
QElapsedTimer soakClock;
qint64 soakEpochMs = 0; // the wall clock when soakClock started, for the server's log times
qint64 now()
{
    return soakClock.elapsed();
}

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// A line from a blocking socket of a node's thread, within the time given.
bool readLine(QTcpSocket& s, QByteArray* line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!s.canReadLine()) {
        if (deadline.hasExpired() || s.state() != QAbstractSocket::ConnectedState)
            return false;
        s.waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
    }
    *line = s.readLine();
    return true;
}

struct Failures
{
    QStringList list;
    int checks = 0;
    void check(bool ok, const QString& what)
    {
        ++checks;
        std::printf("soak: %s: %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
        if (!ok)
            list << what;
    }
};

// ------------------------------------------------------------------------------------------
// The server, killed and started again on the same port, on a thread of its own so that its
// start-up waits do not count as pauses of the program.
class ServerKeeper : public QThread
{
public:
    std::atomic<quint16> port{0};
    std::atomic<bool> stopChaos{false};
    std::atomic<bool> quit{false};
    std::atomic<int> restarts{0};
    std::atomic<bool> stalling{false};
    std::atomic<qint64> stallEndedAt{-100000};
    int killEveryMs = 60000;
    int stallEveryMs = 60000; // 0: no stalls
    int stallForMs = 10000;
    QString logCopy; // where the server's log is kept once it has stopped for good
    QString error;

    mutable QMutex mutex;
    QList<qint64> killedAt;                 // guarded by mutex
    QList<QPair<qint64, qint64>> stalledAt; // guarded by mutex: from SIGSTOP to SIGCONT

    QList<qint64> kills() const
    {
        QMutexLocker lock(&mutex);
        return killedAt;
    }
    QList<QPair<qint64, qint64>> stalls() const
    {
        QMutexLocker lock(&mutex);
        return stalledAt;
    }

protected:
    void run() override
    {
        HemraServerProcess server;
        server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
        server.addNode(QStringLiteral("Hostile"), hostileKeys);
        server.addNode(QStringLiteral("Evil"), floodKeys);
        server.addNode(QStringLiteral("Gush"), gushKeys);
        server.addNode(QStringLiteral("Reader"), readerKeys);
        server.addDevice(QStringLiteral("Shutter"));
        server.addDevice(motorNode);
        if (!server.start()) {
            error = server.errorString();
            quit = true;
            return;
        }
        const quint16 fixed = server.port();
        port = fixed;
        qint64 nextKill = now() + killEveryMs;
        // Half way between two kills, so that the program is logged in when the stall begins.
        qint64 nextStall = stallEveryMs > 0 ? now() + stallEveryMs / 2 : -1;
        while (!quit) {
            QThread::msleep(50);
            if (!stopChaos && nextStall >= 0 && now() >= nextStall) {
                const qint64 pid = server.pid();
                stalling = true;
                ::kill(pid_t(pid), SIGSTOP);
                const qint64 from = now();
                while (!quit && now() - from < stallForMs)
                    QThread::msleep(20);
                ::kill(pid_t(pid), SIGCONT);
                stallEndedAt = now();
                stalling = false;
                {
                    QMutexLocker lock(&mutex);
                    stalledAt.append({from, now()});
                }
                nextStall = now() + stallEveryMs;
                // A kill due during the stall waits for the program to come back first.
                nextKill = qMax(nextKill, now() + 15000);
                continue;
            }
            if (stopChaos || now() < nextKill)
                continue;
            {
                QMutexLocker lock(&mutex);
                killedAt << now();
            }
            server.process().kill();
            server.process().waitForFinished(10000);
            QThread::msleep(1000 + QRandomGenerator::global()->bounded(1500));
            if (!server.start({QStringLiteral("--port"), QString::number(fixed)})) {
                error = server.errorString();
                quit = true;
                return;
            }
            ++restarts;
            nextKill = now() + killEveryMs;
        }
        // A clean stop, so the last log lines reach the file; the server's folder goes with it.
        server.stop();
        QFile::copy(server.logPath(), logCopy);
    }
};

// ------------------------------------------------------------------------------------------
// A node that sends the program what no honest node would, on a thread of its own with
// blocking sockets. Answers from the program must come from its own node name only.
class HostileNode : public QThread
{
public:
    explicit HostileNode(const ServerKeeper& keeper, quint32 seed)
        : server(keeper)
        , rng(seed)
    {}

    std::atomic<bool> quit{false};
    std::atomic<int> logins{0};
    std::atomic<qint64> linesSent{0};
    std::atomic<qint64> bytesSent{0};
    std::atomic<qint64> bigLines{0};
    std::atomic<qint64> answers{0};
    mutable QMutex mutex;
    QStringList foreignAnswers; // guarded by mutex

protected:
    void run() override
    {
        while (!quit) {
            QTcpSocket s;
            const quint16 port = server.port;
            if (port == 0 || !session(s, port))
                QThread::msleep(300);
        }
    }

private:
    bool session(QTcpSocket& s, quint16 port)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(2000))
            return false;
        QByteArray challenge, verdict;
        if (!readLine(s, &challenge, 3000))
            return false;
        const qint64 n = challenge.trimmed().toLongLong();
        s.write("Hostile " + hostileKeys.at(int(n % hostileKeys.size())).toUtf8() + '\n');
        if (!readLine(s, &verdict, 3000) || !verdict.startsWith("System>Hostile Ok:"))
            return false;
        ++logins;
        qint64 nextBig = now() + 1000 + rng.bounded(3000);
        while (!quit && s.state() == QAbstractSocket::ConnectedState) {
            QByteArray line = now() >= nextBig ? bigLine() : smallLine();
            if (now() >= nextBig)
                nextBig = now() + 2000 + rng.bounded(4000);
            s.write(line + '\n');
            ++linesSent;
            bytesSent += line.size() + 1;
            s.waitForBytesWritten(200);
            const qint64 until = now() + 20 + rng.bounded(60);
            while (now() < until && s.state() == QAbstractSocket::ConnectedState) {
                s.waitForReadyRead(int(qMax<qint64>(1, until - now())));
                while (s.canReadLine())
                    look(s.readLine());
            }
        }
        return true;
    }

    // What comes back must be the program answering as itself, to us.
    void look(QByteArray line)
    {
        line.chop(1);
        if (line.startsWith("System>"))
            return;
        ++answers;
        static const QRegularExpression own(
            QStringLiteral("^Wendelor(\\.[A-Za-z0-9_-]+)?>Hostile @"));
        if (!own.match(QString::fromUtf8(line)).hasMatch()) {
            QMutexLocker lock(&mutex);
            if (foreignAnswers.size() < 20)
                foreignAnswers << QString::fromUtf8(line.left(160));
        }
    }

    QByteArray randomText(int length)
    {
        QByteArray out;
        out.reserve(length);
        while (out.size() < length) {
            const quint32 pick = rng.bounded(100);
            if (pick < 60)
                out += char(0x20 + rng.bounded(0x5f));
            else if (pick < 70)
                out += '"';
            else if (pick < 78)
                out += ' ';
            else if (pick < 84)
                out += "\xe3\x83\x86"; // a katakana letter
            else if (pick < 88)
                out += char(0x80 + rng.bounded(0x80)); // broken UTF-8
            else if (pick < 92)
                out += char(1 + rng.bounded(0x1f) % 9); // controls, no line feed
            else if (pick < 96)
                out += '>';
            else
                out += '.';
        }
        return out;
    }

    QByteArray smallLine()
    {
        static const QList<QByteArray> fixed{
            "Hostile>Wendelor Hello",
            "Hostile>Wendelor Help",
            "Hostile>Wendelor Help IsBusy",
            "Hostile>Wendelor IsBusy",
            "Hostile>Wendelor.ch1 Hello",
            "Hostile>Wendelor @Hello hi",
            "Hostile>Wendelor _ChangedIsBusy 1",
            "\"Hostile>Wendelor.q>pm16c04-4.ch5 SetValue 99999\" Hello",
            "Hostile>Wendelor.x>pm16c04-4.ch5 Hello",
            "\"Hostile>Wendelor.q pm16c04-4.ch4>x\" Help",
            "Hostile>Wendelor \"Help\" \"a b",
        };
        if (rng.bounded(3) == 0)
            return fixed.at(rng.bounded(int(fixed.size())));
        return "Hostile>Wendelor " + randomText(1 + rng.bounded(300));
    }

    // Up to the server's line limit, now and then beyond it (the server then drops us).
    QByteArray bigLine()
    {
        ++bigLines;
        const int target = rng.bounded(10) == 0 ? 70000 : 60000 + rng.bounded(5000);
        QByteArray line = "Hostile>Wendelor ";
        if (rng.bounded(2) == 0) {
            while (line.size() < target)
                line += "a\" ";
        } else {
            line += randomText(target - int(line.size()));
        }
        return line;
    }

    const ServerKeeper& server;
    QRandomGenerator rng;
};

// ------------------------------------------------------------------------------------------
// A node that now and then floods the program with error answers to commands it never
// sent, as fast as the server takes them, reading whatever comes back. The program must
// neither freeze nor lose its link, and show only a few of these lines.
class FloodNode : public QThread
{
public:
    explicit FloodNode(const ServerKeeper& keeper)
        : server(keeper)
    {}

    std::atomic<bool> quit{false};
    std::atomic<int> logins{0};
    std::atomic<int> floods{0};
    std::atomic<qint64> floodMs{0};
    std::atomic<qint64> bytesSent{0};
    int everyMs = 20000;
    int forMs = 3000;

protected:
    void run() override
    {
        qint64 nextFlood = now() + everyMs / 2;
        while (!quit) {
            QTcpSocket s;
            const quint16 port = server.port;
            if (port == 0 || !session(s, port, nextFlood))
                QThread::msleep(300);
        }
    }

private:
    bool session(QTcpSocket& s, quint16 port, qint64& nextFlood)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(2000))
            return false;
        QByteArray challenge, verdict;
        if (!readLine(s, &challenge, 3000))
            return false;
        s.write("Evil " + floodKeys.first().toUtf8() + '\n');
        if (!readLine(s, &verdict, 3000) || !verdict.startsWith("System>Evil Ok:"))
            return false;
        ++logins;
        QByteArray burst;
        for (int i = 0; i < 200; ++i)
            burst += "Evil>Wendelor @SetValue Er: limit switch\n";
        while (!quit && s.state() == QAbstractSocket::ConnectedState) {
            if (now() < nextFlood) {
                s.waitForReadyRead(100);
                s.readAll();
                continue;
            }
            ++floods;
            const qint64 from = now();
            while (!quit && now() - from < forMs && s.state() == QAbstractSocket::ConnectedState) {
                // Only as much as the kernel takes: a blocked server shows as back-pressure.
                if (s.bytesToWrite() < 256 * 1024) {
                    s.write(burst);
                    bytesSent += burst.size();
                }
                s.waitForBytesWritten(20);
                s.readAll();
            }
            floodMs += now() - from;
            nextFlood = now() + everyMs;
        }
        return true;
    }

    const ServerKeeper& server;
};

// ------------------------------------------------------------------------------------------
// A peer that now and then does its part for a while: the first time after a share of its
// interval, so that the peers do not all start at once, then once every interval.
class PeriodicPeer : public QThread
{
public:
    PeriodicPeer(const ServerKeeper& keeper, int everyMs, int forMs, int firstShare)
        : everyMs(everyMs)
        , forMs(forMs)
        , server(keeper)
        , firstShare(firstShare)
    {}

    std::atomic<bool> quit{false};
    std::atomic<qint64> floodMs{0};
    int everyMs;
    int forMs;

protected:
    void run() override
    {
        qint64 next = now() + everyMs / firstShare;
        while (!quit) {
            const quint16 port = server.port;
            if (port == 0 || now() < next) {
                QThread::msleep(50);
                continue;
            }
            once(port);
            next = now() + everyMs;
        }
    }
    virtual void once(quint16 port) = 0;

    const ServerKeeper& server;

private:
    const int firstShare;
};

// ------------------------------------------------------------------------------------------
// A node that now and then sends the program Hello as fast as the server takes it and never
// reads a line after its login. The program's answers pile up for it; the server must drop
// them and close it, and never stall the program for it.
class HelloFlooder : public PeriodicPeer
{
public:
    explicit HelloFlooder(const ServerKeeper& keeper)
        : PeriodicPeer(keeper, 30000, 8000, 3)
    {}

    std::atomic<int> sessions{0};
    std::atomic<int> closedOnIt{0};
    std::atomic<qint64> bytesSent{0};

protected:
    void once(quint16 port) override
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
        QByteArray verdict;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !lineOf(fd) ||
            !sendAll(fd, "Gush " + gushKeys.first().toUtf8() + '\n') || !lineOf(fd, &verdict) ||
            !verdict.startsWith("System>Gush Ok:")) {
            ::close(fd);
            return;
        }
        ++sessions;
        QByteArray batch;
        while (batch.size() < 16 * 1024)
            batch += "Gush>Wendelor Hello\n";
        const qint64 from = now();
        while (!quit && now() - from < forMs) {
            const ssize_t n = ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
            if (n > 0) {
                bytesSent += n;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ++closedOnIt;
                break;
            }
        }
        floodMs += now() - from;
        ::close(fd);
    }
    static bool sendAll(int fd, const QByteArray& b)
    {
        return ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size();
    }
    // Bounded: at most 4 KiB and 5 s for one line.
    static bool lineOf(int fd, QByteArray* line = nullptr)
    {
        QByteArray got;
        for (int waits = 0; got.size() < 4096 && waits < 50;) {
            char c = 0;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n == 0)
                return false;
            if (n < 0) {
                ++waits;
                continue;
            }
            if (c == '\n') {
                if (line)
                    *line = got;
                return true;
            }
            got += c;
        }
        return false;
    }
};

// ------------------------------------------------------------------------------------------
// A node that now and then sends the program Hello as fast as the server takes it and reads
// every answer: what holds it back is the server's back-pressure, not a full socket of its own.
class ReadingFlooder : public PeriodicPeer
{
public:
    explicit ReadingFlooder(const ServerKeeper& keeper)
        : PeriodicPeer(keeper, 30000, 6000, 4)
    {}

    std::atomic<int> floods{0};
    std::atomic<qint64> linesSent{0};
    std::atomic<qint64> answers{0};

protected:
    void once(quint16 port) override
    {
        QTcpSocket s;
        flood(s, port);
    }

private:
    void flood(QTcpSocket& s, quint16 port)
    {
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(2000))
            return;
        QByteArray challenge, verdict;
        if (!readLine(s, &challenge, 3000))
            return;
        s.write("Reader " + readerKeys.first().toUtf8() + '\n');
        if (!readLine(s, &verdict, 3000) || !verdict.startsWith("System>Reader Ok:"))
            return;
        ++floods;
        QByteArray batch;
        for (int i = 0; i < 200; ++i)
            batch += "Reader>Wendelor Hello\n";
        const qint64 from = now();
        QByteArray partial;
        while (!quit && now() - from < forMs && s.state() == QAbstractSocket::ConnectedState) {
            if (s.bytesToWrite() < 64 * 1024) {
                s.write(batch);
                linesSent += 200;
            }
            s.waitForBytesWritten(10);
            s.waitForReadyRead(1);
            partial += s.readAll();
            // Only whole lines count; what is left waits for its end.
            const qsizetype end = partial.lastIndexOf('\n');
            if (end >= 0) {
                answers += QByteArrayView(partial).first(end + 1).count("Wendelor>Reader @");
                partial.remove(0, end + 1);
            }
            if (partial.size() > 128 * 1024)
                partial.clear();
        }
        floodMs += now() - from;
        s.abort();
    }
};

// ------------------------------------------------------------------------------------------
// Now and then, connections that never log in, opened as fast as the server takes them from
// other loopback addresses (127.0.0.2 and up) by a process of their own.
class AcceptFlooder : public PeriodicPeer
{
public:
    explicit AcceptFlooder(const ServerKeeper& keeper)
        : PeriodicPeer(keeper, 25000, 5000, 5)
    {}

    std::atomic<int> floods{0};
    std::atomic<qint64> attempts{0};
    std::atomic<qint64> connected{0};
    mutable QMutex mutex;
    QString error; // guarded by mutex

protected:
    void once(quint16 port) override
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const qint64 from = now();
        p.start(QStringLiteral(WENDELOR_BINARY_DIR "/tests/hemra-server/hemraserver_flooder"),
                {QString::number(port), QStringLiteral("20"), QString::number(forMs / 1000.0),
                 QStringLiteral("300"), QStringLiteral("1000")});
        if (!p.waitForStarted(10000)) {
            QMutexLocker lock(&mutex);
            error = p.errorString();
            quit = true;
            return;
        }
        // Bounded: the flooder ends by itself; one that does not is killed.
        for (int i = 0; i < 100 && !p.waitForFinished(100); ++i) {
            if (quit)
                break;
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        floodMs += now() - from;
        ++floods;
        static const QRegularExpression report(QStringLiteral("attempts (\\d+) connected (\\d+)"));
        const auto m = report.match(QString::fromUtf8(p.readAll()));
        if (m.hasMatch()) {
            attempts += m.captured(1).toLongLong();
            connected += m.captured(2).toLongLong();
        }
    }
};

// ------------------------------------------------------------------------------------------
// A second instance of the program's name with the program's key, scripted: it logs in now
// and then while the program is live (away from stalls, when the program has been talking all
// along), and after every second kill it races the program to the new server. When it gets
// in, it stays 3 s as a live connection, talking to System, and then leaves.
class TwinNode : public QThread
{
public:
    explicit TwinNode(const ServerKeeper& keeper)
        : server(keeper)
    {}

    std::atomic<bool> quit{false};
    std::atomic<int> tries{0};
    std::atomic<int> refused{0};
    std::atomic<int> inWhileLive{0}; // logins it got on its tries away from kills
    std::atomic<int> wonRace{0};     // logins it got first after a kill
    std::atomic<int> toldTakenOver{0};
    int everyMs = 40000;
    mutable QMutex mutex;
    QString firstRefusal; // guarded by mutex
    QString firstOther;   // guarded by mutex

protected:
    void run() override
    {
        qint64 nextLive = now() + everyMs / 2;
        qsizetype killsSeen = 0;
        while (!quit) {
            QThread::msleep(20);
            const qsizetype kills = server.kills().size();
            if (kills > killsSeen) {
                killsSeen = kills;
                if (kills % 2 == 0)
                    race();
                continue;
            }
            if (everyMs <= 0 || now() < nextLive)
                continue;
            if (server.stalling || now() - server.stallEndedAt < 8000 || server.port == 0)
                continue;
            nextLive = now() + everyMs;
            QTcpSocket s;
            attempt(s, server.port, false);
        }
    }

private:
    // The server was killed: try until the new one takes the connection (at most 8 s).
    void race()
    {
        const qint64 until = now() + 8000;
        while (!quit && now() < until) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, server.port);
            if (s.waitForConnected(200)) {
                attempt(s, 0, true);
                return;
            }
            QThread::msleep(30);
        }
    }

    void attempt(QTcpSocket& s, quint16 port, bool racing)
    {
        if (port != 0) {
            s.connectToHost(QHostAddress::LocalHost, port);
            if (!s.waitForConnected(2000))
                return;
        }
        QByteArray challenge, verdict;
        if (!readLine(s, &challenge, 3000))
            return;
        ++tries;
        const qint64 n = challenge.trimmed().toLongLong();
        s.write("Wendelor " + wendelorKeys.at(int(n % wendelorKeys.size())).toUtf8() + '\n');
        if (!readLine(s, &verdict, 3000))
            return;
        verdict = verdict.trimmed();
        if (verdict.contains("Login refused")) {
            ++refused;
            QMutexLocker lock(&mutex);
            if (firstRefusal.isEmpty())
                firstRefusal = QString::fromUtf8(verdict.left(160));
            return;
        }
        if (!verdict.startsWith("System>Wendelor Ok:")) {
            QMutexLocker lock(&mutex);
            if (firstOther.isEmpty())
                firstOther = QString::fromUtf8(verdict.left(160));
            return;
        }
        ++(racing ? wonRace : inWhileLive);
        // A live connection for 3 s: it talks, reads everything and answers nothing.
        const qint64 from = now();
        qint64 nextHello = from;
        while (!quit && now() - from < 3000 && s.state() == QAbstractSocket::ConnectedState) {
            if (now() >= nextHello) {
                s.write("Wendelor>System Hello\n");
                nextHello = now() + 500;
            }
            s.waitForReadyRead(50);
            while (s.canReadLine()) {
                if (s.readLine().contains("_TakenOver")) {
                    ++toldTakenOver;
                    return;
                }
            }
        }
        s.disconnectFromHost();
        if (s.state() != QAbstractSocket::UnconnectedState)
            s.waitForDisconnected(1000);
    }

    const ServerKeeper& server;
};

// ------------------------------------------------------------------------------------------
// One operator's gamepad: gestures made of timed steps, each change given time to reach a
// poll of the program's pump.
class Operator
{
public:
    Operator(int number, quint32 seed)
        : name("Soak Pad " + QByteArray::number(number))
        , rng(seed)
    {}

    VirtualGamepad pad;
    QByteArray name;
    int unplugs = 0;
    int switches = 0;
    int holds = 0;

    bool plug() { return pad.attach(name); }

    void tick(qint64 t)
    {
        if (t < nextAt)
            return;
        if (steps.empty())
            plan();
        Step s = steps.front();
        steps.pop_front();
        s.act();
        nextAt = t + s.waitMs;
    }

    // Lets go of everything, recentres the sticks and plugs in a missing pad.
    void settle()
    {
        steps.clear();
        if (!pad.isAttached())
            plug();
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b)
            pad.setButton(SDL_GamepadButton(b), false);
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a)
            pad.setAxis(SDL_GamepadAxis(a), a >= SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? -32768 : 0);
    }

private:
    struct Step
    {
        std::function<void()> act;
        int waitMs;
    };

    void then(std::function<void()> act, int waitMs)
    {
        steps.push_back({std::move(act), qMax(25, waitMs)});
    }
    void button(SDL_GamepadButton b, bool down, int waitMs)
    {
        then([this, b, down] { pad.setButton(b, down); }, waitMs);
    }
    int between(int lo, int hi) { return lo + int(rng.bounded(quint32(hi - lo + 1))); }

    SDL_GamepadButton direction()
    {
        static const SDL_GamepadButton d[] = {
            SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
            SDL_GAMEPAD_BUTTON_DPAD_RIGHT};
        return d[rng.bounded(4)];
    }
    SDL_GamepadButton face()
    {
        static const SDL_GamepadButton f[] = {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST,
                                              SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_NORTH};
        return f[rng.bounded(4)];
    }

    void plan()
    {
        const int pick = int(rng.bounded(100));
        if (!pad.isAttached()) {
            then([this] { plug(); }, between(300, 800));
            return;
        }
        if (pick < 25) { // a tap of a face button
            const SDL_GamepadButton b = face();
            button(b, true, between(60, 250));
            button(b, false, between(200, 1500));
        } else if (pick < 55) { // a held direction
            const SDL_GamepadButton d = direction();
            ++holds;
            button(d, true, between(200, 3000));
            button(d, false, between(200, 1500));
        } else if (pick < 65) { // a burst of quick taps
            const SDL_GamepadButton b = rng.bounded(2) ? direction() : face();
            for (int i = between(5, 15); i > 0; --i) {
                button(b, true, 30);
                button(b, false, 30);
            }
            then([] {}, between(300, 1000));
        } else if (pick < 80) { // a stick moved over and back
            const auto a = SDL_GamepadAxis(rng.bounded(SDL_GAMEPAD_AXIS_COUNT));
            const int target = between(-32768, 32767);
            for (int i = 1; i <= 8; ++i)
                then([this, a, target, i] { pad.setAxis(a, Sint16(target * i / 8)); }, 30);
            for (int i = 7; i >= 0; --i)
                then([this, a, target, i] { pad.setAxis(a, Sint16(target * i / 8)); }, 30);
            then([] {}, between(200, 800));
        } else if (pick < 93) { // a set switch while a direction is held
            const SDL_GamepadButton d = direction();
            const SDL_GamepadButton shoulder = rng.bounded(2) ? SDL_GAMEPAD_BUTTON_LEFT_SHOULDER
                                                              : SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER;
            ++switches;
            ++holds;
            button(d, true, between(200, 800));
            button(shoulder, true, 40);
            button(SDL_GAMEPAD_BUTTON_BACK, true, 40);
            button(SDL_GAMEPAD_BUTTON_BACK, false, 40);
            button(shoulder, false, between(200, 1500));
            button(d, false, between(200, 800));
        } else { // unplugged, now and then while a direction is held
            ++unplugs;
            if (rng.bounded(2)) {
                ++holds;
                button(direction(), true, between(200, 1000));
            }
            then([this] { pad.detach(); }, between(1000, 3000));
            then([this] { plug(); }, between(300, 800));
        }
    }

    std::deque<Step> steps;
    qint64 nextAt = 0;
    QRandomGenerator rng;
};

// ------------------------------------------------------------------------------------------
// What the program says it did, in order.
struct Received
{
    QString target;
    QString command;
    int segment; // which run of the server got it
    qint64 at;   // when, on the soak's clock
};

// The targets the strip lists as waiting for their Stop.
QStringList stopsWaiting(const QWidget& window)
{
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // A hidden label may keep its last text.
        if (label->isHidden())
            continue;
        const QStringList targets = DeliveryLedger::waitingTargets(label->text());
        if (!targets.isEmpty())
            return targets;
    }
    for (const QStatusBar* bar : window.findChildren<QStatusBar*>()) {
        const QStringList targets = DeliveryLedger::waitingTargets(bar->currentMessage());
        if (!targets.isEmpty())
            return targets;
    }
    return {};
}

// The commands the devices got from the program, by server run, read from the server's log.
QList<Received> readServerLog(const QString& path, int* segments, QStringList* foreign)
{
    QFile file(path);
    QList<Received> out;
    *segments = 0;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    static const QRegularExpression device(QStringLiteral(
        "^(\\S+ \\S+) Device (\\S+) got \\[(.*)\\] from (\\S+)(, answered \\[.*\\]|, no answer)$"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (line.contains(QLatin1String(" hemra-server listening on "))) {
            ++*segments;
            continue;
        }
        const QRegularExpressionMatch m = device.match(line);
        if (!m.hasMatch())
            continue;
        const QString from = m.captured(4);
        const qint64 at =
            QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                .toMSecsSinceEpoch() -
            soakEpochMs;
        if (from == QLatin1String("Wendelor"))
            out.append({m.captured(2), m.captured(3), *segments, at});
        else if (from.startsWith(QLatin1String("Wendelor")) && foreign->size() < 20)
            foreign->append(line.left(200));
    }
    return out;
}

// The program's diagnostics (quote warnings for the hostile lines among them) are counted;
// the first few are shown.
std::atomic<qint64> diagnostics{0};
void countMessage(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    const qint64 n = ++diagnostics;
    if (n <= 5 || type == QtFatalMsg)
        std::fprintf(stderr, "soak: diagnostic: %s\n", qPrintable(msg.left(200)));
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(countMessage);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_VIDEODRIVER"))
        qputenv("SDL_VIDEODRIVER", "dummy");
    std::signal(SIGPIPE, SIG_IGN);
    DispatchClock app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of the run in seconds."),
                                           QStringLiteral("N"), QStringLiteral("120"));
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
                                           QStringLiteral("Length of the run in minutes."),
                                           QStringLiteral("N"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed."),
                                        QStringLiteral("N"));
    const QCommandLineOption killOption(QStringLiteral("kill-every"),
                                        QStringLiteral("Seconds between server kills."),
                                        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption stallOption(
        QStringLiteral("stall-every"),
        QStringLiteral("Seconds between server stalls (SIGSTOP), half way between kills; 0 none."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption stallForOption(QStringLiteral("stall-for"),
                                            QStringLiteral("Length of a stall in seconds."),
                                            QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption floodOption(
        QStringLiteral("flood-every"),
        QStringLiteral("Seconds between floods of error answers (3 s each); 0 none."),
        QStringLiteral("SECONDS"), QStringLiteral("20"));
    const QCommandLineOption helloOption(
        QStringLiteral("hello-every"),
        QStringLiteral("Seconds between floods of Hello from a node that never reads (8 s each); "
                       "0 none."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption readFloodOption(
        QStringLiteral("read-flood-every"),
        QStringLiteral("Seconds between floods of Hello from a node that reads every answer (6 s "
                       "each); 0 none."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption acceptFloodOption(
        QStringLiteral("accept-flood-every"),
        QStringLiteral("Seconds between floods of connections that never log in, from 127.0.0.2 "
                       "and up (5 s each); 0 none."),
        QStringLiteral("SECONDS"), QStringLiteral("25"));
    const QCommandLineOption twinOption(
        QStringLiteral("twin-every"),
        QStringLiteral("Seconds between logins of a second instance under the program's name "
                       "while it is live; 0 none (it still races the program after every second "
                       "kill)."),
        QStringLiteral("SECONDS"), QStringLiteral("40"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Print the program's log lines and every pause over 50 ms as they come."));
    const QCommandLineOption dumpOption(
        QStringLiteral("dump"),
        QStringLiteral("Write what the program sent and what the devices got to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({secondsOption, minutesOption, seedOption, killOption, stallOption,
                       stallForOption, floodOption, helloOption, readFloodOption, acceptFloodOption,
                       twinOption, verboseOption, dumpOption});
    parser.process(app);
    qint64 runMs = parser.value(secondsOption).toLongLong() * 1000;
    if (parser.isSet(minutesOption))
        runMs = parser.value(minutesOption).toLongLong() * 60000;
    const quint32 seed = parser.isSet(seedOption) ? parser.value(seedOption).toUInt()
                                                  : QRandomGenerator::system()->generate();
    if (runMs < 10000) {
        std::fprintf(stderr, "bench_Soak: a run needs at least 10 seconds\n");
        return 2;
    }
    std::printf("soak: %lld s, seed %u\n", runMs / 1000, seed);
    std::fflush(stdout);
    soakClock.start();
    soakEpochMs = QDateTime::currentMSecsSinceEpoch();

    // Asked to stop (SIGTERM, SIGINT, SIGHUP, or the window's own end), the run ends early
    // but still lets go, stops the server and reports.
    bool interrupted = false;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, [&] { interrupted = true; });

    Failures result;
    QTemporaryDir dir;
    ServerKeeper keeper;
    keeper.killEveryMs = parser.value(killOption).toInt() * 1000;
    keeper.stallEveryMs = parser.value(stallOption).toInt() * 1000;
    keeper.stallForMs = parser.value(stallForOption).toInt() * 1000;
    keeper.logCopy = dir.filePath(QStringLiteral("hemra-server.log"));
    keeper.start();
    {
        QDeadlineTimer wait(30000);
        while (keeper.port == 0 && !keeper.quit && !wait.hasExpired())
            QThread::msleep(20);
    }
    if (keeper.port == 0) {
        std::printf("soak: FAIL: the server did not start: %s\n", qPrintable(keeper.error));
        keeper.quit = true;
        keeper.wait();
        return 1;
    }

    const QString keyFile = dir.filePath(QStringLiteral("Wendelor.key"));
    {
        QFile k(keyFile);
        k.open(QIODevice::WriteOnly);
        k.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
        k.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ConfigFile config;
    config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    const auto set = [&](const QString& k, const QString& v) { config.add(k, v, u' ' + v); };
    set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
    set(QStringLiteral("HEMRA_Port"), QString::number(keeper.port));
    set(QStringLiteral("Key_File_Name"), keyFile);
    set(QStringLiteral("HEMRA_Heartbeat"), QStringLiteral("2"));

    auto body = std::make_unique<Body>(nullptr, config);
    body->show();
    Hemra& client = body->hemraClient();
    QObject::connect(body.get(), &Body::finishing, [&] { interrupted = true; });

    // The program's own account of every command: its log lines, black, red and orange.
    DeliveryLedger ledger(motorNode + u'.');
    QList<QPair<qint64, qint64>> downs; // from the kill to the client's notice
    qint64 notSentLogged = 0, unsent = 0;
    int logins = 0;
    bool loggedIn = false;
    qint64 lostAt = -1;
    QObject::connect(&client, &Hemra::sendingAskToHemra, [&](const QString& line) {
        if (line.startsWith(QLatin1String("Hemra is not ready (")))
            ++unsent;
    });
    // Why the program stopped coming back by itself, as it said so in red.
    qint64 gaveUpSaidAt = -1, takenOverShown = 0, refusalsShown = 0;
    QString firstRefusalShown;
    QObject::connect(body.get(), &Body::log, [&](const QString& msg, const QColor& c) {
        ledger.noteLog(now(), msg, c);
        const bool red = c.red() > 150 && c.green() < 100 && c.blue() < 100;
        if (!red)
            return;
        if (msg.contains(QLatin1String("(not sent")))
            ++notSentLogged;
        if (msg.startsWith(QLatin1String("Taken over by a login from "))) {
            ++takenOverShown;
            gaveUpSaidAt = now();
        }
        if (msg.startsWith(QLatin1String("Hemra refused the login: "))) {
            ++refusalsShown;
            if (firstRefusalShown.isEmpty())
                firstRefusalShown = msg.left(160);
        }
        if (msg.contains(QLatin1String("again by itself")) ||
            msg.contains(QLatin1String("not trying again")))
            gaveUpSaidAt = now();
    });
    // The flooding node's lines that reach the panel, and when the link was not answering.
    qint64 floodLinesShown = 0;
    QList<qint64> notAnsweringAt;
    const bool verbose = parser.isSet(verboseOption);
    QObject::connect(body.get(), &Body::log, [&](const QString& msg, const QColor&) {
        if (verbose)
            std::printf("soak: %8lld ms log: %s\n", now(), qPrintable(msg.left(160)));
        if (msg.contains(QLatin1String("Evil")))
            ++floodLinesShown;
    });
    QObject::connect(&client, &Hemra::answeringChanged, [&](bool answering) {
        if (!answering)
            notAnsweringAt << now();
    });
    QObject::connect(&client, &Hemra::hemraIsReady, [&] {
        ledger.noteLogin(now());
        ++logins;
        loggedIn = true;
    });
    QObject::connect(&client, &Hemra::hemraIsNotReady, [&] {
        if (loggedIn)
            lostAt = now();
        loggedIn = false;
    });

    // The main thread's pauses: gaps between the ticks of a fine timer.
    qint64 lastTick = now(), longestPause = 0, pausesOver50 = 0, pausesOver100 = 0;
    // Every one over 50 ms: from when, how long, and what the main thread was doing then.
    struct Pause
    {
        qint64 from, length;
        DispatchClock::Span span;
    };
    QList<Pause> pauses;
    bool measuring = false;
    // Every pause over 20 ms, sampled by a watcher: what the main thread was in.
    PauseSampler sampler(now, 20);
    sampler.start();
    const auto measure = [&](bool on) {
        lastTick = now();
        sampler.tick(lastTick);
        measuring = on;
        sampler.setMeasuring(on);
    };
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 t = now();
        const qint64 gap = t - lastTick;
        lastTick = t;
        sampler.tick(t);
        const DispatchClock::Span span = app.take();
        if (!measuring)
            return;
        longestPause = qMax(longestPause, gap);
        if (verbose && gap > 50)
            std::printf("soak: %8lld ms pause of %lld ms (longest dispatch %.1f ms: %s)\n", t, gap,
                        span.longestUs / 1000.0, qPrintable(span.longest));
        if (gap > 50 && pauses.size() < 1000)
            pauses.append({t - gap, gap, span});
        pausesOver50 += gap > 50;
        pausesOver100 += gap > 100;
    });
    pulse.start(5);

    // Memory, once a second; the bound is set after the first quarter of the run.
    qint64 rssStart = rssKiB(), rssWarm = 0, rssPeak = rssStart;
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout, [&] { rssPeak = qMax(rssPeak, rssKiB()); });
    memory.start(1000);

    // A real event loop, so deferred deletions (widgets of unplugged pads) happen as usual.
    const auto runFor = [&](qint64 ms, const std::function<bool()>& until = {}) {
        if (until && until())
            return;
        QEventLoop loop;
        QTimer end, poll;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (until && until())
                loop.quit();
        });
        end.start(int(ms));
        if (until)
            poll.start(20);
        loop.exec();
    };

    runFor(20000, [&] { return loggedIn; });
    result.check(loggedIn, QStringLiteral("the program logged in at start"));

    std::vector<std::unique_ptr<Operator>> operators;
    for (int i = 1; i <= 4; ++i) {
        operators.push_back(std::make_unique<Operator>(i, seed + quint32(i)));
        operators.back()->plug();
    }
    runFor(10000, [&] { return body->gamepadPump().connectedPads().list().size() == 4; });
    result.check(body->gamepadPump().connectedPads().list().size() == 4,
                 QStringLiteral("four gamepads connected"));

    HostileNode hostile(keeper, seed ^ 0x5eedu);
    hostile.start();
    FloodNode flood(keeper);
    flood.everyMs = parser.value(floodOption).toInt() * 1000;
    if (flood.everyMs > 0)
        flood.start();
    HelloFlooder gush(keeper);
    gush.everyMs = parser.value(helloOption).toInt() * 1000;
    if (gush.everyMs > 0)
        gush.start();
    ReadingFlooder reader(keeper);
    reader.everyMs = parser.value(readFloodOption).toInt() * 1000;
    if (reader.everyMs > 0)
        reader.start();
    AcceptFlooder acceptFlood(keeper);
    acceptFlood.everyMs = parser.value(acceptFloodOption).toInt() * 1000;
    if (acceptFlood.everyMs > 0)
        acceptFlood.start();
    TwinNode twin(keeper);
    twin.everyMs = parser.value(twinOption).toInt() * 1000;
    twin.start();

    // The run itself. The program must come back by itself after each restart of the server.
    measure(true);
    const qint64 soakStart = now();
    qint64 handReconnects = 0, gaveUp = 0, owedAtGiveUp = 0, stopsWaitingSeen = 0;
    QStringList owedTargets;
    qint64 nextAssistCheck = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const qint64 t = now();
        for (auto& op : operators)
            op->tick(t);
    });
    driver.start(5);
    while (now() - soakStart < runMs && !interrupted) {
        runFor(500);
        if (!rssWarm && now() - soakStart > runMs / 4)
            rssWarm = rssKiB();
        // The kills the keeper made, each with the moment the client noticed.
        const QList<qint64> kills = keeper.kills();
        while (downs.size() < kills.size())
            downs.append({kills.at(downs.size()), -1});
        if (!downs.isEmpty() && downs.last().second < 0 && lostAt >= downs.last().first)
            downs.last().second = lostAt;
        // A program that does not reconnect within the longest back-off is helped. It fails,
        // unless it said in red that it would not come back by itself (taken over, or given up):
        // then the Stops it still lists as waiting are owed, and reported apart.
        if (!loggedIn && lostAt > 0 && now() - lostAt > 45000 && now() > nextAssistCheck) {
            const QStringList waiting = stopsWaiting(*body);
            if (gaveUpSaidAt >= lostAt) {
                ++gaveUp;
                ledger.noteOwed(waiting);
                owedAtGiveUp += waiting.size();
                if (owedTargets.size() < 20)
                    owedTargets << waiting;
            } else {
                ++handReconnects;
            }
            nextAssistCheck = now() + 10000;
            client.connectToHemra();
        }
        if (!stopsWaiting(*body).isEmpty())
            ++stopsWaitingSeen;
    }
    driver.stop();

    // Quiet end: no more kills, every pad let go and plugged in, the program logged in.
    keeper.stopChaos = true;
    hostile.quit = true;
    flood.quit = true;
    gush.quit = true;
    reader.quit = true;
    acceptFlood.quit = true;
    twin.quit = true;
    // Joining the threads blocks this thread: not a pause of the program's.
    measure(false);
    hostile.wait();
    flood.wait();
    gush.wait();
    reader.wait();
    acceptFlood.wait();
    twin.wait();
    measure(true);
    for (auto& op : operators)
        op->settle();
    runFor(45000, [&] { return loggedIn || interrupted; });
    if (!loggedIn && !interrupted) {
        ++handReconnects;
        client.connectToHemra();
        runFor(15000, [&] { return loggedIn; });
    }
    runFor(2000);
    measure(false);
    const bool loggedInAtEnd = loggedIn;
    for (auto& op : operators)
        op->settle();
    runFor(1500);
    for (auto& [killed, noticed] : downs) {
        if (noticed < 0)
            noticed = killed + 5000;
    }

    keeper.quit = true;
    keeper.wait();
    runFor(500);

    // --- the server's side -----------------------------------------------------------------
    int segments = 0;
    QStringList foreign;
    const QList<Received> received = readServerLog(keeper.logCopy, &segments, &foreign);

    // How long each stall took to show as not answering.
    struct StallFigure
    {
        qint64 from, to, notAnswering;
    };
    QList<StallFigure> stallFigures;
    for (const auto& [from, to] : keeper.stalls()) {
        StallFigure f{from, to, -1};
        for (qint64 t : notAnsweringAt) {
            if (t >= from && t <= to + 1000) {
                f.notAnswering = t - from;
                break;
            }
        }
        stallFigures << f;
        downs.append({from, qMax(to, from + keeper.stallForMs) + 1000});
    }

    // What the devices got, against what the program logged.
    for (const Received& r : received)
        ledger.noteArrival(r.at, r.target, r.command);
    const DeliveryLedger::Figures f = ledger.settle();

    if (parser.isSet(dumpOption)) {
        QFile::remove(parser.value(dumpOption) + QStringLiteral(".server.log"));
        QFile::copy(keeper.logCopy, parser.value(dumpOption) + QStringLiteral(".server.log"));
        QFile dump(parser.value(dumpOption));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const DeliveryLedger::Line& l : ledger.blackLines())
                dump.write(QStringLiteral("black %1 ms %2 [%3]\n")
                               .arg(l.at)
                               .arg(l.target, l.command)
                               .toUtf8());
            for (qsizetype k = 0; k < received.size(); ++k)
                dump.write(QStringLiteral("got %1 at %5 ms run %2 %3 [%4]\n")
                               .arg(k)
                               .arg(received.at(k).segment)
                               .arg(received.at(k).target, received.at(k).command)
                               .arg(received.at(k).at)
                               .toUtf8());
            for (const auto& [killed, noticed] : downs)
                dump.write(
                    QStringLiteral("down %1 ms to %2 ms\n").arg(killed).arg(noticed).toUtf8());
        }
    }

    int unplugs = 0, switches = 0, holds = 0;
    for (auto& op : operators) {
        unplugs += op->unplugs;
        switches += op->switches;
        holds += op->holds;
    }

    std::printf("soak: figures over %lld s (seed %u):\n", (now() - soakStart) / 1000, seed);
    std::printf("soak:   commands logged black %lld: arrived %lld, named red %lld (no answer in "
                "time %lld, the link dropped %lld, in the server's words %lld), lost %lld; "
                "not sent (red) %lld; sent again (orange) %lld; devices got %lld\n",
                f.written, f.arrived, f.namedRed, f.namedTimeout, f.namedDropped, f.namedServer,
                f.lost, unsent, f.sentAgain, qint64(received.size()));
    std::printf("soak:   answers after all: confirmed late %lld, Er: late %lld; lines in the "
                "server's words %lld (named so and arrived all the same %lld); Stops refused "
                "%lld; late answers or refusals the devices never got %lld; red lines of no known "
                "form %lld\n",
                f.confirmedLate, f.lateEr, f.serverEr, f.serverNamedArrived, f.stopsRefused,
                f.answeredNotArrived, f.unread);
    for (const QString& l : f.refusedLines)
        std::printf("soak:     refused: %s\n", qPrintable(l));
    for (const QString& l : f.unreadLines)
        std::printf("soak:     unread: %s\n", qPrintable(l));
    std::printf("soak:   moves at the devices %lld (%lld carried on by the next move), Stops "
                "due %lld: arrived %lld, owed by an instance that gave up %lld, missing %lld\n",
                f.moves, f.replaced, f.stopsDue(), f.stopsArrived, f.stopsOwed, f.stopsMissing);
    std::printf("soak:   moves delivered more than 1 s late %lld (latest %lld ms); Stops more "
                "than 1 s late %lld (latest %lld ms)\n",
                f.movesLate, f.latestMoveMs, f.stopsLate, f.latestStopMs);
    for (const QString& l : f.lateMoves)
        std::printf("soak:     late move: %s\n", qPrintable(l));
    std::printf("soak:   gave up %lld times, owing %lld Stops then (%s); Stops waiting shown in "
                "%lld half-second checks\n",
                gaveUp, owedAtGiveUp,
                owedTargets.isEmpty() ? "none" : qPrintable(owedTargets.join(QStringLiteral(", "))),
                stopsWaitingSeen);
    std::printf(
        "soak:   server runs %d (killed %d times), logins %d (reconnects %d, by hand %lld)\n",
        segments, keeper.restarts.load(), logins, logins - 1, handReconnects);
    std::printf("soak:   gestures: %d held directions, %d set switches while held, %d unplugs\n",
                holds, switches, unplugs);
    std::printf("soak:   hostile node: %lld lines (%lld oversized, %.1f MB), %d logins, "
                "%lld answers from the program\n",
                hostile.linesSent.load(), hostile.bigLines.load(),
                double(hostile.bytesSent.load()) / 1e6, hostile.logins.load(),
                hostile.answers.load());
    std::printf("soak:   flooding node: %d floods, %.1f s, %.1f MB, %d logins; its lines in the "
                "panel %lld\n",
                flood.floods.load(), flood.floodMs.load() / 1000.0,
                double(flood.bytesSent.load()) / 1e6, flood.logins.load(), floodLinesShown);
    std::printf("soak:   Hello flood from a node that never reads: %d floods, %.1f s, %.1f MB, "
                "closed on it %d times\n",
                gush.sessions.load(), gush.floodMs.load() / 1000.0,
                double(gush.bytesSent.load()) / 1e6, gush.closedOnIt.load());
    std::printf("soak:   Hello flood from a node that reads: %d floods, %.1f s, %lld lines, %lld "
                "answers read\n",
                reader.floods.load(), reader.floodMs.load() / 1000.0, reader.linesSent.load(),
                reader.answers.load());
    std::printf("soak:   connections that never log in: %d floods, %.1f s, %lld tried, %lld "
                "taken\n",
                acceptFlood.floods.load(), acceptFlood.floodMs.load() / 1000.0,
                acceptFlood.attempts.load(), acceptFlood.connected.load());
    {
        QMutexLocker lock(&twin.mutex);
        std::printf(
            "soak:   second instance of the name: %d logins tried, %d refused (%s), "
            "got in on a try away from kills %d, won the race after a kill %d, told "
            "taken over %d%s%s\n",
            twin.tries.load(), twin.refused.load(),
            twin.firstRefusal.isEmpty() ? "-" : qPrintable(twin.firstRefusal),
            twin.inWhileLive.load(), twin.wonRace.load(), twin.toldTakenOver.load(),
            twin.firstOther.isEmpty() ? "" : "; other verdict: ", qPrintable(twin.firstOther));
    }
    std::printf("soak:   the program showed: %lld login refusals in red (%s), %lld take-overs\n",
                refusalsShown, firstRefusalShown.isEmpty() ? "-" : qPrintable(firstRefusalShown),
                takenOverShown);
    for (const StallFigure& sf : stallFigures)
        std::printf("soak:   stall at %lld s for %.1f s: not answering after %s\n", sf.from / 1000,
                    (sf.to - sf.from) / 1000.0,
                    sf.notAnswering < 0 ? "never"
                                        : qPrintable(QStringLiteral("%1 ms").arg(sf.notAnswering)));
    std::printf("soak:   memory (RSS): start %.1f MB, after the first quarter %.1f MB, peak %.1f "
                "MB\n",
                rssStart / 1024.0, rssWarm / 1024.0, rssPeak / 1024.0);
    std::printf("soak:   diagnostics on the debug output: %lld\n", diagnostics.load());
    std::printf("soak:   main thread: longest pause %lld ms, pauses over 50 ms %lld, over 100 ms "
                "%lld\n",
                longestPause, pausesOver50, pausesOver100);
    for (const Pause& p : pauses)
        std::printf("soak:     pause at %.3f s: %lld ms; %.1f ms in event dispatches, the longest "
                    "%.1f ms: %s\n",
                    p.from / 1000.0, p.length, p.span.insideUs / 1000.0, p.span.longestUs / 1000.0,
                    qPrintable(p.span.longest));
    sampler.stop();
    {
        const std::vector<PauseSampler::Pause> top = sampler.longest(5);
        PauseSampler::name(top);
        std::printf("soak:   pauses over 20 ms sampled: %lld (%lld stack samples); the longest:\n",
                    sampler.count(), sampler.samplesTaken());
        for (const PauseSampler::Pause& p : top) {
            std::printf("soak:     %lld ms at %.3f s, %zu samples:\n", p.length, p.from / 1000.0,
                        p.samples.size());
            for (const auto& sample : p.samples)
                std::printf("soak:       in %s\n",
                            qPrintable(PauseSampler::describe(sample, 10)
                                           .join(QStringLiteral("\nsoak:          < "))));
        }
    }

    result.check(!interrupted, QStringLiteral("the run went its full length"));
    result.check(keeper.error.isEmpty(),
                 QStringLiteral("the server kept running between kills %1").arg(keeper.error));
    result.check(loggedInAtEnd, QStringLiteral("the program was logged in again at the end"));
    result.check(handReconnects == 0,
                 QStringLiteral("the program reconnected by itself after every drop, or said in "
                                "red why not (%1 times it had to be told)")
                     .arg(handReconnects));
    result.check(f.lost == 0,
                 QStringLiteral("no command was lost: every black line arrived or was named red "
                                "(%1 lost: %2)")
                     .arg(f.lost)
                     .arg(f.lostLines.join(QStringLiteral("; "))));
    result.check(f.extra == 0, QStringLiteral("the devices got nothing the program did not log (%1 "
                                              "more: %2)")
                                   .arg(f.extra)
                                   .arg(f.extraLines.join(QStringLiteral("; "))));
    result.check(f.answeredNotArrived == 0,
                 QStringLiteral("every late answer and refused Stop had its arrival at the device "
                                "(%1 had none: %2)")
                     .arg(f.answeredNotArrived)
                     .arg(f.unarrivedAnswers.join(QStringLiteral("; "))));
    result.check(f.unread == 0, QStringLiteral("every red line of the program's was read (%1 not: "
                                               "%2)")
                                    .arg(f.unread)
                                    .arg(f.unreadLines.join(QStringLiteral("; "))));
    {
        QMutexLocker lock(&acceptFlood.mutex);
        result.check(acceptFlood.error.isEmpty(),
                     QStringLiteral("the accept flooder ran (%1)").arg(acceptFlood.error));
    }
    result.check(foreign.isEmpty(),
                 QStringLiteral("nothing reached a device from the program's name with a channel "
                                "(%1)")
                     .arg(foreign.value(0)));
    {
        QMutexLocker lock(&hostile.mutex);
        result.check(hostile.foreignAnswers.isEmpty(),
                     QStringLiteral("the program answered the hostile node only as itself (%1)")
                         .arg(hostile.foreignAnswers.value(0)));
    }
    result.check(notSentLogged == unsent,
                 QStringLiteral("every unsent command is logged red as not sent (%1 of %2)")
                     .arg(notSentLogged)
                     .arg(unsent));
    result.check(f.stopsMissing == 0,
                 QStringLiteral("every Stop due arrived at its device or is reported owed (%1 "
                                "missing: %2)")
                     .arg(f.stopsMissing)
                     .arg(f.missingStops.join(QStringLiteral("; "))));
    result.check(takenOverShown <= 1,
                 QStringLiteral("the second instance of the name took it from the program at most "
                                "once (%1)")
                     .arg(takenOverShown));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps up to 256 MB of freed memory in quarantine.
    const qint64 rssBound = rssWarm + (64 + 256) * 1024;
#else
    const qint64 rssBound = rssWarm + 64 * 1024;
#endif
    result.check(rssPeak <= rssBound,
                 QStringLiteral("memory stayed within %1 MB").arg(rssBound / 1024.0, 0, 'f', 1));
    {
        // About ten lines a second per node, and a line saying how many were left out.
        const qint64 bound = 12 * (flood.floodMs.load() / 1000 + 1) * 2 + 20;
        result.check(floodLinesShown <= bound,
                     QStringLiteral("the flooding node's lines in the panel stayed few (%1, at "
                                    "most %2)")
                         .arg(floodLinesShown)
                         .arg(bound));
    }
    for (const StallFigure& sf : stallFigures)
        result.check(sf.notAnswering >= 0 && sf.notAnswering <= 2 * 2000 + 1500,
                     QStringLiteral("the stall at %1 s showed as not answering within two "
                                    "heartbeats (%2 ms)")
                         .arg(sf.from / 1000)
                         .arg(sf.notAnswering));
    result.check(
        longestPause <= 100,
        QStringLiteral("the main thread never paused more than 100 ms (%1 ms)").arg(longestPause));

    operators.clear();
    body.reset();
    std::printf("soak: %d passed, %lld failed\n", result.checks - int(result.list.size()),
                qint64(result.list.size()));
    return result.list.isEmpty() ? 0 : 1;
}
