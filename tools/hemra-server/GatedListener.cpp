#include "GatedListener.h"

#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

GatedListener::GatedListener(const AcceptLimiter::Limits& limits,
                             std::function<void(const QString&)> log, QObject* parent)
    : QTcpServer(parent)
    , m_limiter(limits)
    , m_log(std::move(log))
    , m_summary(new QTimer(this))
{
    m_clock.start();
    m_summary->setSingleShot(true);
    connect(m_summary, &QTimer::timeout, this, &GatedListener::logRefusals);
    // A burst of connections must not overflow the kernel's queue and lose a real login's.
    setListenBacklogSize(1024);
}

void GatedListener::incomingConnection(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    AcceptLimiter::Address address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        if (peer.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
            address.low = 0xffff00000000ull | ntohl(v4->sin_addr.s_addr);
        } else if (peer.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            for (int i = 0; i < 8; ++i) {
                address.high = address.high << 8 | v6->sin6_addr.s6_addr[i];
                address.low = address.low << 8 | v6->sin6_addr.s6_addr[i + 8];
            }
        }
    }
    if (m_limiter.admit(address, m_clock.elapsed()) != AcceptLimiter::Verdict::Accept) {
        // A reset: nothing of it stays behind in the kernel either.
        const linger reset{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(int(descriptor));
        if (!m_summary->isActive())
            m_summary->start(1000);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    prepare(socket);
    addPendingConnection(socket);
}

void GatedListener::prepare(QTcpSocket* socket)
{
    // Commands from a gamepad must not wait for the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A peer that vanished without a close (a pulled cable) must not keep its node name.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (const qintptr fd = socket->socketDescriptor(); fd >= 0) {
        const int idle = 10, interval = 2, count = 3;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        // Keep-alive probes stop while sent data waits unacknowledged (answers to a peer
        // behind a cut link); this bounds that case too.
        const unsigned int userTimeoutMs = 16000;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
        // The kernel's part of a queue stays small (it would grow to megabytes): a peer that
        // does not read costs little memory, and its flooders wait soon.
        const int sendBuffer = 128 * 1024;
        ::setsockopt(int(fd), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
}

void GatedListener::loggedIn(const QHostAddress& address)
{
    m_limiter.loggedIn(AcceptLimiter::addressOf(address), m_clock.elapsed());
}

void GatedListener::logRefusals()
{
    m_summary->stop();
    const AcceptLimiter::Refusals r = m_limiter.takeRefusals();
    if (r.count == 0)
        return;
    m_log(QStringLiteral("%1 connections refused over the accept limits in the last second, "
                         "from %2 addresses (most from %3: %4)")
              .arg(r.count)
              .arg(r.addresses)
              .arg(AcceptLimiter::hostAddressOf(r.busiest).toString())
              .arg(r.busiestCount));
    // Under a lasting flood the count comes once a second.
    m_summary->start(1000);
}
