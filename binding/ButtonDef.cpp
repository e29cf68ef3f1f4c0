/*
 * Takes the line's items in order, element first, display name second.
 */
#include "binding/ButtonDef.h"

ButtonDef::ButtonDef(const QString& items)
    : BindingDef(items)
{
    element = nextItem();
    display = nextItem();
    cells().add(element);
    cells().add(display);
}
