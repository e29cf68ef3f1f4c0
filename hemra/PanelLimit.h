#pragma once

#include <QHash>
#include <QList>
#include <QString>

// How many lines of one node reach the log panel: a few a second, then one line says how
// many were left out. Bounded in the nodes it keeps.
class PanelLimit
{
public:
    static constexpr int perSecond = 10;
    static constexpr qsizetype maxNodes = 256;

    // True when a line of `node` may be shown at `nowMs`.
    bool allow(const QString& node, qint64 nowMs);

    struct LeftOut
    {
        QString node;
        qint64 count;
    };
    // The nodes whose second is over with lines left out, each given once; forgets them.
    QList<LeftOut> takeLeftOut(qint64 nowMs);
    bool hasLeftOut() const;

private:
    struct Window
    {
        qint64 start = 0;
        int shown = 0;
        qint64 leftOut = 0;
    };
    QHash<QString, Window> windows;
};
