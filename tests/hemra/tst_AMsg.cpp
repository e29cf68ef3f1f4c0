/*
 * Checks how AMsg::parse() splits one line into sender, addressee, command and parameters. Each
 * row() call in parse_data() turns an Expect into one data row, and parse() runs once for each row
 * and compares the filled fields. The other tests cover the state before parsing and a copy made
 * through QVariant. The order of Expect's fields, of the columns and of the values streamed in
 * row() must stay the same.
 */
#include "hemra/AMsg.h"

#include <QTest>

class tst_AMsg : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void parse_data();
    void parse();
    void copiesThroughQVariant();
};

void tst_AMsg::defaults()
{
    const AMsg m;
    QVERIFY(!m.ok);
    // 3 is also the kind of a line that parse() refuses, as the rows with ok false show.
    QCOMPARE(m.kind, 3);
    QVERIFY(m.line.isEmpty() && m.header.isEmpty() && m.body.isEmpty() && m.cmd.isEmpty());
    QVERIFY(m.params.isEmpty());
}

namespace {

// Everything parse fills; "from>to" parts are given as node and channel.
struct Expect
{
    bool ok;
    // 0 when the command starts with "@", 1 when it starts with "_", 2 for a plain command and 3
    // for a refused line.
    int kind;
    QString header, body, from, to, fromNode, fromCh, fromName, toNode, toCh, toName, cmd;
    QStringList params;
    QString paramText;
};

// The values are streamed by position, so two swapped strings would still compile and land in the
// wrong columns.
void row(const char* name, const QString& line, const Expect& e)
{
    QTest::newRow(name) << line << e.ok << e.kind << e.header << e.body << e.from << e.to
                        << e.fromNode << e.fromCh << e.fromName << e.toNode << e.toCh << e.toName
                        << e.cmd << e.params << e.paramText;
}

} // namespace

void tst_AMsg::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("fromNode");
    QTest::addColumn<QString>("fromCh");
    QTest::addColumn<QString>("fromName");
    QTest::addColumn<QString>("toNode");
    QTest::addColumn<QString>("toCh");
    QTest::addColumn<QString>("toName");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("paramText");

    // clang-format off
    row("request", "Shutter>Wendelor Hello\n",
        {true, 2, "Shutter>Wendelor", " Hello", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "Hello", {}, ""});
    // The first full stop parts node and channel. The mark sets the kind and is left out of cmd,
    // while paramText keeps its leading blank.
    row("answer with channels", "Shutter.ch1>Wendelor.ch2 @GetValue 12",
        {true, 0, "Shutter.ch1>Wendelor.ch2", " @GetValue 12", "Shutter.ch1", "Wendelor.ch2",
         "Shutter", "ch1", "Shutter.ch1", "Wendelor", "ch2", "Wendelor.ch2", "GetValue", {"12"},
         " 12"});
    row("event", "Shutter>Wendelor _Changed 1 2",
        {true, 1, "Shutter>Wendelor", " _Changed 1 2", "Shutter", "Wendelor", "Shutter", "",
         "Shutter", "Wendelor", "", "Wendelor", "Changed", {"1", "2"}, " 1 2"});
    // Quotes hold "a b" together as one parameter and are dropped from it, but paramText keeps
    // them as they came.
    row("quoted parameter", R"(Shutter>Wendelor SetText "a b" c)",
        {true, 2, "Shutter>Wendelor", R"( SetText "a b" c)", "Shutter", "Wendelor", "Shutter", "",
         "Shutter", "Wendelor", "", "Wendelor", "SetText", {"a b", "c"}, R"( "a b" c)"});
    // Without a body the line is refused, yet header stays filled while the from and to fields are
    // empty.
    row("header only", "Shutter>Wendelor\r\n",
        {false, 3, "Shutter>Wendelor", "", "", "", "", "", "", "", "", "", "", {}, ""});
    // A single blank is enough of a body: the line is accepted with an empty command.
    row("header and one blank", "Shutter>Wendelor ",
        {true, 2, "Shutter>Wendelor", " ", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "", {}, ""});
    // The blank after the command opens one empty parameter, so params is {""} and not {}.
    row("trailing blank", "Shutter>Wendelor Stop ",
        {true, 2, "Shutter>Wendelor", " Stop ", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "Stop", {""}, " "});
    // The header ends at the first blank, so it is "Shutter", which has no ">" to split at.
    row("no greater-than", "Shutter Wendelor Stop",
        {false, 3, "Shutter", " Wendelor Stop", "", "", "", "", "", "", "", "", "", {}, ""});
    row("empty line", "\n",
        {false, 3, "", "", "", "", "", "", "", "", "", "", "", {}, ""});
    // Only the first ">" splits, so the addressee's node is "b>c".
    row("second greater-than stays in to", "a>b>c x",
        {true, 2, "a>b>c", " x", "a", "b>c", "a", "", "a", "b>c", "", "b>c", "x", {}, ""});
    // The split is at the first full stop: node "a", channel "b.c".
    row("channel with full stops", "a.b.c>d x",
        {true, 2, "a.b.c>d", " x", "a.b.c", "d", "a", "b.c", "a.b.c", "d", "", "d", "x", {}, ""});
    // from keeps the full stop, but fromName is only "a", as there is no channel to add.
    row("empty channel", "a.>d x",
        {true, 2, "a.>d", " x", "a.", "d", "a", "", "a", "d", "", "d", "x", {}, ""});
    row("nothing before greater-than", ">Wendelor Hello",
        {true, 2, ">Wendelor", " Hello", "", "Wendelor", "", "", "", "Wendelor", "", "Wendelor",
         "Hello", {}, ""});
    // Carriage returns are removed before the split, even inside a name.
    row("carriage returns anywhere", "Shut\rter>Wendelor Stop 1\r\n",
        {true, 2, "Shutter>Wendelor", " Stop 1", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "Stop", {"1"}, " 1"});
    // Only the first mark is taken off: "@@x" gives kind 0 and the command "@x".
    row("one mark removed", "Shutter>Wendelor @@x",
        {true, 0, "Shutter>Wendelor", " @@x", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "@x", {}, ""});
    row("lone mark", "Shutter>Wendelor _",
        {true, 1, "Shutter>Wendelor", " _", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "", {}, ""});
    // Quotes keep the blanks from ending the header, and they are gone from the result.
    row("quoted header", R"("a b>c d" x)",
        {true, 2, "a b>c d", " x", "a b", "c d", "a b", "", "a b", "c d", "", "c d", "x", {}, ""});
    row("tabs separate", "Shutter>Wendelor\tGo\t1",
        {true, 2, "Shutter>Wendelor", "\tGo\t1", "Shutter", "Wendelor", "Shutter", "", "Shutter",
         "Wendelor", "", "Wendelor", "Go", {"1"}, "\t1"});
    row("non-Latin-1 text", "ノード>Wendelor 日本 é",
        {true, 2, "ノード>Wendelor", " 日本 é", "ノード", "Wendelor", "ノード", "", "ノード",
         "Wendelor", "", "Wendelor", "日本", {"é"}, " é"});
    // Text put together with chained arg() calls would replace these, so they must come through
    // unchanged.
    row("percent signs are plain text", "%1>%2 %3 %4",
        {true, 2, "%1>%2", " %3 %4", "%1", "%2", "%1", "", "%1", "%2", "", "%2", "%3", {"%4"},
         " %4"});
    // clang-format on
}

