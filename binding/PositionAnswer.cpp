/*
 * Walks the leading words of an answer and returns the first one that reads as a finite number.
 */
#include "binding/PositionAnswer.h"

#include <cmath>

std::optional<double> PositionAnswer::parse(QStringView text)
{
    QStringView rest = text.left(256).trimmed();
    if (rest.startsWith(u"Er:"))
        return std::nullopt;
    for (int n = 0; n < words && !rest.isEmpty(); ++n) {
        qsizetype end = 0;
        while (end < rest.size() && !rest.at(end).isSpace())
            ++end;
        QStringView word = rest.left(end);
        rest = rest.mid(end).trimmed();
        // "12," or "12;" as some devices write it.
        while (!word.isEmpty() && (word.back() == u',' || word.back() == u';'))
            word.chop(1);
        bool ok = false;
        const double v = word.toDouble(&ok);
        if (ok && std::isfinite(v))
            return v;
    }
    return std::nullopt;
}
