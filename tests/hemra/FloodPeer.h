#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

// A server on loopback, on a thread of its own, that logs the client in and then writes one
// line over and over without ever reading again: it stands for a server that floods and has
// stopped taking the client's lines. Its own receive buffer is kept small so that the
// client's unread output piles up quickly on the client's side.
class FloodPeer
{
public:
    FloodPeer(QByteArray line, qint64 maxLines);
    ~FloodPeer();
    FloodPeer(const FloodPeer&) = delete;
    FloodPeer& operator=(const FloodPeer&) = delete;

    bool listen();
    quint16 port() const { return portNumber; }
    // Starts the thread; it accepts one client.
    void start();

    qint64 linesSent() const { return sent.load(); }
    // The client closed the connection while the flood went on.
    bool closedByClient() const { return closed.load(); }
    bool finished() const { return done.load(); }

private:
    void run();

    QByteArray line;
    qint64 maxLines;
    int listener = -1;
    quint16 portNumber = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> sent{0};
};
