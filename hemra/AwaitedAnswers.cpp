/*
 * Pairs each incoming answer with the oldest waiting command of the same target, channel and word.
 * Commands stand in entries in the order written, and byKey holds, for each key, the serials of
 * those still waiting. An answered slot is only marked done and leaves once it reaches the front,
 * so the index of a slot is its serial less frontSerial.
 */
#include "hemra/AwaitedAnswers.h"

#include "hemra/SentRecord.h"

#include <algorithm>

QString AwaitedAnswers::keyOf(const QString& to, const QString& ch, const QString& word)
{
    // Names hold no blank or line feed once written, so the line feed cannot join two keys.
    return to + u'\n' + ch + u'\n' + word;
}

QList<AwaitedAnswers::Command> AwaitedAnswers::add(const Command& command)
{
    QList<Command> pushedOut;
    const QString key = keyOf(command.to, command.fromCh, SentRecord::commandWord(command.text));
    // Taken before the slot is pushed: with frontSerial 10 and three entries the new one gets 13.
    // This is a place in the queue, unrelated to Command::serial.
    byKey[key].push_back(frontSerial + quint64(entries.size()));
    entries.push_back({command, key, false});
    ++live;
    if (command.named)
        ++namedLive;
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

// Leaves the slot in place, since erasing it from the middle would shift the index of all later
// ones.
void AwaitedAnswers::finish(Slot& s, quint64 serial)
{
    const auto it = byKey.find(s.key);
    if (it != byKey.end()) {
        // takeFirst may pick a command that is not the oldest of its key, so the serial is
        // searched for.
        const auto at = std::find(it->begin(), it->end(), serial);
        if (at != it->end())
            it->erase(at);
        // take reads the front of a queue without a check, so an empty one must not stay in byKey.
        if (it->empty())
            byKey.erase(it);
    }
    s.done = true;
    --live;
    if (s.command.named)
        --namedLive;
}

bool AwaitedAnswers::take(const QString& from, const QString& toCh, const QString& word,
                          Command* taken)
{
    const auto it = byKey.find(keyOf(from, toCh, word));
    if (it == byKey.end())
        return false;
    const quint64 serial = it->front();
    Slot& s = entries[size_t(serial - frontSerial)];
    finish(s, serial);
    // Copied before dropDoneFront, which may destroy the slot that s refers to.
    if (taken)
        *taken = s.command;
    dropDoneFront();
    return true;
}

bool AwaitedAnswers::takeFirst(const QString& toCh, const QString& word,
                               const std::function<bool(const Command&)>& match, Command* taken)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        Slot& s = entries[i];
        if (s.done || s.command.fromCh != toCh || SentRecord::commandWord(s.command.text) != word ||
            !match(s.command))
            continue;
        finish(s, frontSerial + i);
        if (taken)
            *taken = s.command;
        dropDoneFront();
        return true;
    }
    return false;
}

AwaitedAnswers::Command AwaitedAnswers::popFront()
{
    Slot s = std::move(entries.front());
    entries.pop_front();
    const quint64 serial = frontSerial++;
    // nextToName must not fall behind the front, or the unsigned subtraction in expired would
    // wrap.
    nextToName = std::max(nextToName, frontSerial);
    if (!s.done) {
        // The oldest of its key is the front of that key's queue.
        const auto it = byKey.find(s.key);
        if (it != byKey.end() && !it->empty() && it->front() == serial) {
            it->pop_front();
            if (it->empty())
                byKey.erase(it);
        }
        --live;
        if (s.command.named)
            --namedLive;
    }
    return s.command;
}

void AwaitedAnswers::dropDoneFront()
{
    while (!entries.empty() && entries.front().done)
        popFront();
}

// Relies on commands being added in order of sentMs, so the scan can stop at the first one too
// young. With a time-out of 3000, a command sent at 1000 is named from 4000 on. nextToName
// remembers where to go on, so no slot is looked at twice.
QList<AwaitedAnswers::Command> AwaitedAnswers::expired(qint64 nowMs, qint64 timeoutMs)
{
    QList<Command> out;
    dropDoneFront();
    nextToName = std::max(nextToName, frontSerial);
    while (nextToName < frontSerial + entries.size()) {
        Slot& s = entries[size_t(nextToName - frontSerial)];
        if (s.command.sentMs + timeoutMs > nowMs)
            break;
        if (!s.done && !s.command.named) {
            s.command.named = true;
            ++namedLive;
            out << s.command;
        }
        ++nextToName;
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
    // Serials start again at 0, so the queues, both positions and both counts have to be reset
    // together.
    entries.clear();
    byKey.clear();
    frontSerial = 0;
    nextToName = 0;
    live = 0;
    namedLive = 0;
    return out;
}
