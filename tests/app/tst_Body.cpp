/*
 * Checks the main window from outside: a test fills a ConfigFile in memory or from a file, builds
 * a Body over it, drives it through its form, engine or gamepad pump, and reads the result back
 * from widgets and the log panel. The window takes its configuration at construction, so what a
 * test wants to set goes in first. Virtual SDL gamepads stand in for real ones and are noticed
 * only while events run, hence the waiting macros. Several tests also move the process into a
 * temporary folder, because files such as Wendelor.ini are looked for in the current one, and must
 * move it back for the tests after them.
 */
#include "MetaMethods.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "config/ConfigFile.h"
#include "gamepad/Pad.h"
#include "hemra/Hemra.h"
#include "log/LogArea.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

// A configuration that points the client at a port nobody listens on, so no test here
// depends on a server.
ConfigFile quietConfig(const QString& extra = QString())
{
    ConfigFile config;
    config.add(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"),
               QStringLiteral(" 127.0.0.1"));
    config.add(QStringLiteral("HEMRA_Port"), QStringLiteral("9"), QStringLiteral(" 9"));
    // An extra keyword goes in with an empty value, as a line holding the keyword alone would.
    // emptyNodeNameKept uses this to tell a name left blank from a name not given.
    if (!extra.isEmpty())
        config.add(extra, QString(), QString());
    return config;
}

// Gives the cell as a point, so x is the column and y the row: QPoint(5, 0) is the sixth column of
// the first row. The item may be a widget or a nested layout, and (-1, -1) means that it is not
// directly in this grid.
QPoint cellOf(QGridLayout* grid, QObject* item)
{
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem* li = grid->itemAt(i);
        if (li->widget() == item || li->layout() == item) {
            int r, c, rs, cs;
            grid->getItemPosition(i, &r, &c, &rs, &cs);
            return {c, r};
        }
    }
    return {-1, -1};
}

// Qt's processEvents() leaves deleteLater() requests alone, so they are sent here by their event
// type. Handling one pass can post further deletions or events, which the next passes pick up.
void runDeferredDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace

// Qt Test calls the slots in the order they are declared and feeds a test from the slot of the
// same name ending in _data, once per row. There is no init() or cleanup() slot, so a test sets up
// and puts back its own state.
class tst_Body : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void signalsAndSlots();
    void logPanelControls();
    void defaultsWithoutConfiguration();
    void emptyNodeNameKept();
    void showButtons();
    void closeWithPanelOpenEndsProgram();
    void gamepadFramesStackInConnectionOrder();
    void logLinesReachThePanel();
    void startUpCheckInTheLog_data();
    void startUpCheckInTheLog();
    void refusedPortNamesItsLines();
    void pollInterval_data();
    void pollInterval();
    void reconnectKeyword_data();
    void reconnectKeyword();
    void logShowsEightLinesAtDefaultSize();
    void splitterPlaceRestoredFromSettings();
    void stoppedOnEveryPadBar();
    void activeSetsFollowSwitches_data();
    void activeSetsFollowSwitches();
};

