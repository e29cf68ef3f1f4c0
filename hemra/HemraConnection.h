#pragma once

#include "hemra/ConnectAttempt.h"
#include "hemra/HeartbeatJudge.h"
#include "hemra/LoginExchange.h"
#include "hemra/LoginRefusals.h"
#include "hemra/OutputQueue.h"
#include "hemra/ReconnectBackoff.h"
#include "hemra/SliceReader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpSocket;

// The node's link to the Hemra server without any widget: opening and closing, the login,
// the time-outs, the heartbeat, reconnecting by itself, the cap on queued output and the
// reading in bounded slices. The settings strip (Hemra) drives it and shows what it reports.
class HemraConnection : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2
    };

    // The strip's fields, read afresh at each attempt.
    struct Settings
    {
        QString host;
        QString port;
        QString name;
        QString keyFile;
        // Where host and port came from, one sentence for a failed attempt; may be empty.
        QString origin;
    };
    using SettingsSource = std::function<Settings()>;

    explicit HemraConnection(QObject* parent = nullptr);
    ~HemraConnection() override;

    // Pending bytes without a line feed beyond which the server is taken to be broken.
    static constexpr qint64 maxPendingLine = 1024 * 1024;
    // Unsent bytes beyond which the server is taken to have stopped reading.
    static constexpr qint64 maxPendingOutput = 1024 * 1024;
    // What one turn of the event loop reads at most, so the gamepads and the sends keep
    // their turns under a flood.
    static constexpr qint64 sliceBytes = SliceReader::sliceBytes;
    static constexpr int sliceLines = SliceReader::sliceLines;
    // Nor longer than this, whatever the machine or the build.
    static constexpr qint64 sliceNs = SliceReader::sliceNs;
    static constexpr int defaultTimeoutMs = ConnectAttempt::defaultTimeoutMs;
    static constexpr int defaultReconnectMax = ReconnectBackoff::defaultMax;
    static constexpr int defaultHeartbeat = 2;
    // The heartbeat goes out at least this often, whatever the check's interval.
    static constexpr int helloMaxMs = HeartbeatJudge::helloMaxMs;
    // How long the first heartbeat's answer is awaited when no answer time-out is set.
    static constexpr int defaultAnswerWaitMs = HeartbeatJudge::defaultAnswerWaitMs;
    // Unsent bytes beyond which our output counts as backed up.
    static constexpr qint64 backedUpBytes = 64 * 1024;
    // A drop this soon after the login counts as quick; this many quick drops in a row end
    // reconnecting by itself.
    static constexpr int quickDropMs = ReconnectBackoff::quickDropMs;
    static constexpr int maxQuickDrops = ReconnectBackoff::maxQuickDrops;
    // How long a close waits for the server to take what is still queued.
    static constexpr int flushMs = 1000;
    // How often the operator's close looks again whether the server has taken everything.
    static constexpr int closeStepMs = 5;
    // Refused logins tried again after a drop we did not ask for: the server may still hold
    // the old connection for a while.
    static constexpr int refusedRetries = LoginRefusals::retries;
    // Unacknowledged data older than this ends the connection (a pulled cable).
    static constexpr int userTimeoutMs = 20000;
    static constexpr qsizetype maxQuoted = 200;

    void setSettingsSource(SettingsSource source) { settings = std::move(source); }
    // Tells whether anyone wants the verbose lines, which cost a copy of every line.
    void setVerboseProbe(std::function<bool()> probe) { verboseWanted = std::move(probe); }

    // 0 turns reconnecting by itself off; negative counts as 0.
    void setReconnectMax(int seconds) { backoff.setMax(seconds); }
    int reconnectMax() const { return backoff.max(); }
    void setTimeouts(int connectMs, int loginMs) { attempt.setTimeouts(connectMs, loginMs); }
    // Not answering after two `seconds` without an answer to our heartbeat, dropped after
    // four; 0 turns the check off. The heartbeat itself goes out at least every 2 s.
    void setHeartbeat(int seconds);
    int heartbeat() const { return judge.interval(); }
    // How long the first heartbeat's answer is awaited; 0: defaultAnswerWaitMs.
    void setAnswerWait(int ms) { judge.setAnswerWait(ms); }
    // Bytes written that the peer has not acknowledged yet, in the socket or the system.
    qint64 unsentBytes() const;

    State state() const { return st; }
    // False while the server has not answered our heartbeat for two intervals.
    bool answering() const { return answeringNow; }
    // True between the operator's Disconnect and the end of its bounded flush.
    bool closing() const { return closingNow; }
    // The last link ended with a close after the server had taken all our lines: it handles
    // them before it sees the end, so nothing was lost.
    bool closedCleanly() const { return cleanClose; }
    QString loginName() const { return wireName; }
    qintptr socketDescriptor() const;
    // The delay before the pending reconnection, in seconds; 0 when none is pending.
    int pendingReconnect() const { return backoff.pendingSeconds(); }

    // The operator's (or the start-up's) Connect: an attempt now, the back-off afresh.
    void open();
    // The operator's Disconnect or abort: no reconnection follows. A logged-in link first
    // lets listeners release what is held, then flushes for at most flushMs.
    void close();
    void cancelReconnect() { backoff.cancel(); }
    // At exit: whatever is queued gets the same bounded flush before the socket goes.
    void finish();

    // Writes one line. True only when it stayed queued on an open, logged-in link.
    // `command`: a command line, listed by name if the link is cut with it still queued.
    bool write(const QString& line, bool command);

    static QString excerpt(const QString& text);