void tst_AMsg::parse()
{
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(QStringList, params);

    AMsg m;
    // The return value and the ok field must agree, for refused lines too.
    QCOMPARE(m.parse(input), ok);
    QCOMPARE(m.ok, ok);
    QCOMPARE(m.line, QString(input).remove(u'\r').remove(u'\n'));
    QTEST(m.kind, "kind");
    QTEST(m.header, "header");
    QTEST(m.body, "body");
    QTEST(m.from, "from");
    QTEST(m.to, "to");
    QTEST(m.fromNode, "fromNode");
    QTEST(m.fromCh, "fromCh");
    QTEST(m.fromName, "fromName");
    QTEST(m.toNode, "toNode");
    QTEST(m.toCh, "toCh");
    QTEST(m.toName, "toName");
    QTEST(m.cmd, "cmd");
    QCOMPARE(m.params, params);
    // param1 repeats the first parameter and is empty when there is none.
    QCOMPARE(m.param1, params.isEmpty() ? QString() : params.first());
    QTEST(m.paramText, "paramText");
}

void tst_AMsg::copiesThroughQVariant()
{
    AMsg m;
    QVERIFY(m.parse(QStringLiteral("Shutter.c>Wendelor @Get 1 2")));
    // The type must be registered under its plain name, which lookups by name depend on.
    QCOMPARE(QByteArray(QMetaType::fromType<AMsg>().name()), QByteArray("AMsg"));
    const AMsg copy = QVariant::fromValue(m).value<AMsg>();
    QCOMPARE(copy.from, QStringLiteral("Shutter.c"));
    QCOMPARE(copy.cmd, QStringLiteral("Get"));
    QCOMPARE(copy.params, QStringList({"1", "2"}));
    QCOMPARE(copy.kind, 0);
}

// A test's main and the moc include stay at the end, after the class they use.
QTEST_MAIN(tst_AMsg)
#include "tst_AMsg.moc"
