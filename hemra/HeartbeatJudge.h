#pragma once

#include <QString>

// Judges from the answers to our heartbeat whether the server still handles our lines:
// "not answering" after two intervals without one, dropped after four. Until a connection's
// server has answered the heartbeat once, any line counts; once the first answer is late,
// only the server's own lines do: another node's lines get through a server that may drop
// ours. The first answer ends that. Times come from the caller.
class HeartbeatJudge
{
public:
    // The heartbeat goes out at least this often, whatever the check's interval.
    static constexpr int helloMaxMs = 2000;
    // How long the first heartbeat's answer is awaited when no answer time-out is set.
    static constexpr int defaultAnswerWaitMs = 2000;

    enum class Verdict
    {
        Keep,
        NotAnswering,
        Drop
    };
    struct Judgement
    {
        Verdict verdict = Verdict::Keep;
        // The first heartbeat went unanswered: another line counts from now on.
        bool fallbackStarted = false;
        // Judged by the heartbeat's answers, not by any line.
        bool byHeartbeat = false;
        qint64 silentMs = 0;
    };

    // 0 turns the check off; the heartbeat still goes out.
    void setInterval(int seconds) { intervalS = qBound(0, seconds, 3600); }
    int interval() const { return intervalS; }
    // How long the first heartbeat's answer is awaited; 0: defaultAnswerWaitMs.
    void setAnswerWait(int ms) { answerWaitMs = ms > 0 ? ms : defaultAnswerWaitMs; }
    int answerWait() const { return answerWaitMs; }
    // How often the judgement runs: ten times an interval, and often enough for the
    // heartbeat's own 2 s whatever the check.
    int checkEveryMs() const;

    // A new login: nothing known of this connection's server yet.
    void loggedIn(qint64 nowMs);
    bool helloDue(qint64 nowMs) const;
    void helloWritten(qint64 nowMs);
    // A line after the login. True when it counts as the server answering.
    bool lineArrived(qint64 nowMs, bool fromOtherNode);
    // The server's answer to our heartbeat. True when it ends the fallback.
    bool heartbeatAnswered(qint64 nowMs);
    // What the time says now; `answering` as last judged.
    Judgement judge(qint64 nowMs, bool answering);

    // The operator's line for a verdict other than Keep.
    static QString verdictText(const Judgement& j);

    bool known() const { return heartbeatKnown; }
    bool anyLineCounts() const { return fallback; }

private:
    int intervalS = 2;
    int answerWaitMs = defaultAnswerWaitMs;
    bool heartbeatKnown = false;
    bool fallback = false;
    bool firstHelloSent = false;
    qint64 lastLineMs = 0;
    qint64 lastHelloMs = 0;
    qint64 lastAnswerMs = 0;
    qint64 firstHelloMs = 0;
};
