/*
 * Keeps an axis value and the label showing it in step: setValue() writes both, and the
 * constructor starts them at 0.
 */
#include "gamepad/Axis.h"

#include <QLabel>

Axis::Axis(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent)
    : Elem(id, name, buttonTable, parent)
    , m_valueLabel(makeLabel(QString()))
{
    setValue(0.0);
}

Axis::~Axis()
{
    if (m_valueLabel)
        m_valueLabel->deleteLater();
}

void Axis::setValue(double x)
{
    m_value = x;
    if (m_valueLabel)
        m_valueLabel->setText(QString::number(x, 'g', 6));
}
