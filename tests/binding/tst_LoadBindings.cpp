/*
 * Checks that a configuration text ends up as the right rows, active flags and tool tips in the
 * five binding tables. A test reads a file into a ConfigFile, passes it to loadBindings() through
 * a Model, and then reads the tables' grid layouts back as plain text, where row 0 is the header
 * and records start at row 1. MessageCapture collects what the loader reports, such as dropped
 * duplicates. The tests build their own Model, so nothing carries over between them; the reload
 * test loads twice into one Model and must clear the button table in between.
 */
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"
#include "tests/binding/PanelCells.h"
#include "tests/config/MessageCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using PanelCells::recordRows;
using PanelCells::row;

namespace {

// The five tables as the main window holds them.
struct Model
{
    // Declared first and so destroyed last: the assigns point at the action records held here and
    // must not outlive them.
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;

    void load(const ConfigFile& config)
    {
        loadBindings(config, actions, sets, controllers, buttons, assigns);
    }
    // Finds the action by id and gives its "Using" cell, "1" or "0". at() counts from 0 and the
    // grid from 1, hence r - 1. An unknown id gives "missing", which matches neither flag and so
    // makes the comparison fail with a clear text.
    QString actionFlag(const QString& id) const
    {
        for (int r = 1; r <= actions.size(); ++r) {
            if (actions.at(r - 1)->id() == id)
                return row(actions.grid(), r).value(3);
        }
        return QStringLiteral("missing");
    }
    // r is the grid row, so the first set is 1, not 0.
    QString setFlag(int r) const { return row(sets.grid(), r).value(1); }
};

// Numbers are padded with zeros to width: ids("Ac", 1, 10, 3) gives Ac001 to Ac010, and ids("Ac0",
// 1, 6, 1) gives Ac01 to Ac06. Both ends are included.
QStringList ids(const QString& prefix, int from, int to, int width)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << prefix + QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0'));
    return out;
}

} // namespace

class tst_LoadBindings : public QObject
{
    Q_OBJECT

private slots:
    void sampleConfiguration();
    void withoutDefaultSet();
    void directiveOrderNotFileOrder();
    void emptyConfiguration();
    void rowToolTips_data();
    void rowToolTips();
    void toolTipsOfAReload();

private:
    // Must return void because QVERIFY leaves the function with a plain return. A failure here
    // ends only this helper; the calling test goes on to its next line.
    static void readText(ConfigFile& config, const QByteArray& text);
};

namespace {

// The tool tips of the cells of one grid row.
QStringList tipsOf(const QGridLayout& grid, int r)
{
    QStringList tips;
    for (int c = 0; c < grid.columnCount(); ++c) {
        // Null for a position without an item, which the test on the next line catches. Such cells
        // add nothing, so the list can be shorter than the column count.
        QLayoutItem* item = grid.itemAtPosition(r, c);
        if (auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr)
            tips << label->toolTip();
    }
    return tips;
}

const QByteArray tipConfig = "# the first line is a comment\n"
                             "ACTION Ac005 \"Move up\" pm.ch5 \"SetValue -60000\"   # up\n"
                             "ACTION Ac005 \"again\" pm.ch5 Stop\n"
                             "ACTION Ac007 \"Stop\" pm.ch5 \"Stop\"\n"
                             "SET S1 Ac005 Ac007\n"
                             "BUTTON B_UP dpup \"+U\"\n"
                             "CONTROLLER PAD1 \"*\" \"*\"\n"
                             "ASSIGN \"up off\" PAD1 B_UP 0 0  +  B_UP 0 0 Ac007\n";

} // namespace

void tst_LoadBindings::rowToolTips_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("tips"); // one per column; "@" is the file
    // The tip keeps the quotes as written but drops the trailing "# up" and the blanks before it.
    const QString action =
        QStringLiteral("@:2\nACTION Ac005 \"Move up\" pm.ch5 \"SetValue -60000\"");
    QTest::newRow("action") << "Actions" << 1 << QStringList{action, action, action, action};
    const QString second = QStringLiteral("@:4\nACTION Ac007 \"Stop\" pm.ch5 \"Stop\"");
    // The duplicate of line 3 has no row: the second row is line 4.
    QTest::newRow("after a dropped duplicate")
        << "Actions" << 2 << QStringList{second, second, second, second};
    const QString set = QStringLiteral("@:5\nSET S1 Ac005 Ac007");
    QTest::newRow("set") << "Action Sets" << 1 << QStringList{set, set};
    const QString button = QStringLiteral("@:6\nBUTTON B_UP dpup \"+U\"");
    QTest::newRow("button") << "Buttons" << 1 << QStringList{button, button};
    const QString controller = QStringLiteral("@:7\nCONTROLLER PAD1 \"*\" \"*\"");
    QTest::newRow("controller") << "Controllers" << 1 << QStringList{controller, controller};
    // The double blanks around the + are kept: the tip shows the line as typed, not rebuilt from
    // its parsed parts.
    const QString assign =
        QStringLiteral("@:8\nASSIGN \"up off\" PAD1 B_UP 0 0  +  B_UP 0 0 Ac007");
    // The name and condition cells put a line of their own ahead of the common tip; the other two
    // cells have the common tip alone.
    QTest::newRow("assign") << "Assigns" << 1
                            << QStringList{QStringLiteral("assign \"up off\"\n") + assign,
                                           QStringLiteral("conditions as written: B_UP 0 0  +  "
                                                          "B_UP 0 0\n") +
                                               assign,
                                           assign, assign};
}

