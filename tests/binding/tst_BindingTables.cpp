/*
 * Fills the binding tables from item strings and checks them from three sides: the stored records,
 * the lookups and the label texts in the panels' grids. Row 0 of a grid holds the headers, so
 * record i is read from row i + 1. Sets and assigns find their actions while a line is being
 * added, so the actions have to be in their table first. The tests of active flags compare the
 * stored state with the shown one through SetFixture and onOff. The last tests show real windows,
 * to check that teardown leaves no widget behind and that large tables stay within the screen.
 */
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "tests/binding/PanelCells.h"
#include "tests/config/MessageCapture.h"

#include <QApplication>
#include <QHash>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

using PanelCells::recordRows;
using PanelCells::row;

class tst_BindingTables : public QObject
{
    Q_OBJECT

private slots:
    void panels();
    void rowsInAcceptanceOrder();
    void duplicateIds_data();
    void duplicateIds();
    void lookups();
    void setMembers();
    void selectAndSetActive();
    void execInternalCmd_data();
    void execInternalCmd();
    void triggered();
    void teardownWithShownPanels();
    void panelFitsTheScreen_data();
    void panelFitsTheScreen();
};

namespace {

// Actions a1..a5; sets S1 {a1 a2}, S2 {a2 a3}, a second S1 {a4}; a5 in no set.
struct SetFixture
{
    SetFixture()
    {
        // a2 belongs to two sets, so its state depends on which set was applied last. a5 belongs
        // to none and must stay on through every set command.
        for (const char* id : {"a1", "a2", "a3", "a4", "a5"})
            actions.add(QStringLiteral(" %1 n node cmd").arg(QLatin1String(id)));
        // Added after the actions, because a member id that is not in the table yet would be
        // dropped.
        sets.add(QStringLiteral(" S1 a1 a2"), actions);
        sets.add(QStringLiteral(" S2 a2 a3"), actions);
        sets.add(QStringLiteral(" S1 a4"), actions);
    }
    // "a1 a2 ..." of the active actions, then "|", then the active sets as "S1 S2 S1" rows.
    QString flags() const
    {
        // An inactive record is written as a dash in its own place, so position tells which one is
        // off, and the two sets named S1 can be told apart.
        QStringList on;
        for (const Action* a : actions.records())
            on << (a->active() ? a->id() : QStringLiteral("-"));
        on << QStringLiteral("|");
        for (const ActionSet* s : sets.records())
            on << (s->active() ? s->id() : QStringLiteral("-"));
        return on.join(u' ');
    }
    // The flag columns as the panels show them.
    QString shownFlags() const
    {
        QStringList on;
        // Column 3 is "Using" of the actions; column 1 below is "Status" of the sets. value()
        // gives an empty string when a label is missing, so the comparison fails instead of
        // reading past the list.
        for (int r = 1; r <= actions.size(); ++r)
            on << row(actions.grid(), r).value(3);
        on << QStringLiteral("|");
        for (int r = 1; r <= sets.size(); ++r)
            on << row(sets.grid(), r).value(1);
        return on.join(u' ');
    }
    // Declared before the sets so that it is destroyed after them: the sets hold pointers to these
    // actions.
    ActionTable actions;
    ActionSetTable sets;
};

// Turns the text of flags() into the form of shownFlags(), so that the stored state and the labels
// can be compared directly.
QString onOff(const QString& flags)
{
    // "a1 - a3 | S1 -" -> "1 0 1 | 1 0"
    QStringList out;
    for (const QString& f : flags.split(u' '))
        out << (f == u'|' ? f : f == u'-' ? QStringLiteral("0") : QStringLiteral("1"));
    return out.join(u' ');
}

} // namespace

