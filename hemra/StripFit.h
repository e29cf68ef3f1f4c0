#pragma once

#include "ui_Hemra.h"

// The strip keeps one geometry in every state: its widths are fixed once, from the widest
// text each widget can show.
class StripFit
{
public:
    static void fit(Ui_Hemra& ui);
};
