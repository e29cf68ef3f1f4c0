#include "ClientConnection.h"

#include "HemraServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <utility>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

ClientConnection::ClientConnection(QTcpSocket* socket, int id, HemraServer* server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
    , m_id(id)
{
    m_socket->setParent(this);
    // Bounds what the socket holds for us, so a flooding peer cannot grow our memory.
    m_socket->setReadBufferSize(2 * maxLineBytes);
    m_peerAddress = m_socket->peerAddress().toString();
    m_peer = QStringLiteral("%1:%2").arg(m_peerAddress).arg(m_socket->peerPort());
    m_takingTimer = new QTimer(this);
    m_takingTimer->setInterval(200);
    connect(m_takingTimer, &QTimer::timeout, this, &ClientConnection::checkTaking);
    m_pauseTimer = new QTimer(this);
    m_pauseTimer->setSingleShot(true);
    connect(m_pauseTimer, &QTimer::timeout, this, &ClientConnection::pausedTooLong);
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(10);
    connect(m_drainTimer, &QTimer::timeout, this, &ClientConnection::checkDrained);
    m_clock.start();
    m_lastInput.start();
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_lastInput.start(); });
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::readData);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientConnection::outputTaken);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientConnection::socketDisconnected);
}

QString ClientConnection::label() const
{
    if (m_node.isEmpty())
        return QStringLiteral("Connection %1").arg(m_id);
    return QStringLiteral("Connection %1 (%2)").arg(m_id).arg(QString::fromLatin1(m_node));
}

void ClientConnection::start(quint32 challenge, int loginTimeoutMs)
{
    m_challenge = challenge;
    m_loginTimer = new QTimer(this);
    m_loginTimer->setSingleShot(true);
    connect(m_loginTimer, &QTimer::timeout, this, &ClientConnection::loginTimedOut);
    m_loginTimer->start(loginTimeoutMs);
    sendLine(QByteArray::number(challenge));
    // The peer may already have gone before we got here.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        close(QStringLiteral("peer disconnected"));
}

void ClientConnection::acceptLogin(const QByteArray& node)
{
    m_node = node;
    sendLine("System>" + node + " Ok:");
}

void ClientConnection::refuse(const QByteArray& line, const QString& reason)
{
    if (m_closed || m_refused)
        return;
    m_refused = true;
    if (m_loginTimer)
        m_loginTimer->stop();
    m_server->log(label() + QStringLiteral(" refused: ") + reason);
    sendLine(line);
    if (!m_closed)
        m_socket->disconnectFromHost();
}

void ClientConnection::sendLine(const QByteArray& line)
{
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Output after a quiet time: the peer has had no chance to take it yet.
    if (!m_takingTimer->isActive()) {
        m_backlog.watchFrom(m_clock.elapsed());
        m_takingTimer->start();
    }
    m_socket->write(line + '\n');
    m_queuedTotal += line.size() + 1;
    // To the kernel at the end of the sender's batch at the latest, not when the event loop
    // next runs: a command for a device should not wait for the rest of the work (the log).
    if (m_server->inBatch())
        m_server->flushLater(this);
    else
        m_socket->flush();
    if (OutputBacklog::overMemory(m_socket->bytesToWrite()))
        close(QStringLiteral("more than %1 bytes of output not taken")
                  .arg(OutputBacklog::maxBuffered));
}

qint64 ClientConnection::pendingOutput() const
{
    return m_socket->bytesToWrite() + kernelOutput();
}

bool ClientConnection::admit(ClientConnection* sender, qint64 bytes)
{
    if (m_closed ||
        m_backlog.admit(sender->id(), bytes, m_socket->bytesToWrite(), recentKernelOutput()))
        return true;
    sender->pauseOn(this);
    return false;
}