void tst_Body::form()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    Ui_Body& ui = body.form();

    QCOMPARE(body.objectName(), QStringLiteral("Body"));
    QCOMPARE(body.size(), QSize(648, 632));
    QCOMPARE(body.windowTitle(), QStringLiteral("Wendelor"));
    QCOMPARE(ui.logA_->objectName(), QStringLiteral("logA_"));
    QCOMPARE(ui.hemra_->objectName(), QStringLiteral("hemra_"));
    QCOMPARE(&body.hemraClient(), ui.hemra_);
    QCOMPARE(ui.hemra_->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(ui.controlFrame_->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(ui.frame->frameShape(), QFrame::NoFrame);
    QCOMPARE(ui.frame->frameShadow(), QFrame::Raised);
    QCOMPARE(ui.gridLayout_2->contentsMargins(), QMargins());
    QCOMPARE(ui.padsLayout_->objectName(), QStringLiteral("padsLayout_"));

    QCOMPARE(cellOf(ui.gridLayout, ui.controlFrame_), QPoint(0, 0));
    QCOMPARE(cellOf(ui.gridLayout, ui.hemra_), QPoint(0, 1));
    QCOMPARE(cellOf(ui.gridLayout, ui.frame), QPoint(0, 2));
    // Below the buttons, above the pads: a configuration's errors stay in sight there.
    QCOMPARE(cellOf(ui.gridLayout_3, ui.configProblemFrame), QPoint(0, 1));
    // The pads and the log share a splitter in the rows they had.
    QCOMPARE(cellOf(ui.gridLayout, ui.splitter_), QPoint(0, 3));
    // The order in the splitter matters beyond looks: with the pads at 0 and the log at 1,
    // handle(1) is the bar between them, which splitterPlaceRestoredFromSettings drags.
    QCOMPARE(ui.splitter_->orientation(), Qt::Vertical);
    QCOMPARE(ui.splitter_->count(), 2);
    QCOMPARE(ui.splitter_->widget(0), ui.padScroll_);
    QCOMPARE(ui.splitter_->widget(1), ui.logA_);
    // The pads and the hint share one cell on purpose; the hint fills the area while it is empty
    // and is hidden once a gamepad arrives, as gamepadFramesStackInConnectionOrder checks.
    QCOMPARE(cellOf(ui.padPaneLayout_, ui.padsLayout_), QPoint(0, 0));
    QCOMPARE(cellOf(ui.padPaneLayout_, ui.noGamepadHint), QPoint(0, 0));
    // Only the log's text scrolls, not the area around it.
    auto* outer = ui.logA_->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    QVERIFY(outer);
    QCOMPARE(outer->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(outer->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (const char* name : {"LogDisp", "CtrlFrame", "Verbose", "LogFileFrame", "IsWriteTo",
                             "LogFileName", "KeepAtEnd", "scrollAreaWidgetContents"})
        QVERIFY2(ui.logA_->findChild<QWidget*>(QLatin1String(name)), name);
    QCOMPARE(cellOf(ui.gridLayout_3, ui.ReloadConfig), QPoint(5, 0));
    QCOMPARE(cellOf(ui.gridLayout_3, ui.virtualPadB), QPoint(6, 0));
    QCOMPARE(cellOf(ui.gridLayout_3, ui.activeSetsL), QPoint(7, 0));
    QCOMPARE(cellOf(ui.gridLayout_3, ui.LearnB), QPoint(8, 0));
    QCOMPARE(ui.LearnB->text(), QStringLiteral("Learn"));

    const struct
    {
        const char* name;
        const char* text;
        int column;
    } buttons[] = {{"ShowActions", "Actions", 0},
                   {"ShowActionSets", "Action Sets", 1},
                   {"ShowControllers", "Controllers", 2},
                   {"ShowAButtons", "Buttons", 3},
                   {"ShowAssigns", "Assigns", 4}};
    for (const auto& b : buttons) {
        auto* button = body.findChild<QPushButton*>(QLatin1String(b.name));
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QLatin1String(b.text));
        QCOMPARE(cellOf(ui.gridLayout_3, button), QPoint(b.column, 0));
    }
}

void tst_Body::signalsAndSlots()
{
    // The whole list is compared, with order, access, parameter types and parameter names, so
    // adding, renaming or moving a signal or slot of the window means changing this list too.
    QCOMPARE(ownMethods(Body::staticMetaObject),
             (QStringList{"signal void finishing() []", "signal void log(QString,QColor) [msg,c]",
                          "signal void log(QString) [msg]",
                          "private slot void padConnected(QFrame*) [f]",
                          "private slot void padStatChanged(Pad*) [p]",
                          "private slot void execInternalCmd(QString,QString) [cmd,prm]"}));
    // Registered under these names by the window.
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    // fromName() finds only types already registered and otherwise gives an id of 0, which is why
    // a window is built first.
    QCOMPARE(QMetaType::fromName("QFrame*").id(), QMetaType::fromType<QFrame*>().id());
    QCOMPARE(QMetaType::fromName("Pad*").id(), QMetaType::fromType<Pad*>().id());
}

void tst_Body::logPanelControls()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    auto* logArea = body.form().logA_;
    // A child counts as visible only when its window is shown. Without the wait above, the two
    // checks for hidden parts would pass whatever the panel did, and the one for KeepAtEnd would
    // fail.
    QVERIFY(!logArea->findChild<QWidget*>(QStringLiteral("LogFileFrame"))->isVisible());
    QVERIFY(!logArea->findChild<QWidget*>(QStringLiteral("Verbose"))->isVisible());
    QVERIFY(logArea->findChild<QWidget*>(QStringLiteral("KeepAtEnd"))->isVisible());
}

void tst_Body::defaultsWithoutConfiguration()
{
    // Left without even the quiet host and port, so that the client's fields show the built-in
    // defaults.
    ConfigFile empty;
    Body body(nullptr, empty);
    Hemra& h = body.hemraClient();
    QCOMPARE(h.nameOnHemraLE->text(), QStringLiteral("Wendelor"));
    QCOMPARE(h.keyFileLE->text(), QStringLiteral("Wendelor.key"));
    QCOMPARE(h.hostLE->text(), QStringLiteral("localhost"));
    QCOMPARE(h.portLE->text(), QStringLiteral("6057"));

    // Header rows only.
    QCOMPARE(body.actions().grid().count(), 4);
    // One header row takes as many grid items as the panel has columns: four for actions and
    // assigns, two for the others. showButtons counts on the four when it works out its number of
    // rows.
    QCOMPARE(body.actionSets().grid().count(), 2);
    QCOMPARE(body.controllers().grid().count(), 2);
    QCOMPARE(body.buttons().grid().count(), 2);
    QCOMPARE(body.assigns().grid().count(), 4);
}

void tst_Body::emptyNodeNameKept()
{
    ConfigFile config = quietConfig(QStringLiteral("Name_On_HEMRA"));
    Body body(nullptr, config);
    QCOMPARE(body.hemraClient().nameOnHemraLE->text(), QString());
}

void tst_Body::showButtons()
{
    ConfigFile config = quietConfig();
    config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    // Added once more after the sample file, so that a port line in that file is not the last one
    // given.
    config.add(QStringLiteral("HEMRA_Port"), QStringLiteral("9"), QStringLiteral(" 9"));
    Body body(nullptr, config);
    body.show();

    const QList<QPair<const char*, QFrame*>> panels = {
        {"ShowActions", &body.actions().panel()},
        {"ShowActionSets", &body.actionSets().panel()},
        {"ShowControllers", &body.controllers().panel()},
        {"ShowAButtons", &body.buttons().panel()},
        {"ShowAssigns", &body.assigns().panel()}};
    for (const auto& [name, panel] : panels)
        QVERIFY(!panel->isVisible());

    // Counted after the window and its panels exist. The same count after all the clicks shows
    // that a click brings up the existing panel and does not build another.
    const int topLevels = int(QApplication::topLevelWidgets().size());
    for (const auto& [name, panel] : panels) {
        auto* button = body.findChild<QPushButton*>(QLatin1String(name));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(panel->isVisible(), name);
        QVERIFY(panel->isWindow());
        // A second click on an open panel must neither close it nor move it, so its place is kept
        // for comparison.
        const QPoint where = panel->pos();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->pos(), where);
        // Closed with its window frame, it is only hidden and comes back with its rows.
        panel->close();
        QVERIFY(!panel->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(panel->isVisible());
    }
    QCOMPARE(int(QApplication::topLevelWidgets().size()), topLevels);
    // With four items to a row, 4 * 27 = 108 items are the header and 26 actions from the sample
    // configuration. Adding an action to that file changes this number.
    QCOMPARE(body.actions().grid().count(), 4 * 27);
}

void tst_Body::closeWithPanelOpenEndsProgram()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    // The panel is a window of its own, so closing the main window has to take it along. The
    // finishing signal is tied to closeAllWindows here because no start-up code does it in a test.
    QObject::connect(&body, &Body::finishing, qApp, &QApplication::closeAllWindows);
    body.show();
    QTest::mouseClick(body.form().ShowActions, Qt::LeftButton);
    QVERIFY(body.actions().panel().isVisible());

    // Delayed so that the close happens inside exec(); done before it, there would be no running
    // loop to end.
    QTimer::singleShot(50, &body, &QWidget::close);
    // Guard against a hang: a second timer would end the loop with another code.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!body.isVisible());
    QVERIFY(!body.actions().panel().isVisible());
}

