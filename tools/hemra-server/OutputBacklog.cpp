#include "OutputBacklog.h"

bool OutputBacklog::admit(int senderId, qint64 bytes, qint64 buffered, qint64 inKernel)
{
    const qint64 queued = buffered + inKernel;
    if (queued <= low)
        return true;
    // Whoever fills the queue waits; a node with a few lines for a busy target does not.
    qint64& charged = m_charges[senderId];
    if (queued > high && charged + bytes > allowance)
        return false;
    charged += bytes;
    return true;
}

bool OutputBacklog::drained(qint64 buffered, qint64 inKernel)
{
    if (buffered + inKernel >= low)
        return false;
    m_charges.clear();
    return true;
}

OutputBacklog::Taking OutputBacklog::look(qint64 nowMs, qint64 queuedTotal, qint64 buffered,
                                          qint64 inKernel, bool heldBySelf)
{
    // What left our buffer and the kernel's was acknowledged by the peer: it reads.
    const qint64 acked = queuedTotal - buffered - inKernel;
    m_empty = buffered == 0 && inKernel == 0;
    if (acked > m_ackedTotal || m_empty) {
        m_ackedTotal = qMax(acked, m_ackedTotal);
        m_lastTakenMs = nowMs;
    }
    const qint64 stalled = nowMs - m_lastTakenMs;
    if (stalled < takesNothingMs) {
        if (!m_takesNothing)
            return Taking::Same;
        m_takesNothing = false;
        return Taking::TakesAgain;
    }
    // A node that leaves its own answers unread is held by its own pause and closed by it.
    if (stalled >= stalledCloseMs && !heldBySelf)
        return Taking::Close;
    if (m_takesNothing)
        return Taking::Same;
    m_takesNothing = true;
    return Taking::TakesNothing;
}

void OutputBacklog::noteRequestTo(int id)
{
    int& count = m_requestsOut[id];
    // Bounded: a node that asks without end is not owed more than this.
    if (count < maxRequestsOwed)
        ++count;
}

bool OutputBacklog::takeAnswerFrom(int id)
{
    const auto it = m_requestsOut.find(id);
    if (it == m_requestsOut.end())
        return false;
    if (--it.value() <= 0)
        m_requestsOut.erase(it);
    return true;
}
