#pragma once

#include <QString>

class ConfigFile;

// Where the strip's host and port came from, for the operator whose connection fails:
// HEMRA_Server and HEMRA_Port with the file and line that set them, the defaults, or the
// settings strip once a field no longer shows what the configuration gave it.
class ServerOrigin
{
public:
    // Nothing known: the fields hold what was typed into them.
    ServerOrigin() = default;
    // `config` as read, the fields filled from it with `host` and `port`.
    static ServerOrigin fromConfig(const ConfigFile& config, const QString& host,
                                   const QString& port);

    // One sentence for the fields now showing `host` and `port`.
    QString describe(const QString& host, const QString& port) const;

private:
    struct Source
    {
        QString keyword;
        QString value; // what the configuration put into the field
        QString place; // "FILE:LINE" of the setting; empty: the default
        bool known = false;
    };
    static Source find(const ConfigFile& config, const QString& keyword, const QString& value);
    // "HEMRA_Port in FILE:LINE", "the settings strip" or the default; `strip` and `set` say
    // which it is.
    static QString phrase(const Source& s, const QString& now, bool& strip, bool& set);

    Source host{QStringLiteral("HEMRA_Server"), QString(), QString(), false};
    Source port{QStringLiteral("HEMRA_Port"), QString(), QString(), false};
};
