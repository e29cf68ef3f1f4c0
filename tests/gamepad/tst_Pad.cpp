/*
 * Checks the model and the panel of a connected gamepad: which elements it lists, how they link to
 * button definitions, what its labels show and how long its widgets live. Each test attaches a
 * VirtualGamepad, lets the pump see it with poll() and works on the Pad that the pump then holds.
 * Values change in two ways: through the virtual device followed by poll(), or through direct
 * calls of the Pad's setters, which need no tick. The pump owns the Pad, so its pointer is good
 * only until a detach has been polled or the pump is reset.
 */
#include "TestBindings.h"
#include "VirtualGamepad.h"

#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/FitLabel.h"
#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// The tests lean on its gaps: a has two definitions, b and start have none, and the one CONTROLLER
// line serves a single pad.
const QString config = QStringLiteral("CONTROLLER CTRL3 \"*\" \"*\"\n"
                                      "BUTTON B_A1 a \"First A\"\n"
                                      "BUTTON B_A2 a \"Second A\"\n"
                                      "BUTTON B_UP dpup \"Up\"\n"
                                      "BUTTON B_LX leftx \"Left X\"\n"
                                      "BUTTON B_RT righttrigger \"Right Trigger\"\n");

// a, b, start, dpup; leftx, righttrigger
const Uint32 partialButtons =
    VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_SOUTH) | VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_EAST) |
    VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_START) | VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_DPAD_UP);
// Leaving elements out makes list positions differ from SDL indices: righttrigger has index 5 but
// position 1, and dpup has index 11 but position 3.
const Uint32 partialAxes = VirtualGamepad::bit(SDL_GAMEPAD_AXIS_LEFTX) |
                           VirtualGamepad::bit(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);

// Deferred deletions normally wait for control to return to the event loop; asking for that event
// type delivers them here. Further rounds take care of what an earlier one posted.
void runDeferredDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Null both for an empty cell and for an item that is no widget.
QWidget* cell(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// Searches by SDL index, since the position in the list says nothing about it; null when the pad
// lacks the element.
template<class E>
E* byId(const QList<E*>& elems, int id)
{
    for (E* e : elems) {
        if (e->id() == id)
            return e;
    }
    return nullptr;
}

// Joins name=text pairs, axes first and in list order, so that one comparison covers the whole
// pad. An element without a definition leaves nothing after its equals sign.
QString displayTexts(const QList<Axis*>& axes, const QList<Button*>& buttons)
{
    QStringList texts;
    for (const Axis* a : axes)
        texts << a->name() + u'=' + a->displayLabel()->text();
    for (const Button* b : buttons)
        texts << b->name() + u'=' + b->displayLabel()->text();
    return texts.join(u' ');
}

} // namespace

class tst_Pad : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each row where a
    // _data function supplies rows, so no state carries over between rows.
    void init();
    void cleanup();

    void rowsAtSdlIndex();
    void fullGamepad();
    void title_data();
    void title();
    void linksToFirstButtonDef();
    void withoutButtonTable();
    void valueLabels();
    void setReportsChangesOnly();
    void repeatLeavesAgeLabel();
    void changedButtonDef();
    void conditionHolds_data();
    void conditionHolds();
    void widgetsDeletedLater();
    void frameGoneBeforePad();
    void columnsStayUnderHeadings_data();
    void columnsStayUnderHeadings();

private:
    // Hides QObject::connect inside this class. The defaults give the partial pad; masks of 0 give
    // every standard element.
    Pad* connect(VirtualGamepad& gamepad, const QByteArray& name, Uint32 buttons = partialButtons,
                 Uint32 axes = partialAxes);
    void poll();

    std::unique_ptr<TestBindings> bindings;
    // Reset before bindings in cleanup(), so that it does not outlive the tables it was given.
    std::unique_ptr<SDL3c> pump;
};

void tst_Pad::init()
{
    bindings = std::make_unique<TestBindings>(config);
    pump = std::make_unique<SDL3c>();
    pump->setControllerTable(bindings->controllers);
    pump->setButtonTable(bindings->buttons);
}

void tst_Pad::cleanup()
{
    pump.reset();
    bindings.reset();
    // Widgets of pads that were still connected are deleted later, not with the pump; they are
    // flushed here so that none reach the next test.
    runDeferredDeletes();
}