void ClientConnection::pauseOn(ClientConnection* target)
{
    if (m_pausedOn)
        return;
    m_pausedOn = target;
    target->m_waiting.append(this);
    target->m_drainTimer->start();
    m_pausedAtMs = m_clock.elapsed();
    m_pauseTimer->start(OutputBacklog::pausedCloseMs);
    // A flood pauses and resumes a sender many times a second: one line per second at most.
    if (m_lastPauseLog.isValid() && m_lastPauseLog.elapsed() < 1000) {
        ++m_pausesNotLogged;
        return;
    }
    m_server->log(
        QStringLiteral("%1 paused: %2 has %3 bytes of output not taken%4")
            .arg(label(), target == this ? QStringLiteral("it") : target->label())
            .arg(target->pendingOutput())
            .arg(
                m_pausesNotLogged > 0
                    ? QStringLiteral(" (%1 more pauses since the last line)").arg(m_pausesNotLogged)
                    : QString()));
    m_pausesNotLogged = 0;
    m_lastPauseLog.start();
}

void ClientConnection::resume()
{
    if (!m_pausedOn)
        return;
    ClientConnection* target = m_pausedOn;
    if (m_lastResumeLog.isValid() && m_lastResumeLog.elapsed() < 1000) {
        ++m_resumesNotLogged;
    } else {
        m_server->log(
            (target->takesNothing()
                 ? QStringLiteral("%1 resumed: %2 takes nothing, with %3 bytes of output%4")
                 : QStringLiteral("%1 resumed: %2 has %3 bytes of output not taken%4"))
                .arg(label(), target == this ? QStringLiteral("it") : target->label())
                .arg(target->pendingOutput())
                .arg(m_resumesNotLogged > 0
                         ? QStringLiteral(" (%1 more since the last line)").arg(m_resumesNotLogged)
                         : QString()));
        m_resumesNotLogged = 0;
        m_lastResumeLog.start();
    }
    m_pausedOn = nullptr;
    m_pauseTimer->stop();
    // Not from inside the target's write or close: the lines kept wait for the event loop.
    QMetaObject::invokeMethod(this, &ClientConnection::readData, Qt::QueuedConnection);
}

void ClientConnection::resumeWaiting(bool keepSelf)
{
    const QList<QPointer<ClientConnection>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<ClientConnection>& sender : waiting) {
        if (keepSelf && sender == this)
            m_waiting.append(sender);
        else if (sender && !sender->isClosed() && sender->m_pausedOn == this)
            sender->resume();
    }
}

void ClientConnection::chargeOwnAnswer()
{
    if (!m_closed && OutputBacklog::holdsOwner(m_socket->bytesToWrite(), kernelOutput()))
        pauseOn(this);
}

void ClientConnection::outputTaken()
{
    if (m_handedOver && !m_closed && m_socket->bytesToWrite() == 0)
        shutDownSending();
    checkDrained();
}

void ClientConnection::checkDrained()
{
    if (m_closed || (!m_backlog.hasCharges() && m_waiting.isEmpty())) {
        m_drainTimer->stop();
        return;
    }
    if (!m_backlog.drained(m_socket->bytesToWrite(), kernelOutput()))
        return;
    m_drainTimer->stop();
    resumeWaiting();
}

qint64 ClientConnection::recentKernelOutput() const
{
    // A look per line would cost a third of the routing rate; within a millisecond, and
    // until we hand the kernel more, the count stays near enough.
    const qint64 now = m_clock.elapsed();
    const qint64 handedOver = m_queuedTotal - m_socket->bytesToWrite();
    if (m_kernelOutputAtMs != now || m_kernelOutputHandedOver != handedOver) {
        m_kernelOutput = kernelOutput();
        m_kernelOutputAtMs = now;
        m_kernelOutputHandedOver = handedOver;
    }
    return m_kernelOutput;
}

