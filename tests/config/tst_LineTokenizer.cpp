/*
 * Pins down how a configuration line is split into items and cut at its comment, through the free
 * functions `takeItem`, `stripComment` and `isBlankLine`. Most checks are tables: a `_data` slot
 * fills the rows and Qt Test runs the slot of the same name once per row. The others chain calls,
 * feeding the returned rest into the next `takeItem` until nothing is left. Where warnings matter,
 * a `MessageCapture` is created before the first call and its `debug` list is compared afterwards.
 */
#include "config/LineTokenizer.h"
#include "tests/config/MessageCapture.h"

#include <QTest>

namespace {
// Tails of the two expected warnings; the text before them quotes the line, so it differs from
// case to case.
const QString unclosed = QStringLiteral("item is started from quote but not ended by quote");
const QString endQuote = QStringLiteral("item is started from not quote but ended by quote");
} // namespace

// Slots share their names with the functions under test and hide them inside the class, hence the
// `::` in front of each tested call.
class tst_LineTokenizer : public QObject
{
    Q_OBJECT

private slots:
    void takeItem_data();
    void takeItem();
    void warningQuotesWholeLine();
    void warningEscapesControlCharacters();
    void warningsBounded_data();
    void warningsBounded();
    void consumesLineFromTheLeft();
    void trailingBlanksGiveOneEmptyItem();
    void itemMayAliasLine();
    void stripComment_data();
    void stripComment();
    void isBlankLine_data();
    void isBlankLine();
};

void tst_LineTokenizer::takeItem_data()
{
    // Names and types here must match the QFETCH calls in `takeItem()`, and each row streams its
    // values in this column order. An empty `warning` means that no debug message may appear.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("warning");

    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    QTest::newRow("blanks and tabs") << " \t  \t"
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("all six ascii blanks") << " \t\n\v\f\rab"
                                          << "ab"
                                          << ""
                                          << "";
    // The blank that ends an item stays at the head of the rest; the next call skips it.
    QTest::newRow("rest keeps its blank") << "ACTION Ac01"
                                          << "ACTION"
                                          << " Ac01"
                                          << "";
    QTest::newRow("tab ends item") << "\tab\tcd"
                                   << "ab"
                                   << "\tcd"
                                   << "";
    QTest::newRow("quoted") << "  \"Shutter In\" x"
                            << "Shutter In"
                            << " x"
                            << "";
    // An empty item does not mean the line is used up: here "next" is still to come.
    QTest::newRow("adjacent quotes") << "\"\"next"
                                     << ""
                                     << "next"
                                     << "";
    // The closing quote alone ends the item, so the following call would give "cd".
    QTest::newRow("nothing needed after close") << "\"ab\"cd ef"
                                                << "ab"
                                                << "cd ef"
                                                << "";
    QTest::newRow("unclosed") << "\"ab cd"
                              << "ab cd"
                              << "" << unclosed;
    // Without a closing quote everything up to the end is the item, blanks included, and the rest
    // is empty.
    QTest::newRow("unclosed keeps trailing blanks") << "\"ab cd  "
                                                    << "ab cd  "
                                                    << "" << unclosed;
    QTest::newRow("lone quote") << "\""
                                << ""
                                << "" << unclosed;
    QTest::newRow("lone quote after blanks") << "   \""
                                             << ""
                                             << "" << unclosed;
    // A quote opens a quoted item only as its first character. Here it is plain text, so the blank
    // after "cd" still ends the item.
    QTest::newRow("inner quote is text") << "ab\"cd ef"
                                         << "ab\"cd"
                                         << " ef"
                                         << "";
    // The final quote only causes the warning; it stays in the item.
    QTest::newRow("ends in quote") << "ab\" cd"
                                   << "ab\""
                                   << " cd" << endQuote;
    QTest::newRow("ends in quote at end") << "ab\""
                                          << "ab\""
                                          << "" << endQuote;
    // The line reads "a\"b" with its quotes: the backslash is ordinary text, so the second quote
    // closes the item and b" is left over.
    QTest::newRow("no escape character") << "\"a\\\"b\""
                                         << "a\\"
                                         << "b\""
                                         << "";
    // Only the six ASCII blanks separate items. `isBlankLine` differs: it counts this character as
    // white space.
    QTest::newRow("nbsp is item text")
        << QString::fromUtf8("\u00a0x y") << QString::fromUtf8("\u00a0x") << " y"
        << "";
    QTest::newRow("ideographic space is item text")
        << QString::fromUtf8("\u3000") << QString::fromUtf8("\u3000") << ""
        << "";
}

