#include "hemra/SentRecord.h"

#include <algorithm>
#include <vector>

QString SentRecord::keyOf(const QString& to, const QString& ch, const QString& word)
{
    // Names hold no blank or line feed once written, so the line feed cannot join two keys.
    return to + u'\n' + ch + u'\n' + word;
}

QString SentRecord::commandWord(const QString& command)
{
    const qsizetype blank = command.indexOf(u' ');
    return blank < 0 ? command : command.left(blank);
}

void SentRecord::add(const QString& to, const QString& fromCh, const QString& word)
{
    Entry& e = entries[keyOf(to, fromCh, word)];
    e.count = qMin(e.count + 1, maxCount);
    e.order = nextOrder++;
    if (entries.size() > maxEntries)
        dropOldest();
}

bool SentRecord::take(const QString& from, const QString& toCh, const QString& word)
{
    const auto it = entries.find(keyOf(from, toCh, word));
    if (it == entries.end())
        return false;
    if (--it->count <= 0)
        entries.erase(it);
    return true;
}

void SentRecord::dropOldest()
{
    // Half at a time, so the cost of the sort is spread over as many adds.
    std::vector<quint64> orders;
    orders.reserve(size_t(entries.size()));
    for (const Entry& e : std::as_const(entries))
        orders.push_back(e.order);
    const size_t cut = orders.size() / 2;
    std::nth_element(orders.begin(), orders.begin() + cut, orders.end());
    const quint64 limit = orders[cut];
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->order < limit)
            it = entries.erase(it);
        else
            ++it;
    }
}
