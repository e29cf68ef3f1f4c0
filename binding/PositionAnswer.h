#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The position in a device's answer to its position query: the first number among its words
// ("12" in "12" and in "Ok: 12"). An Er: answer, or one whose first words hold no number,
// holds none. Only the answer's start is read, so a long answer costs no more than a short one.
class PositionAnswer
{
public:
    static std::optional<double> parse(QStringView text);
    // The words that are searched, at most.
    static constexpr int words = 8;
};
