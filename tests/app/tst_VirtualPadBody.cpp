#include "DispatchRig.h"

#include "gamepad/Button.h"
#include "gamepad/VirtualPad.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

// The "Virtual pad" check box of the main window and --virtual-pad, with the real engine and
// a real server on loopback.
class tst_VirtualPadBody : public QObject
{
    Q_OBJECT

private slots:
    void optionChecksBoxAndKeysReachDevice();
    void clearingBoxSendsStopThenRemovesPad();
    void checkBoxSitsBesideReload();
};

namespace {

VirtualPad& virtualPad(Rig& rig)
{
    return rig.body->gamepadPump().virtualPad();
}

Pad* virtualPadOf(Rig& rig)
{
    return rig.body->gamepadPump().connectedPads().findPad(virtualPad(rig).instanceId());
}

} // namespace

void tst_VirtualPadBody::optionChecksBoxAndKeysReachDevice()
{
    Rig rig;
    rig.set(QStringLiteral("--virtual-pad"), QString());
    QVERIFY(rig.up());
    QVERIFY(rig.loggedIn());
    QVERIFY(rig.body->form().virtualPadB->isChecked());
    QVERIFY(virtualPad(rig).isAttached());
    Pad* p = virtualPadOf(rig);
    QVERIFY(p);
    // Attached while the window is built, before any other pad: the sample's CTRL3.
    QCOMPARE(p->controllerId(), QStringLiteral("CTRL3"));
    QVERIFY(rig.body->form().padsLayout_->indexOf(p->frame()) >= 0);
    QVERIFY(p->virtualLabel() && !p->virtualLabel()->text().isEmpty());
    // Every button the sample names has a key, back, start and guide too.
    QStringList keys;
    for (int b : {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_GUIDE})
        keys << p->buttons().at(b)->keyName();
    QCOMPARE(keys, (QStringList{"Backspace", "Return", "Home"}));
    // The check box has the focus, so the first key drives the pad, not a text field.
    QCOMPARE(rig.body->focusWidget(), static_cast<QWidget*>(rig.body->form().virtualPadB));
    // And the keys reach the device through the engine.
    QTest::keyPress(rig.body->form().virtualPadB, Qt::Key_Up);
    QCOMPARE(rig.motor.waitForLine("SetValue"),
             QByteArray("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    QTest::keyRelease(rig.body->form().virtualPadB, Qt::Key_Up);
    QCOMPARE(rig.motor.waitForLine("Stop"), QByteArray("Wendelor>pm16c04-4.ch5 Stop"));
}

void tst_VirtualPadBody::clearingBoxSendsStopThenRemovesPad()
{
    Rig rig;
    // Only the virtual pad is bound: CTRL3 is its alone.
    QString sample;
    {
        QFile f(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        sample = QString::fromUtf8(f.readAll());
    }
    sample.replace(QStringLiteral("CONTROLLER  CTRL3  \"*\"  \"*\""),
                   QStringLiteral("CONTROLLER  CTRL3  \"Wendelor virtual pad\"  \"*\""));
    QVERIFY(rig.up(sample));
    QVERIFY(rig.loggedIn());
    QCheckBox* box = rig.body->form().virtualPadB;
    QVERIFY(!box->isChecked());
    QVERIFY(!rig.body->gamepadPump().hasVirtualPad() || !virtualPad(rig).isAttached());
    box->click();
    QVERIFY(virtualPad(rig).isAttached());
    QCOMPARE(virtualPadOf(rig)->controllerId(), QStringLiteral("CTRL3"));

    // Up held: the motor runs.
    QTest::keyPress(box, Qt::Key_Up);
    QCOMPARE(rig.motor.waitForLine("SetValue"),
             QByteArray("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    QPointer<QFrame> frame = virtualPadOf(rig)->frame();
    // Space is the right trigger while the pad is there: it does not clear the box.
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!virtualPad(rig).isAttached());
    QCOMPARE(rig.motor.waitForLine("Stop"), QByteArray("Wendelor>pm16c04-4.ch5 Stop"));
    QTRY_VERIFY(frame.isNull());
    QVERIFY(rig.body->gamepadPump().connectedPads().findPad(rig.pad.instanceId()));
    QTest::keyRelease(box, Qt::Key_Up);
    QTest::qWait(100);
    QCOMPARE(rig.motor.lines().size(), 2);
}

void tst_VirtualPadBody::checkBoxSitsBesideReload()
{
    Rig rig;
    QVERIFY(rig.up());
    QGridLayout* row = rig.body->form().gridLayout_3;
    const int reload = row->indexOf(rig.body->form().ReloadConfig);
    const int box = row->indexOf(rig.body->form().virtualPadB);
    QVERIFY(reload >= 0 && box >= 0);
    int r1, c1, r2, c2, rs, cs;
    row->getItemPosition(reload, &r1, &c1, &rs, &cs);
    row->getItemPosition(box, &r2, &c2, &rs, &cs);
    QCOMPARE(r2, r1);
    QCOMPARE(c2, c1 + 1);
    QCOMPARE(rig.body->form().virtualPadB->text(), QStringLiteral("Virtual pad"));
}

QTEST_MAIN(tst_VirtualPadBody)
#include "tst_VirtualPadBody.moc"
