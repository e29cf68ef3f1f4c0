#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

class QGridLayout;

// The display cells (labels) of one binding record. Until the record is accepted into its
// table the cells belong to nobody; placed in a panel's grid they become the panel's children.
class BindingCells
{
public:
    BindingCells() = default;
    ~BindingCells();
    BindingCells(const BindingCells&) = delete;
    BindingCells& operator=(const BindingCells&) = delete;

    QLabel* add(const QString& text);
    void placeInRow(QGridLayout& grid, int row) const;

    qsizetype size() const { return labels.size(); }
    // The same tool tip on every cell of the row.
    void setToolTip(const QString& text) const;
    QLabel* at(qsizetype i) const { return labels.at(i); }

    // A header or cell label; configuration text is shown as written, never as markup.
    static QLabel* makeLabel(const QString& text);

private:
    QList<QPointer<QLabel>> labels;
};
