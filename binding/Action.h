#pragma once

#include "binding/BindingDef.h"

// One ACTION line: a command for a Hemra node, or an internal command when the target
// begins with "--".
class Action : public BindingDef
{
public:
    explicit Action(const QString& items);

    const QString& name() const { return displayName; }
    const QString& target() const { return targetNode; }
    const QString& command() const { return commandText; }
    bool active() const { return isActive; }
    bool isInternal() const { return targetNode.startsWith(QLatin1String("--")); }

    void setActive(bool on);

    // "[name (target command)]", as the assigns panel lists it.
    QString detailText() const;

private:
    QString displayName;
    QString targetNode;
    QString commandText;
    bool isActive = true;
};
