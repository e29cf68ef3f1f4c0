#include "MessageLine.h"

#include "KeyStore.h"

#include <QString>

namespace {

bool isSpace(char c)
{
    return MessageLine::isBlank(c);
}

// The first item of s (a double-quoted item loses its quotes, as the client reads it) and
// the position after it.
QByteArray firstItem(const QByteArray& s, qsizetype* end)
{
    qsizetype i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    if (i == s.size()) {
        *end = i;
        return {};
    }
    if (s[i] == '"') {
        const qsizetype close = s.indexOf('"', i + 1);
        if (close < 0) {
            *end = s.size();
            return s.mid(i + 1);
        }
        *end = close + 1;
        return s.mid(i + 1, close - i - 1);
    }
    qsizetype j = i;
    while (j < s.size() && !isSpace(s[j]))
        ++j;
    *end = j;
    return s.mid(i, j - i);
}

// NODE or NODE.CHANNEL, both plain names.
bool isPlainAddress(const QByteArray& address)
{
    const qsizetype dot = address.indexOf('.');
    const QByteArray node = dot < 0 ? address : address.left(dot);
    return KeyStore::isSafeName(node) && (dot < 0 || KeyStore::isSafeName(address.mid(dot + 1)));
}

// A control character or a replacement character (what invalid UTF-8 decodes to) cannot
// stand in a name.
bool hasBadCharacter(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0xfffd)
            return true;
    }
    return false;
}

// Carriage returns between two broken characters: removed from the bytes they would join
// them into one valid character, removed from the decoded text they do not. Such a line has
// no reading both ends agree on.
bool crSplitsCharacter(const QByteArray& raw)
{
    if (!raw.contains('\r') || raw.isValidUtf8())
        return false;
    const QString text = QString::fromUtf8(raw);
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != u'\r') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && text[i] == u'\r')
            ++i;
        if (start > 0 && i < text.size() && text[start - 1] == QChar::ReplacementCharacter &&
            text[i] == QChar::ReplacementCharacter)
            return true;
    }
    return false;
}

} // namespace

bool MessageLine::isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool MessageLine::parse(const QByteArray& raw)
{
    // Read as the client reads it: carriage returns do not count, wherever they stand.
    badHeader = false;
    QByteArray line = raw;
    line.replace('\r', QByteArrayView());
    qsizetype headerEnd = 0;
    const QByteArray header = firstItem(line, &headerEnd);
    const qsizetype gt = header.indexOf('>');
    if (header.isEmpty() || gt < 0 || headerEnd >= line.size())
        return false;
    // Names are text: a header the client would read otherwise is nobody's.
    if (!header.isValidUtf8() || hasBadCharacter(QString::fromUtf8(header)) ||
        crSplitsCharacter(raw)) {
        badHeader = true;
        return false;
    }
    from = header.left(gt);
    to = header.mid(gt + 1);
    const qsizetype fromDot = from.indexOf('.');
    fromNode = fromDot < 0 ? from : from.left(fromDot);
    const qsizetype toDot = to.indexOf('.');
    toNode = toDot < 0 ? to : to.left(toDot);
    toChannel = toDot < 0 ? QByteArray() : to.mid(toDot + 1);
    // The blank that ends an unquoted header is not text; a closing quote ends it by itself.
    text = line.mid(isSpace(line[headerEnd]) ? headerEnd + 1 : headerEnd);

    qsizetype commandEnd = 0;
    command = firstItem(text, &commandEnd);
    params = text.mid(commandEnd).trimmed();
    qsizetype first = 0;
    while (first < line.size() && isSpace(line[first]))
        ++first;
    plainHeader = line[first] != '"' && isPlainAddress(from) && isPlainAddress(to);
    kind = Kind::Request;
    if (command.startsWith('@')) {
        kind = Kind::Answer;
        command.remove(0, 1);
    } else if (command.startsWith('_')) {
        kind = Kind::Event;
        command.remove(0, 1);
    }
    return true;
}