void tst_LineTokenizer::takeItem()
{
    QFETCH(QString, line);
    QFETCH(QString, item);
    QFETCH(QString, rest);
    QFETCH(QString, warning);

    MessageCapture capture;
    // A value left from before shows that the item is overwritten even when the result is empty.
    QString got = QStringLiteral("stale");
    QCOMPARE(::takeItem(line, got), rest);
    QCOMPARE(got, item);
    if (warning.isEmpty()) {
        QVERIFY2(capture.debug.isEmpty(), qPrintable(capture.debug.join(u'\n')));
    } else {
        // The size is checked first because a failed QCOMPARE leaves the function, so `first()` is
        // never called on an empty list.
        QCOMPARE(capture.debug.size(), 1);
        QVERIFY2(capture.debug.first().endsWith(warning), qPrintable(capture.debug.first()));
    }
}

void tst_LineTokenizer::warningQuotesWholeLine()
{
    MessageCapture capture;
    QString item;
    // The first call takes ACTION silently, the second takes x" and the third takes the unclosed
    // "open. Each warning quotes the text handed to that call, not the original line, which is why
    // the first bracket begins with a blank.
    QString rest = QStringLiteral("ACTION x\" \"open");
    rest = ::takeItem(rest, item);
    rest = ::takeItem(rest, item);
    rest = ::takeItem(rest, item);
    QCOMPARE(capture.debug,
             QStringList({QStringLiteral("In a line [ x\" \"open] item is started from not quote "
                                         "but ended by quote"),
                          QStringLiteral("In a line [ \"open] item is started from quote but not "
                                         "ended by quote")}));
    QCOMPARE(item, QStringLiteral("open"));
    QVERIFY(rest.isEmpty());
}

void tst_LineTokenizer::warningEscapesControlCharacters()
{
    MessageCapture capture;
    QString item;
    ::takeItem(QStringLiteral("\"a\x1b[2Jb\x07"), item);
    QCOMPARE(item, QStringLiteral("a\x1b[2Jb\x07")); // the item itself is untouched
    QCOMPARE(capture.debug.size(), 1);
    // Control characters appear in the log as visible \x1b and \x07, while the item keeps the real
    // ones.
    QCOMPARE(capture.debug.first(),
             QStringLiteral("In a line [\"a\\x1b[2Jb\\x07] item is started from quote but not "
                            "ended by quote"));
}

void tst_LineTokenizer::warningsBounded_data()
{
    QTest::addColumn<QStringList>("lines"); // each taken apart item by item, in this order
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("first"); // the first warning, whole

    // One quote and 999 letters make the 1000 characters reported; the excerpt holds the first
    // 200.
    const QString longUnclosed = u'"' + QString(999, u'x');
    QTest::newRow("long line, excerpt with its length")
        << QStringList{longUnclosed} << 1
        << QStringLiteral("In a line [%1... (1000 characters)] %2")
               .arg(longUnclosed.left(200), unclosed);
    QTest::newRow("short line, whole") << QStringList{QStringLiteral("a\" b")} << 1
                                       << QStringLiteral("In a line [a\" b] %1").arg(endQuote);
    // Three characters a thousand times give 3000, and every item ends in a quote, so without a
    // limit there would be 1000 warnings instead of 3.
    QString manyQuoted;
    for (int i = 0; i < 1000; ++i)
        manyQuoted += QStringLiteral(" a\"");
    QTest::newRow("a thousand quote-ended items: a few warnings")
        << QStringList{manyQuoted} << 3
        << QStringLiteral("In a line [%1... (3000 characters)] %2")
               .arg(manyQuoted.left(200), endQuote);
    // Every line has its own few.
    QTest::newRow("separate lines each warn")
        << QStringList{QStringLiteral("a\" b\" c\" d\" e\""), QStringLiteral("a\" b\" c\" d\" e\""),
                       QStringLiteral("x\" y")}
        << 7 << QStringLiteral("In a line [a\" b\" c\" d\" e\"] %1").arg(endQuote);
}

void tst_LineTokenizer::warningsBounded()
{
    QFETCH(QStringList, lines);
    QFETCH(int, warnings);
    QFETCH(QString, first);

    MessageCapture capture;
    // One buffer for every line, as a reader that reuses its line would.
    QString buffer;
    for (const QString& line : lines) {
        buffer = line;
        // `rest` is a view into `buffer`, so `buffer` must stay unchanged until the inner loop has
        // used up the line.
        QStringView rest = buffer;
        QString item;
        while (!rest.isEmpty())
            rest = ::takeItem(rest, item);
    }
    // In the last row the two lines with five quote-ended items give 3 warnings each and the short
    // one gives 1: 3 + 3 + 1 = 7. A count carried over from one line to the next would give fewer.
    QCOMPARE(capture.debug.size(), warnings);
    QCOMPARE(capture.debug.first(), first);
}

