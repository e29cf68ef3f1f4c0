#pragma once

#include <QHash>
#include <QtGlobal>

// The back-pressure rules of one node's output queue, without sockets or timers: who may add
// to it and who waits, when those waiting go on, whether the peer takes its output at all
// (lines for it are dropped when it does not) and when it is closed. A queue's size counts
// what waits in our buffer and what the kernel holds unacknowledged, so a peer that reads
// slowly is not seconds behind before its flooders wait. Times are milliseconds of a clock
// the caller keeps.
class OutputBacklog
{
public:
    // Over high bytes, senders that have added more than allowance since the queue was last
    // below low wait until it is below low again.
    static constexpr qint64 high = 512 * 1024;
    static constexpr qint64 low = 128 * 1024;
    static constexpr qint64 allowance = 8 * 1024;
    // Last resort against memory growth, in our own buffer; the rules keep it far below.
    static constexpr qint64 maxBuffered = 4 * 1024 * 1024;
    // A sender waiting this long for one queue is closed.
    static constexpr int pausedCloseMs = 5000;
    // A peer that has had none of its output acknowledged for this long takes nothing, and
    // after stalledCloseMs it is closed.
    static constexpr int takesNothingMs = 3000;
    static constexpr int stalledCloseMs = 5000;
    static constexpr int maxRequestsOwed = 1000000;

    // Whether senderId may add bytes to the queue now, with buffered bytes in our buffer and
    // inKernel in the kernel's; false: it is to wait, keeping them.
    bool admit(int senderId, qint64 bytes, qint64 buffered, qint64 inKernel);
    // An answer to the node's own request: whether the node waits for its own queue.
    static bool holdsOwner(qint64 buffered, qint64 inKernel) { return buffered + inKernel > high; }
    // The queue is down to what is given: true when those waiting may go on, and what they
    // were charged is forgotten.
    bool drained(qint64 buffered, qint64 inKernel);
    bool hasCharges() const { return !m_charges.isEmpty(); }
    void clearCharges() { m_charges.clear(); }
    // Forgets what a closed connection was charged and what this node asked of it.
    void forget(int id)
    {
        m_charges.remove(id);
        m_requestsOut.remove(id);
    }

    // An answer to this node's own request is charged to this node: the requests it sent to
    // the node on connection id, and whether an answer from there answers one (it counts).
    void noteRequestTo(int id);
    bool takeAnswerFrom(int id);

    static bool pausedTooLong(qint64 pausedMs) { return pausedMs >= pausedCloseMs; }
    static bool overMemory(qint64 buffered) { return buffered > maxBuffered; }

    enum class Taking
    {
        Same,
        TakesNothing,
        TakesAgain,
        Close
    };
    // Output after a quiet time: the peer has had no chance to take it yet.
    void watchFrom(qint64 nowMs) { m_lastTakenMs = nowMs; }
    // A look at nowMs with all bytes ever queued and what still waits in our buffer and the
    // kernel's. heldBySelf: the node waits for its own queue, and that pause closes it.
    Taking look(qint64 nowMs, qint64 queuedTotal, qint64 buffered, qint64 inKernel,
                bool heldBySelf);
    bool takesNothing() const { return m_takesNothing; }
    // Nothing waited at the last look: the watch may rest.
    bool wasEmpty() const { return m_empty; }
    qint64 stalledMs(qint64 nowMs) const { return nowMs - m_lastTakenMs; }

private:
    // Bytes each sender (by id) added while the queue was over low.
    QHash<int, qint64> m_charges;
    // Requests of this node, per target connection id, not answered yet.
    QHash<int, int> m_requestsOut;
    qint64 m_ackedTotal = 0;
    qint64 m_lastTakenMs = 0;
    bool m_takesNothing = false;
    bool m_empty = true;
};