void tst_Pad::poll()
{
    // The direct connection runs the tick inside this call, so its effects can be checked on
    // return. The slot is looked up by name at run time: renaming it still compiles, but the call
    // then does nothing.
    QMetaObject::invokeMethod(pump.get(), "procSDLEvents", Qt::DirectConnection);
}

// Attaches the gamepad, runs one tick so that the pump notices it, and looks the Pad up by SDL
// instance id. A failed attach gives null, so callers verify the result before using it.
Pad* tst_Pad::connect(VirtualGamepad& gamepad, const QByteArray& name, Uint32 buttons, Uint32 axes)
{
    if (!gamepad.attach(name, buttons, axes))
        return nullptr;
    poll();
    return pump->connectedPads().findPad(int(gamepad.instanceId()));
}

// Grid rows follow the SDL index while the lists are packed: dpup, fourth in its list, belongs in
// row 11, and rows of missing elements stay empty.
void tst_Pad::rowsAtSdlIndex()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Partial Pad");
    QVERIFY(pad);

    QList<int> axisIds, buttonIds;
    QStringList axisNames, buttonNames;
    for (const Axis* a : pad->axes()) {
        axisIds << a->id();
        axisNames << a->name();
    }
    for (const Button* b : pad->buttons()) {
        buttonIds << b->id();
        buttonNames << b->name();
    }
    QCOMPARE(axisIds, (QList<int>{0, 5}));
    QCOMPARE(axisNames, (QStringList{"leftx", "righttrigger"}));
    QCOMPARE(buttonIds, (QList<int>{0, 1, 6, 11}));
    QCOMPARE(buttonNames, (QStringList{"a", "b", "start", "dpup"}));

    auto* frameGrid = qobject_cast<QGridLayout*>(pad->frame()->layout());
    QVERIFY(frameGrid);
    QCOMPARE(cell(frameGrid, 0, 0), pad->title());
    // The headings have a row of their own above the grids; the picture is beside them.
    QCOMPARE(cell(frameGrid, 1, 0), pad->headingsFrame());
    QCOMPARE(cell(frameGrid, 2, 0), pad->axesFrame());
    QCOMPARE(cell(frameGrid, 3, 0), pad->buttonsFrame());
    QCOMPARE(cell(frameGrid, 1, 1), static_cast<QWidget*>(pad->picture()));
    auto* headings = qobject_cast<QGridLayout*>(pad->headingsFrame()->layout());
    QVERIFY(headings);
    QStringList headingTexts;
    for (int column = 0; column < 5; ++column)
        headingTexts << qobject_cast<QLabel*>(cell(headings, 0, column))->text();
    QCOMPARE(headingTexts, (QStringList{"Element", "Name", "Value", "ms since", "Key"}));
    for (const QFrame* f : {pad->frame(), pad->axesFrame(), pad->buttonsFrame()})
        QCOMPARE(f->frameShape(), QFrame::StyledPanel);

    // A failing check in here returns from the lambda only: the failure is recorded, but the test
    // goes on with the next call.
    auto checkRows = [headings](QFrame* frame, const auto& elems, int count) {
        auto* grid = qobject_cast<QGridLayout*>(frame->layout());
        QVERIFY(grid);
        int placed = 0;
        for (int row = 0; row < count; ++row) {
            const auto* elem = byId(elems, row);
            if (!elem) {
                // A missing element must leave its whole row empty, not just the name column.
                for (int column = 0; column < 5; ++column)
                    QVERIFY2(!cell(grid, row, column), qPrintable(QString::number(row)));
                continue;
            }
            ++placed;
            QCOMPARE(cell(grid, row, 0), elem->nameLabel());
            QCOMPARE(cell(grid, row, 1), elem->displayLabel());
            QCOMPARE(cell(grid, row, 2), elem->valueLabel());
            QCOMPARE(cell(grid, row, 3), elem->ageLabel());
            QCOMPARE(cell(grid, row, 4), elem->keyLabel());
            QCOMPARE(elem->nameLabel()->text(), elem->name());
            // The columns line up with their headings.
            QCOMPARE(grid->columnMinimumWidth(2), headings->columnMinimumWidth(2));
        }
        QCOMPARE(placed, elems.size());
        // Catches widgets outside the rows and columns visited above: two axes make 10 items, four
        // buttons 20.
        QCOMPARE(grid->count(), 5 * elems.size());
    };
    // The full SDL counts are passed, not the list sizes, so that the gaps are visited as well.
    checkRows(pad->axesFrame(), pad->axes(), SDL_GAMEPAD_AXIS_COUNT);
    checkRows(pad->buttonsFrame(), pad->buttons(), SDL_GAMEPAD_BUTTON_COUNT);
}

