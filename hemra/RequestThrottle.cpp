/*
 * Counts requests per node in one-second windows and collects the ones left out for a periodic
 * report. allow() creates a node's entry, leftOut() adds to it, and takeReports() zeroes its
 * count, which lets allow() drop the entry once the table is full.
 */
#include "hemra/RequestThrottle.h"

bool RequestThrottle::allow(const QString& node, qint64 nowMs)
{
    if (nodes.size() >= maxNodes && !nodes.contains(node)) {
        // Only nodes with nothing left to report go: their windows are cheap to start again.
        for (auto it = nodes.begin(); it != nodes.end();)
            it = it->left == 0 ? nodes.erase(it) : std::next(it);
        if (nodes.size() >= maxNodes)
            return true;
    }
    Node& n = nodes[node];
    // The window opens at a node's first request, not on a whole second; refused ones count too,
    // so the eleventh within it gets false.
    if (nowMs - n.windowStart >= 1000 || n.inWindow == 0) {
        n.windowStart = nowMs;
        n.inWindow = 0;
    }
    return ++n.inWindow <= perSecond;
}

void RequestThrottle::leftOut(const QString& node)
{
    const auto it = nodes.find(node);
    if (it != nodes.end())
        ++it->left;
}

QList<RequestThrottle::LeftOut> RequestThrottle::takeReports(qint64 nowMs)
{
    QList<LeftOut> out;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->left == 0 || (it->lastReport >= 0 && nowMs - it->lastReport < reportEveryMs))
            continue;
        out << LeftOut{it.key(), it->left};
        it->left = 0;
        it->lastReport = nowMs;
    }
    return out;
}

bool RequestThrottle::hasLeftOut() const
{
    for (const Node& n : nodes) {
        if (n.left > 0)
            return true;
    }
    return false;
}
