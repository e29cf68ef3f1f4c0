#include "config/LineTokenizer.h"

#include <QDebug>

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

namespace {

// Server lines reach the warnings too, so control characters are shown escaped rather than
// written raw to the terminal or a log collector.
QString printable(QStringView text)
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

// A hostile line must neither make the warnings quadratic nor flood the debug output: each
// shows a short excerpt, and one line gives only the first few. The items of one line are
// taken off views that all end where the line ends, each starting further on than the last,
// which tells the lines apart (also a next line read into the same buffer).
constexpr qsizetype excerptLength = 200;
constexpr int warningsPerLine = 3;

void warn(const char* what, QStringView line)
{
    thread_local const QChar* lineStart = nullptr;
    thread_local const QChar* lineEnd = nullptr;
    thread_local int count = 0;
    const QChar* end = line.data() + line.size();
    if (end != lineEnd || line.data() <= lineStart) {
        lineEnd = end;
        count = 0;
    }
    lineStart = line.data();
    if (++count > warningsPerLine)
        return;

    QString shown = printable(line.left(excerptLength));
    if (line.size() > excerptLength)
        shown += QStringLiteral("... (%1 characters)").arg(line.size());
    qDebug().noquote()
        << QStringLiteral("In a line [%1] item is %2").arg(shown, QLatin1String(what));
}

} // namespace

QStringView takeItem(QStringView line, QString& item)
{
    const qsizetype size = line.size();
    qsizetype start = 0;
    while (start < size && isItemBlank(line.at(start)))
        ++start;
    if (start == size) {
        item.clear();
        return {};
    }

    if (line.at(start) == u'"') {
        const qsizetype close = line.indexOf(u'"', start + 1);
        if (close < 0) {
            warn("started from quote but not ended by quote", line);
            item = line.sliced(start + 1).toString();
            return {};
        }
        item = line.sliced(start + 1, close - start - 1).toString();
        return line.sliced(close + 1);
    }

    qsizetype end = start + 1;
    while (end < size && !isItemBlank(line.at(end)))
        ++end;
    item = line.sliced(start, end - start).toString();
    if (item.endsWith(u'"'))
        warn("started from not quote but ended by quote", line);
    return line.sliced(end);
}

QString takeItem(const QString& line, QString& item)
{
    // A shared copy keeps the text alive when `item` is the very string `line` refers to.
    const QString text = line;
    return takeItem(QStringView(text), item).toString();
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
