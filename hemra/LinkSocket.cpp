#include "hemra/LinkSocket.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

qint64 LinkSocket::unacknowledged(qintptr fd)
{
    int inSystem = 0;
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &inSystem) == 0 && inSystem > 0)
        return inSystem;
    return 0;
}

bool LinkSocket::knowsQueue(qintptr fd)
{
    int inSystem = 0;
    return fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &inSystem) == 0;
}

void LinkSocket::setKeepAlive(qintptr fd, unsigned int userTimeoutMs)
{
    if (fd < 0)
        return;
    // A pulled cable shows within about 20 s instead of the system's two hours: probes
    // while idle, and a limit on unacknowledged data, since no probe goes out while our
    // lines wait for an acknowledgement.
    const int idle = 10, interval = 2, count = 3;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void LinkSocket::resetOnClose(qintptr fd)
{
    if (fd < 0)
        return;
    const struct linger reset = {1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}