void tst_Body::gamepadFramesStackInConnectionOrder()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    QGridLayout* pads = body.form().padsLayout_;

    // Keyed by row, so keys() and values() come out from top to bottom whatever order the layout
    // holds its items in.
    auto framesByRow = [&] {
        QMap<int, QWidget*> rows;
        for (int i = 0; i < pads->count(); ++i) {
            int r, c, rs, cs;
            pads->getItemPosition(i, &r, &c, &rs, &cs);
            rows.insert(r, pads->itemAt(i)->widget());
        }
        return rows;
    };
    auto padCount = [&] { return body.gamepadPump().connectedPads().size(); };

    // Until the first gamepad arrives the pads area says why it is empty.
    QLabel* hint = body.form().noGamepadHint;
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QStringLiteral("No gamepad connected"));

    VirtualGamepad first("Pad One"), second("Pad Two"), third("Pad Three");
    QTRY_COMPARE_WITH_TIMEOUT(padCount(), 3, 10000);
    QVERIFY(!hint->isVisible());
    QTRY_COMPARE(pads->count(), 3);
    QCOMPARE(framesByRow().keys(), (QList<int>{0, 1, 2}));
    const QList<QWidget*> before = framesByRow().values();
    for (QWidget* w : before)
        QTRY_VERIFY(w->isVisible()); // shown by a queued call

    // A QPointer turns null when its object is destroyed, which proves that the frame of a
    // detached pad is deleted and not merely hidden or taken out of the layout.
    const QPointer<QWidget> secondFrame = before.at(1);
    QVERIFY(second.detach());
    QTRY_COMPARE_WITH_TIMEOUT(padCount(), 2, 10000);
    runDeferredDeletes();
    QVERIFY(secondFrame.isNull());
    // The row of the pad that left stays empty and the others keep their places, so no frame jumps
    // under the operator's eyes.
    QCOMPARE(framesByRow().keys(), (QList<int>{0, 2}));

    VirtualGamepad fourth("Pad Four");
    QTRY_COMPARE_WITH_TIMEOUT(padCount(), 3, 10000);
    QTRY_COMPARE(pads->count(), 3);
    const QMap<int, QWidget*> after = framesByRow();
    // The new pad goes below the last row and does not fill the gap: rows 0, 1, 2 became 0, 2 and
    // are now 0, 2, 3. The two comparisons below make sure that the old frames are the same
    // objects, not rebuilt ones.
    QCOMPARE(after.keys(), (QList<int>{0, 2, 3}));
    QCOMPARE(after.value(0), before.at(0));
    QCOMPARE(after.value(2), before.at(2));
    for (QWidget* w : after)
        QTRY_VERIFY(w->isVisible());
}