void tst_LoadBindings::rowToolTips()
{
    QFETCH(QString, window);
    QFETCH(int, row);
    QFETCH(QStringList, tips);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("t.cfg"));
    {
        // The inner block destroys the QFile, which flushes and closes it before the configuration
        // is read.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tipConfig);
    }
    ConfigFile config;
    // The second argument is the name the tips show, so they do not depend on the random path of
    // the temporary directory.
    QVERIFY(config.read(file, QStringLiteral("t.cfg")));
    Model m;
    m.load(config);
    // Any name not listed falls through to the assign table, so a row for a further window needs
    // its own branch here.
    const QGridLayout* grid = window == u"Actions"       ? &m.actions.grid()
                              : window == u"Action Sets" ? &m.sets.grid()
                              : window == u"Buttons"     ? &m.buttons.grid()
                              : window == u"Controllers" ? &m.controllers.grid()
                                                         : &m.assigns.grid();
    for (QString& t : tips)
        t.replace(u'@', QStringLiteral("t.cfg"));
    QCOMPARE(tipsOf(*grid, row), tips);
    // The header row has none.
    for (const QString& t : tipsOf(*grid, 0))
        QCOMPARE(t, QString());
}

// Rebuilt tables take the tool tips of the lines as they are now.
void tst_LoadBindings::toolTipsOfAReload()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("t.cfg"));
    // The file is closed when the lambda returns, so its text is complete before the next read.
    // The second call replaces the first text.
    auto write = [&](const QByteArray& text) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("BUTTON B_UP dpup Up\n");
    ConfigFile config;
    QVERIFY(config.read(file, QStringLiteral("t.cfg")));
    Model m;
    m.load(config);
    write("\n\nBUTTON B_DOWN dpdown Down\n");
    // Reads the same path under the same shown name, so the directory must still exist here and
    // the tip still begins with t.cfg.
    const ConfigFile fresh = config.reread();
    // Emptied first so that the new button takes row 1. The other tables need no clearing, as both
    // texts hold a BUTTON line only.
    m.buttons.clear();
    loadBindings(fresh, m.actions, m.sets, m.controllers, m.buttons, m.assigns);
    QCOMPARE(tipsOf(m.buttons.grid(), 1).value(0),
             QStringLiteral("t.cfg:3\nBUTTON B_DOWN dpdown Down"));
}

void tst_LoadBindings::readText(ConfigFile& config, const QByteArray& text)
{
    // The directory and its file are removed on return, so a configuration filled here cannot be
    // reread later.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.filePath("c.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QVERIFY(config.read(f.fileName()));
}

