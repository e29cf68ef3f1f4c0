#pragma once

#include <QString>

// Takes the first item (double-quoted when it holds blanks) off `line` into `item` and
// returns the rest of the line, starting right after the item.
QString takeItem(const QString& line, QString& item);

// The part of `line` before the first "#" outside quotes (apostrophes and double quotes
// toggle one quote state).
QString stripComment(const QString& line);

// True when the line holds nothing but whitespace and a comment.
bool isBlankLine(const QString& line);
