/*
 * Counts each node's lock lines in windows of a second or more and decides which may be logged.
 * allowLine() and noteChange() count into the node's window, and takeDue() closes those that are
 * over and returns their summaries and warnings. Times come from the caller and must be of one
 * clock.
 */
#include "binding/LockLines.h"

#include <QCoreApplication>

LockLines::Node* LockLines::window(const QString& node, qint64 nowMs)
{
    auto it = nodes.find(node);
    if (it == nodes.end()) {
        if (nodes.size() >= maxNodes) {
            // Too many nodes at once: the quiet ones are forgotten first.
            for (auto q = nodes.begin(); q != nodes.end();) {
                // Quiet means that forgetting the node loses nothing: no summary or warning is
                // owed, and its minute without a second warning is over.
                const bool quiet = q->leftOut == 0 && q->changes <= changesPerSecond &&
                                   nowMs - q->start >= 1000 &&
                                   (q->warnedAt < 0 || nowMs - q->warnedAt >= warnEveryMs);
                q = quiet ? nodes.erase(q) : std::next(q);
            }
            // With every place taken by a busy node, allowLine() refuses the line, while
            // noteChange() lets it through.
            if (nodes.size() >= maxNodes)
                return nullptr;
        }
        it = nodes.insert(node, Node{nowMs, 0, 0, 0, -1});
    }
    return &*it;
}

bool LockLines::withinLimit(Node& n, qint64 nowMs)
{
    // The tenth line still passes and the eleventh is left out. Once the second is over nothing
    // passes until takeDue() opens a new window.
    if (nowMs - n.start < 1000 && n.shown < perSecond) {
        ++n.shown;
        return true;
    }
    ++n.leftOut;
    return false;
}

bool LockLines::allowLine(const QString& node, qint64 nowMs)
{
    Node* n = window(node, nowMs);
    return n && withinLimit(*n, nowMs);
}

bool LockLines::noteChange(const QString& node, qint64 nowMs)
{
    Node* n = window(node, nowMs);
    if (!n)
        return true;
    ++n->changes;
    // Changes one to five pass without using up the limit; from the sixth on they share it with
    // renewals and refusals.
    return n->changes <= changesPerSecond || withinLimit(*n, nowMs);
}

void LockLines::close(const QString& node, Node& n, QList<Note>& out)
{
    if (n.leftOut > 0)
        out.append({QCoreApplication::translate("Dispatcher",
                                                "%1 more lock lines from %2 left out of the log.")
                        .arg(n.leftOut)
                        .arg(node),
                    false});
    // Warnings are timed by window starts: after one at 5000, the next needs a window that starts
    // at 65000 or later.
    if (n.changes > changesPerSecond && (n.warnedAt < 0 || n.start - n.warnedAt >= warnEveryMs)) {
        out.append(
            {QCoreApplication::translate("Dispatcher", "%1 locks and unlocks %2 times a second.")
                 .arg(node)
                 .arg(n.changes),
             true});
        n.warnedAt = n.start;
    }
}

QList<LockLines::Note> LockLines::takeDue(qint64 nowMs)
{
    QList<Note> out;
    for (auto it = nodes.begin(); it != nodes.end();) {
        Node& n = *it;
        if (nowMs - n.start < 1000) {
            ++it;
            continue;
        }
        close(it.key(), n, out);
        // A node warned about is kept for the minute, so that it is not warned again sooner.
        if (n.warnedAt >= 0 && nowMs - n.warnedAt < warnEveryMs) {
            n = Node{nowMs, 0, 0, 0, n.warnedAt};
            ++it;
        } else {
            it = nodes.erase(it);
        }
    }
    return out;
}

bool LockLines::pending() const
{
    // A node kept only for the time of its warning does not count, so the caller's timer can stop.
    for (const Node& n : nodes) {
        if (n.leftOut > 0 || n.changes > 0 || n.shown > 0)
            return true;
    }
    return false;
}
