/*
 * Stores whether a button is pressed and mirrors it as 1 or 0 in a label, skipping the label once
 * it is gone.
 */
#include "gamepad/Button.h"

#include <QLabel>

Button::Button(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent)
    : Elem(id, name, buttonTable, parent)
    , m_valueLabel(makeLabel(QString()))
{
    setValue(false);
}

Button::~Button()
{
    if (m_valueLabel)
        m_valueLabel->deleteLater();
}

void Button::setValue(bool b)
{
    m_value = b;
    if (m_valueLabel)
        m_valueLabel->setText(b ? QStringLiteral("1") : QStringLiteral("0"));
}
