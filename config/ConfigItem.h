#pragma once

#include <QString>

// One directive line of the configuration, or one command-line option.
struct ConfigItem
{
    QString keyword;   // first item as written (options keep their leading "-")
    QString firstItem; // first item after the keyword, quotes removed
    QString itemText;  // everything after the keyword, unchanged
    QString file;      // the file as it was named (INCLUDE item or read's name); empty for options
    int line = 0;      // line of `file` the directive stands on, from 1; 0 for options
};
