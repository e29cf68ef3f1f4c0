#pragma once

#include <QHash>
#include <QList>
#include <QString>

// How many of one node's lock lines reach the log: a lock's start and end at once while the
// node changes its lock at most a few times a second, beyond that through the same limit as
// its renewals and refusals, a few a second; then one line says how many were left out. A
// node that locks and unlocks many times a second is named in red, once a minute. Bounded in
// the nodes it keeps.
class LockLines
{
public:
    static constexpr int perSecond = 10;
    static constexpr int changesPerSecond = 5;
    static constexpr qint64 warnEveryMs = 60 * 1000;
    static constexpr qsizetype maxNodes = 256;

    // Call takeDue(nowMs) first, so that a second that is over is not counted into.
    // A renewal's or a refusal's line of `node` at `nowMs`: true when it may be logged.
    bool allowLine(const QString& node, qint64 nowMs);
    // A lock of `node` started or ended at `nowMs`: true when its line may be logged. A node
    // too many to be kept is not limited.
    bool noteChange(const QString& node, qint64 nowMs);

    struct Note
    {
        QString text;
        bool red = false;
    };
    // The lines due at `nowMs`, for each node whose second is over.
    QList<Note> takeDue(qint64 nowMs);
    // True while a line may still become due.
    bool pending() const;

private:
    struct Node
    {
        qint64 start = 0;
        int shown = 0;
        qint64 leftOut = 0;
        int changes = 0;
        qint64 warnedAt = -1;
    };
    Node* window(const QString& node, qint64 nowMs);
    bool withinLimit(Node& n, qint64 nowMs);
    void close(const QString& node, Node& n, QList<Note>& out);

    QHash<QString, Node> nodes;
};