void tst_Body::logLinesReachThePanel()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    auto* display = body.form().logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"));
    QVERIFY(display);
    // Checked with no wait in between, so the signal has to reach the panel directly and not
    // through the event loop.
    emit body.log(QStringLiteral("one line for the operator"));
    QVERIFY(display->toPlainText().contains(QStringLiteral("one line for the operator")));
    // A gamepad connection is logged through the pump's log signal.
    VirtualGamepad pad("Logged Pad");
    QTRY_VERIFY_WITH_TIMEOUT(display->toPlainText().contains(QStringLiteral("Logged Pad")), 10000);
}

namespace {
// The log panel's lines without their time stamps, each with its colour's name.
QStringList coloredLines(Body& body)
{
    QStringList out;
    const QTextDocument* doc = body.form().logA_->display()->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // An empty block has no text fragment to take a colour from.
        if (b.text().isEmpty())
            continue;
        // Cuts at the first ": " only and keeps the later ones, so a stamped "f.cfg:3: error:
        // unknown keyword" loses its stamp and still reads in full.
        const QString text = b.text().section(QStringLiteral(": "), 1);
        // The colour of a line's first fragment stands for the whole line. Colours other than red
        // and black appear by their hex name, as the warnings' #ff8c00 does in the expected lists.
        const QColor c = b.begin().fragment().charFormat().foreground().color();
        out << (c == QColor(Qt::red)     ? QStringLiteral("red ")
                : c == QColor(Qt::black) ? QStringLiteral("black ")
                                         : QStringLiteral("%1 ").arg(c.name())) +
                   text;
    }
    return out;
}
} // namespace

