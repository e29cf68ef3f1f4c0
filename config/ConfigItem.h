#pragma once

#include <QString>

// One directive line of the configuration, or one command-line option.
struct ConfigItem
{
    QString keyword;   // first item as written (options keep their leading "-")
    QString firstItem; // first item after the keyword, quotes removed
    QString itemText;  // everything after the keyword, unchanged
};
