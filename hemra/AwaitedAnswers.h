#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

// The commands written on the current link whose answer has not come yet, oldest first. One
// without an answer in time is named once and still waits for its own answer until the link
// goes: a device answers in order, and an answer carries no id, so each answer pairs with the
// oldest waiting command of its target and word. Bounded: past maxEntries the oldest go first.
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
        bool named = false; // already named as not confirmed
    };

    // Returns the commands pushed out by the bound, oldest first.
    QList<Command> add(const Command& command);
    // True, with the oldest matching command taken out, when an answer from `from` to our
    // channel `toCh` for `word` was awaited.
    bool take(const QString& from, const QString& toCh, const QString& word, Command* taken);
    // The oldest waiting command to our channel `toCh` with `word` that `match` accepts, taken
    // out: for the server's answers, which name the target in their text.
    bool takeFirst(const QString& toCh, const QString& word,
                   const std::function<bool(const Command&)>& match, Command* taken);
    // The commands written at or before `nowMs - timeoutMs` not named yet, oldest first; they
    // are named now and keep waiting.
    QList<Command> expired(qint64 nowMs, qint64 timeoutMs);
    // Everything still awaited, oldest first; forgets it.
    QList<Command> takeAll();
    qsizetype size() const { return live; }
    // Waiting and not named yet: what a time-out can still name.
    qsizetype unnamed() const { return live - namedLive; }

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
    void finish(Slot& s, quint64 serial);

    std::deque<Slot> entries;
    quint64 frontSerial = 0; // index of entries.front()
    quint64 nextToName = 0;  // index of the oldest entry a time-out has not looked at
    QHash<QString, std::deque<quint64>> byKey;
    qsizetype live = 0;
    qsizetype namedLive = 0;
};