void tst_Pad::fullGamepad()
{
    VirtualGamepad gamepad;
    // The explicit zeros replace the partial defaults.
    Pad* pad = connect(gamepad, "Full Pad", 0, 0);
    QVERIFY(pad);
    QCOMPARE(pad->axes().size(), 6);
    QCOMPARE(pad->buttons().size(), 26); // the last standard button counts too
    QCOMPARE(pad->buttons().last()->id(), 25);
    QCOMPARE(pad->buttons().last()->name(), QStringLiteral("misc6"));
    QCOMPARE(pad->axes().last()->name(), QStringLiteral("righttrigger"));
}

void tst_Pad::title_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("earlierPads");
    QTest::addColumn<QString>("start");

    QTest::newRow("matched") << QByteArray("Title Pad") << 0
                             << QStringLiteral("CTRL3 (Title Pad : ");
    // The earlier pad has already taken the only CONTROLLER line, so this one finds no match
    // although its name would fit.
    QTest::newRow("unmatched") << QByteArray("Title Pad") << 1
                               << QStringLiteral("No Match (Title Pad : ");
    // Neither placeholders nor markup inside a device name are interpreted.
    QTest::newRow("placeholder in name")
        << QByteArray("Pad %3 %1") << 0 << QStringLiteral("CTRL3 (Pad %3 %1 : ");
    QTest::newRow("markup in name")
        << QByteArray("<b>Pad<b>") << 0 << QStringLiteral("CTRL3 (<b>Pad<b> : ");
}

void tst_Pad::title()
{
    QFETCH(QByteArray, name);
    QFETCH(int, earlierPads);
    QFETCH(QString, start);

    // Kept attached to the end of the test, so that an earlier pad still holds its controller when
    // the tested one arrives.
    std::vector<std::unique_ptr<VirtualGamepad>> earlier;
    for (int i = 0; i < earlierPads; ++i) {
        earlier.push_back(std::make_unique<VirtualGamepad>("Earlier Pad"));
        poll();
    }
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, name);
    QVERIFY(pad);
    // The info part is taken from the pad itself; the row fixes only what stands before it.
    QCOMPARE(pad->title()->text(), start + pad->info() + u')');
    // With automatic format detection a label could render the <b> of the markup row instead of
    // showing it.
    QCOMPARE(pad->title()->textFormat(), Qt::PlainText);
}

void tst_Pad::linksToFirstButtonDef()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Linked Pad");
    QVERIFY(pad);
    QCOMPARE(displayTexts(pad->axes(), pad->buttons()),
             QStringLiteral("leftx=Left X righttrigger=Right Trigger a=First A b= start= dpup=Up"));
    QStringList ids;
    for (const Button* b : pad->buttons())
        ids << (b->buttonDef() ? b->buttonDef()->id() : QStringLiteral("-"));
    // B_A2 names a as well but must appear nowhere, because the first definition in the
    // configuration wins.
    QCOMPARE(ids, (QStringList{"B_A1", "-", "-", "B_UP"}));
}

void tst_Pad::withoutButtonTable()
{
    pump.reset(); // SDL is shut down with the pump, so the old one goes first
    pump = std::make_unique<SDL3c>();
    pump->setControllerTable(bindings->controllers);
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Unlinked Pad");
    QVERIFY(pad);
    QCOMPARE(displayTexts(pad->axes(), pad->buttons()),
             QStringLiteral("leftx= righttrigger= a= b= start= dpup="));
    // The value still changes without a table; only what goes through a definition comes back
    // empty, even though a is now pressed.
    QVERIFY(pad->setButton(0, true));
    QVERIFY(!pad->changedButtonDef());
    QVERIFY(!pad->conditionHolds(QStringLiteral("B_A1"), 0, 1));
}

