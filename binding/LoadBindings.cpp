#include "binding/LoadBindings.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "config/ConfigFile.h"

void loadBindings(const ConfigFile& config, ActionTable& actions, ActionSetTable& actionSets,
                  ControllerTable& controllers, ButtonTable& buttons, AssignTable& assigns)
{
    for (const QString& items : config.items(QStringLiteral("ACTION")))
        actions.add(items);
    for (const QString& items : config.items(QStringLiteral("SET")))
        actionSets.add(items, actions);
    // Made even without a DEFAULT_SET line: then no set starts active.
    actionSets.select(config.value(QStringLiteral("DEFAULT_SET"), QString()));
    for (const QString& items : config.items(QStringLiteral("BUTTON")))
        buttons.add(items);
    for (const QString& items : config.items(QStringLiteral("CONTROLLER")))
        controllers.add(items);
    for (const QString& items : config.items(QStringLiteral("ASSIGN")))
        assigns.add(items, actions);
}