void tst_LineTokenizer::consumesLineFromTheLeft()
{
    const QString line = QStringLiteral("ACTION Ac01 \"Shutter In\"    Shutter \"SetValue 1\"");
    QStringList items;
    QString rest = line;
    QString item;
    rest = ::takeItem(rest, item);
    items << item;
    rest = ::takeItem(rest, item);
    items << item;
    QCOMPARE(rest, QStringLiteral(" \"Shutter In\"    Shutter \"SetValue 1\""));
    // The loop tests the rest, not the item, since "" is a valid empty item in the middle of a
    // line.
    while (!rest.isEmpty()) {
        rest = ::takeItem(rest, item);
        items << item;
    }
    QCOMPARE(items, QStringList({"ACTION", "Ac01", "Shutter In", "Shutter", "SetValue 1"}));
}

// Blanks at the end still count as a rest, so a loop that runs until the rest is empty gets one
// extra, empty item.
void tst_LineTokenizer::trailingBlanksGiveOneEmptyItem()
{
    QString item;
    QString rest = ::takeItem(QStringLiteral("a  "), item);
    QCOMPARE(item, QStringLiteral("a"));
    QCOMPARE(rest, QStringLiteral("  "));
    rest = ::takeItem(rest, item);
    // Null and empty strings compare equal in Qt, so this accepts either.
    QCOMPARE(item, QString());
    QCOMPARE(rest, QString());
}

void tst_LineTokenizer::itemMayAliasLine()
{
    QString s = QStringLiteral("ab cd");
    // Input and output are the same string: the rest must come from the original text even though
    // `s` is overwritten by the item.
    QString rest = ::takeItem(s, s);
    QCOMPARE(s, QStringLiteral("ab"));
    QCOMPARE(rest, QStringLiteral(" cd"));

    s = QStringLiteral("\"a b\" c");
    rest = ::takeItem(s, s);
    QCOMPARE(s, QStringLiteral("a b"));
    QCOMPARE(rest, QStringLiteral(" c"));
}

void tst_LineTokenizer::stripComment_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("code");

    QTest::newRow("no comment") << "ACTION a b"
                                << "ACTION a b";
    QTest::newRow("comment kept blanks") << "ACTION a b   # note"
                                         << "ACTION a b   ";
    QTest::newRow("whole line") << "# note"
                                << "";
    // Only the first hash outside quotes cuts; the one in "Shut#ter" is kept.
    QTest::newRow("hash in double quotes") << "ACTION A1 \"Shut#ter\" S \"v 1\" # note # more"
                                           << "ACTION A1 \"Shut#ter\" S \"v 1\" ";
    // Either quote character flips the same flag. Three of them stand before the hash, an odd
    // number, so it counts as quoted and nothing is cut.
    QTest::newRow("apostrophe inside double quotes") << "BUTTON \"it's\" # note"
                                                     << "BUTTON \"it's\" # note";
    QTest::newRow("apostrophe opens quote state") << "NOTE l'oeil # x"
                                                  << "NOTE l'oeil # x";
    QTest::newRow("apostrophe closes it again") << "NOTE 'a' # x"
                                                << "NOTE 'a' ";
    // Two quote characters of different kinds cancel out, so the hash starts a comment.
    QTest::newRow("one flag for both quotes") << "a \"b' # c"
                                              << "a \"b' ";
    QTest::newRow("nothing trimmed") << "  x  "
                                     << "  x  ";
}

void tst_LineTokenizer::stripComment()
{
    QFETCH(QString, line);
    QFETCH(QString, code);
    QCOMPARE(::stripComment(line), code);
}

void tst_LineTokenizer::isBlankLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("blank");

    QTest::newRow("empty") << "" << true;
    QTest::newRow("whitespace") << " \t \r" << true;
    QTest::newRow("comment") << "   # only a note" << true;
    // Unicode spaces make a line blank here, though `takeItem` would return them as an item.
    QTest::newRow("unicode spaces") << QString::fromUtf8("\u3000\u00a0 # x") << true;
    // The quoted hash is no comment, so text remains and the line is not blank.
    QTest::newRow("quoted hash") << "\"#\"" << false;
    QTest::newRow("word") << "x" << false;
}

void tst_LineTokenizer::isBlankLine()
{
    QFETCH(QString, line);
    QFETCH(bool, blank);
    QCOMPARE(::isBlankLine(line), blank);
}

// Runs the slots under a QCoreApplication, without a display. The moc output is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_LineTokenizer)
#include "tst_LineTokenizer.moc"
