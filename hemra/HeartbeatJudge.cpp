/*
 * Judges a server's silence from times the caller passes in; it holds no timer and sends nothing
 * itself. A login resets the state, written heartbeats, arriving lines and answers are then noted,
 * and judge() turns the notes into a verdict. The first answer to a heartbeat switches the measure
 * from arriving lines to answers until the next login.
 */
#include "hemra/HeartbeatJudge.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Texts are looked up in the HemraConnection context; translations filed under another context
// would not be found.
QString tr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

int HeartbeatJudge::checkEveryMs() const
{
    // A tenth of the interval, capped at 200 ms: 1 s gives 100 ms, 60 s gives 200 ms.
    return intervalS > 0 ? qMin(intervalS * 100, 200) : 200;
}

void HeartbeatJudge::loggedIn(qint64 nowMs)
{
    heartbeatKnown = false;
    fallback = false;
    firstHelloSent = false;
    // Silence is counted from the login, and the first heartbeat falls due one period after it,
    // not at once.
    lastLineMs = nowMs;
    lastHelloMs = nowMs;
    lastAnswerMs = nowMs;
}

bool HeartbeatJudge::helloDue(qint64 nowMs) const
{
    const qint64 every =
        intervalS > 0 ? qMin<qint64>(qint64(intervalS) * 1000, helloMaxMs) : helloMaxMs;
    return nowMs - lastHelloMs >= every;
}

void HeartbeatJudge::helloWritten(qint64 nowMs)
{
    lastHelloMs = nowMs;
    if (!firstHelloSent) {
        firstHelloSent = true;
        firstHelloMs = nowMs;
    }
}

bool HeartbeatJudge::lineArrived(qint64 nowMs, bool fromOtherNode)
{
    if (heartbeatKnown || (fallback && fromOtherNode))
        return false;
    lastLineMs = nowMs;
    return true;
}

bool HeartbeatJudge::heartbeatAnswered(qint64 nowMs)
{
    heartbeatKnown = true;
    lastAnswerMs = nowMs;
    return std::exchange(fallback, false);
}

HeartbeatJudge::Judgement HeartbeatJudge::judge(qint64 nowMs, bool answering)
{
    Judgement j;
    if (intervalS > 0 && !heartbeatKnown && !fallback && firstHelloSent &&
        nowMs - firstHelloMs >= answerWaitMs) {
        fallback = true;
        j.fallbackStarted = true;
    }
    if (intervalS <= 0)
        return j;
    j.byHeartbeat = heartbeatKnown;
    j.silentMs = nowMs - (heartbeatKnown ? lastAnswerMs : lastLineMs);
    const qint64 interval = qint64(intervalS) * 1000;
    // With an interval of 2 s, 8 s of silence gives Drop. From 4 s on it is NotAnswering, but only
    // while `answering` is true, so a caller that has noted it gets Keep until the drop.
    if (j.silentMs >= 4 * interval)
        j.verdict = Verdict::Drop;
    else if (j.silentMs >= 2 * interval && answering)
        j.verdict = Verdict::NotAnswering;
    return j;
}

QString HeartbeatJudge::verdictText(const Judgement& j)
{
    const double silent = j.silentMs / 1000.0;
    if (j.verdict == Verdict::Drop)
        return j.byHeartbeat
                   ? tr("Hemra has not answered our heartbeat for %1 s: closing the connection.")
                         .arg(silent, 0, 'f', 1)
                   : tr("Hemra has sent nothing for %1 s: closing the connection.")
                         .arg(silent, 0, 'f', 1);
    return j.byHeartbeat ? tr("Hemra is not answering (no answer to our heartbeat for %1 s): "
                              "commands of a press are not sent until it answers.")
                               .arg(silent, 0, 'f', 1)
                         : tr("Hemra is not answering (nothing for %1 s): commands of a press "
                              "are not sent until it answers.")
                               .arg(silent, 0, 'f', 1);
}
