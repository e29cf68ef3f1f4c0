/*
 * Reads an action's name, target and command and mirrors them, with its active flag, in label
 * cells.
 */
#include "binding/Action.h"

#include <QLabel>

namespace {
// The cells are added as name, target, command, flag, so the flag has index 3.
constexpr qsizetype flagColumn = 3;
}

Action::Action(const QString& items)
    : BindingDef(items)
{
    displayName = nextItem();
    targetNode = nextItem();
    commandText = nextItem();
    cells().add(displayName);
    cells().add(targetNode);
    cells().add(commandText);
    cells().add(QStringLiteral("1"));
}

void Action::setActive(bool on)
{
    isActive = on;
    if (QLabel* cell = cells().at(flagColumn))
        cell->setText(on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString Action::detailText() const
{
    return QStringLiteral("[%1 (%2 %3)]").arg(displayName, targetNode, commandText);
}
