/*
 * Checks the picture a Pad draws of its gamepad by reading back captions, pixels, paint counts,
 * tool tips and accessible objects. Before each test, init() fills the binding tables from the
 * configuration, gives the controller and button tables to a new SDL3c, attaches one virtual
 * gamepad and shows the frame of the pad that results. Input travels from the virtual gamepad
 * through poll() into the pad's elements and on to the picture. Captions take another path: a set
 * is selected in its table, and showCaptions() then brings the picture up to date from the
 * assignments.
 */
#include "VirtualGamepad.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/PadPicture.h"
#include "gamepad/SDL3c.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>

#include <memory>

// The drawn pad of a virtual gamepad under the sample configuration: what each press sends,
// lit elements, greyed states, its accessible objects and when it paints.
class tst_PadPicture : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captionsFollowTheSets_data();
    void captionsFollowTheSets();
    void greyedWithTheReason_data();
    void greyedWithTheReason();
    void litButtonsTriggersAndSticks();
    void paintsOnlyOnChange();
    void accessibleNamesAndValues();
    void titleToolTipIsReadable();
    void captionLines_data();
    void captionLines();
    void captionToolTipIsWhole();

private:
    // The pump's timer is not started in these tests, so input shows only after this call. That
    // keeps the paint counts repeatable.
    void poll() { pump->pollNow(); }
    // The colour at the middle of an element as drawn now.
    QColor colourAt(bool isAxis, int id, double alongX = 0.5, double alongY = 0.5);

    // Held by pointer below so that init() can build new tables for each test and cleanup() can
    // choose the order in which they go.
    ConfigFile config;
    std::unique_ptr<ActionTable> actions;
    std::unique_ptr<ActionSetTable> sets;
    std::unique_ptr<ControllerTable> controllers;
    std::unique_ptr<ButtonTable> buttons;
    std::unique_ptr<AssignTable> assigns;
    std::unique_ptr<SDL3c> pump;
    std::unique_ptr<VirtualGamepad> gamepad;
    // Not owned here: it comes from the pump's list, so cleanup() clears it before the pump is
    // destroyed.
    Pad* pad = nullptr;
};

namespace {
// The colours expected of an element at rest and of one that is pressed or moved.
const QColor idleColour(225, 225, 225);
const QColor litColour(255, 160, 0);

// True when each channel differs by less than 12: a red of 214 still counts as 225, 213 does not.
// Idle and lit lie far apart, with blue at 225 against 0, so no colour can be near both.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}
} // namespace

