#pragma once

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
    void parseCommandLine(int argc, char** argv, bool readNow, const QString& defaultFileName,
                          const QStringList& fileNameOptions);
    bool read(const QString& fileName);
    void add(const QString& keyword, const QString& firstItem, const QString& itemText);

    QString value(const QString& keyword, const QString& defaultValue = QString()) const;
    QStringList items(const QString& keyword) const;
    bool contains(const QString& keyword) const;
    bool containsExact(const QString& keyword) const;

    const QList<ConfigItem>& entries() const { return list; }

private:
    QList<ConfigItem> list;
    QHash<QString, qsizetype> folded; // upper-cased keyword -> index of the last such item
    QSet<QString> exact;
    QStringList reading; // canonical paths of the files being read, to stop INCLUDE cycles
};

// The program's one configuration store, filled at start-up and read by the main window.
extern ConfigFile theConfig;