void tst_Body::startUpCheckInTheLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // the check's lines, in order

    const QByteArray actions = "ACTION A1 \"a\" Node \"Cmd\"\nSET S1 A1\n";
    QTest::newRow("clean") << actions
                           << QStringList{"black f.cfg: 1 action, 1 set, 0 controllers, 0 buttons, "
                                          "0 assigns"};
    QTest::newRow("an error and a warning")
        << actions + "ASIGN x\nSET S1 A1\n"
        << QStringList{"black f.cfg: 1 action, 2 sets, 0 controllers, 0 buttons, 0 assigns; 1 "
                       "error, 1 warning",
                       "red f.cfg:3: error: unknown keyword \"ASIGN\"; did you mean \"ASSIGN\"?",
                       "#ff8c00 f.cfg:4: warning: set \"S1\" is also defined at f.cfg:2; both "
                       "answer to the name"};
    QByteArray many = actions;
    QStringList manyLines{"black f.cfg: 1 action, 1 set, 0 controllers, 0 buttons, 0 assigns; 25 "
                          "errors, 0 warnings"};
    for (int i = 0; i < 25; ++i) {
        many += "HEMRA_Port 0\n";
        if (i < 20)
            manyLines << QStringLiteral("red f.cfg:%1: error: HEMRA_Port must be a whole number "
                                        "from 1 to 65535, not \"0\"")
                             .arg(i + 3);
    }
    manyLines << "black ... and 5 more: run Wendelor --check";
    QTest::newRow("more than twenty") << many << manyLines;
}

void tst_Body::startUpCheckInTheLog()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The configuration names no key file, so the default name applies. The file exists and only
    // its owner can read it, because the expected lines leave no room for a remark about the key.
    QFile key(QStringLiteral("Wendelor.key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write("secret\n");
    key.close();
    QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QFile f(QStringLiteral("f.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    ConfigFile config;
    // Read by its bare name, since the log repeats the path as given and the expected lines start
    // with f.cfg.
    config.read(QStringLiteral("f.cfg"));
    // Points the client at nobody, after the file so that the port line counts.
    config.add(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"),
               QStringLiteral(" 127.0.0.1"));
    config.add(QStringLiteral("HEMRA_Port"), QStringLiteral("9"), QStringLiteral(" 9"));
    Body body(nullptr, config);
    // Put back before the comparison, which leaves the function at once when it fails.
    QDir::setCurrent(saved);

    QStringList got;
    // Start-up logs other things as well, such as the connection; only the lines of the check are
    // kept, still in their order.
    for (const QString& l : coloredLines(body)) {
        if (l.contains(QStringLiteral("f.cfg")) || l.contains(QStringLiteral("... and")))
            got << l;
    }
    QCOMPARE(got, expected);
}

void tst_Body::refusedPortNamesItsLines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The server closes at the end of
        // this block, so a connection to that number is then refused instead of timing out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QFile f(QStringLiteral("f.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("HEMRA_Reconnect 0\nHEMRA_Server 127.0.0.1\nHEMRA_Port " + QByteArray::number(port) +
            "\n");
    f.close();
    // A guard and not a plain call at the end, because a failing QVERIFY returns early and the
    // next tests would inherit the temporary folder.
    const auto back = qScopeGuard([&saved] { QDir::setCurrent(saved); });
    ConfigFile config;
    config.read(QStringLiteral("f.cfg"));
    Body body(nullptr, config);

    // The window's own attempt at start-up names the lines it took the host and port from.
    const QString line = QStringLiteral("#ff8c00 Can't connect to Hemra at 127.0.0.1 port %1: "
                                        "Connection refused. The host and port come from "
                                        "HEMRA_Server in f.cfg:%2 and HEMRA_Port in f.cfg:%3. Is "
                                        "the server running there?");
    QTRY_VERIFY_WITH_TIMEOUT(coloredLines(body).contains(line.arg(port).arg(2).arg(3)), 30000);

    // After a Reload of a file whose lines moved, the next attempt names the new lines.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("# the server\n# of the lab\nHEMRA_Reconnect 0\nHEMRA_Server 127.0.0.1\nHEMRA_Port " +
            QByteArray::number(port) + "\n");
    f.close();
    body.form().ReloadConfig->click();
    body.hemraClient().connectB->click();
    QTRY_VERIFY_WITH_TIMEOUT(coloredLines(body).contains(line.arg(port).arg(4).arg(5)), 30000);
}

void tst_Body::pollInterval_data()
{
    QTest::addColumn<QString>("value"); // empty: no Poll_Interval line
    QTest::addColumn<int>("interval");
    QTest::newRow("absent") << QString() << 10;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("100") << "100" << 100;
    // 0 and 101 lie just outside the accepted range of 1 to 100. A value out of range is not
    // pulled to the nearest limit but dropped for the default of 10, as are words and fractions.
    QTest::newRow("0 leaves 10") << "0" << 10;
    QTest::newRow("101 leaves 10") << "101" << 10;
    QTest::newRow("a word leaves 10") << "fast" << 10;
    QTest::newRow("a fraction leaves 10") << "2.5" << 10;
}

