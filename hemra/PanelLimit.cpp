/*
 * Limits the log lines of each node with a one-second window. allow counts lines shown and left
 * out; takeLeftOut reports and removes the windows that are over, and has to be called regularly,
 * because a window with lines left out does not restart by itself.
 */
#include "hemra/PanelLimit.h"

bool PanelLimit::allow(const QString& node, qint64 nowMs)
{
    auto it = windows.find(node);
    if (it == windows.end()) {
        if (windows.size() >= maxNodes) {
            // Too many nodes at once: the quiet ones are forgotten first.
            for (auto w = windows.begin(); w != windows.end();) {
                // A window with lines left out stays, or its count would be lost unreported.
                if (w->leftOut == 0 && nowMs - w->start >= 1000)
                    w = windows.erase(w);
                else
                    ++w;
            }
            if (windows.size() >= maxNodes)
                return false;
        }
        it = windows.insert(node, Window{nowMs, 0, 0});
    }
    if (nowMs - it->start >= 1000 && it->leftOut == 0) {
        it->start = nowMs;
        it->shown = 0;
    }
    if (nowMs - it->start < 1000 && it->shown < perSecond) {
        ++it->shown;
        return true;
    }
    // Of 13 lines in a second 3 are left out; one at 1200 ms makes it 4, until takeLeftOut removes
    // the window.
    ++it->leftOut;
    return false;
}

QList<PanelLimit::LeftOut> PanelLimit::takeLeftOut(qint64 nowMs)
{
    QList<LeftOut> out;
    for (auto it = windows.begin(); it != windows.end();) {
        if (nowMs - it->start < 1000) {
            ++it;
            continue;
        }
        if (it->leftOut > 0)
            out.append({it.key(), it->leftOut});
        it = windows.erase(it);
    }
    return out;
}

bool PanelLimit::hasLeftOut() const
{
    for (const Window& w : windows) {
        if (w.leftOut > 0)
            return true;
    }
    return false;
}
