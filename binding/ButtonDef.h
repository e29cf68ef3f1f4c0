#pragma once

#include "binding/BindingDef.h"

// One BUTTON line: the configuration's id for a gamepad button or axis named as SDL names it.
class ButtonDef : public BindingDef
{
public:
    explicit ButtonDef(const QString& items);

    const QString& elementName() const { return element; }
    const QString& displayName() const { return display; }

private:
    QString element;
    QString display;
};
