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
    // A "#" that would start a comment but for an apostrophe before it, which opened the quote
    // state: its column and that of the first apostrophe (from 1), and where the text after it
    // begins in `itemText` (0 when the keyword itself comes from it). 0 and -1 when none.
    int hiddenHashColumn = 0;
    int apostropheColumn = 0;
    qsizetype hiddenFrom = -1;
};
