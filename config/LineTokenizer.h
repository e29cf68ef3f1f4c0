#pragma once

#include <QString>
#include <QStringView>

// Takes the first item (double-quoted when it holds blanks) off `line` into `item` and
// returns the rest of the line, starting right after the item.
QString takeItem(const QString& line, QString& item);

// The same on a view; the rest is a view into `line`, so taking every item of a line one by
// one costs time in proportion to the line, not its square. `item` must not own `line`.
QStringView takeItem(QStringView line, QString& item);

// Whether `c` separates items: the six ASCII blanks of a regular expression's \s; other
// Unicode spaces are item text.
bool isItemBlank(QChar c);

// The part of `line` before the first "#" outside quotes (apostrophes and double quotes
// toggle one quote state).
QString stripComment(const QString& line);

// True when the line holds nothing but whitespace and a comment.
bool isBlankLine(const QString& line);
