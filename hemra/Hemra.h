#pragma once

#include "hemra/AMsg.h"
#include "hemra/CmdTable.h"
#include "ui_Hemra.h"

#include <QAbstractSocket>
#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class ConnectStat;
class QTcpSocket;

// The node's link to the Hemra server and, being its own form, the settings strip that
// shows and edits the link's settings.
class Hemra : public QFrame, public Ui_Hemra
{
    Q_OBJECT
public:
    explicit Hemra(QWidget* parent = nullptr);
    ~Hemra() override;

    // Pending bytes without a line feed beyond which the server is taken to be broken.
    static constexpr qint64 maxPendingLine = 1024 * 1024;
    // Unsent bytes beyond which the server is taken to have stopped reading.
    static constexpr qint64 maxPendingOutput = 1024 * 1024;
    // Each of opening the connection and logging in must end within this time.
    static constexpr int defaultTimeoutMs = 10000;
    // Longest wait between two attempts of reconnecting by itself, in seconds.
    static constexpr int defaultReconnectMax = 30;
    // Excerpt of a server's text that reaches the log panel.
    static constexpr qsizetype maxQuoted = 200;

    // 0 turns reconnecting by itself off; negative counts as 0.
    void setReconnectMax(int seconds);
    int reconnectMax() const { return reconnectMaxS; }
    void setTimeouts(int connectMs, int loginMs);
    // The node name of the current or last login: every line this node writes starts with it.
    QString loginName() const { return wireName; }
    // The connection's descriptor, -1 without one: for checks of its socket options.
    qintptr socketDescriptor() const;
    // The delay before the pending reconnection, in seconds; 0 when none is pending.
    int pendingReconnect() const;

    // Entries of the history file kept when a new one is added; the oldest go.
    static constexpr qsizetype maxHistory = 100;
    void readHistory(QString& host, QString& port);
    void appendHistory(const QString& record);

    QColor sendColor = QColor(0, 200, 120);

    // Why a line cannot be written now: "not connected" or "not logged in".
    QString notSentReason() const;

    // Who decides the Lock and Unlock requests of other nodes: true grants, false refuses
    // with the text given back.
    using LockHandler =
        std::function<bool(const QString& node, const QString& reason, QString& refusal)>;
    using UnlockHandler = std::function<bool(const QString& node, QString& refusal)>;
    void setLockHandlers(LockHandler lock, UnlockHandler unlock);

public slots:
    void connectToHemra();
    void setBusy(bool f);
    bool busy();
    void setLogSendingMsg(bool f);
    bool isConnected();
    // True when the line was written; otherwise notSentReason() tells why. `stop`: fired by a
    // release, so still written while the link is not answering.
    bool sendCmd(const QString& fromCh, const QString& to, const QString& cmd, bool stop = false);
    bool sendCmdV(const QString& fromCh, const QString& to, const QString& cmd, const QString& val);
    void sendEvent(const QString& fromCh, const QString& event);
    void sendAns(const AMsg& aMsg, const QString& ans);
    void sendOk(const AMsg& aMsg);

signals:
    void hemraIsReady();
    void hemraIsNotReady();
    void anyAns(AMsg amsg);
    void anyEvent(AMsg amsg);
    void anyAsk(AMsg amsg);
    void anyMsg(AMsg amsg);
    void notice(QString msg, int timeout = 2000, bool warn = false);
    void log(QString msg, QColor c = QColor(Qt::black));
    void vlog(QString msg, QColor c = QColor(Qt::black));
    void sendingAnsToHemra(QString ans);
    void sendingEventToHemra(QString msg);
    void sendingAskToHemra(QString msg);
    // The operator asked to close a logged-in link; emitted before the socket is closed, so
    // that whatever is still held can be released over it.
    void disconnecting();

private slots:
    void connectedToHemra();
    void disconnectedFromHemra();
    void connectionError(QAbstractSocket::SocketError error);
    void closeConnection();
    void receive();
    void newHost();
    void newPort();

private:
    void fitStrip();
    void attemptTimedOut();
    void reconnectNow();
    enum class Retry
    {
        Allowed,
        No
    };
    void startAttempt();
    void setState(int state);
    // Closes the socket at once and ends the attempt or the link.
    void dropLink(Retry retry);
    void linkEnded();
    void scheduleReconnect();
    void setKeepAlive();
    void reportAnswer(const AMsg& m);
    static QString excerpt(const QString& text);
    bool sendKey(const QString& challenge);
    void loadKeys();
    bool isLoginOk(const QString& line);
    QString sendLine(const QString& node, const QString& fromCh, const QString& to,
                     const QString& text);
    QString sendAsNode(const QString& fromCh, const QString& to, const QString& text);
    void writeLine(const QString& line);
    void processMessage(const QString& line);
    void answerHelp(const AMsg& m);
    void answerLock(const AMsg& m, bool lock);
    QString nodeName() const;

    QStringList keys;
    QTcpSocket* socket = nullptr;
    ConnectStat* connectStat = nullptr;
    bool busyFlag = false;
    CmdTable cmdTable;
    bool logSendingMsg = false;
    LockHandler lockHandler;
    UnlockHandler unlockHandler;

    // Only for the failure and close log lines: the settings are read afresh at each use.
    QString attemptHost;
    quint16 attemptPort = 0;
    bool linkOpen = false;

    // The name logged in with, fixed for the whole connection.
    QString wireName;
    bool attemptActive = false;
    bool challengeSeen = false;
    Retry retryAfterClose = Retry::Allowed;
    QTimer attemptTimer;
    QTimer reconnectTimer;
    int connectTimeoutMs = defaultTimeoutMs;
    int loginTimeoutMs = defaultTimeoutMs;
    int reconnectMaxS = defaultReconnectMax;
    int nextDelayS = 1;
};
