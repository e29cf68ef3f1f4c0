#pragma once

#include "ConfigFault.h"
#include "ConfigItem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The store of configuration directives and command-line options. Nothing is ever removed;
// a later item never replaces an earlier one in the list, only in the keyword index.
class ConfigFile
{
public:
    // Longest line read; a longer one is skipped with one diagnostic.
    static constexpr qsizetype maxLineBytes = 1024 * 1024;
    // What one read() takes in all, INCLUDE files with it; past either it stops with one
    // error, so no configuration can hang the program or take its memory.
    static constexpr qint64 maxTotalLines = 100000;
    static constexpr qint64 maxTotalBytes = 16 * 1024 * 1024;

    void parseCommandLine(int argc, char** argv, bool readNow, const QString& defaultFileName,
                          const QStringList& fileNameOptions);
    // `shownName`, when given, is the name the directives and faults are reported under
    // (a path as the user typed it, while `fileName` is the one opened).
    bool read(const QString& fileName, const QString& shownName = QString());
    void add(const QString& keyword, const QString& firstItem, const QString& itemText);

    QString value(const QString& keyword, const QString& defaultValue = QString()) const;
    QStringList items(const QString& keyword) const;
    bool contains(const QString& keyword) const;
    bool containsExact(const QString& keyword) const;

    const QList<ConfigItem>& entries() const { return list; }
    // What the reader met besides directives: unopenable or repeated INCLUDEs, quoting
    // faults, refused files and lines.
    const QList<ConfigFault>& faults() const { return readFaults; }
    // The files read (or tried) by read() itself, as reported, in order.
    QStringList topFiles() const;

    // A new store with the same options (every entry that came from no file) and the same
    // files read again, as they are now.
    ConfigFile reread() const;

    // At most a short, printable excerpt of outside text for a diagnostic.
    static QString excerptOf(QStringView text);

    // From now on INCLUDE files are reported under names that open from `dir` (see
    // shownPath); empty: as the INCLUDE line names them.
    void setShownRelativeTo(const QString& dir) { shownBase = dir; }
    // `name` (relative to the current directory) as a path that opens from `dir`: relative
    // when the file lies inside `dir`, else absolute.
    static QString shownPath(const QString& dir, const QString& name);

private:
    struct TopFile
    {
        QString opened;
        QString shown;
    };
    struct Include
    {
        QString file;
        int line = 0;
    };

    bool readFile(const QString& fileName, const QString& shownName, const Include* from);
    void addFrom(const QString& keyword, const QString& firstItem, const QString& itemText,
                 const QString& file, int line);
    void fault(const QString& file, int line, bool error, const QString& text);

    QList<ConfigItem> list;
    QHash<QString, qsizetype> folded; // upper-cased keyword -> index of the last such item
    QSet<QString> exact;
    QStringList reading; // canonical paths of the files being read, to stop INCLUDE cycles
    QHash<QString, Include> included; // canonical path -> first INCLUDE of it, this reading
    QList<ConfigFault> readFaults;
    QList<TopFile> tops;
    QString shownBase;
    // What this read() has taken so far, INCLUDE files included.
    qint64 linesRead = 0;
    qint64 bytesRead = 0;
    bool budgetSpent = false;
};

// The program's one configuration store, filled at start-up and read by the main window.
extern ConfigFile theConfig;
