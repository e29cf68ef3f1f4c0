/*
 * Owns a row of labels through QPointers, which turn null when the panel deletes a label first, so
 * neither the destructor nor the loops touch a dead one.
 */
#include "binding/BindingCells.h"

#include <QGridLayout>
#include <QLabel>

BindingCells::~BindingCells()
{
    // Cells the panel already deleted are null here; a refused record's cells are not.
    for (const QPointer<QLabel>& label : labels)
        delete label.data();
}

QLabel* BindingCells::add(const QString& text)
{
    QLabel* label = makeLabel(text);
    labels.append(label);
    return label;
}

void BindingCells::placeInRow(QGridLayout& grid, int row) const
{
    for (qsizetype column = 0; column < labels.size(); ++column) {
        // The column is the label's index, so a deleted label leaves a gap and the others keep
        // their columns.
        if (labels.at(column))
            grid.addWidget(labels.at(column), row, int(column));
    }
}

void BindingCells::setToolTip(const QString& text) const
{
    for (const QPointer<QLabel>& label : labels) {
        if (label)
            label->setToolTip(text);
    }
}

QLabel* BindingCells::makeLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}
