/*
 * Tells in one sentence where the connection's host and port came from. fromConfig() remembers
 * each field's value and the setting behind it; describe() later compares them with what the
 * fields show now and picks the sentence by the pair of outcomes. A default-constructed object
 * knows no origin, so both count as typed in.
 */
#include "hemra/ServerOrigin.h"

#include "config/ConfigFile.h"
#include "hemra/HemraConnection.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

ServerOrigin ServerOrigin::fromConfig(const ConfigFile& config, const QString& hostValue,
                                      const QString& portValue)
{
    ServerOrigin o;
    o.host = find(config, o.host.keyword, hostValue);
    o.port = find(config, o.port.keyword, portValue);
    return o;
}

ServerOrigin::Source ServerOrigin::find(const ConfigFile& config, const QString& keyword,
                                        const QString& value)
{
    // Known even when no entry matches: the empty place then stands for the default.
    Source s{keyword, value, QString(), true};
    // The last one counts, as value() reads it.
    const QList<ConfigItem>& items = config.entries();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const ConfigItem& item = items.at(i);
        if (item.keyword.compare(keyword, Qt::CaseInsensitive) != 0)
            continue;
        s.place =
            item.file.isEmpty()
                ? tr("the program's own settings")
                : QStringLiteral("%1:%2").arg(HemraConnection::excerpt(item.file)).arg(item.line);
        break;
    }
    return s;
}

QString ServerOrigin::phrase(const Source& s, const QString& now, bool& strip, bool& set)
{
    // Only the text is compared, so a field edited and then set back to its configured value is
    // traced to the configuration again.
    strip = !s.known || now != s.value;
    set = !strip && !s.place.isEmpty();
    if (strip)
        return tr("the settings strip");
    if (set)
        return tr("%1 in %2").arg(s.keyword, s.place);
    return tr("the default (no %1 in the configuration)").arg(s.keyword);
}

QString ServerOrigin::describe(const QString& hostNow, const QString& portNow) const
{
    bool hostStrip = false, hostSet = false, portStrip = false, portSet = false;
    const QString h = phrase(host, hostNow, hostStrip, hostSet);
    const QString p = phrase(port, portNow, portStrip, portSet);
    if (hostStrip && portStrip)
        return tr("The host and port come from the settings strip.");
    if (!hostStrip && !hostSet && !portStrip && !portSet)
        return tr("The host and port are the defaults: the configuration sets neither %1 nor %2.")
            .arg(host.keyword, port.keyword);
    if (hostSet && portSet)
        return tr("The host and port come from %1 and %2.").arg(h, p);
    // What is left is a mixed pair, such as a host set in the configuration beside a port typed
    // into the strip.
    return tr("The host comes from %1 and the port from %2.").arg(h, p);
}