void tst_Body::pollInterval()
{
    QFETCH(QString, value);
    QFETCH(int, interval);
    ConfigFile config = quietConfig();
    // Spelled in lower case to show that keywords are matched without regard to case.
    if (!value.isEmpty())
        config.add(QStringLiteral("poll_interval"), value, u' ' + value);
    Body body(nullptr, config);
    QCOMPARE(body.gamepadPump().pollInterval(), interval);
}

void tst_Body::reconnectKeyword_data()
{
    QTest::addColumn<QString>("value"); // null: keyword absent
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("diagnosed");
    QTest::newRow("absent") << QString() << 30 << false;
    QTest::newRow("off") << "0" << 0 << false;
    QTest::newRow("five") << "5" << 5 << false;
    QTest::newRow("not a number") << "soon" << 30 << true;
    QTest::newRow("negative") << "-1" << 30 << true;
    // A day is 24 * 3600 = 86400 seconds, so this is one second too long. Refused values fall back
    // to 30 seconds and are named in the log, unlike 0, which is valid and means no reconnecting.
    QTest::newRow("longer than a day") << "86401" << 30 << true;
}

void tst_Body::reconnectKeyword()
{
    QFETCH(QString, value);
    QFETCH(int, seconds);
    QFETCH(bool, diagnosed);
    ConfigFile config = quietConfig();
    if (!value.isNull())
        config.add(QStringLiteral("HEMRA_Reconnect"), value, u' ' + value);
    Body body(nullptr, config);
    QCOMPARE(body.hemraClient().reconnectMax(), seconds);
    auto* display = body.form().logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"));
    QVERIFY(display);
    // Compared with the flag and not just verified, so that good values are also shown to cause no
    // complaint.
    QCOMPARE(display->toPlainText().contains(
                 QStringLiteral("HEMRA_Reconnect [%1] is not a number of seconds").arg(value)),
             diagnosed);
}

void tst_Body::logShowsEightLinesAtDefaultSize()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString startDir = QDir::currentPath();
    QDir::setCurrent(folder.path());
    ConfigFile config = quietConfig();
    {
        // Lives in a block of its own, so that the window is gone before the check for
        // Wendelor.ini and anything saved while closing would be noticed too.
        Body body(nullptr, config);
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        // As wide as the strip needs; the height is the form's.
        QCOMPARE(body.height(), 632);
        auto* text = body.form().logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"));
        QVERIFY(text);
        // Whole lines only, by integer division: a viewport of 130 pixels with 16 to a line gives
        // 8, and one of 127 gives 7.
        const int lines = text->viewport()->height() / text->fontMetrics().lineSpacing();
        QVERIFY2(lines >= 8, qPrintable(QString::number(lines)));
        // The text is not cut by an outer area that scrolls.
        auto* outer = body.form().logA_->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        QVERIFY(!outer->verticalScrollBar()->isVisible());
        QVERIFY(outer->viewport()->rect().contains(
            text->geometry().translated(outer->widget()->pos())));
    }
    // Looked at, not moved: nothing is written.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("Wendelor.ini"))));
    QDir::setCurrent(startDir);
}

void tst_Body::splitterPlaceRestoredFromSettings()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString startDir = QDir::currentPath();
    QDir::setCurrent(folder.path());
    ConfigFile config = quietConfig();
    QList<int> moved;
    {
        Body body(nullptr, config);
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        QSplitterHandle* handle = body.form().splitter_->handle(1);
        const QPoint mid = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, mid);
        // In a move event the button that caused it is none, while the held ones must include the
        // left, or the handle would not take it for a drag. Going up 120 pixels gives the log more
        // room.
        QMouseEvent drag(QEvent::MouseMove, QPointF(mid + QPoint(0, -120)),
                         handle->mapToGlobal(QPointF(mid + QPoint(0, -120))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &drag);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, mid + QPoint(0, -120));
        moved = body.form().splitter_->sizes();
    }
    QSettings settings(folder.filePath(QStringLiteral("Wendelor.ini")), QSettings::IniFormat);
    QVERIFY(settings.contains(QStringLiteral("MainWindow/splitter")));
    {
        Body body(nullptr, config);
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        // Equal sizes need windows of equal height, so both are shown at their default size.
        QCOMPARE(body.form().splitter_->sizes(), moved);
    }
    // The server history keeps only its own records.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("DODHistory.dat"))) ||
            !QFile(folder.filePath(QStringLiteral("DODHistory.dat"))).size());
    QDir::setCurrent(startDir);
}