// The order matters: the tables are filled before the pump gets them, and the pump has them before
// the first poll, because the controller id is chosen when the pad connects. The check for CTRL3
// confirms that the choice was made from the loaded configuration.
void tst_PadPicture::init()
{
    config = ConfigFile();
    QVERIFY(config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")));
    actions = std::make_unique<ActionTable>();
    sets = std::make_unique<ActionSetTable>();
    controllers = std::make_unique<ControllerTable>();
    buttons = std::make_unique<ButtonTable>();
    assigns = std::make_unique<AssignTable>();
    loadBindings(config, *actions, *sets, *controllers, *buttons, *assigns);
    pump = std::make_unique<SDL3c>();
    pump->setControllerTable(*controllers);
    pump->setButtonTable(*buttons);
    gamepad = std::make_unique<VirtualGamepad>();
    QVERIFY(gamepad->attach("Picture Pad"));
    poll();
    pad = pump->connectedPads().findPad(int(gamepad->instanceId()));
    QVERIFY(pad);
    QCOMPARE(pad->controllerId(), QStringLiteral("CTRL3"));
    pad->showCaptions(*assigns);
    // No window lays the frame out, so it is given its preferred size here. The wait makes sure it
    // is on screen before a test counts paints.
    pad->frame()->resize(pad->frame()->sizeHint());
    pad->frame()->show();
    QVERIFY(QTest::qWaitForWindowExposed(pad->frame()));
}

// Undoes init() from the end. The virtual gamepad needs SDL, so it goes before the pump, and the
// pump goes before the tables it was given.
void tst_PadPicture::cleanup()
{
    pad = nullptr;
    gamepad.reset();
    pump.reset();
    assigns.reset();
    buttons.reset();
    controllers.reset();
    sets.reset();
    actions.reset();
    // Runs deletions that were put off with deleteLater(), so that widgets of this test do not
    // live on into the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// alongX and alongY are fractions of the element's rectangle, from its left and top edges. The
// rectangle is in widget coordinates while the grabbed image is in device pixels, hence the ratio:
// if a picture 300 wide gives an image 600 wide, the point (40, 50) is read at pixel (80, 100).
QColor tst_PadPicture::colourAt(bool isAxis, int id, double alongX, double alongY)
{
    PadPicture* picture = pad->picture();
    const QRectF r = picture->elementRect(isAxis, id);
    const QImage image = picture->grab().toImage();
    const double ratio = image.width() / double(picture->width());
    const QPointF at(r.left() + r.width() * alongX, r.top() + r.height() * alongY);
    return image.pixelColor((at * ratio).toPoint());
}

void tst_PadPicture::captionsFollowTheSets_data()
{
    QTest::addColumn<bool>("isAxis");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("with2Ax");
    QTest::addColumn<QString>("with4Ax");
    QTest::newRow("x: not in a set")
        << false << int(SDL_GAMEPAD_BUTTON_WEST) << QStringLiteral("Shutter In")
        << QStringLiteral("Shutter In");
    // Two actions on one button are joined with a comma, and both follow the selected set.
    QTest::newRow("a: two actions") << false << int(SDL_GAMEPAD_BUTTON_SOUTH)
                                    << QStringLiteral("Speed Up   U/D 2Ax, Speed Up   L/R 2Ax")
                                    << QStringLiteral("Speed Up   U/D 4Ax, Speed Up   L/R 4Ax");
    QTest::newRow("dpup: the press, not the release")
        << false << int(SDL_GAMEPAD_BUTTON_DPAD_UP) << QStringLiteral("Move Up    On  2Ax")
        << QStringLiteral("Move Up    On  4Ax");
    // A button with nothing to show gets a dash in its caption, not an empty text. This row and
    // the next expect it under both sets.
    QTest::newRow("back: internal only")
        << false << int(SDL_GAMEPAD_BUTTON_BACK) << QStringLiteral("—") << QStringLiteral("—");
    QTest::newRow("guide: no BUTTON line")
        << false << int(SDL_GAMEPAD_BUTTON_GUIDE) << QStringLiteral("—") << QStringLiteral("—");
}

// Compares the caption before any set is selected, which relies on the loaded configuration
// starting with the 2Ax names. It then selects the other set, refreshes the captions and compares
// both the picture and its accessible child.
void tst_PadPicture::captionsFollowTheSets()
{
    QFETCH(bool, isAxis);
    QFETCH(int, id);
    QFETCH(QString, with2Ax);
    QFETCH(QString, with4Ax);
    PadPicture* picture = pad->picture();
    QCOMPARE(picture->caption(isAxis, id), with2Ax);
    sets->select(QStringLiteral("4AxSET"));
    pad->showCaptions(*assigns);
    QCOMPARE(picture->caption(isAxis, id), with4Ax);
    // The accessible object tells the same.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
    QVERIFY(iface);
    bool found = false;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        const auto* e = qobject_cast<const Elem*>(child->object());
        // The id alone is not enough, because buttons and axes are numbered separately: the south
        // button and the left x axis are both 0. The cast tells them apart.
        if (e && e->id() == id && (qobject_cast<const Axis*>(e) != nullptr) == isAxis) {
            QCOMPARE(child->text(QAccessible::Description), with4Ax);
            found = true;
        }
    }
    // Without this, a picture lacking the child would pass, since the comparison in the loop would
    // not run.
    QVERIFY(found);
}

void tst_PadPicture::greyedWithTheReason_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<int>("arming");
    QTest::addColumn<QString>("reason");
    const int none = int(PadState::Arming::NoDeadman);
    const int armed = int(PadState::Arming::Armed);
    const int notArmed = int(PadState::Arming::NotArmed);
    // An empty reason means the picture is not greyed. Having no deadman counts as free, just like
    // being armed.
    QTest::newRow("free") << false << false << none << QString();
    QTest::newRow("armed") << false << false << armed << QString();
    QTest::newRow("not armed") << false << false << notArmed << QStringLiteral("Not armed");
    QTest::newRow("locked") << false << true << armed << QStringLiteral("Locked");
    QTest::newRow("stopped") << true << false << none << QStringLiteral("Stopped");
    // With all three causes present only one reason is given, and being stopped comes first.
    QTest::newRow("stopped and locked") << true << true << notArmed << QStringLiteral("Stopped");
}

