#pragma once

#include <QString>

// The strip's history file in the current folder: the host and port last entered.
class HemraHistory
{
public:
    // Entries kept when a new one is added; the oldest go.
    static constexpr qsizetype maxEntries = 100;
    // The newest "A:" and "P:" entries; both left alone without a file.
    static void read(QString& host, QString& port);
    static void append(const QString& record);
};
