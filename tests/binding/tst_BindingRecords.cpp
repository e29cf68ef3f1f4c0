/*
 * Builds the binding records from item strings and compares their fields, label cells and composed
 * texts with expected values. Qt Test runs each slot whose name ends in _data before the test of
 * the same name, and the test body then runs once per row. An Assign is built against an
 * ActionTable, so the tests that need one fill the table first. All of it runs under a German
 * default locale, where the decimal sign is a comma, so a number read or printed by the user's
 * rules would change the expected texts.
 */
#include "binding/ActionTable.h"
#include "binding/Assign.h"
#include "binding/AssignCondition.h"
#include "binding/ButtonDef.h"
#include "binding/ControllerDef.h"
#include "tests/config/MessageCapture.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

class tst_BindingRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void action_data();
    void action();
    void cellsShowPlainText();
    void buttonAndController();
    void assign_data();
    void assign();
    void assignRefersToTableRecords();
    void conditionHolds_data();
    void conditionHolds();
};

// Qt Test calls this slot once before the first test function, so the locale is in place before
// any record is parsed. German uses the point for grouping thousands, so a locale-aware read of
// "0.5" would not give one half.
void tst_BindingRecords::initTestCase()
{
    // Numbers in the configuration use the point whatever the user's locale says.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void tst_BindingRecords::action_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QStringList>("fields"); // id, name, target, command
    QTest::addColumn<bool>("internal");
    // The detail text is "[name (target command)]". The blank between target and command stays
    // when both are empty, which gives "[name ( )]".
    QTest::addColumn<QString>("detail");

    // Runs of blanks separate items and quotes keep the blanks inside them, so "SetValue 1" is one
    // item and the blanks after it add nothing.
    QTest::newRow("node command")
        << " Ac01   \"Shutter In\"          Shutter        \"SetValue 1\"   "
        << QStringList{"Ac01", "Shutter In", "Shutter", "SetValue 1"} << false
        << "[Shutter In (Shutter SetValue 1)]";
    QTest::newRow("internal") << " Ac03 \"Use 2Ax\" --Active 2AxSET"
                              << QStringList{"Ac03", "Use 2Ax", "--Active", "2AxSET"} << true
                              << "[Use 2Ax (--Active 2AxSET)]";
    // Two dashes with no word after them are enough to make an action internal; the next row shows
    // that one dash is not.
    QTest::newRow("bare double dash")
        << " A x -- y" << QStringList{"A", "x", "--", "y"} << true << "[x (-- y)]";
    QTest::newRow("single dash is a node")
        << " A x -node y" << QStringList{"A", "x", "-node", "y"} << false << "[x (-node y)]";
    // Items that are not there read as empty strings, and the record is still built and active.
    QTest::newRow("missing items")
        << " A1 name" << QStringList{"A1", "name", "", ""} << false << "[name ( )]";
    QTest::newRow("nothing at all") << "" << QStringList{"", "", "", ""} << false << "[ ( )]";
    QTest::newRow("extra items ignored")
        << " A n t c more \"and more\"" << QStringList{"A", "n", "t", "c"} << false << "[n (t c)]";
}

void tst_BindingRecords::action()
{
    QFETCH(QString, items);
    QFETCH(QStringList, fields);
    QFETCH(bool, internal);
    QFETCH(QString, detail);

    Action a(items);
    QCOMPARE((QStringList{a.id(), a.name(), a.target(), a.command()}), fields);
    QVERIFY(a.active());
    QCOMPARE(a.isInternal(), internal);
    QCOMPARE(a.detailText(), detail);

    // The cells show name, target, command and the active flag. The id has no cell, so
    // fields.at(0) is left out of the comparison.
    QStringList cells;
    for (qsizetype i = 0; i < a.cells().size(); ++i)
        cells << a.cells().at(i)->text();
    QCOMPARE(cells, (QStringList{fields.at(1), fields.at(2), fields.at(3), "1"}));
    // The flag's label must follow setActive() at once, going from "1" to "0", because the panel
    // shows these same labels.
    a.setActive(false);
    QVERIFY(!a.active());
    QCOMPARE(a.cells().at(3)->text(), QStringLiteral("0"));
}

void tst_BindingRecords::cellsShowPlainText()
{
    // A QLabel left on its automatic format would render text that looks like markup. Plain text
    // keeps configured names and commands as they were written.
    Action a(QStringLiteral(" A \"<b>bold</b>\" node \"<img src=x>\""));
    QCOMPARE(a.cells().at(0)->textFormat(), Qt::PlainText);
    QCOMPARE(a.cells().at(0)->text(), QStringLiteral("<b>bold</b>"));
    QCOMPARE(a.cells().at(2)->textFormat(), Qt::PlainText);
}

