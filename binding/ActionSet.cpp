#include "binding/ActionSet.h"

#include "binding/ActionTable.h"

#include <QLabel>

namespace {
constexpr qsizetype flagColumn = 1;
}

ActionSet::ActionSet(const QString& items, const ActionTable& actionTable)
    : BindingDef(items)
{
    while (!exhausted()) {
        const QString actionId = nextItem();
        // The empty item after trailing blanks is no action id, even if some action's id is empty.
        if (actionId.isEmpty())
            continue;
        if (Action* action = actionTable.find(actionId))
            members.append(action);
    }
    cells().add(id());
    cells().add(QStringLiteral("1"));
}

void ActionSet::setActive(bool on)
{
    isActive = on;
    if (QLabel* cell = cells().at(flagColumn))
        cell->setText(on ? QStringLiteral("1") : QStringLiteral("0"));
}
