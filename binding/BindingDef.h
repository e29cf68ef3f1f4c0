#pragma once

#include "binding/BindingCells.h"

#include <QString>
#include <QStringView>

// Base of the records that are known by an id: actions, action sets, buttons, controllers.
class BindingDef
{
public:
    virtual ~BindingDef() = default;
    BindingDef(const BindingDef&) = delete;
    BindingDef& operator=(const BindingDef&) = delete;

    const QString& id() const { return ident; }
    BindingCells& cells() { return cellList; }
    const BindingCells& cells() const { return cellList; }

protected:
    // Takes the id, the first item, off the directive's item text.
    explicit BindingDef(const QString& items);

    // The next item of what the id left; an exhausted text gives empty items.
    QString nextItem();
    bool exhausted() const { return rest.isEmpty(); }

private:
    QString ident;
    QString text; // the item text; `rest` looks into it
    QStringView rest;
    BindingCells cellList;
};
