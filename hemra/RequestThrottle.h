#pragma once

#include <QHash>
#include <QList>
#include <QString>

// How many requests each node made in the current second, and how many were left
// unanswered, so that one line a minute can say so. Times come from the caller.
class RequestThrottle
{
public:
    static constexpr int perSecond = 10;
    static constexpr qint64 reportEveryMs = 60000;
    static constexpr qsizetype maxNodes = 1024;

    // Counts a request of `node`; true while the node made no more than perSecond of them
    // in the current second.
    bool allow(const QString& node, qint64 nowMs);
    void leftOut(const QString& node);

    struct LeftOut
    {
        QString node;
        qint64 count = 0;
    };
    // The nodes with requests left out whose last line is a minute old or more (or that
    // never had one), and their counts since; those counts start again.
    QList<LeftOut> takeReports(qint64 nowMs);
    bool hasLeftOut() const;

private:
    struct Node
    {
        qint64 windowStart = 0;
        int inWindow = 0;
        qint64 left = 0;
        qint64 lastReport = -1;
    };
    QHash<QString, Node> nodes;
};
