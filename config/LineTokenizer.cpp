#include "config/LineTokenizer.h"

#include <QDebug>

namespace {

// The six ASCII blanks of a regular expression's \s; other Unicode spaces are item text.
bool isItemBlank(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

// Server lines reach the warnings too, so control characters are shown escaped rather than
// written raw to the terminal or a log collector.
QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\t')
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void warn(const char* what, const QString& line)
{
    qDebug().noquote()
        << QStringLiteral("In a line [%1] item is %2").arg(printable(line), QLatin1String(what));
}

} // namespace

QString takeItem(const QString& line, QString& item)
{
    const qsizetype size = line.size();
    qsizetype start = 0;
    while (start < size && isItemBlank(line.at(start)))
        ++start;
    if (start == size) {
        item.clear();
        return QString();
    }

    if (line.at(start) == u'"') {
        const qsizetype close = line.indexOf(u'"', start + 1);
        if (close < 0) {
            warn("started from quote but not ended by quote", line);
            item = line.mid(start + 1);
            return QString();
        }
        QString rest = line.mid(close + 1);
        item = line.mid(start + 1, close - start - 1);
        return rest;
    }

    qsizetype end = start + 1;
    while (end < size && !isItemBlank(line.at(end)))
        ++end;
    // Results are copied out before `item` is written: it may be the string `line` refers to.
    QString taken = line.mid(start, end - start);
    QString rest = line.mid(end);
    if (taken.endsWith(u'"'))
        warn("started from not quote but ended by quote", line);
    item = std::move(taken);
    return rest;
}

QString stripComment(const QString& line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"' || c == u'\'')
            quoted = !quoted;
        else if (c == u'#' && !quoted)
            return line.left(i);
    }
    return line;
}

bool isBlankLine(const QString& line)
{
    return stripComment(line).simplified().isEmpty();
}
