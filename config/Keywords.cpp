/*
 * Answers questions about configuration keywords from one fixed table of item counts, numeric
 * ranges and fallbacks. find() and names() walk that table, while nearest() works on whatever
 * candidates the caller passes and needs no table. number() ties the parts together: find() gives
 * the range, the ConfigFile gives the text, plainInteger() parses it, and the result is either in
 * range or the entry's fallback.
 */
#include "config/Keywords.h"

#include "config/ConfigFile.h"

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds an entry with single and number both false, so number() answers 0 for it. Without
// maxItems the directive has no upper limit on its items.
Keywords::Entry list(QLatin1StringView name, int minItems, QLatin1StringView items,
                     int maxItems = -1)
{
    return Keywords::Entry{name, minItems, items, false, false, 0, 0, 0, maxItems};
}

Keywords::Entry single(QLatin1StringView name, QLatin1StringView items)
{
    return Keywords::Entry{name, 1, items, true, false, 0, 0, 0, 1};
}

// number() returns the fallback without checking it against low and high, so it may lie outside
// them, as the -1 of HEMRA_Port does.
Keywords::Entry numeric(QLatin1StringView name, QLatin1StringView items, int low, int high,
                        int fallback)
{
    return Keywords::Entry{name, 1, items, true, true, low, high, fallback, 1};
}

// Levenshtein distance: insertions, deletions and substitutions cost 1 each. Two swapped
// neighbours therefore count as 2, as between "PROT" and "PORT".
int editDistance(QStringView a, QStringView b, Qt::CaseSensitivity cs)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // One row is reused for the whole table, so the upper-left cell must be saved here and
        // again before row[j] is overwritten.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const bool same = cs == Qt::CaseInsensitive
                                  ? a.at(i - 1).toCaseFolded() == b.at(j - 1).toCaseFolded()
                                  : a.at(i - 1) == b.at(j - 1);
            const int next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row.back();
}

} // namespace

const QList<Keywords::Entry>& Keywords::all()
{
    // Built on the first call and kept until the program ends, so the pointers find() returns into
    // it stay usable.
    static const QList<Entry> table{
        list("ACTION"_L1, 4, "id, name, target and command"_L1, 4),
        list("SET"_L1, 2, "a name and action ids"_L1),
        single("DEFAULT_SET"_L1, "a set name"_L1),
        list("BUTTON"_L1, 2, "id, element name and display name"_L1, 3),
        list("CONTROLLER"_L1, 3, "id, name pattern and info pattern"_L1, 3),
        list("ASSIGN"_L1, 5, "name, controller id, button id, type, threshold and action ids"_L1),
        single("Name_On_HEMRA"_L1, "a node name"_L1),
        single("Key_File_Name"_L1, "a file name"_L1),
        single("HEMRA_Server"_L1, "a host"_L1),
        numeric("HEMRA_Port"_L1, "a port"_L1, 1, 65535, -1),
        single("lang"_L1, "English or Japanese"_L1),
        numeric("HEMRA_Reconnect"_L1, "seconds (0 off)"_L1, 0, 86400, 30),
        numeric("Poll_Interval"_L1, "milliseconds"_L1, 1, 100, 10),
        list("DEADMAN"_L1, 1, "a button id and optionally a controller id"_L1, 2),
        numeric("Lock_Lease"_L1, "seconds"_L1, 1, 86400, 30),
        numeric("Axis_Rate_Limit"_L1, "milliseconds"_L1, 0, 60000, 0),
        numeric("HEMRA_Heartbeat"_L1, "seconds (0 off)"_L1, 0, 3600, 2),
        list("STOP_ALL"_L1, 1, "action ids"_L1),
        single("STOP_ALL_BUTTON"_L1, "a button id"_L1),
        single("Pad_Feedback"_L1, "on or off"_L1),
        single("HEMRA_Answer_Timeout"_L1, "seconds from 0.5 to 60 (0 off)"_L1),
        list("DRIVE"_L1, 7, "id, controller id, axis, target, plus, minus and stop commands"_L1, 7),
        list("DRIVE_BAND"_L1, 3,
             "a drive id, a threshold, a speed command and, bounded, its speed"_L1, 4),
        list("DRIVE_SPEED"_L1, 4, "a drive id, a template with %v, MIN, MAX and an expo"_L1, 5),
        list("DRIVE_LEAD"_L1, 2, "a drive id and seconds"_L1, 2),
        list("POSITION"_L1, 2, "a target and its position query"_L1, 2),
        list("STEP"_L1, 6, "id, controller id, button id, target, a move with %p and DELTA"_L1, 6),
        single("DRIVE_Hysteresis"_L1, "a fraction from 0 to 0.5"_L1),
        single("DRIVE_Deadzone"_L1, "a fraction from 0 to 0.9"_L1),
        numeric("DRIVE_Rate"_L1, "speed commands a second"_L1, 1, 1000, 10),
        single("Log_File"_L1, "on, off or a folder"_L1),
        single("Log_Sent"_L1, "on or off"_L1),
        numeric("Log_File_Max"_L1, "MiB"_L1, 1, 4096, 64),
        numeric("Log_File_Keep"_L1, "files"_L1, 1, 10000, 30),
        // Options written into the file act as options.
        Entry{"-e"_L1, 0, {}, false, false, 0, 0, 0, -1},
        Entry{"-j"_L1, 0, {}, false, false, 0, 0, 0, -1},
    };
    return table;
}

