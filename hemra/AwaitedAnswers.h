#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <deque>

// The commands written on the current link whose answer has not come yet, oldest first, so
// that one without an answer in time, or still awaited when the link goes, can be named.
// Bounded: past maxEntries the oldest go first, as if their time were up.
class AwaitedAnswers
{
public:
    static constexpr qsizetype maxEntries = 4096;

    struct Command
    {
        QString to;     // as written: node, maybe with a channel
        QString fromCh; // our channel
        QString text;   // the command with its parameters
        QString line;   // as written
        quint64 serial = 0;
        qint64 sentMs = 0;
        qint64 sinceMs = 0; // when it was first due: a Stop sent again keeps its first time
        bool stop = false;  // a Stop that is owed again when it does not arrive
        int tries = 0;      // times it was sent again
    };

    // Returns the commands pushed out by the bound, oldest first.
    QList<Command> add(const Command& command);
    // True, with the oldest matching command taken out, when an answer from `from` to our
    // channel `toCh` for `word` was awaited.
    bool take(const QString& from, const QString& toCh, const QString& word, Command* taken);
    // The commands written at or before `nowMs - timeoutMs`, taken out, oldest first.
    QList<Command> expired(qint64 nowMs, qint64 timeoutMs);
    // Everything still awaited, oldest first; forgets it.
    QList<Command> takeAll();
    qsizetype size() const { return live; }

private:
    struct Slot
    {
        Command command;
        QString key;
        bool done = false;
    };
    static QString keyOf(const QString& to, const QString& ch, const QString& word);
    // Takes the oldest slot out, and its place in its key's queue.
    Command popFront();
    void dropDoneFront();

    std::deque<Slot> entries;
    quint64 frontSerial = 0; // serial of entries.front()
    QHash<QString, std::deque<quint64>> byKey;
    qsizetype live = 0;
};