void tst_Body::stoppedOnEveryPadBar()
{
    ConfigFile config = quietConfig();
    Body body(nullptr, config);
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    VirtualGamepad first("Pad One");
    QTRY_COMPARE_WITH_TIMEOUT(body.gamepadPump().connectedPads().size(), 1, 10000);
    auto* stopButton = body.hemraClient().findChild<QPushButton*>(QStringLiteral("stopAllB"));
    QVERIFY(stopButton);
    // Kept to compare against, so the test needs no knowledge of the colours: stopping has to
    // change the style and resuming has to bring back exactly this one.
    const QString stopStyle = stopButton->styleSheet();
    Pad* one = body.gamepadPump().connectedPads().list().constFirst();
    // A frame added to the shown window is shown by the event loop.
    QTRY_VERIFY(one->frame()->isVisible());
    QVERIFY(!one->armingLabel()->isVisible());

    body.engine().stopAll();
    // The text is there as soon as stopAll() returns, whereas the label's showing may take a turn
    // of the event loop.
    QCOMPARE(one->armingLabel()->text(), QStringLiteral("Stopped: press Resume (Ctrl+R)"));
    QTRY_VERIFY(one->armingLabel()->isVisible());
    QCOMPARE(stopButton->text(), QStringLiteral("Resume"));
    QVERIFY(stopButton->styleSheet() != stopStyle);
    // A pad that comes while stopped says so too.
    VirtualGamepad second("Pad Two");
    QTRY_COMPARE_WITH_TIMEOUT(body.gamepadPump().connectedPads().size(), 2, 10000);
    Pad* two = body.gamepadPump().connectedPads().list().at(1);
    QTRY_VERIFY(two->armingLabel()->isVisible());
    QCOMPARE(two->armingLabel()->text(), QStringLiteral("Stopped: press Resume (Ctrl+R)"));

    body.engine().resume();
    QCOMPARE(stopButton->text(), QStringLiteral("Stop all"));
    QCOMPARE(stopButton->styleSheet(), stopStyle);
    QVERIFY(!one->armingLabel()->isVisible());
    QVERIFY(!two->armingLabel()->isVisible());
}

void tst_Body::activeSetsFollowSwitches_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sets");
    QTest::addColumn<QString>("shown");
    // The sample file starts with 2AxSET active. From there --Select replaces the active sets,
    // --Active adds to them and --Deactive takes one away, down to "none".
    QTest::newRow("default") << QString() << QString() << QStringLiteral("Sets: 2AxSET");
    QTest::newRow("select") << QStringLiteral("--Select") << QStringLiteral("4AxSET")
                            << QStringLiteral("Sets: 4AxSET");
    QTest::newRow("active") << QStringLiteral("--Active") << QStringLiteral("4AxSET")
                            << QStringLiteral("Sets: 2AxSET, 4AxSET");
    QTest::newRow("deactive") << QStringLiteral("--Deactive") << QStringLiteral("2AxSET")
                              << QStringLiteral("Sets: none");
}

void tst_Body::activeSetsFollowSwitches()
{
    QFETCH(QString, command);
    QFETCH(QString, sets);
    QFETCH(QString, shown);
    ConfigFile config = quietConfig();
    config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    config.add(QStringLiteral("HEMRA_Port"), QStringLiteral("9"), QStringLiteral(" 9"));
    Body body(nullptr, config);
    QLabel* label = body.form().activeSetsL;
    QCOMPARE(label->text(), QStringLiteral("Sets: 2AxSET"));
    // The default row has no command and checks the label as it stands after start-up.
    if (!command.isEmpty())
        body.engine().execInternalCmd(command, sets);
    QCOMPARE(label->text(), shown);
    // A reload starts again from the default set.
    body.reloadConfig();
    QCOMPARE(label->text(), QStringLiteral("Sets: 2AxSET"));
    // Without SET lines there is nothing to show.
    ConfigFile none = quietConfig();
    Body plain(nullptr, none);
    // This window is never shown, so isVisible() would be false in any case; isHidden() tells that
    // the label itself was hidden.
    QVERIFY(plain.form().activeSetsL->isHidden());
}

QTEST_MAIN(tst_Body)
#include "tst_Body.moc"
