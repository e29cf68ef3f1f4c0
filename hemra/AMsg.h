#pragma once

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