void tst_BindingTables::panels()
{
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;

    struct Expect
    {
        // References, so an entry is valid only while the tables above exist.
        const QFrame& panel;
        const QGridLayout& grid;
        QString title;
        QStringList headers;
    };
    const QList<Expect> all{
        {actions.panel(), actions.grid(), "Actions", {"Name", "Command", "Parameter", "Using"}},
        {sets.panel(), sets.grid(), "Action Sets", {"Set Name", "Status"}},
        {controllers.panel(), controllers.grid(), "Controllers", {"Type Id", "Other Info"}},
        {buttons.panel(), buttons.grid(), "Buttons", {"ID of Button", "Name of Button"}},
        {assigns.panel(),
         assigns.grid(),
         "Assigns",
         {"Controller ID", "Events", "ActionIds", "Actions"}},
    };
    for (const Expect& e : all) {
        QCOMPARE(e.panel.windowTitle(), e.title);
        // A panel is a window of its own from the start but stays hidden until someone shows it.
        QVERIFY(e.panel.isWindow());
        QVERIFY(!e.panel.isVisible());
        QVERIFY(e.grid.parentWidget() && e.panel.isAncestorOf(e.grid.parentWidget()));
        // The headers are there before any record, and recordRows() starts below them, so an empty
        // table counts 0 rows.
        QCOMPARE(row(e.grid, 0), e.headers);
        QCOMPARE(recordRows(e.grid), 0);
    }
}

void tst_BindingTables::rowsInAcceptanceOrder()
{
    ActionTable actions;
    QVERIFY(actions.add(" Ac01 \"Shutter In\" Shutter \"SetValue 1\""));
    // A refused record takes up no row: Ac03 must land in grid row 2 and at index 1.
    QVERIFY(!actions.add(" Ac01 dup x y"));
    QVERIFY(actions.add(" Ac03 \"Use 2Ax\" --Active 2AxSET"));
    QCOMPARE(recordRows(actions.grid()), 2);
    QCOMPARE(row(actions.grid(), 1), QStringList({"Shutter In", "Shutter", "SetValue 1", "1"}));
    QCOMPARE(row(actions.grid(), 2), QStringList({"Use 2Ax", "--Active", "2AxSET", "1"}));
    // Index 1 is the second record, since at() counts from 0. Its labels must live inside the
    // panel, which then shows and hides them.
    QVERIFY(actions.panel().isAncestorOf(actions.at(1)->cells().at(0)));

    ButtonTable buttons;
    buttons.add(" B_A a A");
    buttons.add(" B_LX leftx \"Left Stic X\"");
    QCOMPARE(row(buttons.grid(), 2), QStringList({"leftx", "Left Stic X"}));

    ControllerTable controllers;
    controllers.add(" CTRL3 \"*\" \"*\"");
    QCOMPARE(row(controllers.grid(), 1), QStringList({"*", "*"}));

    AssignTable assigns;
    assigns.add(" \"Sh Close\" CTRL3 B_X 0 1 Ac01", actions);
    assigns.add(" \"Sh Close\" CTRL3 B_X 0 1 Ac01", actions); // names may repeat
    QCOMPARE(recordRows(assigns.grid()), 2);
    // The last column is composed from the action's own fields, so it shows that the assign found
    // Ac01 in the table passed to add().
    QCOMPARE(row(assigns.grid(), 2),
             QStringList({"CTRL3", "[B_X 0 1]", "Ac01", "[Shutter In (Shutter SetValue 1)]"}));
}

void tst_BindingTables::duplicateIds_data()
{
    QTest::addColumn<QString>("kind");
    // Compared letter for letter with the debug output, so a change of wording in a table has to
    // be made here too.
    QTest::addColumn<QString>("message");
    QTest::newRow("action") << "action"
                            << "Caution !!!! Action of id \"Ac01\" had already registered";
    QTest::newRow("button") << "button"
                            << "The same buttn of id \"Ac01\" has already been registered";
    QTest::newRow("controller") << "controller"
                                << "The same controller of id \"Ac01\" has already been registered";
}

