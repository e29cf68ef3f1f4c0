#pragma once

#include <QByteArray>

// A server on loopback, driven by hand on plain sockets, that logs the client in and then
// reads only when told: it stands for a server that has stopped taking the client's lines.
// Its receive buffer is small, so the client's output piles up on the client's side.
class SilentPeer
{
public:
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    bool listen();
    quint16 port() const { return portNumber; }
    // Waits (running the event loop) for the next client; counts every one accepted.
    bool accept(int timeoutMs = 10000);
    int accepted() const { return count; }
    // Answers the challenge and accepts whatever key comes.
    bool logIn(int timeoutMs = 10000);
    void send(const QByteArray& bytes);
    // Reads one line (running the event loop while waiting); empty on time-out.
    QByteArray readLine(int timeoutMs = 10000);
    // Whether the client has closed its side (reads what is waiting to find out).
    bool clientGone();
    void closeClient();

private:
    int listener = -1;
    int client = -1;
    quint16 portNumber = 0;
    int count = 0;
    QByteArray pending;
};
