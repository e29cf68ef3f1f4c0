#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QStringList>

// A class's own signals and slots as "kind type name(args) [argument names]", in the order
// the meta-object holds them: connections by signature and by index depend on it.
inline QStringList ownMethods(const QMetaObject& mo)
{
    QStringList methods;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        const char* kind = m.methodType() == QMetaMethod::Signal ? "signal"
                           : m.access() == QMetaMethod::Public   ? "public slot"
                                                                 : "private slot";
        methods << QStringLiteral("%1 %2 %3 [%4]")
                       .arg(QLatin1String(kind), QLatin1String(m.typeName()),
                            QString::fromLatin1(m.methodSignature()),
                            QString::fromLatin1(m.parameterNames().join(',')));
    }
    return methods;
}
