#include "TestBindings.h"

#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/PadPicture.h"
#include "gamepad/SDL3c.h"
#include "gamepad/VirtualPad.h"
#include "gamepad/XKeys.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>

namespace {

QString sampleConfig()
{
    QFile f(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// "<held buttons>|<deflected axes with values>" of a pad.
QString stateOf(const Pad* p)
{
    if (!p)
        return QStringLiteral("null");
    QStringList held, deflected;
    for (const Button* b : p->buttons()) {
        if (b->value())
            held << b->name();
    }
    for (const Axis* a : p->axes()) {
        if (a->value() != 0.0)
            deflected << QStringLiteral("%1=%2").arg(a->name()).arg(a->value(), 0, 'g', 3);
    }
    return held.join(u',') + u'|' + deflected.join(u',');
}

// The pump with the sample's controllers and buttons, a window holding the pad's frame, a
// push button to take the focus and a text field, and the state at every reported change.
struct Rig
{
    TestBindings bindings{sampleConfig()};
    SDL3c pump;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QPushButton* focusTarget = new QPushButton(QStringLiteral("focus"));
    QLineEdit* field = new QLineEdit;
    QStringList changes;
    QStringList order;

    Rig()
    {
        pump.setControllerTable(bindings.controllers);
        pump.setButtonTable(bindings.buttons);
        layout->addWidget(focusTarget);
        layout->addWidget(field);
        QObject::connect(&pump, &SDL3c::padConnected, &window, [this](QFrame* f) {
            layout->addWidget(f);
            order << QStringLiteral("connected");
        });
        QObject::connect(&pump, &SDL3c::statChanged, &window, [this](Pad* p) {
            changes << stateOf(p);
            order << QStringLiteral("change ") + stateOf(p);
        });
        QObject::connect(&pump, &SDL3c::padDisconnected, &window,
                         [this] { order << QStringLiteral("disconnected"); });
        pump.start();
    }

    bool attach()
    {
        if (!pump.virtualPad().attach())
            return false;
        window.resize(500, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        focusTarget->setFocus();
        // Lets the layout place the rows.
        QTest::qWait(20);
        return pad() != nullptr;
    }

    Pad* pad() { return pump.connectedPads().findPad(pump.virtualPad().instanceId()); }
    QString state() { return stateOf(pad()); }

    // Where the mouse presses on the row of an element: on its name.
    QLabel* rowOf(const QString& name)
    {
        for (const Axis* a : pad()->axes()) {
            if (a->name() == name)
                return a->nameLabel();
        }
        for (const Button* b : pad()->buttons()) {
            if (b->name() == name)
                return b->nameLabel();
        }
        return nullptr;
    }
};

} // namespace

class tst_VirtualPad : public QObject
{
    Q_OBJECT

private slots:
    void attachesAsStandardGamepadMatchedBySample();
    void keyHoldsElement_data();
    void keyHoldsElement();
    void pressAndReleaseBetweenTwoTicksAreBothSeen();
    void autoRepeatIsNoNewPress();
    void unmarkedRepeatPairIsNoNewPress();
    void keysTypedIntoFieldDoNotDrive();
    void commandKeysAreLeftToWindow();
    void heldKeyReleasedInFieldStillReleases();
    void focusLeavingProgramReleasesAndStaysAttached();
    void heldElsewhereIsShownOnRowAndPicture();
    void clearingReleasesThenDetaches();
    void mouseHoldsButtonRow();
    void mouseDragDeflectsAxis_data();
    void mouseDragDeflectsAxis();
    void mouseOutsideRowsDoesNothing();
    void xKeysAnswerFalseOffX();
};

void tst_VirtualPad::attachesAsStandardGamepadMatchedBySample()
{
    Rig rig;
    QVERIFY2(rig.attach(), qPrintable(rig.pump.virtualPad().error()));
    Pad* p = rig.pad();
    QCOMPARE(p->name(), QStringLiteral("Wendelor virtual pad"));
    // The sample's first CONTROLLER line takes any gamepad.
    QCOMPARE(p->controllerId(), QStringLiteral("CTRL3"));
    QCOMPARE(p->axes().size(), 6);
    QCOMPARE(p->buttons().size(), 15);
    QStringList names;
    for (const Button* b : p->buttons())
        names << b->name();
    for (const Axis* a : p->axes())
        names << a->name();
    // Every element the sample's BUTTON lines name is there.
    for (const char* n : {"a", "b", "x", "y", "dpup", "dpdown", "dpleft", "dpright", "back",
                          "start", "guide", "leftshoulder", "rightshoulder", "leftx", "lefty",
                          "lefttrigger", "rightx", "righty", "righttrigger"})
        QVERIFY2(names.contains(QLatin1StringView(n)), n);
    QVERIFY(p->virtualLabel());
    QVERIFY(p->virtualLabel()->isVisible());
    QVERIFY(p->virtualLabel()->text().startsWith(QStringLiteral("Virtual pad")));
    QCOMPARE(rig.state(), QStringLiteral("|"));
}

void tst_VirtualPad::keyHoldsElement_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("held");
    QTest::newRow("Up") << int(Qt::Key_Up) << "dpup|";
    QTest::newRow("Down") << int(Qt::Key_Down) << "dpdown|";
    QTest::newRow("Left") << int(Qt::Key_Left) << "dpleft|";
    QTest::newRow("Right") << int(Qt::Key_Right) << "dpright|";
    QTest::newRow("W") << int(Qt::Key_W) << "|lefty=-1";
    QTest::newRow("S") << int(Qt::Key_S) << "|lefty=1";
    QTest::newRow("A") << int(Qt::Key_A) << "|leftx=-1";
    QTest::newRow("D") << int(Qt::Key_D) << "|leftx=1";
    QTest::newRow("I") << int(Qt::Key_I) << "|righty=-1";
    QTest::newRow("K") << int(Qt::Key_K) << "|righty=1";
    QTest::newRow("J") << int(Qt::Key_J) << "|rightx=-1";
    QTest::newRow("L") << int(Qt::Key_L) << "|rightx=1";
    QTest::newRow("Q") << int(Qt::Key_Q) << "leftshoulder|";
    QTest::newRow("E") << int(Qt::Key_E) << "rightshoulder|";
    QTest::newRow("Z") << int(Qt::Key_Z) << "a|";
    QTest::newRow("X") << int(Qt::Key_X) << "b|";
    QTest::newRow("C") << int(Qt::Key_C) << "x|";
    QTest::newRow("V") << int(Qt::Key_V) << "y|";
    QTest::newRow("Shift") << int(Qt::Key_Shift) << "|lefttrigger=1";
    QTest::newRow("Space") << int(Qt::Key_Space) << "|righttrigger=1";
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "back|";
    QTest::newRow("Return") << int(Qt::Key_Return) << "start|";
    QTest::newRow("Home") << int(Qt::Key_Home) << "guide|";
}

void tst_VirtualPad::keyHoldsElement()
{
    QFETCH(int, key);
    QFETCH(QString, held);
    Rig rig;
    QVERIFY(rig.attach());
    QSignalSpy clicked(rig.focusTarget, &QPushButton::clicked);
    QTest::keyPress(rig.focusTarget, Qt::Key(key));
    QCOMPARE(rig.state(), held);
    QTest::qWait(30);
    QCOMPARE(rig.state(), held);
    QTest::keyRelease(rig.focusTarget, Qt::Key(key));
    QTRY_COMPARE(rig.state(), QStringLiteral("|"));
    QCOMPARE(rig.changes, (QStringList{held, QStringLiteral("|")}));
    // The key drove the pad and nothing else: Space does not click the focused button.
    QCOMPARE(clicked.count(), 0);
}

void tst_VirtualPad::pressAndReleaseBetweenTwoTicksAreBothSeen()
{
    Rig rig;
    QVERIFY(rig.attach());
    // Both within one event-loop turn, long before the next tick.
    QTest::keyClick(rig.focusTarget, Qt::Key_Z);
    QTest::keyClick(rig.focusTarget, Qt::Key_D);
    QTRY_COMPARE(rig.changes, (QStringList{"a|", "|", "|leftx=1", "|"}));
}

void tst_VirtualPad::unmarkedRepeatPairIsNoNewPress()
{
    Rig rig;
    QVERIFY(rig.attach());
    QTest::keyPress(rig.focusTarget, Qt::Key_Up);
    // X repeats a held key as a release and a press with one time stamp; the platform marks
    // the pair only when both have come in together.
    for (quint64 t = 1000; t < 1100; t += 10) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
        release.setTimestamp(t);
        QApplication::sendEvent(rig.focusTarget, &release);
        QTest::qWait(t % 20 == 0 ? 2 : 0);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        press.setTimestamp(t);
        QApplication::sendEvent(rig.focusTarget, &press);
    }
    QTest::qWait(2 * VirtualPad::repeatGraceMs);
    QCOMPARE(rig.changes, QStringList{"dpup|"});
    // A release with no press after it lets go once the grace is over.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    release.setTimestamp(2000);
    QApplication::sendEvent(rig.focusTarget, &release);
    QTRY_COMPARE(rig.changes, (QStringList{"dpup|", "|"}));
    // A press after a release at another time is a new press, after that release.
    QTest::keyPress(rig.focusTarget, Qt::Key_Z);
    QKeyEvent releaseZ(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier);
    releaseZ.setTimestamp(3000);
    QApplication::sendEvent(rig.focusTarget, &releaseZ);
    QKeyEvent pressZ(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
    pressZ.setTimestamp(3005);
    QApplication::sendEvent(rig.focusTarget, &pressZ);
    QCOMPARE(rig.changes, (QStringList{"dpup|", "|", "a|", "|", "a|"}));
}

void tst_VirtualPad::autoRepeatIsNoNewPress()
{
    Rig rig;
    QVERIFY(rig.attach());
    QTest::keyPress(rig.focusTarget, Qt::Key_Up);
    for (int i = 0; i < 10; ++i) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(rig.focusTarget, &release);
        QApplication::sendEvent(rig.focusTarget, &press);
    }
    QTest::qWait(30);
    QCOMPARE(rig.changes, QStringList{"dpup|"});
    QTest::keyRelease(rig.focusTarget, Qt::Key_Up);
    QTRY_COMPARE(rig.changes, (QStringList{"dpup|", "|"}));
}

void tst_VirtualPad::keysTypedIntoFieldDoNotDrive()
{
    Rig rig;
    QVERIFY(rig.attach());
    rig.field->setFocus();
    QTest::keyClicks(rig.field, QStringLiteral("wasd zxcv"));
    QTest::keyClick(rig.field, Qt::Key_Left);
    QTest::qWait(30);
    QCOMPARE(rig.field->text(), QStringLiteral("wasd zxcv"));
    QCOMPARE(rig.changes, QStringList());
}

void tst_VirtualPad::commandKeysAreLeftToWindow()
{
    Rig rig;
    QVERIFY(rig.attach());
    QTest::keyClick(rig.focusTarget, Qt::Key_Escape);
    QTest::keyClick(rig.focusTarget, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(rig.focusTarget, Qt::Key_W, Qt::ControlModifier);
    QTest::qWait(30);
    QCOMPARE(rig.changes, QStringList());
}

void tst_VirtualPad::heldKeyReleasedInFieldStillReleases()
{
    Rig rig;
    QVERIFY(rig.attach());
    QTest::keyPress(rig.focusTarget, Qt::Key_V);
    rig.field->setFocus();
    QTest::keyRelease(rig.field, Qt::Key_V);
    QTRY_COMPARE(rig.changes, (QStringList{"y|", "|"}));
    QCOMPARE(rig.field->text(), QString());
}

void tst_VirtualPad::focusLeavingProgramReleasesAndStaysAttached()
{
    Rig rig;
    QVERIFY(rig.attach());
    VirtualPad& vpad = rig.pump.virtualPad();
    QTest::keyPress(rig.focusTarget, Qt::Key_W);
    QTest::keyPress(rig.focusTarget, Qt::Key_X);
    QCOMPARE(rig.state(), QStringLiteral("b|lefty=-1"));
    // As the platform reports it when another client takes the focus.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QCOMPARE(rig.state(), QStringLiteral("|"));
    QVERIFY(vpad.isAttached());
    QVERIFY(rig.pad());
    // The keys down then may still be held in the other program: they wait for their release.
    QCOMPARE(vpad.keysHeldElsewhere(), (QList<int>{Qt::Key_W, Qt::Key_X}));
    const int changesAtLoss = int(rig.changes.size());
    // Each key event has its time, as X gives it.
    auto send = [&rig](QEvent::Type type, int key, quint64 t) {
        QKeyEvent e(type, key, Qt::NoModifier);
        e.setTimestamp(t);
        QApplication::sendEvent(rig.focusTarget, &e);
    };
    // A press of a waiting key is the repeat X sends when the focus comes back: no press.
    send(QEvent::KeyPress, Qt::Key_W, 150);
    QCOMPARE(rig.state(), QStringLiteral("|"));
    // Every other key drives at its first press.
    send(QEvent::KeyPress, Qt::Key_C, 160);
    QCOMPARE(rig.state(), QStringLiteral("x|"));
    send(QEvent::KeyRelease, Qt::Key_C, 170);
    QTRY_COMPARE(rig.state(), QStringLiteral("|"));
    send(QEvent::KeyPress, Qt::Key_Right, 180);
    QCOMPARE(rig.state(), QStringLiteral("dpright|"));
    send(QEvent::KeyRelease, Qt::Key_Right, 190);
    QTRY_COMPARE(rig.state(), QStringLiteral("|"));
    // A waiting key's release and a press with the same time are a repeat pair: it still waits.
    send(QEvent::KeyRelease, Qt::Key_X, 200);
    send(QEvent::KeyPress, Qt::Key_X, 200);
    QTest::qWait(2 * VirtualPad::repeatGraceMs);
    QCOMPARE(rig.state(), QStringLiteral("|"));
    QCOMPARE(vpad.keysHeldElsewhere(), (QList<int>{Qt::Key_W, Qt::Key_X}));
    // Let go, the keys drive again at their next press.
    send(QEvent::KeyRelease, Qt::Key_W, 300);
    send(QEvent::KeyRelease, Qt::Key_X, 301);
    QCOMPARE(vpad.keysHeldElsewhere(), QList<int>());
    QCOMPARE(rig.changes.size(), changesAtLoss + 4);
    send(QEvent::KeyPress, Qt::Key_X, 400);
    QCOMPARE(rig.state(), QStringLiteral("b|"));
    send(QEvent::KeyRelease, Qt::Key_X, 500);
    QTRY_COMPARE(rig.state(), QStringLiteral("|"));
    // A new focus loss: only the keys down then wait.
    send(QEvent::KeyPress, Qt::Key_V, 600);
    QCOMPARE(rig.state(), QStringLiteral("y|"));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QCOMPARE(rig.state(), QStringLiteral("|"));
    QCOMPARE(vpad.keysHeldElsewhere(), QList<int>{Qt::Key_V});
    send(QEvent::KeyPress, Qt::Key_Z, 700);
    QCOMPARE(rig.state(), QStringLiteral("a|"));
    send(QEvent::KeyRelease, Qt::Key_Z, 710);
    QTRY_COMPARE(rig.state(), QStringLiteral("|"));
    send(QEvent::KeyPress, Qt::Key_V, 800);
    QTest::qWait(30);
    QCOMPARE(rig.state(), QStringLiteral("|"));
}

void tst_VirtualPad::heldElsewhereIsShownOnRowAndPicture()
{
    Rig rig;
    QVERIFY(rig.attach());
    VirtualPad& vpad = rig.pump.virtualPad();
    PadPicture* picture = rig.pad()->picture();
    QVERIFY(picture);
    const QString note = QStringLiteral("held elsewhere: let go and press again");
    auto keyText = [&rig](const QString& name) {
        for (const Axis* a : rig.pad()->axes())
            if (a->name() == name)
                return a->keyLabel()->text();
        for (const Button* b : rig.pad()->buttons())
            if (b->name() == name)
                return b->keyLabel()->text();
        return QStringLiteral("no such element");
    };
    QTest::keyPress(rig.focusTarget, Qt::Key_Home);
    QTest::keyPress(rig.focusTarget, Qt::Key_A);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // The element of each waiting key says so, the others do not.
    QCOMPARE(keyText(QStringLiteral("guide")), note);
    QCOMPARE(keyText(QStringLiteral("leftx")), note);
    QCOMPARE(keyText(QStringLiteral("a")), QString());
    QCOMPARE(rig.rowOf(QStringLiteral("guide"))->toolTip(), note);
    QCOMPARE(rig.rowOf(QStringLiteral("a"))->toolTip(), QString());
    QVERIFY(picture->isHeldElsewhere(false, SDL_GAMEPAD_BUTTON_GUIDE));
    QVERIFY(picture->isHeldElsewhere(true, SDL_GAMEPAD_AXIS_LEFTX));
    QVERIFY(!picture->isHeldElsewhere(false, SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(!picture->isHeldElsewhere(true, SDL_GAMEPAD_AXIS_LEFTY));
    // The key named on the row keeps its name before the word.
    rig.pad()->buttons().at(SDL_GAMEPAD_BUTTON_GUIDE)->setKeyName(QStringLiteral("Home"));
    QCOMPARE(keyText(QStringLiteral("guide")), QStringLiteral("Home · ") + note);
    QCOMPARE(rig.pad()->buttons().at(SDL_GAMEPAD_BUTTON_GUIDE)->keyName(), QStringLiteral("Home"));
    // Let go: the marks go with the wait.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier);
    release.setTimestamp(100);
    QApplication::sendEvent(rig.focusTarget, &release);
    QCOMPARE(keyText(QStringLiteral("guide")), QStringLiteral("Home"));
    QCOMPARE(rig.rowOf(QStringLiteral("guide"))->toolTip(), QString());
    QVERIFY(!picture->isHeldElsewhere(false, SDL_GAMEPAD_BUTTON_GUIDE));
    QVERIFY(picture->isHeldElsewhere(true, SDL_GAMEPAD_AXIS_LEFTX));
    QCOMPARE(vpad.keysHeldElsewhere(), QList<int>{Qt::Key_A});
}

void tst_VirtualPad::clearingReleasesThenDetaches()
{
    Rig rig;
    QVERIFY(rig.attach());
    QTest::keyPress(rig.focusTarget, Qt::Key_Q);
    QTest::keyPress(rig.focusTarget, Qt::Key_Space);
    QCOMPARE(rig.state(), QStringLiteral("leftshoulder|righttrigger=1"));
    QPointer<QFrame> frame = rig.pad()->frame();
    rig.order.clear();
    rig.pump.virtualPad().detach();
    QVERIFY(!rig.pump.virtualPad().isAttached());
    QVERIFY(rig.pump.connectedPads().isEmpty());
    // Every release before the pad went away.
    QVERIFY2(rig.order.size() == 3, qPrintable(rig.order.join(u';')));
    QCOMPARE(rig.order.at(1), QStringLiteral("change |"));
    QCOMPARE(rig.order.at(2), QStringLiteral("disconnected"));
    QTRY_VERIFY(frame.isNull());
    // Keys no longer go to a pad, and a new attach starts at rest.
    QTest::keyClick(rig.focusTarget, Qt::Key_Q);
    QVERIFY(rig.pump.virtualPad().attach());
    QCOMPARE(rig.state(), QStringLiteral("|"));
}

void tst_VirtualPad::mouseHoldsButtonRow()
{
    Rig rig;
    QVERIFY(rig.attach());
    for (const char* name : {"a", "dpup", "start"}) {
        QLabel* row = rig.rowOf(QString::fromLatin1(name));
        QVERIFY(row);
        QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
        QCOMPARE(rig.state(), QString::fromLatin1(name) + u'|');
        QTest::qWait(30);
        QCOMPARE(rig.state(), QString::fromLatin1(name) + u'|');
        QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
        QCOMPARE(rig.state(), QStringLiteral("|"));
    }
    // A press between the columns of a row is still on that row.
    const QLabel* name = rig.rowOf(QStringLiteral("b"));
    QWidget* buttons = rig.pad()->buttonsFrame();
    const QPoint onRow(buttons->width() - 3, name->geometry().center().y());
    QTest::mousePress(buttons, Qt::LeftButton, {}, onRow);
    QCOMPARE(rig.state(), QStringLiteral("b|"));
    QTest::mouseRelease(buttons, Qt::LeftButton, {}, onRow);
    QCOMPARE(rig.state(), QStringLiteral("|"));
}

void tst_VirtualPad::mouseDragDeflectsAxis_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<int>("dx");
    QTest::addColumn<QString>("held");
    QTest::newRow("leftx +50") << "leftx" << 50 << "|leftx=0.5";
    QTest::newRow("leftx -25") << "leftx" << -25 << "|leftx=-0.25";
    QTest::newRow("lefty +100") << "lefty" << 100 << "|lefty=1";
    QTest::newRow("righty -300 is full") << "righty" << -300 << "|righty=-1";
    QTest::newRow("trigger either side") << "righttrigger" << -50 << "|righttrigger=0.5";
    QTest::newRow("trigger full") << "lefttrigger" << 140 << "|lefttrigger=1";
}

void tst_VirtualPad::mouseDragDeflectsAxis()
{
    QFETCH(QString, axis);
    QFETCH(int, dx);
    QFETCH(QString, held);
    Rig rig;
    QVERIFY(rig.attach());
    QLabel* row = rig.rowOf(axis);
    QVERIFY(row);
    const QPoint start = row->rect().center();
    QTest::mousePress(row, Qt::LeftButton, {}, start);
    QCOMPARE(rig.state(), QStringLiteral("|"));
    // Half way first, then the full distance; vertical movement counts for nothing.
    QTest::mouseMove(row, start + QPoint(dx / 2, 7));
    QTest::mouseMove(row, start + QPoint(dx, -5));
    QCOMPARE(rig.state(), held);
    QTest::mouseRelease(row, Qt::LeftButton, {}, start + QPoint(dx, -5));
    QCOMPARE(rig.state(), QStringLiteral("|"));
    // Half way is a change of its own unless it already reached full deflection.
    QCOMPARE(rig.changes.size(), std::abs(dx / 2) < VirtualPad::fullDragPx ? 3 : 2);
    QCOMPARE(rig.changes.last(), QStringLiteral("|"));
}

void tst_VirtualPad::mouseOutsideRowsDoesNothing()
{
    Rig rig;
    QVERIFY(rig.attach());
    // The title row and the window outside the pad's frame hold no element.
    QTest::mousePress(rig.pad()->title(), Qt::LeftButton);
    QTest::mouseRelease(rig.pad()->title(), Qt::LeftButton);
    QTest::mousePress(rig.focusTarget, Qt::LeftButton);
    QTest::mouseRelease(rig.focusTarget, Qt::LeftButton);
    QTest::qWait(30);
    QCOMPARE(rig.changes, QStringList());
}

void tst_VirtualPad::xKeysAnswerFalseOffX()
{
    // Off X (here the offscreen platform; Wayland alike) there is no X connection to ask.
    QVERIFY(QGuiApplication::platformName() != QLatin1String("xcb"));
    QList<quint32> codes{1, 2}, keysyms{3};
    QVERIFY(!XKeys::keysDown(&codes, &keysyms));
    QVERIFY(codes.isEmpty() && keysyms.isEmpty());
    QVERIFY(!XKeys::setDetectableAutoRepeat(true));
    QVERIFY(!XKeys::detectableAutoRepeat());
    QVERIFY(!XKeys::setDetectableAutoRepeat(false));
    // Nor does the pad take its releases for final there.
    Rig rig;
    VirtualPad vpad(rig.pump);
    QVERIFY2(vpad.attach(), qPrintable(vpad.error()));
    QVERIFY(!vpad.releaseIsFinal());
    vpad.detach();
}

QTEST_MAIN(tst_VirtualPad)
#include "tst_VirtualPad.moc"
