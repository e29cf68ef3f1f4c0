#include "hemra/AMsg.h"

#include "config/LineTokenizer.h"

namespace {

// "node.channel" -> node and channel; no full stop means no channel.
void splitName(const QString& name, QString& node, QString& channel)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 0) {
        node = name;
        channel.clear();
        return;
    }
    node = name.left(dot);
    channel = name.mid(dot + 1);
}

QString joinName(const QString& node, const QString& channel)
{
    return channel.isEmpty() ? node : node + u'.' + channel;
}

// A control character or a replacement character (what invalid UTF-8 became) cannot stand
// in a name.
bool hasBadCharacter(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0xfffd)
            return true;
    }
    return false;
}

// Carriage returns between two broken characters: the server, which drops them from the
// bytes, may have read one valid character there. No reading is sure, so none is made.
bool crSplitsCharacter(QStringView text)
{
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

bool AMsg::hasPlainHeader() const
{
    if (!ok || header.isEmpty())
        return false;
    // A quoted first item may hold anything but a quote; written bare it cannot hold a blank.
    for (QChar c : line) {
        if (c == u'"')
            return false;
        if (c != u' ' && c != u'\t' && c != u'\v' && c != u'\f')
            break;
    }
    qsizetype greaterThan = 0;
    for (QChar c : header) {
        if (c == u'>')
            ++greaterThan;
        else if (c == u'"' || c.isSpace() || c.category() == QChar::Other_Control ||
                 c.category() == QChar::Other_Format)
            return false;
    }
    return greaterThan == 1;
}

bool AMsg::isPlainName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!plain)
            return false;
    }
    return true;
}

bool AMsg::parse(QString text)
{
    ok = false;
    text.remove(u'\n');
    const bool split = crSplitsCharacter(text);
    text.remove(u'\r');
    line = text;

    body = takeItem(line, header);
    const qsizetype gt = header.indexOf(u'>');
    if (!body.isEmpty() && gt >= 0 && !split && !hasBadCharacter(header)) {
        from = header.left(gt);
        to = header.mid(gt + 1);
        splitName(from, fromNode, fromCh);
        splitName(to, toNode, toCh);

        paramText = takeItem(body, cmd);
        QStringView rest = paramText;
        while (!rest.isEmpty()) {
            QString item;
            rest = takeItem(rest, item);
            params << item;
        }
        if (!params.isEmpty())
            param1 = params.first();

        if (cmd.startsWith(u'@')) {
            kind = Answer;
            cmd.remove(0, 1);
        } else if (cmd.startsWith(u'_')) {
            kind = Event;
            cmd.remove(0, 1);
        } else {
            kind = Request;
        }
        ok = true;
    }

    fromName = joinName(fromNode, fromCh);
    toName = joinName(toNode, toCh);
    return ok;
}

bool AMsg::addressedTo(QByteArrayView raw, QByteArrayView name)
{
    // The header is the first item; only a bare one can be answered, so a quoted one is
    // nobody's. Line ends inside it do not count, as in the full parse.
    qsizetype at = 0;
    const qsizetype size = raw.size();
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
    };
    while (at < size && blank(raw.at(at)))
        ++at;
    if (at == size || raw.at(at) == '"')
        return false;
    qsizetype gt = -1;
    qsizetype end = at;
    for (; end < size; ++end) {
        const char c = raw.at(end);
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n')
            break;
        if (c == '>' && gt < 0)
            gt = end;
    }
    if (gt < 0)
        return false;
    // The addressee up to its channel, carriage returns left out.
    qsizetype matched = 0;
    for (qsizetype i = gt + 1; i < end; ++i) {
        const char c = raw.at(i);
        if (c == '\r')
            continue;
        if (c == '.')
            break;
        if (matched >= name.size() || name.at(matched) != c)
            return false;
        ++matched;
    }
    return matched == name.size();
}
