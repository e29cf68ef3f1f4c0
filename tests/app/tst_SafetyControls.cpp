/*
 * Runs a whole Rig, with its window, server, motor and shutter nodes and simulated gamepad,
 * through the cases in which pad input must be held back, cut off or slowed: dead-man, lock, stop
 * all, rate cap and faulty configuration. Each test has a Rig of its own, brings it up with a
 * configuration text, waits for the login and only then presses anything. Results are read at two
 * ends, the lines a node received ("Wendelor>...") and the lines the engine logged ("Hemra: ...").
 * A failed check leaves the test function at once, so later steps may rely on earlier ones.
 */
#include "DispatchRig.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

const QString sample = QStringLiteral("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n");

// Gives an empty string both for a missing label and for a hidden one, so comparing with QString()
// means that no arming message is in sight. It asks isHidden() and not isVisible(), since the
// latter is also false for as long as the window itself has not been shown.
QString armingText(Rig& rig)
{
    QLabel* l = rig.firstPad()->armingLabel();
    return l && !l->isHidden() ? l->text() : QString();
}

QStringList linesOf(const TestNode& node)
{
    return node.lineTexts();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table for the slot of the same name, which then runs once per row.
class tst_SafetyControls : public QObject
{
    Q_OBJECT

private slots:
    void deadman();
    void deadmanForAnotherController();
    void reloadTakesTheControls();
    void lockBlocksUntilItsNodeUnlocks();
    void operatorUnlocks();
    void droppedLinkEndsLock();
    void unrenewedLeaseEnds();
    void rateCap_data();
    void rateCap();
    void stopAll_data();
    void stopAll();
    void operatorUnlockRefusesThatNode();
    void setSwitchUnderDeadman();
    void safetyLineErrorHoldsEveryPad();
    void otherErrorsStayInSight();
};

// Walks through both orders of pressing: dead-man first, which drives, and d-pad first, which must
// not drive even once the dead-man follows.
void tst_SafetyControls::deadman()
{
    Rig rig;
    QVERIFY2(rig.up(sample + "DEADMAN B_LS\n"), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QCOMPARE(armingText(rig), QStringLiteral("Not armed: hold LS"));

    // Without the dead-man a press does nothing.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    // The engine logs even an action it could not send, so an empty list shows that none was
    // tried. Checking the nodes instead would need a wait for something that never comes.
    QCOMPARE(rig.engineLines(), QStringList());

    // With it held, the press drives; letting go of it stops the motor.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QCOMPARE(armingText(rig), QStringLiteral("Armed"));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    // The d-pad is still down here, so the second motor line can only come from letting go of the
    // dead-man.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.motor.waitForLines(2));
    QCOMPARE(armingText(rig), QStringLiteral("Not armed: hold LS"));

    // A press made before the dead-man stays dead, its release too; a new press drives.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    // Still the SetValue and the Stop from before: neither the early press nor its release has
    // added a line.
    QCOMPARE(rig.engineLines().size(), 2);
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(3));
    QCOMPARE(linesOf(rig.motor),
             (QStringList{"Wendelor>pm16c04-4.ch5 SetValue -60000", "Wendelor>pm16c04-4.ch5 Stop",
                          "Wendelor>pm16c04-4.ch5 SetValue -60000"}));
    QCOMPARE(rig.engineLines(),
             (QStringList{"Hemra: pm16c04-4.ch5 SetValue -60000", "Hemra: pm16c04-4.ch5 Stop",
                          "Hemra: pm16c04-4.ch5 SetValue -60000"}));
}

// The dead-man names CTRL4, while the rig's pad goes by CTRL3, as setSwitchUnderDeadman() relies
// on. So no arming message shows and the press drives with nothing else held.
void tst_SafetyControls::deadmanForAnotherController()
{
    Rig rig;
    QVERIFY2(rig.up(sample + "DEADMAN B_LS CTRL4\n"), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QCOMPARE(armingText(rig), QString());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 1"));
}

// Starts without a dead-man or a rate limit, adds both to the file on disk and expects Reload to
// put them in force for a pad that is already connected.
void tst_SafetyControls::reloadTakesTheControls()
{
    Rig rig;
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QCOMPARE(armingText(rig), QString());

    QFile f(rig.dir.filePath(QStringLiteral("test.cfg")));
    // Appending keeps the INCLUDE line, and with it the sample's assignments that the presses
    // below use.
    QVERIFY(f.open(QIODevice::Append));
    f.write("DEADMAN B_LS\nAxis_Rate_Limit 40\n");
    // Closing writes out what is still buffered; the reload would otherwise read the old text.
    f.close();
    QTest::mouseClick(rig.body->form().ReloadConfig, Qt::LeftButton);
    // Read straight after the click with no waiting, so the reload has to be finished when the
    // click returns.
    QCOMPARE(armingText(rig), QStringLiteral("Not armed: hold LS"));
    QCOMPARE(rig.body->engine().axisRateLimit(), 40);
    // Pressed before the dead-man, so it must stay dead. It would have sent SetValue 1, which
    // tells it apart from the SetValue 0 of the next button.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 0"));
}

void tst_SafetyControls::lockBlocksUntilItsNodeUnlocks()
{
    // Declared before the nodes and so destroyed after them: the server they join outlives them.
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    TestNode other(QStringLiteral("Other"));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    // The nodes can join only once up() has the server running.
    QVERIFY(rig.join(scanner) && rig.join(other));
    QVERIFY(rig.loggedIn());
    Hemra& strip = rig.body->hemraClient();

    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    // The text after "Lock" is the reason, which comes back in brackets in the logged message. The
    // d-pad is held at this point, so the lock also has to stop the motor by itself.
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock scan 12 running"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    QCOMPARE(rig.motor.waitForLine("Stop"), line("Wendelor>pm16c04-4.ch5 Stop"));
    const QString locked =
        QStringLiteral("Locked by Scanner (scan 12 running): gamepad input is ignored.");
    // colourOf() looks a logged line up by its full text and gives an invalid colour when there is
    // none, so this checks the wording and the orange together.
    QCOMPARE(rig.colourOf(locked), QColor(230, 120, 0));
    QVERIFY(!strip.lockL->isHidden() && !strip.unlockB->isHidden());
    QCOMPARE(strip.lockL->text(), QStringLiteral("Locked by Scanner"));

    // Ignored while locked; another node cannot unlock; IsBusy answers as before.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    // Pressed and let go entirely within the lock, so it must leave no trace at the shutter.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    other.send(QStringLiteral("Wendelor"), QStringLiteral("Unlock"));
    QCOMPARE(other.waitForLine("@Unlock"), line("Wendelor>Other @Unlock Er: Locked by Scanner."));
    other.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QCOMPARE(other.waitForLine("@Lock"), line("Wendelor>Other @Lock Er: Locked by Scanner."));
    other.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    QCOMPARE(other.waitForLine("@IsBusy"), line("Wendelor>Other @IsBusy 0"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH)); // held over the unlock
    // The refused Lock and Unlock from the other node have not changed the holder.
    QCOMPARE(rig.body->engine().lockHolder(), QStringLiteral("Scanner"));

    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Unlock"));
    QCOMPARE(scanner.waitForLine("@Unlock"), line("Wendelor>Scanner @Unlock Ok:"));
    QCOMPARE(rig.colourOf(QStringLiteral("Unlocked by Scanner.")), QColor(230, 120, 0));
    QVERIFY(strip.lockL->isHidden() && strip.unlockB->isHidden());
    // This button went down during the lock, so its release must fire nothing either; the press
    // that follows is the first to count.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_NORTH));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLines(1));
    // Leaves time for a stray line to arrive. Without the pause the exact comparison below could
    // pass before an unwanted line came in.
    QTest::qWait(50);
    QCOMPARE(linesOf(rig.shutter), QStringList{"Wendelor>Shutter SetValue 1"});
    // The SetValue and the Stop caused by the lock; releasing the d-pad while locked added no
    // second Stop.
    QCOMPARE(rig.motor.lines().size(), 2);
}

// Locks without a reason, which the log has to say, then unlocks from the strip's button instead
// of from the node that holds the lock.
void tst_SafetyControls::operatorUnlocks()
{
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    QVERIFY(rig.colourOf(QStringLiteral("Locked by Scanner (no reason given): gamepad input is "
                                        "ignored."))
                .isValid());

    QTest::mouseClick(rig.body->hemraClient().unlockB, Qt::LeftButton);
    // An empty holder is how the engine reports that there is no lock.
    QCOMPARE(rig.body->engine().lockHolder(), QString());
    QVERIFY(rig.colourOf(QStringLiteral("Unlocked by the operator (the lock was Scanner's)."))
                .isValid());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 1"));
}

// With the link gone no Unlock could arrive any more, so the lock must end by itself or the pad
// would stay blocked.
void tst_SafetyControls::droppedLinkEndsLock()
{
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));

    // The link is up, so this click on the connect button takes it down.
    QTest::mouseClick(rig.body->hemraClient().connectB, Qt::LeftButton);
    const QString ended = QStringLiteral("Lock by Scanner ended: the link to Hemra dropped.");
    QTRY_VERIFY_WITH_TIMEOUT(rig.colourOf(ended).isValid(), 10000);
    QCOMPARE(rig.body->engine().lockHolder(), QString());
    // Input counts again: the press is tried, and cannot go out.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.engineLines().last(),
             QStringLiteral("Hemra: Shutter SetValue 1 (not sent: not connected)"));
}