void tst_BindingTables::duplicateIds()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    ActionTable actions;
    ButtonTable buttons;
    ControllerTable controllers;
    // The three tables share no type here, so these two functions hide which one is tested and the
    // checks below are written once.
    std::function<bool(const QString&)> add;
    std::function<QString()> firstSecondField;
    const QGridLayout* grid = nullptr;
    if (kind == QLatin1String("action")) {
        add = [&](const QString& s) { return actions.add(s); };
        firstSecondField = [&] { return actions.at(0)->name(); };
        grid = &actions.grid();
    } else if (kind == QLatin1String("button")) {
        add = [&](const QString& s) { return buttons.add(s); };
        firstSecondField = [&] { return buttons.at(0)->elementName(); };
        grid = &buttons.grid();
    } else {
        add = [&](const QString& s) { return controllers.add(s); };
        firstSecondField = [&] { return controllers.at(0)->namePattern(); };
        grid = &controllers.grid();
    }

    // Created before the first add so that it sees all the messages. The later comparison expects
    // exactly one, which means the two accepted lines print nothing.
    MessageCapture capture;
    QVERIFY(add(" Ac01 first x y"));
    QVERIFY(!add(" Ac01 second x y"));
    QVERIFY(add(" ac01 other x y")); // ids are case-sensitive
    QCOMPARE(capture.debug, QStringList(message));
    // The record accepted first is kept; a duplicate does not overwrite it.
    QCOMPARE(firstSecondField(), QStringLiteral("first"));
    QCOMPARE(recordRows(*grid), 2);
    QCOMPARE(row(*grid, 1).value(0), QStringLiteral("first"));
    QCOMPARE(row(*grid, 2).value(0), QStringLiteral("other"));
}

void tst_BindingTables::lookups()
{
    ButtonTable buttons;
    buttons.add(" B_A a A");
    buttons.add(" B_A2 a \"A again\""); // same element: never linked
    buttons.add(" B_X x X");
    // Two buttons name element "a" and the one added first is found. B_A2 can still be reached by
    // its id.
    QCOMPARE(buttons.findByElementName("a")->id(), QStringLiteral("B_A"));
    QCOMPARE(buttons.findByElementName("x")->id(), QStringLiteral("B_X"));
    // A lookup without a match returns null. Case counts both for element names and for ids.
    QCOMPARE(buttons.findByElementName("A"), nullptr);
    QCOMPARE(buttons.find("B_A2")->displayName(), QStringLiteral("A again"));
    QCOMPARE(buttons.find("b_a"), nullptr);

    ControllerTable controllers;
    controllers.add(" CTRL3 * *");
    controllers.add(" CTRL4 pad* *");
    QCOMPARE(controllers.find("CTRL4")->namePattern(), QStringLiteral("pad*"));
    QCOMPARE(controllers.find("ctrl4"), nullptr);
    QCOMPARE(controllers.records().size(), 2);
}

void tst_BindingTables::setMembers()
{
    ActionTable actions;
    actions.add(" Ac001 a n c");
    actions.add(" Ac002 b n c");
    // With this record in the table, an empty item read from the blanks at the end of the S1 line
    // would find an action and show up as a third member.
    actions.add(""); // an action whose id is empty
    ActionSetTable sets;
    sets.add(" S1 Ac001 Nope Ac002   ", actions);
    sets.add(" S2 Ac002 Ac002", actions);
    sets.add(" S3", actions);

    const ActionSet* s1 = sets.at(0);
    QCOMPARE(s1->id(), QStringLiteral("S1"));
    // The unknown id is left out and the order of the line is kept. In S2 below, a repeated id
    // stays repeated.
    QCOMPARE(s1->actions(), QList<Action*>({actions.find("Ac001"), actions.find("Ac002")}));
    QCOMPARE(sets.at(1)->actions(), QList<Action*>({actions.find("Ac002"), actions.find("Ac002")}));
    QVERIFY(sets.at(2)->actions().isEmpty());
    // A new set starts active, like a new action.
    QVERIFY(s1->active());
    QCOMPARE(row(sets.grid(), 1), QStringList({"S1", "1"}));
}