qint64 ClientConnection::kernelOutput() const
{
    const qintptr fd = m_socket->socketDescriptor();
    int queued = 0;
    if (fd < 0 || ::ioctl(int(fd), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void ClientConnection::checkTaking()
{
    if (m_closed || m_handedOver) {
        m_takingTimer->stop();
        return;
    }
    const qint64 buffered = m_socket->bytesToWrite();
    const qint64 inKernel = kernelOutput();
    const OutputBacklog::Taking taking =
        m_backlog.look(m_clock.elapsed(), m_queuedTotal, buffered, inKernel, m_pausedOn == this);
    switch (taking) {
    case OutputBacklog::Taking::TakesAgain:
        m_server->log(QStringLiteral("%1 takes its output again; %2 lines for it were dropped")
                          .arg(label())
                          .arg(m_droppedLines));
        m_droppedLines = 0;
        break;
    case OutputBacklog::Taking::Close:
        // A reset, not a close: the kernel would otherwise keep trying to deliver what the
        // peer does not take.
        if (const qintptr fd = m_socket->socketDescriptor(); fd >= 0) {
            const linger reset{1, 0};
            ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(QStringLiteral("took none of its output for %1 s; %2 lines for it were dropped")
                  .arg(OutputBacklog::stalledCloseMs / 1000)
                  .arg(m_droppedLines));
        return;
    case OutputBacklog::Taking::TakesNothing:
        m_server->log(QStringLiteral("%1 takes nothing: %2 bytes of output not taken for %3 ms; "
                                     "lines for it are dropped")
                          .arg(label())
                          .arg(buffered + inKernel)
                          .arg(m_backlog.stalledMs(m_clock.elapsed())));
        // Nobody waits for a peer that does not read, but it waits for its own answers.
        m_backlog.clearCharges();
        resumeWaiting(true);
        return;
    case OutputBacklog::Taking::Same:
        break;
    }
    if (!m_backlog.takesNothing() && m_backlog.wasEmpty())
        m_takingTimer->stop();
}

void ClientConnection::pausedTooLong()
{
    if (m_closed || !m_pausedOn)
        return;
    // A coarse timer may come a little early.
    const qint64 pausedMs = m_clock.elapsed() - m_pausedAtMs;
    if (!OutputBacklog::pausedTooLong(pausedMs)) {
        m_pauseTimer->start(int(OutputBacklog::pausedCloseMs - pausedMs));
        return;
    }
    ClientConnection* target = m_pausedOn;
    close(QStringLiteral("kept %1 over %2 bytes of output for more than %3 s")
              .arg(target == this ? QStringLiteral("its own queue") : target->label())
              .arg(OutputBacklog::high)
              .arg(OutputBacklog::pausedCloseMs / 1000));
}

void ClientConnection::flush()
{
    if (!m_closed && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->flush();
}

void ClientConnection::close(const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_loginTimer)
        m_loginTimer->stop();
    m_pauseTimer->stop();
    m_drainTimer->stop();
    m_server->log(label() + QStringLiteral(" closed: ") + reason);
    m_takingTimer->stop();
    releaseSenders();
    emit closed(this);
    m_socket->abort();
    deleteLater();
}

void ClientConnection::releaseSenders()
{
    if (m_pausedOn) {
        m_pausedOn->m_waiting.removeAll(QPointer<ClientConnection>(this));
        m_pausedOn = nullptr;
    }
    m_pauseTimer->stop();
    // Nobody waits for a queue that is gone; their lines now go where the node is now.
    resumeWaiting();
    m_backlog.clearCharges();
}

void ClientConnection::handOver(const QByteArray& line, const QString& reason)
{
    if (m_closed || m_handedOver)
        return;
    m_handedOver = true;
    m_handOverReason = reason;
    m_server->log(label() + QStringLiteral(" ") + reason);
    releaseSenders();
    m_buffer.clear();
    sendLine(line);
    if (m_closed)
        return;
    flush();
    auto* drain = new QTimer(this);
    drain->setSingleShot(true);
    connect(drain, &QTimer::timeout, this, &ClientConnection::drainTimedOut);
    drain->start(drainMs);
    if (m_socket->bytesToWrite() == 0)
        shutDownSending();
}

void ClientConnection::shutDownSending()
{
    if (m_sendingShutDown || m_closed)
        return;
    m_sendingShutDown = true;
    // The peer sees the end of the stream after the last line and can close in turn.
    if (const qintptr fd = m_socket->socketDescriptor(); fd >= 0)
        ::shutdown(int(fd), SHUT_WR);
}

void ClientConnection::drainTimedOut()
{
    close(QStringLiteral("%1; %2 bytes read after it, not handled")
              .arg(m_handOverReason)
              .arg(m_drained + m_socket->bytesAvailable()));
}

void ClientConnection::readData()
{
    if (m_handedOver) {
        // No command of a connection that lost its name is handled: read and dropped, so the
        // peer's close can come through.
        while (!m_closed && m_socket->bytesAvailable() > 0)
            m_drained += m_socket->read(maxLineBytes).size();
        return;
    }

    struct Batch
    {
        HemraServer* server;
        explicit Batch(HemraServer* s)
            : server(s)
        {
            server->beginBatch();
        }
        ~Batch() { server->endBatch(); }
    } batch(m_server);
    // A node that reset its connection wants nothing of it handled: the kernel still lets us
    // read what came before the reset, and those may be motor commands that went stale while
    // we were not reading (a stalled server).
    if (peerReset()) {
        const qsizetype unhandled = m_buffer.size() + m_socket->bytesAvailable();
        close(QStringLiteral("reset by the peer, %1 bytes not handled dropped").arg(unhandled));
        return;
    }
    if (isPaused())
        return;
    // Lines kept by a pause come first; while paused nothing more is read, so the socket's
    // bounded buffer fills and the kernel holds the sender back.
    for (;;) {
        qsizetype start = 0;
        bool waiting = false;
        while (!m_closed && !m_refused) {
            const qsizetype end = m_buffer.indexOf('\n', start);
            if (end < 0)
                break;
            if (end - start > maxLineBytes) {
                close(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes));
                return;
            }
            if (!processLine(m_buffer.mid(start, end - start))) {
                waiting = true;
                break;
            }
            start = end + 1;
        }
        if (m_closed || m_refused)
            return;
        m_buffer.remove(0, start);
        if (waiting || isPaused())
            return;
        if (m_buffer.size() > maxLineBytes) {
            close(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes));
            return;
        }
        if (m_socket->bytesAvailable() <= 0)
            return;
        m_buffer.append(m_socket->read(maxLineBytes));
    }
}

bool ClientConnection::peerReset() const
{
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    // A close of the peer leaves the connection half open; only a reset ends it at once.
    return ::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

bool ClientConnection::processLine(const QByteArray& line)
{
    if (isLoggedIn())
        return m_server->handleMessage(this, line);
    if (m_loginLineSeen)
        return true;
    m_loginLineSeen = true;
    m_loginTimer->stop();
    m_server->handleLogin(this, line);
    return true;
}

void ClientConnection::socketDisconnected()
{
    if (m_closed)
        return;
    if (m_handedOver) {
        close(QStringLiteral("%1; the peer closed, %2 bytes read after it, not handled")
                  .arg(m_handOverReason)
                  .arg(m_drained + m_socket->bytesAvailable()));
        return;
    }
    if (m_refused) {
        close(QStringLiteral("after refusal"));
        return;
    }
    const qsizetype partial = m_buffer.size() + m_socket->bytesAvailable();
    if (partial > 0 && isPaused())
        close(QStringLiteral("peer disconnected while paused, %1 bytes not handled dropped")
                  .arg(partial));
    else if (partial > 0)
        close(QStringLiteral("peer disconnected, %1 bytes without line feed dropped").arg(partial));
    else
        close(QStringLiteral("peer disconnected"));
}

void ClientConnection::loginTimedOut()
{
    if (!isLoggedIn() && !m_loginLineSeen)
        close(QStringLiteral("no login line within the login time-out"));
}