// The node locks once and then stays silent, so the lease of 1 s set in the configuration has to
// run out.
void tst_SafetyControls::unrenewedLeaseEnds()
{
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY2(rig.up(sample + "Lock_Lease 1\n"), qPrintable(rig.server.errorString()));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    const QString ended =
        QStringLiteral("Lock by Scanner ended: its lease of 1 s ran out without a renewal.");
    // Keeps the event loop running and goes on as soon as the line is there; the 10 s are only the
    // limit for a slow machine, well above the lease.
    QTRY_VERIFY_WITH_TIMEOUT(rig.colourOf(ended).isValid(), 10000);
    QVERIFY(rig.body->hemraClient().lockL->isHidden());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 1"));
}

// A stick swept through a run of values, left there, then let go.
void tst_SafetyControls::rateCap_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("waitAtTheEnd");
    QTest::newRow("off") << 0 << true;
    QTest::newRow("50 ms") << 50 << true;
    // Here the release follows the last value without a pause, so that value may still be held
    // back. It has to be dropped then, not sent after the Stop.
    QTest::newRow("50 ms, let go at once") << 50 << false;
}

void tst_SafetyControls::rateCap()
{
    QFETCH(int, limit);
    QFETCH(bool, waitAtTheEnd);
    // Three assignments share one axis: R answers along the way, Hi only from 0.85 on, S at rest.
    // The furthest value therefore fires "right" and "far" both. A limit of 0 switches the cap
    // off.
    const QString cfg = QStringLiteral("CONTROLLER C \"*\" \"*\"\nBUTTON B_LX leftx LX\n"
                                       "ACTION R R pm16c04-4.ch4 right\n"
                                       "ACTION Hi Hi pm16c04-4.ch4 far\n"
                                       "ACTION S S pm16c04-4.ch4 Stop\n"
                                       "ASSIGN r C B_LX 1 0 R\nASSIGN h C B_LX 1 0.85 Hi\n"
                                       "ASSIGN s C B_LX 0 0 S\nAxis_Rate_Limit %1\n")
                            .arg(limit);
    Rig rig;
    QVERIFY2(rig.up(cfg), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());

    // Every value reaches its own poll; only the last one is far out.
    const int changes = 14;
    // The values run from 3000 to 3000 + 2000 * 13 = 29000. Of a full 32767 the last is about
    // 0.89, past the 0.85 of Hi, while the one before, 27000, is about 0.82 and stays below.
    for (int i = 0; i < changes; ++i)
        QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, Sint16(3000 + 2000 * i)));
    const QString far = QStringLiteral("Hemra: pm16c04-4.ch4 far");
    if (waitAtTheEnd)
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines().contains(far), 10000);
    // Rest position, which fires the Stop. When the test has waited above, the far value is
    // already logged by now.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    const QString stop = QStringLiteral("Hemra: pm16c04-4.ch4 Stop");
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines().contains(stop), 10000);
    // For a limit of 50 this is 200 ms, several intervals in which a late value would show; with
    // the cap off it is 50 ms.
    QTest::qWait(3 * limit + 50); // nothing held back may come after the release
    const QStringList lines = rig.engineLines();
    QCOMPARE(lines.last(), stop);
    QCOMPARE(lines.count(stop), 1);

    // logged and loggedAt run in parallel, so one index gives a line and its time.
    QList<qint64> evaluations; // the time of each evaluation that fired "right"
    for (qsizetype i = 0; i < rig.logged.size(); ++i) {
        if (rig.logged.at(i).first == QStringLiteral("Hemra: pm16c04-4.ch4 right"))
            evaluations << rig.loggedAt.at(i);
    }
    if (limit == 0) {
        // Without the cap each of the 14 values is evaluated, the last one included, as it fires
        // "right" too.
        QCOMPARE(evaluations.size(), changes);
        QCOMPARE(lines.count(far), 1);
    } else {
        // At most one evaluation per interval. The times are taken when the log line arrives,
        // which a loaded machine may delay for any one line, so the count over the whole span
        // is checked, with one interval of slack at each end, not each gap.
        QVERIFY(!evaluations.isEmpty());
        const qint64 span = evaluations.last() - evaluations.first();
        // With a limit of 50 and a span of 210 ms, 210 / 50 is 4 in whole numbers, so up to 6
        // evaluations pass. A single one has a span of 0 and passes as well, with 2 allowed.
        QVERIFY2(evaluations.size() <= span / limit + 2,
                 qPrintable(
                     QStringLiteral("%1 evaluations in %2 ms").arg(evaluations.size()).arg(span)));
        // The latest value is the one evaluated last before the release.
        if (waitAtTheEnd)
            QCOMPARE(lines.at(lines.size() - 2), far);
    }
    QCOMPARE(rig.motor.lineTexts().last(), QStringLiteral("Wendelor>pm16c04-4.ch4 Stop"));
}

