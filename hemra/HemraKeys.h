#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>

// The key file of the login: one key per line, read afresh at each login.
class HemraKeys
{
public:
    using Log = std::function<void(const QString& text, const QColor& color)>;

    // The keys of `fileName`, each line simplified, empty lines included; empty when the
    // file is missing, unreadable or not a regular file (a pipe would block the program),
    // each told through `log` with what to do.
    static QStringList read(const QString& fileName, const Log& log);

    // The key a challenge line picks: the number modulo the count of keys. Not a number or
    // beyond 32 bits counts as 0; a negative number still picks a key.
    static QString choose(const QStringList& keys, const QString& challenge);
};
