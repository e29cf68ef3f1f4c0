#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

// A server on loopback, on a thread of its own, that logs the client in, then floods it
// with lines and reads the client's lines only once told to. Its receive buffer is small,
// so the client's last lines wait unacknowledged on the client's side until it reads.
class SlowReadFloodPeer
{
public:
    SlowReadFloodPeer(QByteArray line, qint64 maxBytes);
    ~SlowReadFloodPeer();
    SlowReadFloodPeer(const SlowReadFloodPeer&) = delete;
    SlowReadFloodPeer& operator=(const SlowReadFloodPeer&) = delete;

    bool listen();
    quint16 port() const { return portNumber; }
    // Starts the thread; it accepts one client and gives up after runMs.
    void start();

    // The client has taken nothing for a while, with at least a MiB sent: the system
    // buffers between us are full, so unread input waits on the client's side.
    bool saturated() const { return full.load(); }
    qint64 bytesSent() const { return sent.load(); }
    // Starts reading the client's lines after this delay.
    void readAfter(int ms);
    bool hasLine(const QByteArray& line) const;
    qsizetype lineCount() const;
    // The client closed or reset the connection.
    bool clientGone() const { return gone.load(); }
    bool finished() const { return done.load(); }

    static constexpr int runMs = 15000;

private:
    void run();
    void take(const char* data, qsizetype size);

    QByteArray line;
    qint64 maxBytes;
    int listener = -1;
    quint16 portNumber = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> full{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> sent{0};
    // Steady-clock nanoseconds from which on the peer reads; 0: not yet.
    std::atomic<qint64> readFromNs{0};
    mutable std::mutex mutex;
    QList<QByteArray> lines;
    QByteArray pending;
};
