/*
 * Adds a pressed state and a value label to Elem.
 */
#pragma once

#include "gamepad/Elem.h"

// A gamepad button; pressed is true.
class Button : public Elem
{
    Q_OBJECT

public:
    Button(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent = nullptr);
    ~Button() override;

    bool value() const { return m_value; }
    QLabel* valueLabel() const { return m_valueLabel; }
    void setValue(bool b);

private:
    bool m_value = false;
    // Turns null by itself when the label is destroyed elsewhere.
    QPointer<QLabel> m_valueLabel;
};
