#include "hemra/AwaitedAnswers.h"

#include "hemra/SentRecord.h"

QString AwaitedAnswers::keyOf(const QString& to, const QString& ch, const QString& word)
{
    // Names hold no blank or line feed once written, so the line feed cannot join two keys.
    return to + u'\n' + ch + u'\n' + word;
}

QList<AwaitedAnswers::Command> AwaitedAnswers::add(const Command& command)
{
    QList<Command> pushedOut;
    const QString key = keyOf(command.to, command.fromCh, SentRecord::commandWord(command.text));
    byKey[key].push_back(frontSerial + quint64(entries.size()));
    entries.push_back({command, key, false});
    ++live;
    // Answered entries behind an old unanswered one count too: the memory stays bounded.
    while (qsizetype(entries.size()) > maxEntries) {
        const bool wasDone = entries.front().done;
        Command c = popFront();
        if (!wasDone)
            pushedOut << c;
        dropDoneFront();
    }
    return pushedOut;
}

bool AwaitedAnswers::take(const QString& from, const QString& toCh, const QString& word,
                          Command* taken)
{
    const auto it = byKey.find(keyOf(from, toCh, word));
    if (it == byKey.end())
        return false;
    const quint64 serial = it->front();
    it->pop_front();
    if (it->empty())
        byKey.erase(it);
    Slot& s = entries[size_t(serial - frontSerial)];
    s.done = true;
    --live;
    if (taken)
        *taken = s.command;
    dropDoneFront();
    return true;
}

AwaitedAnswers::Command AwaitedAnswers::popFront()
{
    Slot s = std::move(entries.front());
    entries.pop_front();
    const quint64 serial = frontSerial++;
    if (!s.done) {
        // The oldest of its key is the front of that key's queue.
        const auto it = byKey.find(s.key);
        if (it != byKey.end() && !it->empty() && it->front() == serial) {
            it->pop_front();
            if (it->empty())
                byKey.erase(it);
        }
        --live;
    }
    return s.command;
}

void AwaitedAnswers::dropDoneFront()
{
    while (!entries.empty() && entries.front().done)
        popFront();
}

QList<AwaitedAnswers::Command> AwaitedAnswers::expired(qint64 nowMs, qint64 timeoutMs)
{
    QList<Command> out;
    dropDoneFront();
    while (!entries.empty() && entries.front().command.sentMs + timeoutMs <= nowMs) {
        out << popFront();
        dropDoneFront();
    }
    return out;
}

QList<AwaitedAnswers::Command> AwaitedAnswers::takeAll()
{
    QList<Command> out;
    for (const Slot& s : entries) {
        if (!s.done)
            out << s.command;
    }
    entries.clear();
    byKey.clear();
    frontSerial = 0;
    live = 0;
    return out;
}