const Keywords::Entry* Keywords::find(QStringView keyword)
{
    for (const Entry& s : all()) {
        if (keyword.compare(s.name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

QStringList Keywords::names()
{
    QStringList out;
    for (const Entry& s : all()) {
        // Entries starting with "-" are options, which find() still matches but this list leaves
        // out.
        if (!s.name.startsWith(u'-'))
            out << QString(s.name);
    }
    return out;
}

QString Keywords::nearest(QStringView word, const QStringList& candidates, Qt::CaseSensitivity cs)
{
    // The time for one candidate grows with the product of both lengths, so this caps the word's
    // share of it.
    constexpr qsizetype longest = 40;
    if (word.isEmpty() || word.size() > longest)
        return {};
    QString best;
    int bestDistance = 0;
    for (const QString& c : candidates) {
        const int d = editDistance(word, c, cs);
        // A third of the candidate's length, kept between 1 and 3: "SET" allows 1 edit, "ACTION" 2
        // and "CONTROLLER" 3.
        const int allowed = std::max<int>(1, std::min<int>(3, int(c.size()) / 3));
        // The strict comparison makes the earlier candidate win a tie.
        if (d <= allowed && (best.isEmpty() || d < bestDistance)) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

bool Keywords::plainInteger(QStringView text, qint64* value)
{
    qsizetype i = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
    // Refuses empty text and a lone sign. At most 18 characters, sign included, always fit in a
    // qint64, so the conversion below cannot overflow.
    if (i == text.size() || text.size() > 18)
        return false;
    for (qsizetype j = i; j < text.size(); ++j) {
        // Only ASCII digits pass; blanks and a second sign are refused here too.
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return false;
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

int Keywords::number(const ConfigFile& config, QLatin1StringView name, bool* rejected)
{
    if (rejected)
        *rejected = false;
    const Entry* s = find(name);
    // An unknown or non-numeric keyword gives 0 and leaves `rejected` false, just as an absent
    // setting does with its fallback.
    if (!s || !s->number)
        return 0;
    if (!config.contains(name))
        return s->fallback;
    qint64 v = 0;
    // The range is tested on the 64-bit value, before the cast to int could cut it. With
    // HEMRA_Port, 70000 is above 65535, so the result is -1 and `rejected` becomes true.
    if (!plainInteger(config.value(name), &v) || v < s->low || v > s->high) {
        if (rejected)
            *rejected = true;
        return s->fallback;
    }
    return int(v);
}
