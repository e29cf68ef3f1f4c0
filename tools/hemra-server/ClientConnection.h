#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HemraServer;
class QTcpSocket;
class QTimer;

// One TCP client: line framing with its limits, the login phase, and the output queue.
// Lines are handed to the server; the connection deletes itself once closed.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    static constexpr qint64 maxPendingOutput = 4 * 1024 * 1024;

    ClientConnection(QTcpSocket* socket, int id, HemraServer* server);

    int id() const { return m_id; }
    QString peer() const { return m_peer; }
    // Empty until logged in.
    QByteArray node() const { return m_node; }
    bool isLoggedIn() const { return !m_node.isEmpty(); }
    bool isClosed() const { return m_closed; }
    // "Connection 3" or "Connection 3 (Wendelor)", for log lines.
    QString label() const;

    // Sends the challenge and arms the login time-out.
    void start(quint32 challenge, int loginTimeoutMs);
    quint32 challenge() const { return m_challenge; }

    void acceptLogin(const QByteArray& node);
    // Sends the refusal line and closes once it is written.
    void refuse(const QByteArray& line, const QString& reason);

    // Queues one line (the line feed is added); a peer that lets more than
    // maxPendingOutput pile up is disconnected.
    void sendLine(const QByteArray& line);
    // Hands what is buffered to the kernel now.
    void flush();

    // Closes at once, dropping unsent output.
    void close(const QString& reason);

signals:
    void closed(ClientConnection* connection);

private slots:
    void readData();
    void socketDisconnected();
    void loginTimedOut();

private:
    void processLine(const QByteArray& line);

    QTcpSocket* m_socket;
    HemraServer* m_server;
    QTimer* m_loginTimer = nullptr;
    int m_id;
    QString m_peer;
    QByteArray m_node;
    QByteArray m_buffer;
    quint32 m_challenge = 0;
    bool m_loginLineSeen = false;
    bool m_refused = false;
    bool m_closed = false;
};
