// A scripted peer for tests: opens TCP connections to a server on loopback as fast as it can,
// from many source addresses, and never logs in. Each connection is held until the server
// closes it or for a short time, then reset. Bounded in open connections and in time.
//
//     hemraserver_flooder PORT ADDRESSES SECONDS [MAX_OPEN] [HOLD_MS]
//
// Sources are 127.0.0.2 and up. When done it prints one line:
//     flood: attempts A connected C refused R closed E held H seconds S rate C/S

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Slot
{
    int fd = -1;
    bool connected = false;
    Clock::time_point since;
};

void reset(int fd)
{
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

int open(in_port_t port, int source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port is picked at connect time, so the sources do not run out of ports early.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002u + unsigned(source));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT ADDRESSES SECONDS [MAX_OPEN] [HOLD_MS]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int addresses = std::clamp(std::atoi(argv[2]), 1, 250);
    const double seconds = std::clamp(std::atof(argv[3]), 0.1, 120.0);
    const int maxOpen = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 4000) : 500;
    const int holdMs = argc > 5 ? std::clamp(std::atoi(argv[5]), 0, 60000) : 1000;
    if (port <= 0 || port > 65535)
        return 2;

    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<Slot> slots;
    std::vector<pollfd> polls;
    long long attempts = 0, connected = 0, refused = 0, closed = 0, held = 0, failed = 0;
    int next = 0;
    char sink[4096];
    while (Clock::now() < end) {
        while (int(slots.size()) < maxOpen) {
            const int fd = open(in_port_t(port), next++ % addresses);
            ++attempts;
            if (fd < 0) {
                ++failed;
                break;
            }
            slots.push_back({fd, false, Clock::now()});
        }
        polls.resize(slots.size());
        for (size_t i = 0; i < slots.size(); ++i)
            polls[i] = {slots[i].fd, short(slots[i].connected ? POLLIN : POLLOUT | POLLIN), 0};
        ::poll(polls.data(), polls.size(), 5);
        const Clock::time_point now = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            Slot& slot = slots[i];
            const short got = polls[i].revents;
            bool done = false;
            if (!slot.connected && (got & (POLLOUT | POLLERR | POLLHUP))) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0 && (got & POLLOUT)) {
                    slot.connected = true;
                    ++connected;
                } else if (error == ECONNRESET || error == EPIPE) {
                    // Taken and reset before we looked.
                    ++connected;
                    ++refused;
                    done = true;
                } else {
                    ++refused;
                    done = true;
                }
            }
            if (!done && slot.connected && (got & (POLLIN | POLLERR | POLLHUP))) {
                // The challenge is read and ignored; an end or a reset means the server let go.
                const ssize_t n = ::recv(slot.fd, sink, sizeof sink, 0);
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
                    if (n < 0)
                        ++refused;
                    else
                        ++closed;
                    done = true;
                }
            }
            if (!done && now - slot.since > std::chrono::milliseconds(holdMs)) {
                ++held;
                done = true;
            }
            if (done)
                reset(slot.fd);
            else
                slots[kept++] = slot;
        }
        slots.resize(kept);
        // A source that cannot open more (out of ports or descriptors) waits for a close.
        if (failed > 0 && int(slots.size()) >= maxOpen / 2)
            ::poll(nullptr, 0, 1);
    }
    for (const Slot& slot : slots)
        reset(slot.fd);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("flood: attempts %lld connected %lld refused %lld closed %lld held %lld failed "
                "%lld seconds %.2f rate %.0f\n",
                attempts, connected, refused, closed, held, failed, took, connected / took);
    return 0;
}