void tst_PadPicture::greyedWithTheReason()
{
    QFETCH(bool, stopped);
    QFETCH(bool, locked);
    QFETCH(int, arming);
    QFETCH(QString, reason);
    PadPicture* picture = pad->picture();
    // Taken 0.8 of the way down the button. The later readings use the same point, so they can be
    // compared with this one.
    const QColor before = colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8);
    QVERIFY(near(before, idleColour));
    pad->showArming(PadState::Arming(arming), QStringLiteral("LS"));
    pad->showLocked(locked);
    pad->showStopped(stopped);
    QCOMPARE(picture->dimmedReason(), reason);
    const QColor now = colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8);
    // Covers both cases at once: with no reason the colour must still be idle, and with a reason
    // at least one channel must have moved by 12 or more.
    QCOMPARE(near(now, idleColour), reason.isEmpty());
    QAccessibleInterface* child = QAccessible::queryAccessibleInterface(picture)->child(0);
    QCOMPARE(bool(child->state().disabled), !reason.isEmpty());
    // Back to free: the picture is clear again.
    pad->showStopped(false);
    pad->showLocked(false);
    pad->showArming(PadState::Arming::NoDeadman, QString());
    QCOMPARE(picture->dimmedReason(), QString());
    QVERIFY(near(colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8), idleColour));
}

void tst_PadPicture::litButtonsTriggersAndSticks()
{
    QVERIFY(near(colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8), idleColour));
    QVERIFY(gamepad->press(SDL_GAMEPAD_BUTTON_SOUTH));
    poll();
    QVERIFY(near(colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8), litColour));
    QVERIFY(gamepad->release(SDL_GAMEPAD_BUTTON_SOUTH));
    poll();
    QVERIFY(near(colourAt(false, SDL_GAMEPAD_BUTTON_SOUTH, 0.5, 0.8), idleColour));

    // A trigger fills from the left as far as it is pulled.
    QVERIFY(near(colourAt(true, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.25), idleColour));
    QVERIFY(gamepad->setAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0));
    poll();
    // Raw 0 is half a pull, because a trigger's raw range of -32768 to 32767 is mapped onto 0 to
    // 32767. The bar is therefore lit at a quarter of its width and idle at three quarters.
    QVERIFY(near(colourAt(true, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.25), litColour));
    QVERIFY(near(colourAt(true, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.75), idleColour));

    // A stick's dot goes where the stick is.
    QVERIFY(!near(colourAt(true, SDL_GAMEPAD_AXIS_LEFTX, 0.9), litColour));
    QVERIFY(gamepad->setAxis(SDL_GAMEPAD_AXIS_LEFTX, 32767));
    poll();
    // Raw 32767 is a value of 1, so the dot sits at the right edge and the sample is taken close
    // to it.
    QVERIFY(near(colourAt(true, SDL_GAMEPAD_AXIS_LEFTX, 0.97), litColour));
}

