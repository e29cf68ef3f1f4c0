#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QString>
#include <QStringList>

// Reads what a binding panel shows: the label texts of one grid row, and the number of rows
// below the header.
namespace PanelCells {

inline QStringList row(const QGridLayout& grid, int r)
{
    QStringList texts;
    for (int c = 0; c < grid.columnCount(); ++c) {
        QLayoutItem* item = grid.itemAtPosition(r, c);
        auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
        if (label)
            texts << label->text();
    }
    return texts;
}

inline int recordRows(const QGridLayout& grid)
{
    int rows = 0;
    for (int r = 1; r < grid.rowCount(); ++r) {
        if (!row(grid, r).isEmpty())
            ++rows;
    }
    return rows;
}

} // namespace PanelCells