void tst_BindingTables::selectAndSetActive()
{
    SetFixture f;
    QCOMPARE(f.flags(), QStringLiteral("a1 a2 a3 a4 a5 | S1 S2 S1"));

    // The sets are applied in table order: S1 turns a1 and a2 on, S2 turns a2 and a3 off, and the
    // second S1 turns a4 on. That leaves a1, a4 and a5.
    f.sets.select("S1"); // a2 follows S2, the last of its sets
    QCOMPARE(f.flags(), QStringLiteral("a1 - - a4 a5 | S1 - S1"));
    QCOMPARE(f.shownFlags(), onOff(f.flags()));

    // Unlike select(), setActive() leaves sets of other names alone, so both S1 sets stay on while
    // a2 and a3 come back.
    f.sets.setActive("S2", true);
    QCOMPARE(f.flags(), QStringLiteral("a1 a2 a3 a4 a5 | S1 S2 S1"));

    f.sets.setActive("S1", false); // both sets of that name, and a2 goes off with S1
    // S2 still counts as active although its member a2 is off: a set's flag records the last
    // command given to it, not the state of its actions.
    QCOMPARE(f.flags(), QStringLiteral("- - a3 - a5 | - S2 -"));
    QCOMPARE(f.shownFlags(), onOff(f.flags()));

    // An unknown name changes nothing here, whereas select() with an unknown name turns every set
    // off.
    f.sets.setActive("Nope", true);
    QCOMPARE(f.flags(), QStringLiteral("- - a3 - a5 | - S2 -"));

    f.sets.select("s1"); // names are case-sensitive: nothing matches, every set goes off
    QCOMPARE(f.flags(), QStringLiteral("- - - - a5 | - - -"));
    QCOMPARE(f.shownFlags(), onOff(f.flags()));

    f.sets.select("");
    QCOMPARE(f.flags(), QStringLiteral("- - - - a5 | - - -"));
}

void tst_BindingTables::execInternalCmd_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("prm");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("flags"); // starting from select("S2")

    // What select("S2") leaves: the first S1 turns a1 and a2 off, S2 turns a2 and a3 on, and the
    // second S1 turns a4 off.
    const QString start = "- a2 a3 - a5 | - S2 -";
    QTest::newRow("activate") << "--Active"
                              << "S1" << QStringList{"Activate S1"} << "a1 a2 a3 a4 a5 | S1 S2 S1";
    QTest::newRow("activate any case")
        << "--aCtIvE"
        << "S1" << QStringList{"Activate S1"} << "a1 a2 a3 a4 a5 | S1 S2 S1";
    // Names are handled from left to right with one line each. S2 takes a2 and a3 off, then S1
    // takes a1, a2 and a4 off, and only a5 is left.
    QTest::newRow("deactivate two")
        << "--DEACTIVE"
        << "S2 S1" << QStringList{"Deactivate S2", "Deactivate S1"} << "- - - - a5 | - - -";
    // The line reports the command as given, not its effect, so it appears even though no set
    // matched.
    QTest::newRow("activate unknown set still logs")
        << "--Active"
        << "Nope" << QStringList{"Activate Nope"} << start;
    QTest::newRow("trailing blank adds no line")
        << "--Active"
        << "S1  " << QStringList{"Activate S1"} << "a1 a2 a3 a4 a5 | S1 S2 S1";
    // Selecting replaces the choice before it, so only the last name is reported and the flags are
    // those of S1 alone.
    QTest::newRow("select in turn, last wins")
        << "--Select"
        << "S2 S1" << QStringList{"Select S1"} << "a1 - - a4 a5 | S1 - S1";
    QTest::newRow("select list") << "--SELECT"
                                 << "S1 S2" << QStringList{"Select S2"} << "- a2 a3 - a5 | - S2 -";
    // The blank at the end must not count as an empty last name, or the line would read "Select "
    // without S1.
    QTest::newRow("select trailing blank keeps last name")
        << "--select"
        << "S1 " << QStringList{"Select S1"} << "a1 - - a4 a5 | S1 - S1";
    // An empty parameter is still reported, with the blank after "Select", but the sets stay as
    // they were. The unknown name in the next row turns them all off.
    QTest::newRow("select empty") << "--SELECT"
                                  << "" << QStringList{"Select "} << start;
    QTest::newRow("select unknown") << "--Select"
                                    << "Nope" << QStringList{"Select Nope"} << "- - - - a5 | - - -";
    // An empty list means that nothing was carried out. An internal command that is not known
    // gives the same result as a plain node name.
    QTest::newRow("unknown command") << "--Toggle"
                                     << "S1" << QStringList{} << start;
    QTest::newRow("not internal") << "Shutter"
                                  << "S1" << QStringList{} << start;
}