// Stop all from the strip's button, from Escape (in the main window, in a focused line edit,
// in a binding window) and from a pad element: what is held is released first, every
// STOP_ALL action reaches its node (one of the inactive set too), input is ignored until
// Resume, and an element held across Resume stays dead until at rest.
void tst_SafetyControls::stopAll_data()
{
    // The two columns are independent: how the stop is given and how it is lifted. The rows mix
    // them so that both ways of resuming get used.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("resumeBy");
    QTest::newRow("button") << "button"
                            << "button";
    QTest::newRow("Escape") << "escape"
                            << "ctrl+r";
    QTest::newRow("Escape in a line edit") << "lineedit"
                                           << "ctrl+r";
    QTest::newRow("Escape in a binding window") << "panel"
                                                << "button";
    QTest::newRow("pad element") << "pad"
                                 << "ctrl+r";
}

void tst_SafetyControls::stopAll()
{
    QFETCH(QString, from);
    QFETCH(QString, resumeBy);
    Rig rig;
    // Ac007 and Ac010 stop ch5 and ch4; Ac107 (ch6) belongs to the inactive 4AxSET.
    QVERIFY2(rig.up(sample + "STOP_ALL Ac007 Ac010\nSTOP_ALL Ac107\nSTOP_ALL_BUTTON B_STRT\n"),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    Hemra& strip = rig.body->hemraClient();
    // Looked up by object name, so either may be null. Rows that must click the button are skipped
    // without it, and the others check these widgets only where they exist.
    auto* stopButton = strip.findChild<QPushButton*>(QStringLiteral("stopAllB"));
    auto* stoppedLabel = strip.findChild<QLabel*>(QStringLiteral("stopL"));
    if ((from == "button" || resumeBy == "button") && !stopButton)
        QSKIP("the strip has no Stop all button in this build");

    // Holds the d-pad so that the stop has something to release.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));

    if (from == "button") {
        QTest::mouseClick(stopButton, Qt::LeftButton);
    } else if (from == "escape") {
        QTest::keyClick(rig.body.get(), Qt::Key_Escape);
    } else if (from == "lineedit") {
        // The line edit can take the keyboard focus only in a window that is on screen.
        rig.body->show();
        strip.hostLE->setFocus();
        QTest::keyClick(strip.hostLE, Qt::Key_Escape);
    } else if (from == "panel") {
        QFrame& panel = rig.body->assigns().panel();
        panel.show();
        QTest::keyClick(&panel, Qt::Key_Escape);
        panel.hide();
    } else {
        // STOP_ALL_BUTTON in the configuration above makes Start the stop element.
        QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_START));
    }
    // One line from the press, one Stop from releasing the held d-pad, then the three STOP_ALL
    // actions in the order of the configuration: ch5, ch4, ch6. That is why ch5 is stopped twice.
    QVERIFY(rig.motor.waitForLines(5));
    QCOMPARE(linesOf(rig.motor),
             (QStringList{"Wendelor>pm16c04-4.ch5 SetValue -60000", "Wendelor>pm16c04-4.ch5 Stop",
                          "Wendelor>pm16c04-4.ch5 Stop", "Wendelor>pm16c04-4.ch4 Stop",
                          "Wendelor>pm16c04-4.ch6 Stop"}));
    QVERIFY(rig.body->engine().isStopped());
    // The summary has to be the last thing logged, after the lines it reports on. The reference is
    // used only before the next input, as a growing list may move its elements.
    const auto& last = rig.logged.last();
    QVERIFY2(last.first.startsWith(QStringLiteral("Stop all: everything held released; sent: "
                                                  "pm16c04-4.ch5 Stop, pm16c04-4.ch4 Stop, "
                                                  "pm16c04-4.ch6 Stop")),
             qPrintable(last.first));
    QCOMPARE(last.second, QColor(230, 120, 0));
    // One button serves both ways, and its text tells which; the click further down therefore
    // resumes.
    if (stopButton)
        QCOMPARE(stopButton->text(), QStringLiteral("Resume"));
    if (stoppedLabel)
        QVERIFY(!stoppedLabel->isHidden());

    // Ignored while stopped: the press of X never reaches the shutter.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    // Goes down while stopped and is still held when Resume comes, which makes it one of the two
    // dead elements tested below.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    if (from == "pad")
        QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_START));

    if (resumeBy == "button")
        QTest::mouseClick(stopButton, Qt::LeftButton);
    else
        QTest::keyClick(rig.body.get(), Qt::Key_R, Qt::ControlModifier);
    // Also checks that the elements still held do not prevent resuming.
    QVERIFY(!rig.body->engine().isStopped());
    if (stopButton)
        QCOMPARE(stopButton->text(), QStringLiteral("Stop all"));
    if (stoppedLabel)
        QVERIFY(stoppedLabel->isHidden());

    // Held across Resume: their releases fire nothing; a new press drives.
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_NORTH));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 0"));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    // The five lines of the stop and exactly one new drive. The pause after it gives a seventh
    // line the chance to show up.
    QVERIFY(rig.motor.waitForLines(6));
    QTest::qWait(50);
    QCOMPARE(rig.motor.lines().size(), 6);
    QCOMPARE(rig.motor.lines().last(), line("Wendelor>pm16c04-4.ch5 SetValue -60000"));
    QCOMPARE(linesOf(rig.shutter), QStringList{"Wendelor>Shutter SetValue 0"});
}