void tst_PadPicture::paintsOnlyOnChange()
{
    PadPicture* picture = pad->picture();
    QTRY_VERIFY(picture->paintCount() > 0);
    // Lets paints caused by showing the window finish before the count is taken as the base.
    QTest::qWait(100);
    int paints = picture->paintCount();
    // Idle: polls that find nothing new paint nothing.
    for (int i = 0; i < 20; ++i)
        poll();
    // A repaint that was asked for is carried out by the event loop, so the count is compared only
    // after the loop has run for a while.
    QTest::qWait(100);
    QCOMPARE(picture->paintCount(), paints);
    // The same caption, rings or reason again: nothing.
    QVERIFY(!picture->setCaption(false, SDL_GAMEPAD_BUTTON_WEST, QStringLiteral("Shutter In")));
    // No rings and no reason are what the picture has already, so these two calls bring no change.
    picture->setStickRings(0, {});
    picture->setDimmed(QString());
    pad->showCaptions(*assigns);
    QTest::qWait(100);
    QCOMPARE(picture->paintCount(), paints);
    // A press: painted.
    QVERIFY(gamepad->press(SDL_GAMEPAD_BUTTON_SOUTH));
    poll();
    QTRY_VERIFY(picture->paintCount() > paints);
    paints = picture->paintCount();
    // Rings for a drive's dead zone and bands: painted once.
    picture->setStickRings(0, {0.1, 0.5});
    QTRY_VERIFY(picture->paintCount() > paints);
    // The new base for the repeat below: the same ring list must not lead to another paint.
    paints = picture->paintCount();
    picture->setStickRings(0, {0.1, 0.5});
    QTest::qWait(100);
    QCOMPARE(picture->paintCount(), paints);
}

void tst_PadPicture::accessibleNamesAndValues()
{
    PadPicture* picture = pad->picture();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Graphic);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Gamepad Picture Pad"));
    // One child for each axis and each button of the pad, and nothing else.
    QCOMPARE(iface->childCount(), int(pad->axes().size() + pad->buttons().size()));
    QAccessibleInterface* a = nullptr;
    QAccessibleInterface* leftx = nullptr;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        QVERIFY(child && child->isValid());
        QCOMPARE(child->parent(), iface);
        // Parent, child and index must agree in both directions, as a screen reader walks the tree
        // either way.
        QCOMPARE(iface->indexOfChild(child), i);
        QVERIFY(!child->text(QAccessible::Name).isEmpty());
        QVERIFY(!child->text(QAccessible::Value).isEmpty());
        if (child->text(QAccessible::Name) == QLatin1String("a (A)"))
            a = child;
        if (child->text(QAccessible::Name) == QLatin1String("leftx (Left Stic X)"))
            leftx = child;
    }
    QVERIFY(a && leftx);
    // The same object every time it is asked for.
    QCOMPARE(iface->child(iface->indexOfChild(a)), a);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(leftx->role(), QAccessible::Slider);
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("released"));
    QCOMPARE(leftx->text(QAccessible::Value), QStringLiteral("0.00"));
    QVERIFY(gamepad->press(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad->setAxis(SDL_GAMEPAD_AXIS_LEFTX, -32767));
    poll();
    // Read through the interfaces fetched before the press, so the values must come from the
    // element as it is now and not from a copy made earlier.
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("pressed"));
    QVERIFY(a->state().pressed);
    QCOMPARE(leftx->text(QAccessible::Value), QStringLiteral("-1.00"));
    // Accessible rectangles are in screen coordinates, so the centre is mapped back into the
    // picture before the check.
    QVERIFY(picture->rect().contains(picture->mapFromGlobal(a->rect().center())));
    // A key name shows in the name, as on a virtual pad.
    pad->buttons().constFirst()->setKeyName(QStringLiteral("Z"));
    // The key name is appended to the name already checked above, after a comma.
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("a (A), key Z"));
}