void tst_Pad::valueLabels()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Label Pad");
    QVERIFY(pad);
    const Axis* leftx = pad->axes().first();
    const Button* a = pad->buttons().first();
    QCOMPARE(leftx->valueLabel()->text(), QStringLiteral("0"));
    QCOMPARE(a->valueLabel()->text(), QStringLiteral("0"));

    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, -32768));
    poll();
    QCOMPARE(a->valueLabel()->text(), QStringLiteral("1"));
    // The negative end lies just beyond -1: -32768 / 32767 is -1.0000305, shown with six
    // significant digits.
    QCOMPARE(leftx->valueLabel()->text(), QStringLiteral("-1.00003"));

    QVERIFY(gamepad.release(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    poll();
    QCOMPARE(a->valueLabel()->text(), QStringLiteral("0"));
    QCOMPARE(leftx->valueLabel()->text(), QStringLiteral("0"));
}

void tst_Pad::setReportsChangesOnly()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Direct Pad");
    QVERIFY(pad);
    // A new pad names its first axis as the last change, although nothing has changed yet.
    QVERIFY(pad->lastIsAxis());
    QCOMPARE(pad->lastIndex(), 0);

    // The position in the list is remembered, not the SDL index.
    QVERIFY(pad->setButton(SDL_GAMEPAD_BUTTON_DPAD_UP, true));
    QVERIFY(!pad->lastIsAxis());
    // SDL index 11, but fourth in the list after a, b and start.
    QCOMPARE(pad->lastIndex(), 3);
    QVERIFY(!pad->setButton(SDL_GAMEPAD_BUTTON_DPAD_UP, true));
    QVERIFY(pad->setAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.5));
    QVERIFY(pad->lastIsAxis());
    QCOMPARE(pad->lastIndex(), 1);
    QVERIFY(!pad->setAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.5));
    // A release is a change like a press, so the last change moves from the trigger back to dpup.
    QVERIFY(pad->setButton(SDL_GAMEPAD_BUTTON_DPAD_UP, false));
    QCOMPARE(pad->lastIndex(), 3);

    // Elements the pad lacks, and indices no gamepad has: nothing changes.
    for (int axis : {-1, 1, 4, 6, 255})
        QVERIFY(!pad->setAxis(axis, 0.25));
    // Buttons 2 and 25 are standard ones this pad lacks, and 26 is one past the last; among the
    // axes above, 1 and 4 are lacking and 6 is one past the last.
    for (int button : {-1, 2, 25, 26, 255})
        QVERIFY(!pad->setButton(button, true));
    // The refused calls must not disturb the memory of the last change, which is still the release
    // of dpup.
    QVERIFY(!pad->lastIsAxis());
    QCOMPARE(pad->lastIndex(), 3);
    QCOMPARE(pad->axes().last()->value(), 0.5);
}

void tst_Pad::repeatLeavesAgeLabel()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Age Pad");
    QVERIFY(pad);
    Axis* leftx = pad->axes().first();
    Button* a = pad->buttons().first();
    QVERIFY(pad->setAxis(0, 0.25));
    QVERIFY(pad->setButton(0, true));
    // A marker no age could produce, so that any rewrite of the label shows, even one with an
    // unchanged number.
    leftx->ageLabel()->setText(QStringLiteral("untouched"));
    a->ageLabel()->setText(QStringLiteral("untouched"));

    QVERIFY(!pad->setAxis(0, 0.25));
    QVERIFY(!pad->setButton(0, true));
    QCOMPARE(leftx->ageLabel()->text(), QStringLiteral("untouched"));
    QCOMPARE(a->ageLabel()->text(), QStringLiteral("untouched"));

    // The age is the time between the last two changes.
    QTest::qSleep(30);
    QVERIFY(pad->setAxis(0, -0.25));
    // Only a lower bound can be checked, as the sleep may last longer on a busy machine.
    QVERIFY(leftx->ageLabel()->text().toInt() >= 30);
    // Ages are kept per element: the axis change leaves the button's label alone.
    QCOMPARE(a->ageLabel()->text(), QStringLiteral("untouched"));
}

void tst_Pad::changedButtonDef()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Changed Pad");
    QVERIFY(pad);
    auto idOf = [](const ButtonDef* d) { return d ? d->id() : QStringLiteral("none"); };

    // Follows from the initial last change, the axis at position 0, which is leftx.
    QCOMPARE(idOf(pad->changedButtonDef()), QStringLiteral("B_LX")); // before any change
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    poll();
    QCOMPARE(idOf(pad->changedButtonDef()), QStringLiteral("B_A1"));
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_EAST));
    poll();
    // The button b has no definition, so the answer is null rather than the definition of the
    // change before it.
    QCOMPARE(idOf(pad->changedButtonDef()), QStringLiteral("none"));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767));
    poll();
    QCOMPARE(idOf(pad->changedButtonDef()), QStringLiteral("B_RT"));
}