// A node the operator unlocked is answered "Er: The operator took over." until Allow locks.
void tst_SafetyControls::operatorUnlockRefusesThatNode()
{
    Rig rig;
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY2(rig.up(sample), qPrintable(rig.server.errorString()));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());
    Hemra& strip = rig.body->hemraClient();
    // May be null, in which case the checks on the button are left out and the engine is called
    // directly further down.
    auto* allow = strip.findChild<QPushButton*>(QStringLiteral("allowLocksB"));
    if (allow)
        QVERIFY(allow->isHidden());
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QCOMPARE(scanner.waitForLine("@Lock"), line("Wendelor>Scanner @Lock Ok:"));
    QTest::mouseClick(strip.unlockB, Qt::LeftButton);
    QCOMPARE(rig.body->engine().lockHolder(), QString());
    if (allow)
        QVERIFY(!allow->isHidden());

    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    // Both answers contain "@Lock", so the number of lines is what tells the second from the
    // first.
    QVERIFY(scanner.waitForLines(2));
    QCOMPARE(scanner.lines().last(), line("Wendelor>Scanner @Lock Er: The operator took over."));
    QCOMPARE(rig.body->engine().lockHolder(), QString());
    // A refused lock must not block the pad.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QCOMPARE(rig.shutter.waitForLine("SetValue"), line("Wendelor>Shutter SetValue 1"));

    if (allow)
        QTest::mouseClick(allow, Qt::LeftButton);
    else
        rig.body->engine().allowLocks();
    if (allow)
        QVERIFY(allow->isHidden());
    scanner.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
    QVERIFY(scanner.waitForLines(3));
    QCOMPARE(scanner.lines().last(), line("Wendelor>Scanner @Lock Ok:"));
    QCOMPARE(rig.body->engine().lockHolder(), QStringLiteral("Scanner"));
}