void tst_BindingTables::execInternalCmd()
{
    QFETCH(QString, cmd);
    QFETCH(QString, prm);
    QFETCH(QStringList, lines);
    QFETCH(QString, flags);

    SetFixture f;
    // Starting with S2 on and both S1 sets off lets activating and deactivating each leave a
    // visible trace.
    f.sets.select("S2");
    QCOMPARE(f.sets.execInternalCmd(cmd, prm), lines);
    QCOMPARE(f.flags(), flags);
    QCOMPARE(f.shownFlags(), onOff(flags));
}

void tst_BindingTables::triggered()
{
    // An assign is looked at only when its controller matches and its first condition names the
    // changed button; then its conditions are tested in order through the callback. The five
    // assigns differ in just these points.
    ActionTable actions;
    actions.add(" Ac03 u --Active 2AxSET");
    AssignTable assigns;
    assigns.add(" Use2x CTRL3 B_SEL 0 1 + B_LS 0 1 Ac03", actions);
    assigns.add(" Other CTRL4 B_SEL 0 1 Ac03", actions);
    assigns.add(" Plain CTRL3 B_SEL 0 1 Ac03", actions);
    assigns.add(" OnLS CTRL3 B_LS 0 1 Ac03", actions);
    assigns.add(" Never CTRL3 B_SEL 0 1 + B_NONE 0 1 + B_LS 0 1 Ac03", actions);

    QHash<QString, double> pad; // the pad's current values by button id
    QStringList tested;
    // Logs each button asked about, so the order and the early stop can be checked. A button
    // missing from the pad fails the condition instead of counting as 0.
    auto holds = [&](const AssignCondition& c) {
        tested << c.buttonId();
        return pad.contains(c.buttonId()) && c.holds(pad.value(c.buttonId()));
    };
    auto names = [](const QList<const Assign*>& list) {
        QStringList n;
        for (const Assign* a : list)
            n << a->name();
        return n;
    };

    // Back pressed while the left shoulder is held.
    pad = {{"B_SEL", 1.0}, {"B_LS", 1.0}};
    // Matches come in table order. "Other" has a different controller and "OnLS" a different first
    // button, so neither reaches the callback.
    QCOMPARE(names(assigns.triggered("CTRL3", "B_SEL", holds)), QStringList({"Use2x", "Plain"}));
    // The failing condition ends the test of "Never"; its third one is not looked at.
    QCOMPARE(tested, QStringList({"B_SEL", "B_LS", "B_SEL", "B_SEL", "B_NONE"}));

    // Shoulder pressed while back is held: only the assign whose trigger is the shoulder.
    QCOMPARE(names(assigns.triggered("CTRL3", "B_LS", holds)), QStringList({"OnLS"}));

    // Back pressed alone.
    pad = {{"B_SEL", 1.0}, {"B_LS", 0.0}};
    // Use2x now fails on its second condition: the shoulder is known, but its value 0 is not equal
    // to 1.
    QCOMPARE(names(assigns.triggered("CTRL3", "B_SEL", holds)), QStringList({"Plain"}));
    QCOMPARE(names(assigns.triggered("CTRL4", "B_SEL", holds)), QStringList({"Other"}));
    QCOMPARE(names(assigns.triggered("No Match", "B_SEL", holds)), QStringList());

    // Released: the first condition is tested too, and fails.
    pad = {{"B_SEL", 0.0}};
    QCOMPARE(names(assigns.triggered("CTRL3", "B_SEL", holds)), QStringList());
}