signals:
    void stateChanged(int state);
    void ready();
    void notReady();
    void answeringChanged(bool answering);
    void reconnectPendingChanged(bool pending);
    // A line after the login whose header names this node as addressee.
    void message(const QString& line);
    // The operator asked to close a logged-in link; emitted before the socket is closed.
    void disconnecting();
    void log(QString msg, QColor c = QColor(Qt::black));
    void vlog(QString msg, QColor c = QColor(Qt::black));
    // Every line written after the login, the heartbeat included.
    void lineWritten(const QString& line);
    // Our heartbeat was written after all lines so far, and the server answered one, in
    // the order written.
    void heartbeatWritten();
    void heartbeatAnswered();
    // The command lines the link lost: still queued or not acknowledged when it ended.
    void commandsDropped(const QStringList& lines);

private:
    enum class Retry
    {
        Allowed,
        No
    };
    void connected();
    void receive();
    void handleLine(const QByteArray& raw);
    void handleLogin(const QByteArray& raw);
    void attemptTimedOut();
    void heartbeatTick();
    void flushTimedOut();
    // One turn of the operator's close: flushes, reads the input away, closes once drained.
    void closeStep();
    // True once neither the socket nor the system holds anything for the server: only then
    // is a close with unread input (which the system answers with a reset) harmless.
    bool drained() const;
    // Unread input would make the close a reset that discards what the system still holds
    // for the server.
    void discardInput();
    void connectionError(QAbstractSocket::SocketError error);
    void startAttempt();
    void setState(State state);
    void setAnswering(bool answering);
    void setKeepAlive();
    // Ends the link at once with a reset, so the server drops what it has not read.
    void dropLink(Retry retry);
    void linkEnded();
    void reconnectNow();
    bool writeRaw(const QString& line, bool command);
    // Forgets the queued lines the peer has acknowledged.
    void trimQueue();
    void startHeartbeatTimer() { heartbeatTimer.start(judge.checkEveryMs()); }
    // One red line naming the queued commands lost with the link.
    void reportDropped();
    bool verbose() const { return !verboseWanted || verboseWanted(); }

    QTcpSocket* socket = nullptr;
    SettingsSource settings;
    std::function<bool()> verboseWanted;
    State st = Disconnected;

    ConnectAttempt attempt;
    QString wireName;
    QByteArray wireNameUtf8;
    bool attemptActive = false;
    bool linkOpen = false;
    bool closingNow = false;
    bool cleanClose = false;
    bool answeringNow = true;
    Retry retryAfterClose = Retry::Allowed;
    // The operator's Disconnect wins over every reconnection until the next Connect.
    bool operatorClosed = false;
    // The last link ended without being asked to: a refused login may be the old connection
    // still held by the server.
    bool unaskedDrop = false;
    LoginExchange login;
    ReconnectBackoff backoff;
    HeartbeatJudge judge;

    QTimer attemptTimer;
    QTimer heartbeatTimer;
    QTimer flushTimer;
    QTimer closeTimer;
    QTimer sliceTimer;
    QElapsedTimer clock;
    QByteArray heartbeatAnswerHead;

    OutputQueue queue;
};
