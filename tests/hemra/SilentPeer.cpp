/*
 * Serves one client at a time over non-blocking system sockets and takes bytes from it only when
 * readLine() or clientGone() is called; otherwise the client's output stays unread. The waits
 * retry inside QTest::qWaitFor, which keeps the event loop running so that a client in the same
 * thread can make progress. listen() comes first, then accept() or logIn().
 */
#include "SilentPeer.h"

#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentPeer::SilentPeer() = default;

SilentPeer::~SilentPeer()
{
    closeClient();
    if (listener >= 0)
        ::close(listener);
}

bool SilentPeer::listen()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    // Inherited by the accepted socket: small, so that the client's lines pile up.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 4) != 0)
        return false;
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    portNumber = ntohs(a.sin_port);
    return true;
}

bool SilentPeer::accept(int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Fails at once when nobody is waiting, and the wait then tries again. A new client
            // replaces the former one and its leftover bytes.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return false;
            closeClient();
            client = fd;
            pending.clear();
            ++count;
            return true;
        },
        timeoutMs);
}

bool SilentPeer::logIn(int timeoutMs)
{
    if (!accept(timeoutMs))
        return false;
    send("0\n");
    // An empty line counts as a failed login too, because readLine() returns the same empty value
    // for it as for a time-out.
    if (readLine(timeoutMs).isEmpty())
        return false;
    send("System>Wendelor Ok: welcome\n");
    return true;
}

void SilentPeer::send(const QByteArray& bytes)
{
    // Partial sends advance at, and a failed one waits 1 ms before the next try. After 1000 tries
    // the remaining bytes are dropped without notice.
    qsizetype at = 0;
    // Bounded: a client that stops reading does not hold the test.
    for (int tries = 0; client >= 0 && at < bytes.size() && tries < 1000; ++tries) {
        const ssize_t n =
            ::send(client, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0)
            at += n;
        else
            QTest::qWait(1);
    }
}

QByteArray SilentPeer::readLine(int timeoutMs)
{
    QByteArray line;
    const bool got = QTest::qWaitFor(
        [&] {
            char buf[4096];
            const ssize_t n = client >= 0 ? ::recv(client, buf, sizeof buf, 0) : -1;
            if (n > 0)
                pending.append(buf, n);
            // Searched even when nothing new arrived: if "a\nb\n" came in one read, the second
            // call finds "b" already in pending.
            const qsizetype end = pending.indexOf('\n');
            if (end < 0)
                return false;
            line = pending.left(end);
            pending.remove(0, end + 1);
            return true;
        },
        timeoutMs);
    return got ? line : QByteArray();
}

bool SilentPeer::clientGone()
{
    if (client < 0)
        return true;
    char buf[65536];
    // The end of the stream shows only after all unread data, so that data is read and thrown away
    // here; readLine() will not see it later. No data for now means the client is still there.
    for (int i = 0; i < 10000; ++i) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

void SilentPeer::closeClient()
{
    if (client >= 0)
        ::close(client);
    // Marks the descriptor as closed, so a repeated call does not close a number the system may
    // have reused.
    client = -1;
}
