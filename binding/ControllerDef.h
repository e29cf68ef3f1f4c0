#pragma once

#include "binding/BindingDef.h"

// One CONTROLLER line: wildcard patterns a connected gamepad must match to get this id.
class ControllerDef : public BindingDef
{
public:
    explicit ControllerDef(const QString& items);

    const QString& namePattern() const { return nameGlob; }
    const QString& infoPattern() const { return infoGlob; }

private:
    QString nameGlob;
    QString infoGlob;
};
