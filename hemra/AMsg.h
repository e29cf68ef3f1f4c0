#pragma once

#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One line received from the server, taken apart into addressing, command and parameters.
class AMsg
{
public:
    enum Kind
    {
        Answer = 0,
        Event = 1,
        Request = 2,
        NotParsed = 3
    };

    bool parse(QString line);

    // True when the header was written bare and holds one ">" and nothing that could end or
    // split an item or a line (blank, quote, control character): only such a message may be
    // answered, since its sender and addressee are exactly what the server routed.
    bool hasPlainHeader() const;

    // Letters, digits, "_" and "-" (ASCII), at least one: a name that can stand in a header
    // as it is.
    static bool isPlainName(QStringView name);

    // Whether a received line's header names `name` (UTF-8) as addressee, read from the
    // header alone: the rest of the line is not looked at, so another node's line costs
    // no more than its header.
    static bool addressedTo(QByteArrayView raw, QByteArrayView name);

    bool ok = false;
    QString line;
    QString header;
    QString body;
    QString from;
    QString to;
    QString fromNode;
    QString fromCh;
    QString fromName;
    QString toNode;
    QString toCh;
    QString toName;
    QString cmd;
    QString param1;
    QStringList params;
    QString paramText;
    int kind = NotParsed;
};

Q_DECLARE_METATYPE(AMsg)
