/*
 * Plays one server connection over POSIX sockets: listen() binds a loopback port, then start()
 * runs the accept, the login and the flood on a thread. The test steers and watches that thread
 * through atomics and a list of lines behind a mutex. Nothing after the key line is read until
 * readAfter() has set a time and it has come. listen() must succeed before start(), because the
 * thread polls the listener it opened.
 */
#include "SlowReadFloodPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

// The steady clock is used because changes to the system time can't move it, and readFromNs and
// the deadline are compared across threads.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bounds what one unread line may hold here.
constexpr qsizetype maxPending = 64 * 1024;

} // namespace

SlowReadFloodPeer::SlowReadFloodPeer(QByteArray l, qint64 max)
    : line(std::move(l))
    , maxBytes(max)
{}

SlowReadFloodPeer::~SlowReadFloodPeer()
{
    // The thread sees the flag within one poll time-out, 50 ms before the flood and 10 ms in it.
    // It must be joined before the listener is closed, as it may still be polling it. Without
    // start() there is nothing to join.
    stop = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

bool SlowReadFloodPeer::listen()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // Inherited by the accepted socket: the client's lines find little room here.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The port stays 0 here, so bind() picks a free one and getsockname() reads it back.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return false;
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    portNumber = ntohs(address.sin_port);
    return true;
}

void SlowReadFloodPeer::start()
{
    thread = std::thread([this] { run(); });
}

void SlowReadFloodPeer::readAfter(int ms)
{
    // readAfter(200) stores now plus 200,000,000 ns; the thread compares that with the clock on
    // each turn.
    readFromNs = nowNs() + qint64(ms) * 1'000'000;
}

bool SlowReadFloodPeer::hasLine(const QByteArray& wanted) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.contains(wanted);
}

qsizetype SlowReadFloodPeer::lineCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
}

void SlowReadFloodPeer::take(const char* data, qsizetype size)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A line may arrive split over several reads: "ab\ncd" stores "ab" and keeps "cd" until its
    // newline comes.
    pending.append(data, size);
    qsizetype start = 0;
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        lines.append(pending.mid(start, end - start));
        start = end + 1;
    }
    pending.remove(0, start);
    if (pending.size() > maxPending)
        pending.clear();
}

void SlowReadFloodPeer::run()
{
    // One deadline covers the accept, the login and the flood together.
    const qint64 deadline = nowNs() + qint64(runMs) * 1'000'000;
    int client = -1;
    while (!stop && client < 0 && nowNs() < deadline) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) {
        done = true;
        return;
    }

    // The login: challenge 0, the key line (not kept), then the verdict.
    const QByteArray challenge = "0\n";
    ::send(client, challenge.constData(), size_t(challenge.size()), MSG_NOSIGNAL);
    // Reading byte by byte stops exactly after the key's newline, so lines sent right behind it
    // stay in the socket for take().
    char c = 0;
    while (!stop && c != '\n' && nowNs() < deadline) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(client, &c, 1, 0) <= 0)
            break;
    }
    const QByteArray verdict = "System>Wendelor Ok:\n";
    ::send(client, verdict.constData(), size_t(verdict.size()), MSG_NOSIGNAL);

    QByteArray chunk;
    // The chunk holds whole lines only, so going from its end back to its start keeps the stream
    // well formed.
    while (chunk.size() < 64 * 1024)
        chunk += line + '\n';
    qint64 offset = 0;
    qint64 lastTaken = nowNs();
    bool floodBroken = false;
    char buffer[16 * 1024];
    while (!stop && !gone && nowNs() < deadline) {
        const qint64 readFrom = readFromNs.load();
        const bool reading = readFrom > 0 && nowNs() >= readFrom;
        const bool flooding = !floodBroken && sent < maxBytes;
        pollfd p{client, short((reading ? POLLIN : 0) | (flooding ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 10) < 0 && errno != EINTR)
            break;
        // 50 ms without a byte accepted, after at least 1 MiB, counts as full. The flag is never
        // cleared, even if the client reads again.
        if (flooding && !full && sent >= 1024 * 1024 && nowNs() - lastTaken > 50'000'000)
            full = true;
        // poll() reports these two even when not asked for, and at once, so without the short
        // sleep this loop would spin.
        if ((p.revents & (POLLERR | POLLHUP)) && !reading) {
            // What came is kept until reading is allowed, which finds out the rest.
            ::usleep(1000);
            continue;
        }
        if (reading && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                take(buffer, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                gone = true;
        }
        if (flooding && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(client, chunk.constData() + offset,
                                     size_t(chunk.size() - offset), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                // send() may take only part of the chunk; the next one goes on from there, in
                // mid-line if need be.
                offset = (offset + n) % chunk.size();
                sent += n;
                lastTaken = nowNs();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // Only the flood ends here: the loop goes on, so that lines the client sent before
                // can still be read.
                floodBroken = true;
            }
        }
    }
    ::close(client);
    done = true;
}
