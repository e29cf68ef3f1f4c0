/*
 * Carries a signal from its handler to the Qt event loop through a socket pair. The handler writes
 * the signal number as one byte to end 0; the notifier on end 1 then calls readSignal, which emits
 * stopRequested. The constructor has the pair and notifier ready before it installs a handler, and
 * the destructor resets the handlers before it closes the pair, so no handler writes to a closed
 * descriptor.
 */
#include "app/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onStopSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a stop request; nothing more is needed.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[0], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    // One watcher per process: the handlers and the pipe are process-wide.
    if (pipeFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readSignal);

    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old = {};
        // A null new action only queries the current one, so an ignored signal is left untouched
        // and stays out of taken.
        if (::sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, nullptr) == 0)
            taken.append(number);
    }
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    for (int number : std::as_const(taken)) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void StopSignals::readSignal()
{
    unsigned char byte = 0;
    // Empties the socket; being non-blocking, it returns -1 when nothing is left, which ends the
    // loop.
    while (::read(pipeFds[1], &byte, 1) == 1)
        emit stopRequested(byte);
}
