#pragma once

#include "gamepad/Elem.h"

// A gamepad axis; its value is the raw reading divided by 32767.
class Axis : public Elem
{
    Q_OBJECT

public:
    Axis(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent = nullptr);
    ~Axis() override;

    double value() const { return m_value; }
    QLabel* valueLabel() const { return m_valueLabel; }
    void setValue(double x);
    // The device's own last reading; a walk changes value() only.
    double reported() const { return m_reported; }
    void setReported(double x) { m_reported = x; }

private:
    double m_value = 0.0;
    double m_reported = 0.0;
    QPointer<QLabel> m_valueLabel;
};