void tst_Pad::conditionHolds_data()
{
    QTest::addColumn<QString>("buttonId");
    // 0 compares for equal, 1 for above and -1 for below; the rows expect any other type to fail.
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("holds");

    // State: a pressed, b released, leftx at full positive deflection, righttrigger at 0.
    QTest::newRow("pressed equals 1") << "B_A1" << 0 << 1.0 << true;
    QTest::newRow("pressed equals 0") << "B_A1" << 0 << 0.0 << false;
    QTest::newRow("pressed above 0.5") << "B_A1" << 1 << 0.5 << true;
    QTest::newRow("pressed below 0.5") << "B_A1" << -1 << 0.5 << false;
    // The released rows use dpup, since b has no definition that a condition could name.
    QTest::newRow("released equals 0") << "B_UP" << 0 << 0.0 << true;
    QTest::newRow("released below 1") << "B_UP" << -1 << 1.0 << true;
    QTest::newRow("axis equals 1") << "B_LX" << 0 << 1.0 << true;
    QTest::newRow("axis above 0.99") << "B_LX" << 1 << 0.99 << true;
    // Full deflection is 32767 / 32767, exactly 1, so equality holds there while the strict
    // comparisons on either side fail.
    QTest::newRow("axis above 1") << "B_LX" << 1 << 1.0 << false;
    QTest::newRow("axis below 1") << "B_LX" << -1 << 1.0 << false;
    QTest::newRow("trigger at rest equals 0") << "B_RT" << 0 << 0.0 << true;
    // Both unknown types come with thresholds that would hold if only the sign were looked at: 1
    // is above 0, and 1 is below 5.
    QTest::newRow("unknown type") << "B_A1" << 2 << 0.0 << false;
    QTest::newRow("other unknown type") << "B_LX" << -2 << 5.0 << false;
    // The element a is pressed, but it is linked to B_A1, so a condition on its other definition
    // finds no element.
    QTest::newRow("second def of a links nothing") << "B_A2" << 0 << 1.0 << false;
    // A threshold of 0 would hold if a missing element were read as a value of 0.
    QTest::newRow("no such id") << "B_NONE" << 0 << 0.0 << false;
    QTest::newRow("ids are case-sensitive") << "b_a1" << 0 << 1.0 << false;
}

void tst_Pad::conditionHolds()
{
    QFETCH(QString, buttonId);
    QFETCH(int, type);
    QFETCH(double, threshold);
    QFETCH(bool, holds);

    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Condition Pad");
    QVERIFY(pad);
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 32767));
    // One tick picks up both changes.
    poll();
    QCOMPARE(pad->conditionHolds(buttonId, type, threshold), holds);
}

void tst_Pad::widgetsDeletedLater()
{
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Deleted Pad");
    QVERIFY(pad);
    // QPointers turn null when their object is destroyed, so the checks below never touch a
    // deleted one; the plain pad pointer must not be used after the next poll().
    QPointer<QFrame> frame = pad->frame();
    QPointer<QLabel> label = pad->buttons().first()->valueLabel();
    QPointer<Pad> padAlive = pad;

    gamepad.detach();
    poll();
    QVERIFY(padAlive.isNull()); // the model goes at once
    QVERIFY(!frame.isNull());   // its widgets when the event loop runs deferred deletions
    QVERIFY(!label.isNull());
    runDeferredDeletes();
    QVERIFY(frame.isNull());
    QVERIFY(label.isNull());
}

void tst_Pad::frameGoneBeforePad()
{
    // At shut-down the window may delete the panel before the pump deletes the pad.
    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Orphan Pad");
    QVERIFY(pad);
    {
        QWidget window;
        auto* grid = new QGridLayout(&window);
        // Adding the frame to the window's layout makes it a child of the window, whose destructor
        // at the end of this block deletes it.
        grid->addWidget(pad->frame(), 0, 0);
    }
    // The pad has to notice the loss and return null, not a dangling pointer.
    QVERIFY(!pad->frame());
    QVERIFY(pad->setButton(0, true)); // the model still works without its panel
    QVERIFY(pad->setAxis(0, 1.0));
    QCOMPARE(pad->conditionHolds(QStringLiteral("B_A1"), 0, 1), true);
    // Now the pump deletes a pad whose widgets are already gone, which must not delete them a
    // second time.
    gamepad.detach();
    poll();
    QVERIFY(pump->connectedPads().isEmpty());
    runDeferredDeletes();
}