void tst_BindingTables::teardownWithShownPanels()
{
    // Grid, panel and records go in that order; refused duplicates' cells must not leak.
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    // Held by pointer so that both tables can be destroyed before the widgets are counted again.
    auto actions = std::make_unique<ActionTable>();
    auto sets = std::make_unique<ActionSetTable>();
    actions->add(" a n t c");
    actions->add(" a dup t c");
    sets->add(" S a", *actions);
    actions->panel().setVisible(true);
    sets->panel().setVisible(true);
    QVERIFY(actions->panel().isVisible());
    // The sets go first because their records point to actions in the other table.
    sets.reset();
    actions.reset();
    // This test does not run the event loop before counting, so a widget merely queued for later
    // deletion would still be counted and fail the comparison.
    QCOMPARE(QApplication::allWidgets().size(), widgetsBefore);
}

// A table longer or wider than the screen opens within the screen's available area and
// scrolls to the rest; one that fits opens whole, without scroll bars.
void tst_BindingTables::panelFitsTheScreen_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("commandLength");
    // "tall" and "wide" say in which direction the table must need scrolling.
    QTest::addColumn<bool>("tall");
    QTest::addColumn<bool>("wide");
    QTest::newRow("fits") << 3 << 10 << false << false;
    QTest::newRow("long") << 300 << 10 << true << false;
    QTest::newRow("wide") << 3 << 600 << false << true;
    QTest::newRow("long and wide") << 300 << 600 << true << true;
}

void tst_BindingTables::panelFitsTheScreen()
{
    QFETCH(int, rows);
    QFETCH(int, commandLength);
    QFETCH(bool, tall);
    QFETCH(bool, wide);

    ActionTable actions;
    // One unbroken word, so its length alone sets the width of the command column.
    const QString command = QString(commandLength, u'x');
    for (int i = 0; i < rows; ++i)
        QVERIFY(actions.add(QStringLiteral(" A%1 name node \"%2\"").arg(i).arg(command)));
    QFrame& panel = actions.panel();
    panel.setVisible(true);
    // Sizes are read only after the window is exposed; before that the frame may not have its
    // final geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    const QSize room = panel.screen()->availableGeometry().size();
    // The size the whole table asks for, taken from the widget that carries the grid and so not
    // cut down by the panel around it.
    const QSize whole = actions.grid().parentWidget()->sizeHint();
    // Guards the data: on a screen wide enough for 600 characters the "wide" rows would prove
    // nothing, so they fail here with a message.
    QVERIFY2((whole.width() > room.width()) == wide, "the case does not test what it says");
    // frameGeometry() includes the window's title bar and borders, so these have to fit into the
    // available area as well.
    QVERIFY2(panel.frameGeometry().width() <= room.width() &&
                 panel.frameGeometry().height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(panel.frameGeometry().width())
                            .arg(panel.frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())));

    // panel() is used as a QFrame, which QScrollArea derives from; the cast gives null if the
    // panel is any other kind of frame.
    auto* scroll = qobject_cast<QScrollArea*>(&panel);
    QVERIFY2(scroll, "the panel does not scroll");
    // A maximum above 0 means there is something to scroll to. The check is retried because the
    // layout settles through events. In the "long" row the vertical bar takes up width, and still
    // no horizontal scrolling may result.
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum() > 0, tall);
    QTRY_COMPARE(scroll->horizontalScrollBar()->maximum() > 0, wide);
    if (!tall && !wide)
        QVERIFY(scroll->viewport()->width() >= whole.width() &&
                scroll->viewport()->height() >= whole.height());
    // The last row's cell can be scrolled to.
    QLabel* last = actions.at(rows - 1)->cells().at(2);
    // Cell 2 is the command, the widest label in the "wide" rows. A label scrolled out of view has
    // an empty visible region, so any width above 0 shows that part of it was reached.
    scroll->ensureWidgetVisible(last);
    QTRY_VERIFY(last->visibleRegion().boundingRect().width() > 0);
}

QTEST_MAIN(tst_BindingTables)
#include "tst_BindingTables.moc"
