#include "ClientConnection.h"

#include "HemraServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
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
    // Commands from a gamepad must not wait for the peer's delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A peer that vanished without a close (a pulled cable) must not keep its node name.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (const qintptr fd = m_socket->socketDescriptor(); fd >= 0) {
        const int idle = 10, interval = 2, count = 3;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
    m_peer =
        QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort());
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::readData);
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
    m_socket->write(line + '\n');
    // To the kernel at the end of the sender's batch at the latest, not when the event loop
    // next runs: a command for a device should not wait for the rest of the work (the log).
    if (m_server->inBatch())
        m_server->flushLater(this);
    else
        m_socket->flush();
    if (m_socket->bytesToWrite() > maxPendingOutput)
        close(QStringLiteral("more than %1 bytes of output not taken").arg(maxPendingOutput));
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
    m_server->log(label() + QStringLiteral(" closed: ") + reason);
    emit closed(this);
    m_socket->abort();
    deleteLater();
}

void ClientConnection::readData()
{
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
    while (!m_closed && !m_refused && m_socket->bytesAvailable() > 0) {
        m_buffer.append(m_socket->read(maxLineBytes));
        qsizetype start = 0;
        while (!m_closed && !m_refused) {
            const qsizetype end = m_buffer.indexOf('\n', start);
            if (end < 0)
                break;
            if (end - start > maxLineBytes) {
                close(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes));
                return;
            }
            processLine(m_buffer.mid(start, end - start));
            start = end + 1;
        }
        if (m_closed || m_refused)
            return;
        m_buffer.remove(0, start);
        if (m_buffer.size() > maxLineBytes) {
            close(QStringLiteral("line longer than %1 bytes").arg(maxLineBytes));
            return;
        }
    }
}

void ClientConnection::processLine(const QByteArray& line)
{
    if (isLoggedIn()) {
        m_server->handleMessage(this, line);
        return;
    }
    if (m_loginLineSeen)
        return;
    m_loginLineSeen = true;
    m_loginTimer->stop();
    m_server->handleLogin(this, line);
}

void ClientConnection::socketDisconnected()
{
    if (m_closed)
        return;
    if (m_refused) {
        close(QStringLiteral("after refusal"));
        return;
    }
    const qsizetype partial = m_buffer.size() + m_socket->bytesAvailable();
    close(partial > 0
              ? QStringLiteral("peer disconnected, %1 bytes without line feed dropped").arg(partial)
              : QStringLiteral("peer disconnected"));
}

void ClientConnection::loginTimedOut()
{
    if (!isLoggedIn() && !m_loginLineSeen)
        close(QStringLiteral("no login line within the login time-out"));
}
