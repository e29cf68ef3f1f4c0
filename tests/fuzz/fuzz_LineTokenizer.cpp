// Arbitrary bytes, decoded as the configuration reader decodes them, through the three
// line helpers. Every line must split into items in one pass with a rest that only shrinks.

#include "FuzzSupport.h"

#include "config/LineTokenizer.h"

#include <QStringView>

namespace {

constexpr qsizetype comparedItems = 8;

void splitLine(const QString& line)
{
    QStringView rest(line);
    qsizetype items = 0;
    QList<QPair<QString, QString>> firstItems; // item and rest, for the string form below
    while (!rest.isEmpty()) {
        const QStringView before = rest;
        QString item;
        rest = takeItem(before, item);
        ++items;

        // The rest is the tail of what was given, and strictly shorter.
        FUZZ_CHECK(rest.size() < before.size(), line.left(80));
        FUZZ_CHECK(rest.isEmpty() || rest.data() + rest.size() == before.data() + before.size(),
                   line.left(80));
        // The item is the line's own text right after the blanks (and an opening quote).
        qsizetype start = 0;
        while (start < before.size() && isItemBlank(before.at(start)))
            ++start;
        FUZZ_CHECK(start < before.size() || (item.isEmpty() && rest.isEmpty()), line.left(80));
        const bool quoted = start < before.size() && before.at(start) == u'"';
        const qsizetype from = quoted ? start + 1 : start;
        FUZZ_CHECK(from + item.size() <= before.size() - rest.size(), line.left(80));
        FUZZ_CHECK(before.sliced(from, item.size()) == item, line.left(80));
        if (!quoted) {
            for (QChar c : item)
                FUZZ_CHECK(!isItemBlank(c), line.left(80));
        }

        if (items <= comparedItems)
            firstItems.append({item, rest.toString()});
        FUZZ_CHECK(items <= line.size() + 1, line.left(80));
    }

    // Both forms of the splitter agree (the string form copies the rest each time, so only
    // on the first items: the check itself must stay linear).
    QString textRest = line;
    for (const auto& [item, rest] : std::as_const(firstItems)) {
        QString sameItem;
        textRest = takeItem(textRest, sameItem);
        FUZZ_CHECK(sameItem == item, line.left(80));
        FUZZ_CHECK(textRest == rest, line.left(80));
    }

    // Taking an item on the string that is also the line's own variable stays sound.
    QString self = line;
    self = takeItem(self, self);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Diagnostics diagnostics;
    const QByteArray input = fuzz::bytes(data, size);
    const QStringList lines = fuzz::readerLines(input);
    for (const QString& line : lines) {
        const QString code = stripComment(line);
        FUZZ_CHECK(line.startsWith(code), line.left(80));
        FUZZ_CHECK(stripComment(code) == code, line.left(80));
        FUZZ_CHECK(code.size() == line.size() || line.at(code.size()) == u'#', line.left(80));

        const bool blank = isBlankLine(line);
        FUZZ_CHECK(blank == isBlankLine(code), line.left(80));
        QString first;
        const QString rest = takeItem(code, first);
        if (first.isEmpty() && rest.isEmpty() && !code.contains(u'"'))
            FUZZ_CHECK(blank, line.left(80));

        splitLine(line);
        splitLine(code);
    }

    // A few short quote warnings (an excerpt, escaped) per pass over a line, whatever the
    // line: at most three for the items taken off one line, one for each item taken off a
    // fresh copy.
    const qsizetype perLine = 2 * (3 + comparedItems) + 3;
    FUZZ_CHECK(diagnostics.count <= perLine * qMax<qsizetype>(1, lines.size()),
               QString::number(diagnostics.count));
    FUZZ_CHECK(diagnostics.longest <= 1000, diagnostics.longestText);
    return 0;
}
