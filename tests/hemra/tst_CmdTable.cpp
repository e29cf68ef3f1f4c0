/*
 * Checks the table that maps command names to ids and help texts: lookups, refused duplicates and
 * the list of names. Every test starts from a fresh copy of the same three entries made by
 * builtIns(), so none depends on what another has added.
 */
#include "hemra/CmdTable.h"
#include "tests/hemra/DebugCapture.h"

#include <QTest>

class tst_CmdTable : public QObject
{
    Q_OBJECT

private slots:
    void builtInTable();
    void duplicatesRefused_data();
    void duplicatesRefused();
    void listSkipsAnswerAndEventNames();
};

namespace {

CmdTable builtIns()
{
    CmdTable t;
    t.addCmd(0, QStringLiteral("Hello"), QStringLiteral("Answer greeting message"));
    t.addCmd(1, QStringLiteral("Help"), QStringLiteral("Show help message"));
    t.addCmd(2, QStringLiteral("IsBusy"), QStringLiteral("Answer if Brovek is busy"));
    return t;
}

} // namespace

void tst_CmdTable::builtInTable()
{
    const CmdTable t = builtIns();
    QCOMPARE(t.cmdList(), QStringLiteral("Hello Help IsBusy"));
    QCOMPARE(t.cmdId(QStringLiteral("Hello")), 0);
    QCOMPARE(t.cmdId(QStringLiteral("Help")), 1);
    QCOMPARE(t.cmdId(QStringLiteral("IsBusy")), 2);
    QCOMPARE(t.cmdHelp(QStringLiteral("IsBusy")), QStringLiteral("Answer if Brovek is busy"));

    // Whole, case-sensitive names only.
    for (const char* name : {"hello", "Hell", "Hello ", "", "HELP", "IsBusy2"}) {
        // A near miss gives NotFound and an empty help text: there is no match by prefix, by other
        // case or with a blank added.
        QCOMPARE(t.cmdId(QString::fromLatin1(name)), CmdTable::NotFound);
        QCOMPARE(t.cmdHelp(QString::fromLatin1(name)), QString());
    }
    // Pinned because cmdId() returns ids and this value alike: an entry with id 4 would look like
    // a miss. The ids added here are 0 to 2, 7 and 10 to 13.
    QCOMPARE(CmdTable::NotFound, 4);
}

void tst_CmdTable::duplicatesRefused_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    // An empty text means that no message is expected.
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("list");

    QTest::newRow("taken id") << 0 << "Greet"
                              << R"(Duplicated id 0 "Greet" "h")"
                              << "Hello Help IsBusy";
    // The id 7 is free here, so only the name can cause the refusal.
    QTest::newRow("taken name") << 7 << "Help"
                                << R"(Duplicated msg 7 "Help" "h")"
                                << "Hello Help IsBusy";
    // The id is checked first, entry by entry: entry 0 has the id, so that is the message.
    QTest::newRow("both taken") << 0 << "Help"
                                << R"(Duplicated id 0 "Help" "h")"
                                << "Hello Help IsBusy";
    QTest::newRow("new") << 7 << "Stop"
                         << ""
                         << "Hello Help IsBusy Stop";
}

void tst_CmdTable::duplicatesRefused()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(QString, debug);

    CmdTable t = builtIns();
    // Made after the built-in entries, so that only the message of the one call below is compared.
    DebugCapture capture;
    t.addCmd(id, name, QStringLiteral("h"));
    QCOMPARE(capture.debug, debug.isEmpty() ? QStringList() : QStringList{debug});
    QCOMPARE(capture.others, QStringList());
    QTEST(t.cmdList(), "list");
    // A refused entry leaves the earlier one as it was.
    QCOMPARE(t.cmdHelp(QStringLiteral("Help")), QStringLiteral("Show help message"));
    QCOMPARE(t.cmdId(QStringLiteral("Hello")), 0);
}

void tst_CmdTable::listSkipsAnswerAndEventNames()
{
    CmdTable t = builtIns();
    t.addCmd(10, QStringLiteral("@Ans"), QString());
    t.addCmd(11, QStringLiteral("_Ev"), QString());
    // An empty name is left out of the list but can still be looked up, as id 12.
    t.addCmd(12, QString(), QString());
    // Only a mark in first place hides a name, so "Go@_" is listed.
    t.addCmd(13, QStringLiteral("Go@_"), QString());
    QCOMPARE(t.cmdList(), QStringLiteral("Hello Help IsBusy Go@_"));
    QCOMPARE(t.cmdId(QStringLiteral("@Ans")), 10);
    QCOMPARE(t.cmdId(QString()), 12);
}

QTEST_MAIN(tst_CmdTable)
#include "tst_CmdTable.moc"
