/*
 * Takes items one by one off a view into the record's own text.
 */
#include "binding/BindingDef.h"

#include "config/LineTokenizer.h"

BindingDef::BindingDef(const QString& items)
    : text(items)
{
    rest = takeItem(QStringView(text), ident);
}

QString BindingDef::nextItem()
{
    QString item;
    rest = takeItem(rest, item);
    return item;
}