void tst_PadPicture::titleToolTipIsReadable()
{
    // Anchored at both ends, so nothing may follow the product. The player may be negative, since
    // SDL gives -1 when there is no player index, and vendor and product are four lower-case hex
    // digits with leading zeros.
    static const QRegularExpression readable(
        QStringLiteral("^type \\d+, player -?\\d+, vendor [0-9a-f]{4}, product [0-9a-f]{4}$"));
    const QString tip = pad->title()->toolTip();
    QVERIFY2(readable.match(tip).hasMatch(), qPrintable(tip));
    // The title itself stays as it was.
    QCOMPARE(pad->title()->text(), QStringLiteral("CTRL3 (Picture Pad : %1)").arg(pad->info()));
}

// A caption too wide for its place goes on two lines where there is room for them, and what
// still does not fit loses its middle: the samples' names differ only at their end.
void tst_PadPicture::captionLines_data()
{
    QTest::addColumn<QString>("text");
    // The most lines allowed. The next column holds how many are really used, which can be fewer.
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("drawn");    // lines drawn
    QTest::addColumn<QString>("ends"); // how the last line ends
    QTest::newRow("fits") << "Up" << 2 << 1 << "Up";
    QTest::newRow("two lines") << "Move Up On 2Ax" << 2 << 2 << "2Ax";
    QTest::newRow("the other set") << "Move Up On 4Ax" << 2 << 2 << "4Ax";
    QTest::newRow("long: the end kept")
        << "Speed Down L/R 2Ax, Speed Down L/R 4Ax, Speed Down U/D 4Ax" << 2 << 2 << "4Ax";
    QTest::newRow("one line: the end kept") << "Move Up On 2Ax, Move Up On 4Ax" << 1 << 1 << "4Ax";
    // A single word has no place to break, so it stays on one line although two are allowed, and
    // its middle is cut to keep the 2Ax at the end.
    QTest::newRow("one long word") << QString(60, u'x') + "2Ax" << 2 << 1 << "2Ax";
}

void tst_PadPicture::captionLines()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(int, drawn);
    QFETCH(QString, ends);
    // A fixed pixel size together with the fixed width of 56 decides which of the rows fit and
    // which must break or be shortened.
    QFont small = pad->picture()->font();
    small.setPixelSize(9);
    const QFontMetricsF metrics(small);
    const double width = 56;
    const QStringList got = PadPicture::captionLines(metrics, text, width, lines);
    QCOMPARE(got.size(), qsizetype(drawn));
    // Each line has to fit on its own; the half pixel allows for fractional text widths.
    for (const QString& line : got)
        QVERIFY2(metrics.horizontalAdvance(line) <= width + 0.5, qPrintable(line));
    QVERIFY2(got.last().endsWith(ends), qPrintable(got.join(u'|')));
    // A text that fits must come back whole, as a single line.
    if (metrics.horizontalAdvance(text) <= width)
        QCOMPARE(got, QStringList{text});
}

// The tool tip of an element in the picture gives its whole caption.
void tst_PadPicture::captionToolTipIsWhole()
{
    PadPicture* picture = pad->picture();
    picture->resize(460, 295);
    const int id = SDL_GAMEPAD_BUTTON_DPAD_UP;
    QVERIFY(!picture->caption(false, id).isEmpty());
    // Read after the resize, so that the point belongs to the picture's present size.
    const QPoint at = picture->elementRect(false, id).center().toPoint();
    // Sent directly, so the test does not depend on moving the mouse or on the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, picture->mapToGlobal(at));
    QApplication::sendEvent(picture, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // Only the end is compared, so the tip may have other text before the caption.
    QVERIFY2(QToolTip::text().endsWith(picture->caption(false, id)), qPrintable(QToolTip::text()));
}

QTEST_MAIN(tst_PadPicture)
#include "tst_PadPicture.moc"
