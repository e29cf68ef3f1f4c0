#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

class ConfigFile;

// The one table of the keywords the program reads, with how many items each needs and the
// range of the numeric ones. The checker and the readers of numeric settings use it; a new
// keyword is added here.
class Keywords
{
public:
    struct Entry
    {
        QLatin1StringView name;  // as documented; matched in any letter case
        int minItems = 1;        // items the directive needs after the keyword
        QLatin1StringView items; // what they are, for the diagnostic
        bool single = true;      // read with value(): the last line counts
        bool number = false;     // a whole number from low to high
        int low = 0;
        int high = 0;
        int fallback = 0;  // used when a number is absent or out of range; -1: none
        int maxItems = -1; // most items the directive takes; -1: any number
    };

    static const QList<Entry>& all();
    // The kw of `keyword` in any letter case, or null.
    static const Entry* find(QStringView keyword);
    static const Entry* find(QLatin1StringView keyword) { return find(QString(keyword)); }

    // The candidate nearest to `word` by edit distance, when close enough to be a typo;
    // empty otherwise. Long words get no suggestion (the cost would grow with them).
    static QString nearest(QStringView word, const QStringList& candidates,
                           Qt::CaseSensitivity cs = Qt::CaseInsensitive);
    static QStringList names();

    // A numeric keyword's value: the plain whole number of its last line when that lies in
    // range, the fallback otherwise.
    // `rejected`, when given, tells whether a line gave a value that was not taken.
    static int number(const ConfigFile& config, QLatin1StringView name, bool* rejected = nullptr);
    // Whether `text` is a plain whole number (optional sign, digits only) and its value.
    static bool plainInteger(QStringView text, qint64* value);
};
