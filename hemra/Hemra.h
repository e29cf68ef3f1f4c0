#pragma once

#include "hemra/AMsg.h"
#include "hemra/BuiltInRequests.h"
#include "hemra/Delivery.h"
#include "hemra/HemraConnection.h"
#include "hemra/HemraHistory.h"
#include "hemra/PanelLimit.h"
#include "hemra/RequestThrottle.h"
#include "hemra/ServerOrigin.h"
#include "ui_Hemra.h"

#include <QAbstractSocket>
#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class ConnectStat;

// The node's client of the Hemra server and, being its own form, the settings strip that
// shows and edits the link's settings. The link itself is a HemraConnection; this class
// builds and answers the messages and keeps the strip.
class Hemra : public QFrame, public Ui_Hemra
{
    Q_OBJECT
public:
    explicit Hemra(QWidget* parent = nullptr);
    ~Hemra() override;

    // Pending bytes without a line feed beyond which the server is taken to be broken.
    static constexpr qint64 maxPendingLine = HemraConnection::maxPendingLine;
    // Unsent bytes beyond which the server is taken to have stopped reading.
    static constexpr qint64 maxPendingOutput = HemraConnection::maxPendingOutput;
    // Each of opening the connection and logging in must end within this time.
    static constexpr int defaultTimeoutMs = HemraConnection::defaultTimeoutMs;
    // Longest wait between two attempts of reconnecting by itself, in seconds.
    static constexpr int defaultReconnectMax = HemraConnection::defaultReconnectMax;
    // Excerpt of a server's text that reaches the log panel.
    static constexpr qsizetype maxQuoted = HemraConnection::maxQuoted;

    // 0 turns reconnecting by itself off; negative counts as 0.
    void setReconnectMax(int seconds);
    int reconnectMax() const { return link->reconnectMax(); }
    void setTimeouts(int connectMs, int loginMs);
    // The heartbeat's check (0 off): a server that has not answered our heartbeat for two
    // `seconds` shows as "Not answering" and is dropped after four.
    void setHeartbeat(int seconds);
    static constexpr int defaultAnswerTimeoutMs = Delivery::defaultAnswerTimeoutMs;
    // How long a command's answer is awaited before it is named as not confirmed; 0 off,
    // for servers whose devices do not answer every command.
    void setAnswerTimeout(int ms);
    // HEMRA_Answer_Timeout's text in milliseconds: seconds from 0.5 to 60 in steps of 0.1,
    // or 0 (off); empty gives the default, anything else the default and `rejected`.
    static int parseAnswerTimeout(const QString& text, bool* rejected = nullptr);
    int answerTimeout() const { return delivery.answerTimeout(); }
    // The commands of the Stop all actions, as (target, command): owed like Stops.
    void setStopAllCommands(const QList<QPair<QString, QString>>& commands);
    // The Stops due that have not arrived yet.
    int stopsWaiting() const { return delivery.stopsWaiting(); }
    // The targets whose Stop a device refused, not since confirmed or cleared.
    QStringList stopsRefused() const { return delivery.stopsRefused(); }
    // Unsent bytes beyond which other nodes' requests are rationed.
    static constexpr qint64 backedUpBytes = HemraConnection::backedUpBytes;
    // The node name of the current or last login: every line this node writes starts with it.
    QString loginName() const { return link->loginName(); }
    // The connection's descriptor, -1 without one: for checks of its socket options.
    qintptr socketDescriptor() const;
    // The delay before the pending reconnection, in seconds; 0 when none is pending.
    int pendingReconnect() const;
    // False while the server has not answered our heartbeat for two intervals.
    bool isAnswering() const { return link->answering(); }
    // At exit: what is still queued (the last Stops) gets a bounded flush, then the socket
    // goes. The destructor calls it too.
    void finish();

    // Entries of the history file kept when a new one is added; the oldest go.
    static constexpr qsizetype maxHistory = HemraHistory::maxEntries;
    void readHistory(QString& host, QString& port);
    // Where the host and port in the fields came from, told when an attempt fails.
    void setServerOrigin(const ServerOrigin& o) { origin = o; }
    void appendHistory(const QString& record);

    QColor sendColor = QColor(0, 200, 120);

    // Why a line cannot be written now: "not connected", "not logged in" or "Hemra not
    // answering".
    QString notSentReason() const;

    // Who decides the Lock and Unlock requests of other nodes: true grants, false refuses
    // with the text given back.
    using LockHandler = BuiltInRequests::LockHandler;
    using UnlockHandler = BuiltInRequests::UnlockHandler;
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
    // The operator has seen to the refused Stops: the strip stops counting them.
    void clearStopsRefused();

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
    // An "Er:" answer to a command this node sent: `from` the answering node (with its
    // channel, as on the wire), `command` the command word.
    void errorAnswer(QString from, QString command);
    // False while the link is not answering.
    void answeringChanged(bool answering);
    // A command with no answer in time: `target` as written, `command` with its parameters.
    void commandUnconfirmed(QString target, QString command);
    // The number of Stops due that have not arrived yet changed.
    void stopsWaitingChanged(int count);
    // A device answered a Stop (or a command of Stop all) with "Er:": its motor may still be
    // moving. `answer` holds the device's words.
    void stopRefused(QString target, QString answer);
    // The targets whose Stop was refused and not since confirmed or cleared by the operator;
    // empty once none is left.
    void stopsRefusedChanged(QStringList targets);

private slots:
    void connectClicked();
    void newHost();
    void newPort();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    void reportAnswer(const AMsg& m);
    void flushLeftOut();
    static QString excerpt(const QString& text);
    bool sendLine(const QString& node, const QString& fromCh, const QString& to,
                  const QString& text, QString& shown);
    // A command line: its answer is awaited. `stop`: fired by a release.
    bool sendCommand(const QString& fromCh, const QString& to, const QString& text, bool stop,
                     QString& shown);
    QString sendAsNode(const QString& fromCh, const QString& to, const QString& text);
    void processMessage(const QString& line);
    QString nodeName() const;
    QString senderName(const QString& fromCh) const;
    void checkAnswers();
    void showStopsWaiting();
    // False when our output is backed up and `node` has had its share of requests.
    bool requestAllowed(const AMsg& m);
    void flushThrottled();

    HemraConnection* link = nullptr;
    ConnectStat* connectStat = nullptr;
    bool busyFlag = false;
    BuiltInRequests builtIns;
    bool logSendingMsg = false;
    PanelLimit panelLimit;
    QTimer leftOutTimer;
    QElapsedTimer clock;
    Delivery delivery;
    RequestThrottle throttle;
    ServerOrigin origin;
    QTimer answerTimer;
    QTimer throttleTimer;
    QStringList droppedLines;
    int shownWaiting = -1;
    bool wasConnected = false;
};
