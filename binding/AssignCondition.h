#pragma once

#include <QString>
#include <QtGlobal>

// One "button type threshold" triple of an ASSIGN line.
class AssignCondition
{
public:
    AssignCondition() = default;
    AssignCondition(const QString& buttonId, qint32 type, double threshold);

    // Reads the type as a base-10 integer and the threshold as a C-locale double; either is
    // 0 when it is not a number (or the type does not fit in 32 bits).
    static AssignCondition fromItems(const QString& buttonId, const QString& type,
                                     const QString& threshold);

    const QString& buttonId() const { return button; }
    qint32 type() const { return comparison; }
    double threshold() const { return limit; }

    // Type 0: value equals the threshold exactly; 1: above it; -1: below it; others never hold.
    bool holds(double value) const;

    // "[B_X 0 1]"
    QString conditionText() const;

private:
    QString button;
    qint32 comparison = 0;
    double limit = 0.0;
};
