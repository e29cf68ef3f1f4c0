#pragma once

#include <QColor>
#include <QString>

// The colours of the engine's log lines, and how much of another node's text they quote.
namespace EngineLog {

inline const QColor black(0, 0, 0);
inline const QColor red(255, 0, 0);
inline const QColor orange(230, 120, 0);

// Other nodes' texts reach the log only as a short excerpt.
constexpr qsizetype maxQuoted = 80;
inline QString excerpt(const QString& text)
{
    return text.size() <= maxQuoted ? text : text.left(maxQuoted) + QStringLiteral("...");
}

} // namespace EngineLog
