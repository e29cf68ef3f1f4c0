/*
 * Takes the name pattern first, then the info pattern, as cells.
 */
#include "binding/ControllerDef.h"

ControllerDef::ControllerDef(const QString& items)
    : BindingDef(items)
{
    nameGlob = nextItem();
    infoGlob = nextItem();
    cells().add(nameGlob);
    cells().add(infoGlob);
}
