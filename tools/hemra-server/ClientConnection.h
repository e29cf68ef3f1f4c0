#pragma once

#include "OutputBacklog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class HemraServer;
class QTcpSocket;
class QTimer;

// One TCP client: line framing with its limits, the login phase, the output queue and the
// back-pressure on the nodes that fill it. Lines are handed to the server; the connection
// deletes itself once closed.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxLineBytes = 64 * 1024;

    ClientConnection(QTcpSocket* socket, int id, HemraServer* server);

    int id() const { return m_id; }
    QString peer() const { return m_peer; }
    QString peerAddress() const { return m_peerAddress; }
    // Empty until logged in.
    QByteArray node() const { return m_node; }
    bool isLoggedIn() const { return !m_node.isEmpty(); }
    bool isClosed() const { return m_closed; }
    // Not logged in and not closed: holds one of the few slots for logins.
    bool isPendingLogin() const { return !m_closed && m_node.isEmpty(); }
    // "Connection 3" or "Connection 3 (Wendelor)", for log lines.
    QString label() const;

    // Sends the challenge and arms the login time-out.
    void start(quint32 challenge, int loginTimeoutMs);
    quint32 challenge() const { return m_challenge; }

    void acceptLogin(const QByteArray& node);
    // Sends the refusal line and closes once it is written.
    void refuse(const QByteArray& line, const QString& reason);

    // Queues one line (the line feed is added).
    void sendLine(const QByteArray& line);
    // Hands what is buffered to the kernel now.
    void flush();

    // Bytes queued for this peer that it has not acknowledged: in our buffer and the kernel's.
    qint64 pendingOutput() const;
    // Whether sender may add about bytes to this queue now. When not, the sender is paused
    // until the queue has drained (or this connection closes) and must keep its line.
    bool admit(ClientConnection* sender, qint64 bytes);
    bool isPaused() const { return !m_pausedOn.isNull(); }
    // The peer took none of its output for a while: lines for it are dropped.
    bool takesNothing() const { return m_backlog.takesNothing(); }
    // Counts a line for this peer that was dropped because it takes nothing.
    void dropForNotReading() { ++m_droppedLines; }
    // Forgets what a closed sender was charged and what this node asked of it.
    void forgetSender(int senderId) { m_backlog.forget(senderId); }
    // A request of this node went to the node on connection id.
    void noteRequestTo(int id) { m_backlog.noteRequestTo(id); }
    // Whether an answer from connection id answers a request of this node (and counts it).
    bool takeAnswerFrom(int id) { return m_backlog.takeAnswerFrom(id); }
    // Charges an answer to this node's own requests to this node: when its queue is backed
    // up it is this node that waits, not the one answering.
    void chargeOwnAnswer();

    // Closes at once, dropping unsent output.
    void close(const QString& reason);

    // Whether the peer reset the connection, though we have not handled that yet.
    bool isReset() const { return peerReset(); }
    // Milliseconds since the peer last sent anything.
    qint64 silentMs() const { return m_lastInput.elapsed(); }
    // The name went to a newer login: tells the peer with line, then reads no more
    // commands, shuts down the sending side once the line is out, and lets the peer close
    // within drainMs before closing itself.
    void handOver(const QByteArray& line, const QString& reason);
    bool isHandedOver() const { return m_handedOver; }
    static constexpr int drainMs = 1000;

signals:
    void closed(ClientConnection* connection);

private slots:
    void readData();
    void socketDisconnected();
    void loginTimedOut();
    void outputTaken();
    void pausedTooLong();
    void drainTimedOut();
    void checkTaking();
    void checkDrained();

private:
    // False when the line must wait (this connection was paused) and stays in the buffer.
    bool processLine(const QByteArray& line);
    // The node reset the connection (rather than closing it).
    bool peerReset() const;
    void pauseOn(ClientConnection* target);
    void resume();
    void resumeWaiting(bool keepSelf = false);
    // Drops what others were charged and lets those waiting for this queue go on.
    void releaseSenders();
    void shutDownSending();
    // Bytes handed to the kernel that the peer has not acknowledged yet; recent: as of this
    // millisecond and our last hand-over to the kernel.
    qint64 kernelOutput() const;
    qint64 recentKernelOutput() const;

    QTcpSocket* m_socket;
    HemraServer* m_server;
    QTimer* m_loginTimer = nullptr;
    QTimer* m_pauseTimer = nullptr;
    qint64 m_pausedAtMs = 0;
    // While senders wait for this queue: what the kernel sends raises no signal.
    QTimer* m_drainTimer = nullptr;
    int m_id;
    QString m_peer;
    QString m_peerAddress;
    QByteArray m_node;
    QByteArray m_buffer;
    quint32 m_challenge = 0;
    bool m_loginLineSeen = false;
    bool m_refused = false;
    bool m_closed = false;
    bool m_handedOver = false;
    bool m_sendingShutDown = false;
    QString m_handOverReason;
    qint64 m_drained = 0;
    QElapsedTimer m_lastInput;
    QElapsedTimer m_clock;
    OutputBacklog m_backlog;
    // Looks at whether the peer takes its output; all bytes ever queued for it.
    QTimer* m_takingTimer = nullptr;
    qint64 m_queuedTotal = 0;
    // The last look at what the kernel holds: when, and with how much handed to it by then.
    mutable qint64 m_kernelOutput = 0;
    mutable qint64 m_kernelOutputAtMs = -1;
    mutable qint64 m_kernelOutputHandedOver = -1;
    qint64 m_droppedLines = 0;
    QElapsedTimer m_lastResumeLog;
    int m_resumesNotLogged = 0;
    // The queue this connection waits for, and the senders waiting for this queue.
    QPointer<ClientConnection> m_pausedOn;
    QList<QPointer<ClientConnection>> m_waiting;
    QElapsedTimer m_lastPauseLog;
    int m_pausesNotLogged = 0;
};
