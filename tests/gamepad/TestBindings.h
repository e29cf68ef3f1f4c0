#pragma once

#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"

#include <QString>

// The controller and button tables built from a few configuration lines, as the main window
// builds them from the configuration file.
class TestBindings
{
public:
    explicit TestBindings(const QString& configText = QString());

    ControllerTable controllers;
    ButtonTable buttons;
};