void tst_LoadBindings::sampleConfiguration()
{
    ConfigFile config;
    // The source directory is a string macro set by the build and joined to the path at compile
    // time, so the test finds the file from any working directory.
    QVERIFY(config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")));
    Model m;
    MessageCapture capture;
    m.load(config);
    // The capture starts after read(), so only messages of the loading count. On failure they are
    // printed with the result.
    QVERIFY2(capture.debug.isEmpty(), qPrintable(capture.debug.join(u'\n')));

    // 26 is the sum of the ids checked below: Ac01 to Ac06, Ac001 to Ac010 and Ac101 to Ac110.
    QCOMPARE(recordRows(m.actions.grid()), 26);
    QCOMPARE(recordRows(m.sets.grid()), 2);
    QCOMPARE(recordRows(m.buttons.grid()), 18);
    QCOMPARE(recordRows(m.controllers.grid()), 2);
    QCOMPARE(recordRows(m.assigns.grid()), 14);

    for (const QString& id : ids("Ac0", 1, 6, 1) + ids("Ac", 1, 10, 3))
        QCOMPARE(m.actionFlag(id), QStringLiteral("1"));
    for (const QString& id : ids("Ac", 101, 110, 3))
        QCOMPARE(m.actionFlag(id), QStringLiteral("0"));
    QCOMPARE(row(m.sets.grid(), 1), QStringList({"2AxSET", "1"}));
    QCOMPARE(row(m.sets.grid(), 2), QStringList({"4AxSET", "0"}));
    QCOMPARE(m.sets.at(0)->actions().size(), 10);

    QCOMPARE(row(m.actions.grid(), 1), QStringList({"Shutter In", "Shutter", "SetValue 1", "1"}));
    QCOMPARE(row(m.controllers.grid(), 2), QStringList({"*", "*"}));
    QCOMPARE(row(m.buttons.grid(), 9), QStringList({"back", "Sel(SFC)/Start(PS)"}));
    // Conditions and internal commands each stand in their own brackets, while the actions are
    // listed by id with blanks between them.
    QCOMPARE(row(m.assigns.grid(), 5),
             QStringList({"CTRL3", "[B_SEL 0 1] [B_LS 0 1]", "Ac03 Ac06",
                          "[Use     2Ax (--Active 2AxSET)] [Not Use 4Ax (--Deactive 4AxSET)]"}));
    QCOMPARE(row(m.assigns.grid(), 3).value(2), QStringLiteral("Ac001 Ac003 Ac101 Ac103"));

    // The assigns refer to the actions' own records, so switching sets shows through them.
    m.sets.execInternalCmd("--Deactive", "2AxSET");
    // Switching takes two commands, one per set. Ac005 goes from 1 to 0 and Ac105 from 0 to 1;
    // at(6) is the assign in grid row 7.
    m.sets.execInternalCmd("--Active", "4AxSET");
    QVERIFY(!m.assigns.at(6)->actions().at(0)->active()); // Ac005
    QVERIFY(m.assigns.at(6)->actions().at(1)->active());  // Ac105
    QCOMPARE(m.actionFlag("Ac105"), QStringLiteral("1"));
    QCOMPARE(m.setFlag(1), QStringLiteral("0"));
}

void tst_LoadBindings::withoutDefaultSet()
{
    ConfigFile config;
    // Only the ids matter here; the other words just fill the fields. With no DEFAULT_SET line
    // both sets start off and so do their actions, while "free" belongs to no set and starts on.
    readText(config, "ACTION a1 n t c\nACTION a2 n t c\nACTION free n t c\n"
                     "SET S1 a1\nSET S2 a2\n");
    Model m;
    m.load(config);
    QCOMPARE(m.actionFlag("a1"), QStringLiteral("0"));
    QCOMPARE(m.actionFlag("a2"), QStringLiteral("0"));
    QCOMPARE(m.actionFlag("free"), QStringLiteral("1"));
    QCOMPARE(m.setFlag(1), QStringLiteral("0"));
    QCOMPARE(m.setFlag(2), QStringLiteral("0"));
}

void tst_LoadBindings::directiveOrderNotFileOrder()
{
    // Sets and assigns are built after every action, whatever their place in the file;
    // the last DEFAULT_SET line counts; keywords match in any case.
    ConfigFile config;
    // S1 and the assign name a1 and a2 before either action is defined, so building in file order
    // would not find them.
    readText(config, "set S1 a1 a2\n"
                     "Default_Set S1\n"
                     "assign X C B 0 1 a2 a1\n"
                     "action a1 n t c\n"
                     "ACTION a1 dup t c\n"
                     "Action a2 n t c\n"
                     "SET S2 a1\n"
                     "DEFAULT_SET S2\n"
                     "button B b Bee\n"
                     "BUTTON B b2 dup\n"
                     "controller C * *\n");
    Model m;
    MessageCapture capture;
    m.load(config);
    QCOMPARE(capture.debug.size(), 2); // the two duplicates
    QCOMPARE(m.actions.size(), 2);
    QCOMPARE(m.sets.at(0)->actions().size(), 2);
    // The order written in the ASSIGN line is kept, not the order in which the actions are
    // defined.
    QCOMPARE(row(m.assigns.grid(), 1).value(2), QStringLiteral("a2 a1"));
    QCOMPARE(row(m.sets.grid(), 1), QStringList({"S1", "0"}));
    QCOMPARE(row(m.sets.grid(), 2), QStringList({"S2", "1"}));
    // a1 is in both sets, so the active S2 turns it on although S1 is off; a2 is in S1 alone and
    // stays off.
    QCOMPARE(m.actionFlag("a1"), QStringLiteral("1")); // S2 came last
    QCOMPARE(m.actionFlag("a2"), QStringLiteral("0"));
    // The first definition of B is kept and the later one dropped.
    QCOMPARE(row(m.buttons.grid(), 1), QStringList({"b", "Bee"}));
    QCOMPARE(m.controllers.size(), 1);
}

void tst_LoadBindings::emptyConfiguration()
{
    // Never read from a file, so it holds no directives at all; loading it must be silent.
    ConfigFile config;
    Model m;
    MessageCapture capture;
    m.load(config);
    QVERIFY(capture.debug.isEmpty());
    QCOMPARE(recordRows(m.actions.grid()) + recordRows(m.sets.grid()) +
                 recordRows(m.controllers.grid()) + recordRows(m.buttons.grid()) +
                 recordRows(m.assigns.grid()),
             0);
    // The header exists without any records, which is why the counts above can be 0 while row 0
    // has text.
    QCOMPARE(row(m.actions.grid(), 0), QStringList({"Name", "Command", "Parameter", "Using"}));
}

// The tables are made of labels, and widgets need a QApplication; this macro creates one when the
// build uses the widgets module.
QTEST_MAIN(tst_LoadBindings)
#include "tst_LoadBindings.moc"