// The sample's "Use 4x" under a dead-man: the first switch lets go of the dead-man with
// everything else, and the press still ends under the sets it asked for, with no warning.
void tst_SafetyControls::setSwitchUnderDeadman()
{
    Rig rig;
    QVERIFY2(rig.up(sample + "DEADMAN B_STRT CTRL3\n"), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    // The dead-man has to come first, or the two buttons that make the switch would be dead
    // presses.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_START));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_BACK));
    QVERIFY(rig.polled(rig.pad));
    const ActionSet* two = rig.body->actionSets().find(QStringLiteral("2AxSET"));
    const ActionSet* four = rig.body->actionSets().find(QStringLiteral("4AxSET"));
    // find() gives a pointer, so both are checked before they are used.
    QVERIFY(two && four);
    QVERIFY(!two->active());
    QVERIFY(four->active());
    for (const auto& l : std::as_const(rig.logged))
        QVERIFY2(l.second != QColor(230, 120, 0) && l.second != QColor(Qt::red),
                 qPrintable(l.first));
    // Start is still physically held here; the switch has let go of it for the engine, so it no
    // longer arms.
    QCOMPARE(armingText(rig), QStringLiteral("Not armed: hold Start(SFC)/Option(PS)"));

    // Taken again, the d-pad drives the 4-axis stage.
    for (SDL_GamepadButton b :
         {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_START})
        QVERIFY(rig.release(b));
    // Only a fresh press arms again, hence the release of all three buttons before it.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_START));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    // The same d-pad press drives ch6 under this set, where deadman() sees it drive ch5. The two
    // spaces are part of the expected text.
    QCOMPARE(linesOf(rig.motor).first(), QStringLiteral("Wendelor>pm16c04-4.ch6 SetValue  60000"));
}

// A typo in a safety line: every pad is held, whatever it presses, until a Reload without the
// error or the operator's "Drive anyway".
void tst_SafetyControls::safetyLineErrorHoldsEveryPad()
{
    Rig rig;
    QVERIFY2(rig.up(sample + "DEAD_MAN B_LS\n"), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QString where = rig.dir.filePath(QStringLiteral("test.cfg")) + QStringLiteral(":2");
    QCOMPARE(armingText(rig),
             QStringLiteral("Not armed: the configuration has an error in a safety line (%1)")
                 .arg(where));
    Ui_Body& form = rig.body->form();
    // isVisibleTo() tells whether the widget would be seen if the window were shown, which this
    // test never does.
    QVERIFY(form.configProblemFrame->isVisibleTo(rig.body.get()));
    QVERIFY(form.configProblemL->text().contains(where));
    QVERIFY(form.driveAnywayB->isVisibleTo(rig.body.get()));
    // Tried without the left shoulder and then with it, since the mistyped line must not work as a
    // dead-man either.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    QCOMPARE(rig.engineLines(), QStringList());

    // The operator takes it on: logged orange, and the pad drives.
    QTest::mouseClick(form.driveAnywayB, Qt::LeftButton);
    const QString taken =
        QStringLiteral("Drive anyway: the pads drive although a safety line of the configuration "
                       "has an error (%1)")
            .arg(where);
    QCOMPARE(rig.colourOf(taken), QColor(230, 120, 0));
    QCOMPARE(armingText(rig), QString());
    QVERIFY(!form.driveAnywayB->isVisibleTo(rig.body.get()));
    // No left shoulder is needed now: the faulty line sets no dead-man, and the operator has
    // lifted the hold.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(2));

    // A Reload with the error holds again; one without it frees the pads and clears the line.
    QTest::mouseClick(form.ReloadConfig, Qt::LeftButton);
    // The consent does not outlast a reload; the same error has to be accepted anew.
    QVERIFY(armingText(rig).startsWith(QStringLiteral("Not armed: the configuration has")));
    QFile f(rig.dir.filePath(QStringLiteral("test.cfg")));
    // Replaces the whole file, so the faulty line is gone and not merely followed by a correct
    // one.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(sample.toUtf8() + "DEADMAN B_LS\n");
    f.close();
    QTest::mouseClick(form.ReloadConfig, Qt::LeftButton);
    QCOMPARE(armingText(rig), QStringLiteral("Not armed: hold LS"));
    QVERIFY(!form.driveAnywayB->isVisibleTo(rig.body.get()));
    QVERIFY2(!form.configProblemL->text().contains(QStringLiteral("safety")),
             qPrintable(form.configProblemL->text()));
}

// Any other error stays in sight above the pads, naming where and how many; the pads drive.
void tst_SafetyControls::otherErrorsStayInSight()
{
    Rig rig;
    QVERIFY2(rig.up(sample + "ASSIGN \"x\" CTRL3 B_X 0 1 Nope\nASSIGN \"y\" CTRL3 B_Y 0 1 Nix\n"),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    Ui_Body& form = rig.body->form();
    QVERIFY(form.configProblemFrame->isVisibleTo(rig.body.get()));
    QCOMPARE(form.configProblemL->text(),
             QStringLiteral("The configuration has 4 errors, the first at %1:2; Reload once they "
                            "are mended")
                 .arg(rig.dir.filePath(QStringLiteral("test.cfg"))));
    // Nothing holds the pads here, so there is nothing for the operator to override.
    QVERIFY(!form.driveAnywayB->isVisibleTo(rig.body.get()));
    QCOMPARE(armingText(rig), QString());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(1));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(rig.motor.waitForLines(2));
}

// Supplies main() with the application object the widgets need. The include after it brings in the
// meta-object code, needed here because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_MAIN(tst_SafetyControls)
#include "tst_SafetyControls.moc"