void tst_BindingRecords::buttonAndController()
{
    // The fourth item is ignored, and the id gets no cell: only the element name and the display
    // name are shown.
    ButtonDef b(QStringLiteral(" B_SEL  \"back\"  \"Sel(SFC)/Start(PS)\" ignored"));
    QCOMPARE(b.id(), QStringLiteral("B_SEL"));
    QCOMPARE(b.elementName(), QStringLiteral("back"));
    QCOMPARE(b.displayName(), QStringLiteral("Sel(SFC)/Start(PS)"));
    QCOMPARE(b.cells().size(), 2);
    QCOMPARE(b.cells().at(0)->text(), QStringLiteral("back"));
    QCOMPARE(b.cells().at(1)->text(), QStringLiteral("Sel(SFC)/Start(PS)"));

    ControllerDef c(QStringLiteral(" CTRL3 \"Xbox*\" \"*vendor 045e*\""));
    QCOMPARE(c.id(), QStringLiteral("CTRL3"));
    QCOMPARE(c.namePattern(), QStringLiteral("Xbox*"));
    QCOMPARE(c.infoPattern(), QStringLiteral("*vendor 045e*"));
    QCOMPARE(c.cells().size(), 2);
    QCOMPARE(c.cells().at(0)->text(), QStringLiteral("Xbox*"));
    QCOMPARE(c.cells().at(1)->text(), QStringLiteral("*vendor 045e*"));

    // Patterns that are not given stay empty; they do not become "*".
    ControllerDef bare(QStringLiteral(" C"));
    QCOMPARE(bare.namePattern(), QString());
    QCOMPARE(bare.infoPattern(), QString());
}

void tst_BindingRecords::assign_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("conditions");
    QTest::addColumn<QString>("actionIds");

    // Each condition is three items: button id, type and threshold. A "+" after them starts
    // another condition; without it the remaining items are action ids.
    QTest::newRow("two conditions") << " Use2x CTRL3 B_SEL 0 1 + B_LS 0 1 Ac03 Ac06"
                                    << "CTRL3"
                                    << "[B_SEL 0 1] [B_LS 0 1]"
                                    << "Ac03 Ac06";
    QTest::newRow("axis threshold") << " X CTRL3 B_RX 1 0.5 Ac001"
                                    << "CTRL3"
                                    << "[B_RX 1 0.5]"
                                    << "Ac001";
    QTest::newRow("below, negative") << " X C B_LY -1 -0.25 Ac001"
                                     << "C"
                                     << "[B_LY -1 -0.25]"
                                     << "Ac001";
    // An id the table does not know is left out, and the ids around it keep their order.
    QTest::newRow("unknown action skipped") << " X CTRL3 B_A 0 1 Ac001 Nope Ac002"
                                            << "CTRL3"
                                            << "[B_A 0 1]"
                                            << "Ac001 Ac002";
    QTest::newRow("type not a number") << " X CTRL3 B_A zero 1 Ac001"
                                       << "CTRL3"
                                       << "[B_A 0 1]"
                                       << "Ac001";
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give type 1. The expected 0 shows
    // that a number out of range counts as unreadable, like "zero" in the row above.
    QTest::newRow("type overflows") << " X C B_A 4294967297 1 Ac001"
                                    << "C"
                                    << "[B_A 0 1]"
                                    << "Ac001";
    // Even under the German locale "0,5" is not a number, so the threshold becomes 0.
    QTest::newRow("threshold with comma") << " X C B_A 1 0,5 Ac001"
                                          << "C"
                                          << "[B_A 1 0]"
                                          << "Ac001";
    QTest::newRow("six significant digits") << " X C B_A 1 1234567.89"
                                            << "C"
                                            << "[B_A 1 1.23457e+06]"
                                            << "";
    // One condition is read even when the items have run out: empty button id, type 0, threshold
    // 0, which prints as "[ 0 0]".
    QTest::newRow("ends after controller") << " X CTRL3"
                                           << "CTRL3"
                                           << "[ 0 0]"
                                           << "";
    QTest::newRow("no action ids") << " X CTRL3 B_A 0 1   "
                                   << "CTRL3"
                                   << "[B_A 0 1]"
                                   << "";
    QTest::newRow("trailing plus adds empty condition") << " X C B_A 0 1 + B_B 0 1 +"
                                                        << "C"
                                                        << "[B_A 0 1] [B_B 0 1] [ 0 0]"
                                                        << "";
    // A quoted empty item is taken for the end of the items, so Ac002 behind it is never reached.
    QTest::newRow("empty item ends action list") << " X C B_A 0 1 Ac001 \"\" Ac002"
                                                 << "C"
                                                 << "[B_A 0 1]"
                                                 << "Ac001";
    // Repeats are kept, so such an assign refers to the same action twice.
    QTest::newRow("repeated action") << " X C B_A 0 1 Ac001 Ac001"
                                     << "C"
                                     << "[B_A 0 1]"
                                     << "Ac001 Ac001";
}

