#pragma once

#include "hemra/AMsg.h"
#include "hemra/AwaitedAnswers.h"
#include "hemra/OwedStops.h"
#include "hemra/SentRecord.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <utility>

// What becomes of each command this node writes: it is awaited, confirmed by its answer or
// named as not confirmed, and a Stop that did not arrive is owed and sent again. Holds no
// timer, socket or widget: the caller gives the time and the link.
class Delivery : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultAnswerTimeoutMs = 2000;
    // Commands named one by one when a link drops; more are summed up in one line.
    static constexpr qsizetype droppedOneByOne = 5;
    // Heartbeats whose answers are awaited at most, for what they show of our lines.
    static constexpr qsizetype maxHeartbeats = 64;
    // The colour of a late answer that confirms a command named red.
    static const QColor confirmedColor;
    // The part of a server's answer that is looked at.
    static constexpr qsizetype maxQuotedServer = 200;

    struct Link
    {
        // Writes a command line; true when it stayed queued on a logged-in link.
        std::function<bool(const QString& line)> write;
        // Logged in and not closing: a Stop owed now may go out again while it stays so.
        std::function<bool()> up;
        // Who speaks for our channel `fromCh`.
        std::function<QString(const QString& fromCh)> sender;
    };

    explicit Delivery(QObject* parent = nullptr);

    void setLink(Link l) { link = std::move(l); }
    // 0: no answer is awaited within a time.
    void setAnswerTimeout(int ms) { answerTimeoutMs = qMax(0, ms); }
    int answerTimeout() const { return answerTimeoutMs; }
    // HEMRA_Answer_Timeout's text in milliseconds: seconds from 0.5 to 60 in steps of 0.1,
    // or 0 (off); empty gives the default, anything else the default and `rejected`.
    static int parseAnswerTimeout(const QString& text, bool* rejected = nullptr);
    void setStopAllCommands(const QList<QPair<QString, QString>>& commands);
    bool isStop(const QString& to, const QString& text) const { return owed.isStop(to, text); }

    // A command `text` from our channel `fromCh` to `to`. `stop`: fired by a release;
    // `held`: not written now (a press while the server does not answer). True when written.
    bool command(const QString& fromCh, const QString& to, const QString& text, bool stop,
                 bool held, qint64 nowMs, QString* line = nullptr);
    enum class Answer
    {
        NotOurs, // nobody asked for it, or the heartbeat's
        Ok,
        Failed, // "Er:"
        Told    // the operator has been told already, in a line of its own
    };
    // An answer addressed to this node.
    Answer answer(const AMsg& m, qint64 nowMs);
    // The answers' time-outs and the owed Stops due.
    void check(qint64 nowMs);
    // After a login: the owed Stops go out first.
    void loggedIn(qint64 nowMs);
    // The link ended: `cleanly` after the server took all our lines; `dropped` the command
    // lines it lost unsent.
    void linkLost(qint64 nowMs, bool cleanly, const QStringList& dropped);
    // A link that is not logged in awaits no answer to what an old one sent.
    void forgetSent() { sent.clear(); }
    // Our heartbeat was written after everything written so far; its answer shows that all
    // of that reached the server, which handles each node's lines in order.
    void heartbeatWritten();
    void heartbeatAnswered();

    // The Stops a device refused ("Er:"): the motor may still be moving. Each stays until a
    // later Stop to that target is confirmed or the operator clears it.
    QStringList stopsRefused() const { return refused; }
    void clearStopsRefused();

    int stopsWaiting() const { return owed.count(); }
    QStringList owedTargets() const { return owed.targets(); }
    // Nothing awaited and nothing owed: no check is needed.
    bool idle() const { return (answerTimeoutMs == 0 || awaited.unnamed() == 0) && owed.isEmpty(); }

    static QString excerpt(const QString& text);

signals:
    void log(QString msg, QColor c);
    void commandUnconfirmed(QString target, QString command);
    void errorAnswer(QString from, QString command);
    // What is owed changed.
    void owedChanged();
    // A device answered a Stop with "Er:".
    void stopRefused(QString target, QString answer);
    void stopsRefusedChanged(QStringList targets);
    // Something is awaited or owed: the caller's checks should run.
    void checksWanted();

private:
    void awaitAnswer(const AwaitedAnswers::Command& c, qint64 nowMs);
    void owe(const AwaitedAnswers::Command& c, bool linkUp, qint64 nowMs);
    void unconfirmed(const AwaitedAnswers::Command& c, qint64 nowMs, const QString& why);
    Answer serverRefused(const AMsg& m, qint64 nowMs);
    QString timeoutText() const;
    void confirmed(const AwaitedAnswers::Command& c, const QString& result, qint64 nowMs);
    void sendOwed(qint64 nowMs);
    bool linkUp() const { return link.up && link.up(); }

    Link link;
    SentRecord sent;
    AwaitedAnswers awaited;
    OwedStops owed;
    quint64 serial = 0;
    // The serial written last before each heartbeat whose answer has not come yet.
    std::deque<std::pair<quint64, quint64>> heartbeats; // (heartbeat's index, serial)
    quint64 hellosWritten = 0;
    quint64 hellosAnswered = 0;
    // Every command up to this serial reached the server.
    quint64 reachedUpTo = 0;
    QStringList refused;
    int answerTimeoutMs = defaultAnswerTimeoutMs;
};
