#pragma once

#include <QHash>
#include <QString>

// The commands this node sent and whose answer has not come yet, so that an answer can be
// told from one nobody asked for. Bounded: the oldest entries go first.
class SentRecord
{
public:
    static constexpr qsizetype maxEntries = 512;
    // Answers one entry stands for at most (the same command sent again and again).
    static constexpr int maxCount = 64;

    // `to` as written (node, maybe with a channel), `fromCh` our channel, `word` the command.
    void add(const QString& to, const QString& fromCh, const QString& word);
    // True, and one answer fewer awaited, when an answer from `from` to our channel `toCh`
    // for `word` was awaited.
    bool take(const QString& from, const QString& toCh, const QString& word);
    qsizetype size() const { return entries.size(); }
    void clear() { entries.clear(); }

    // The command word of a command text: up to its first blank.
    static QString commandWord(const QString& command);

private:
    struct Entry
    {
        int count = 0;
        quint64 order = 0;
    };
    static QString keyOf(const QString& to, const QString& ch, const QString& word);
    void dropOldest();

    QHash<QString, Entry> entries;
    quint64 nextOrder = 0;
};