void tst_BindingRecords::assign()
{
    QFETCH(QString, items);
    QFETCH(QString, controller);
    QFETCH(QString, conditions);
    QFETCH(QString, actionIds);

    // Declared before the Assign and so destroyed after it: a.actions() holds pointers to records
    // of this table.
    ActionTable actions;
    actions.add(QStringLiteral(" Ac001 \"Speed Up\" pm.ch5 SpeedHigh"));
    actions.add(QStringLiteral(" Ac002 Down pm.ch5 \"SetValue 60000\""));
    actions.add(QStringLiteral(" Ac03 Use --Active 2AxSET"));
    actions.add(QStringLiteral(" Ac06 NotUse --Deactive 4AxSET"));

    Assign a(items, actions);
    QCOMPARE(a.controllerId(), controller);
    QVERIFY(!a.conditions().isEmpty());
    QStringList texts;
    for (const AssignCondition& c : a.conditions())
        texts << c.conditionText();
    QCOMPARE(texts.join(u' '), conditions);
    QStringList ids;
    QStringList details;
    for (const Action* act : a.actions()) {
        ids << act->id();
        details << act->detailText();
    }
    QCOMPARE(ids.join(u' '), actionIds);

    // The cells must show the same texts as the getters gave, with conditions, ids and details
    // each joined by one blank.
    QCOMPARE(a.cells().size(), 4);
    QCOMPARE(a.cells().at(0)->text(), controller);
    QCOMPARE(a.cells().at(1)->text(), conditions);
    QCOMPARE(a.cells().at(2)->text(), actionIds);
    QCOMPARE(a.cells().at(3)->text(), details.join(u' '));
}

void tst_BindingRecords::assignRefersToTableRecords()
{
    ActionTable actions;
    actions.add(QStringLiteral(" Ac03 \"Use 2Ax\" --Active 2AxSET"));
    actions.add(QStringLiteral(" Ac06 \"Not Use 4Ax\" --Deactive 4AxSET"));
    Assign a(QStringLiteral(" \"Use 2x\" CTRL3 B_SEL 0 1 + B_LS 0 1 Ac03 Ac06"), actions);

    QCOMPARE(a.name(), QStringLiteral("Use 2x"));
    QCOMPARE(a.conditions().size(), 2);
    QCOMPARE(a.conditions().at(1).buttonId(), QStringLiteral("B_LS"));
    QCOMPARE(a.conditions().at(1).type(), 0);
    QCOMPARE(a.conditions().at(1).threshold(), 1.0);
    QCOMPARE(a.actions().size(), 2);
    // Compares addresses, not contents: the assign must refer to the table's own records and not
    // to copies.
    QCOMPARE(a.actions().at(0), actions.find("Ac03"));
    QCOMPARE(a.actions().at(1), actions.find("Ac06"));
    QCOMPARE(a.cells().at(3)->text(),
             QStringLiteral("[Use 2Ax (--Active 2AxSET)] [Not Use 4Ax (--Deactive 4AxSET)]"));

    actions.find("Ac03")->setActive(false);
    QVERIFY(!a.actions().at(0)->active()); // one record, seen through every reference
}

void tst_BindingRecords::conditionHolds_data()
{
    // Type 0 asks for equality, 1 for a value above the threshold and -1 for one below it.
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("holds");

    QTest::newRow("pressed equals 1") << 0 << 1.0 << 1.0 << true;
    QTest::newRow("released is not 1") << 0 << 1.0 << 0.0 << false;
    // 16384 / 32767 is about 0.500015, so a half-deflected axis does not equal 0.5.
    QTest::newRow("equality is exact") << 0 << 0.5 << double(16384.0f / 32767.0f) << false;
    QTest::newRow("full deflection is 1") << 0 << 1.0 << double(32767.0f / 32767.0f) << true;
    QTest::newRow("above") << 1 << 0.5 << 0.6 << true;
    QTest::newRow("not above when equal") << 1 << 0.5 << 0.5 << false;
    QTest::newRow("below") << -1 << -0.5 << -0.6 << true;
    QTest::newRow("not below when equal") << -1 << -0.5 << -0.5 << false;
    // The numbers in this row and the next would pass if only the sign of the type counted: 1.0 is
    // above 0.0, and 0.0 is below 1.0.
    QTest::newRow("other type never") << 2 << 0.0 << 1.0 << false;
    QTest::newRow("other negative type never") << -2 << 1.0 << 0.0 << false;
    // NaN is unequal to every number, so the equality test fails whatever the value is.
    QTest::newRow("nan threshold never")
        << 0 << std::numeric_limits<double>::quiet_NaN() << 0.0 << false;
}

void tst_BindingRecords::conditionHolds()
{
    QFETCH(int, type);
    QFETCH(double, threshold);
    QFETCH(double, value);
    QFETCH(bool, holds);
    QCOMPARE(AssignCondition(QStringLiteral("B"), type, threshold).holds(value), holds);
}

// With Qt Widgets in the build this macro creates a QApplication, which must exist before any
// record makes its QLabel cells.
QTEST_MAIN(tst_BindingRecords)
#include "tst_BindingRecords.moc"
