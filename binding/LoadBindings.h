#pragma once

class ActionSetTable;
class ActionTable;
class AssignTable;
class ButtonTable;
class ConfigFile;
class ControllerTable;

// Builds the binding model from the configuration, once: actions, sets, the default set,
// buttons, controllers, then assigns (sets and assigns refer to the actions already built).
void loadBindings(const ConfigFile& config, ActionTable& actions, ActionSetTable& actionSets,
                  ControllerTable& controllers, ButtonTable& buttons, AssignTable& assigns);
