/*
 * Runs a one-client TCP server on loopback that logs the client in and then pours the same line at
 * it until the line limit, a stop request or the client's departure ends the flood. listen() has
 * to succeed before start(), because the thread polls the listener opened there. While the thread
 * runs, it shares its state with the owner through atomics: stop goes in, and sent, closed and
 * done come out.
 */
#include "FloodPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

FloodPeer::FloodPeer(QByteArray l, qint64 max)
    : line(std::move(l))
    , maxLines(max)
{}

FloodPeer::~FloodPeer()
{
    // The waits in run() last at most about 100 ms each, so the join comes soon after stop is set.
    // The listener is closed only after it, since run() may still be polling that descriptor.
    stop = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

bool FloodPeer::listen()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // Inherited by the accepted socket: the client's answers find no room here.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return false;
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    // The port was left at 0 for bind, so the system chose a free one, which is known only from
    // getsockname().
    portNumber = ntohs(address.sin_port);
    return true;
}

void FloodPeer::start()
{
    thread = std::thread([this] { run(); });
}

namespace {

// Waits up to 100 ms for the descriptor; false on time-out.
bool ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 100) > 0;
}

} // namespace

void FloodPeer::run()
{
    int client = -1;
    while (!stop && client < 0) {
        if (ready(listener, POLLIN))
            client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) {
        done = true;
        return;
    }

    // The login: challenge 0, the key line, then the verdict.
    const QByteArray challenge = "0\n";
    ::send(client, challenge.constData(), size_t(challenge.size()), MSG_NOSIGNAL);
    char c = 0;
    while (!stop && c != '\n') {
        if (ready(client, POLLIN) && ::recv(client, &c, 1, 0) <= 0)
            break;
    }
    const QByteArray verdict = "System>Wendelor Ok:\n";
    ::send(client, verdict.constData(), size_t(verdict.size()), MSG_NOSIGNAL);

    // Many lines to one send, so the flood is not slowed by the calls.
    QByteArray chunk;
    // A 63-byte line takes 64 with its line feed, so 65536 / 64 gives 1024 lines per chunk. A line
    // longer than the chunk size still gets one.
    const qint64 perChunk = qMax<qint64>(1, 64 * 1024 / (line.size() + 1));
    for (qint64 i = 0; i < perChunk; ++i)
        chunk += line + '\n';
    qint64 offset = 0;
    while (!stop && sent < maxLines) {
        if (!ready(client, POLLOUT)) {
            // Nothing taken for a while: has the client gone?
            pollfd p{client, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                closed = true;
                break;
            }
            continue;
        }
        const ssize_t n = ::send(client, chunk.constData() + offset, size_t(chunk.size() - offset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            closed = true;
            break;
        }
        offset += n;
        // A partial send leaves offset inside the chunk and the next send resumes there, so lines
        // stay intact. Only whole chunks are counted: with 1024 lines per chunk and a limit of
        // 1500, the flood ends at 2048.
        if (offset == chunk.size()) {
            sent += perChunk;
            offset = 0;
        }
    }
    ::close(client);
    // Set last, so whoever sees done also sees the final values of closed and sent.
    done = true;
}
