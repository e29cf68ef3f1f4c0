#include "binding/BindingDef.h"

#include "config/LineTokenizer.h"

BindingDef::BindingDef(const QString& items)
{
    rest = takeItem(items, ident);
}

QString BindingDef::nextItem()
{
    QString item;
    rest = takeItem(rest, item);
    return item;
}
