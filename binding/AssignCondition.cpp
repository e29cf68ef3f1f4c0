/*
 * Parses one condition triple, tests a value against it and formats it for display.
 */
#include "binding/AssignCondition.h"

AssignCondition::AssignCondition(const QString& buttonId, qint32 type, double threshold)
    : button(buttonId)
    , comparison(type)
    , limit(threshold)
{}

AssignCondition AssignCondition::fromItems(const QString& buttonId, const QString& type,
                                           const QString& threshold)
{
    bool ok = false;
    qint32 t = type.toInt(&ok, 10);
    if (!ok)
        t = 0;
    double th = threshold.toDouble(&ok);
    if (!ok)
        th = 0.0;
    return AssignCondition(buttonId, t, th);
}

bool AssignCondition::holds(double value) const
{
    switch (comparison) {
    case 0:
        // Equality is exact and the other two comparisons are strict, so with a limit of 0.5 a
        // value of 0.5 satisfies type 0 alone.
        return value == limit;
    case 1:
        return value > limit;
    case -1:
        return value < limit;
    default:
        return false;
    }
}

QString AssignCondition::conditionText() const
{
    // Six significant digits are for display only: 0.1234567 shows as 0.123457, while holds uses
    // the full value.
    return QStringLiteral("[%1 %2 %3]")
        .arg(button, QString::number(comparison), QString::number(limit, 'g', 6));
}