void tst_Pad::columnsStayUnderHeadings_data()
{
    QTest::addColumn<QString>("buttonId");
    QTest::addColumn<QString>("state");
    // 0 keeps the size the frame takes by itself.
    QTest::addColumn<int>("width");

    QTest::newRow("band") << "B_LX"
                          << "band 1: SpeedMiddle" << 0;
    QTest::newRow("bounded") << "B_LX"
                             << "band 3: SpeedFastest · pos -12345.678 → 98765.432" << 0;
    QTest::newRow("step") << "B_UP"
                          << "pos 1234.5 → 1240.5" << 0;
    // Stands for a text far wider than its column, where only cutting keeps the layout in place.
    QTest::newRow("very long") << "B_RT" << QString(400, u'W') << 0;
    // The text of the bounded row again, but with spare width that headings and rows must share
    // out alike.
    QTest::newRow("wide window") << "B_LX"
                                 << "band 3: SpeedFastest · pos -12345.678 → 98765.432" << 1600;
}

// A drive's state after a name must not push the rows' columns away from the headings.
void tst_Pad::columnsStayUnderHeadings()
{
    QFETCH(QString, buttonId);
    QFETCH(QString, state);
    QFETCH(int, width);

    VirtualGamepad gamepad;
    Pad* pad = connect(gamepad, "Column Pad");
    QVERIFY(pad);
    QFrame* frame = pad->frame();
    frame->show();
    if (width > 0)
        frame->resize(width, frame->height());
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    // Taken once the frame is on screen, so that a resize during showing is not mistaken for
    // growth caused by the text.
    const int widthBefore = frame->width();
    pad->showDriveState(buttonId, state);
    // A changed text only posts layout requests, and nested layouts may post more while handling
    // them; several passes and a forced activation settle the positions before they are measured.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    frame->layout()->activate();
    QCoreApplication::processEvents();

    auto* headings = qobject_cast<QGridLayout*>(pad->headingsFrame()->layout());
    QVERIFY(headings);
    // Cells and headings have different parents, so their positions are compared in the
    // coordinates of the common frame.
    auto left = [frame](const QWidget* w) { return w->mapTo(frame, QPoint(0, 0)).x(); };
    for (QFrame* rows : {pad->axesFrame(), pad->buttonsFrame()}) {
        auto* grid = qobject_cast<QGridLayout*>(rows->layout());
        QVERIFY(grid);
        for (int r = 0; r < grid->rowCount(); ++r) {
            for (int c = 0; c < 5; ++c) {
                const QWidget* w = cell(grid, r, c);
                // Rows of elements the pad lacks have no widgets.
                if (!w)
                    continue;
                const QWidget* heading = cell(headings, 0, c);
                // The rows' frame draws a line the headings' has not: a pixel or two apart.
                QVERIFY2(qAbs(left(w) - left(heading)) <= 2,
                         qPrintable(QStringLiteral("row %1 column %2 at %3, heading at %4")
                                        .arg(r)
                                        .arg(c)
                                        .arg(left(w))
                                        .arg(left(heading))));
            }
        }
    }
    // The window did not grow for the text, and the whole text is still there to read.
    QCOMPARE(frame->width(), widthBefore);
    // Axis and Button share this base, so one pointer can hold whichever of them is linked to
    // buttonId.
    const Elem* elem = nullptr;
    for (const Axis* a : pad->axes())
        if (a->buttonDef() && a->buttonDef()->id() == buttonId)
            elem = a;
    for (const Button* b : pad->buttons())
        if (b->buttonDef() && b->buttonDef()->id() == buttonId)
            elem = b;
    QVERIFY(elem);
    FitLabel* label = elem->displayLabel();
    // The state follows the name, as in "Left X · band 1: SpeedMiddle"; text() must return all of
    // it even when the label draws less.
    QVERIFY(label->text().endsWith(QStringLiteral(" · ") + state));
    // Whether the text fits depends on the fonts, so both outcomes are accepted: a cut label
    // offers the whole text as its tooltip, an uncut one has none.
    if (label->isCut())
        QCOMPARE(label->toolTip(), label->text());
    else
        QVERIFY(label->toolTip().isEmpty());
    frame->hide();
}

QTEST_MAIN(tst_Pad)
#include "tst_Pad.moc"
