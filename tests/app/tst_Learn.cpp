/*
 * Runs the program's window against a local server, a shutter and a motor that record what they
 * receive, and a virtual gamepad, to check what Learn writes into the configuration and what the
 * pad sends afterwards. A test builds its own Rig, clicks LearnB, moves one element until the
 * learner holds it, fills the form and appends through the button or through append(). Success
 * shows in the bytes of the file, the .bak copy beside it, the reload message in the log and the
 * lines the two devices got; a refusal shows in the same places having stayed as they were. The
 * old bytes are therefore read before the append, and the pad is worked again after it to see
 * which bindings are live.
 */
#include "DispatchRig.h"

#include "app/Learn.h"
#include "app/Rehearsal.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Learn on the real window with a virtual gamepad and a real server: the press it learns is
// swallowed, the lines go to the end of the file and nowhere else, and the new binding drives.
class tst_Learn : public QObject
{
    Q_OBJECT

private slots:
    // Every slot builds its own Rig, so no test depends on the file, the log or the ids another
    // one left behind.
    void learnedButtonIsAppendedAndDrives();
    void unwritableFileIsRefused();
    void elementWithoutButtonLineGetsOne();
    void axisCountsPastHalfWayAndGetsADrive();
    void givesUpAfterFiveSeconds();
    // Qt Test calls the slot with the _data suffix first and then runs the slot of the same name
    // once for each row, so the column names there must match the QFETCH names here.
    void stickGetsAWholeDriveThatDrives_data();
    void stickGetsAWholeDriveThatDrives();
    void speedsComeFromWhatTheNodeIsSent_data();
    void speedsComeFromWhatTheNodeIsSent();
    void checkerErrorOnALearnedLineIsRefused();
    void nearTheReadingLimit_data();
    void nearTheReadingLimit();
    void writeCutShortLeavesTheFile_data();
    void writeCutShortLeavesTheFile();
    void fileChangedWhileLearnWaited_data();
    void fileChangedWhileLearnWaited();
    void reloadWithoutTheReleasePutsTheFileBack();
    void linkIsFollowedToTheRealFile();
    void rehearsalWritesTheUsersRealFile();

private:
    static QByteArray sample();
    static QByteArray readAll(const QString& path);
};

namespace {
// L1 and L2 are the first ids of this form that the sample leaves free. The two ACTION lines come
// before the two ASSIGN lines that name them, and the pair differs in its last value: B_X 0 1 is
// the press and leads to L1, B_X 0 0 is the release and leads to L2.
const QStringList learnedLines{
    QStringLiteral("ACTION  L1  \"pm16c04-4.ch2 SetValue 100\"  pm16c04-4.ch2  \"SetValue 100\""),
    QStringLiteral("ACTION  L2  \"pm16c04-4.ch2 Stop\"  pm16c04-4.ch2  \"Stop\""),
    QStringLiteral("ASSIGN  \"Learn x\"  CTRL3  B_X 0 1  L1"),
    QStringLiteral("ASSIGN  \"Learn x off\"  CTRL3  B_X 0 0  L2")};

// The file the window was started from. Tests read it, append to it, remove it or put a link in
// its place while the window runs.
QString configPath(Rig& rig)
{
    return rig.dir.filePath(QStringLiteral("test.cfg"));
}

// Learn started with the button, an element (x unless told) pressed and let go while it waits.
bool learnX(Rig& rig, SDL_GamepadButton button = SDL_GAMEPAD_BUTTON_WEST)
{
    // The click has to come first: an element pressed while the learner is not waiting goes to the
    // engine as usual and is not learned.
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    Learn* learn = rig.body->learner();
    if (!learn || !learn->isWaiting())
        return false;
    // hasLearned() is asked straight after press() with no waiting in between, so this relies on
    // press() coming back only when the window has handled the event. The axis tests wait for it
    // instead.
    if (!rig.press(button) || !learn->hasLearned())
        return false;
    return rig.release(button);
}

// Index 0 of the box is the new action, as against the file's own actions, which are found by
// their id. The release command is not set here: the form already offers Stop, which is where the
// second ACTION and the second ASSIGN come from. A test that wants no release clears releaseLE
// after this call.
void fillNewAction(Learn& learn)
{
    learn.form().actionCB->setCurrentIndex(0);
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch2"));
    learn.form().commandLE->setText(QStringLiteral("SetValue 100"));
}
} // namespace

QByteArray tst_Learn::sample()
{
    // Without a line break at the end, and with a comment: neither may change.
    return readAll(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")).trimmed() +
           "\n# the end, no line break";
}

// A file that cannot be opened reads as empty, just like a file without bytes.
QByteArray tst_Learn::readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_Learn::learnedButtonIsAppendedAndDrives()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QByteArray before = readAll(configPath(rig));

    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("x (CTRL3)"));
    QCOMPARE(learn.form().buttonLineL->text(), QStringLiteral("BUTTON  B_X  \"x\"  \"X\""));
    // The press it learned went nowhere.
    QTest::qWait(300);
    // In the sample x already opens the shutter with SetValue 1, so a silent shutter shows that
    // the press was held back from the engine and not merely that x had nothing to do.
    QVERIFY(rig.shutter.lines().isEmpty());

    // A button has no drive to shape.
    QVERIFY(!learn.form().driveModeCB->isVisibleTo(&learn));
    QVERIFY(!learn.form().band1LE->isVisibleTo(&learn));
    fillNewAction(learn);
    QCOMPARE(learn.lines(), learnedLines);
    // The preview is every line that goes in, the dated comment first.
    const QString preview = learn.form().linesPE->toPlainText();
    // The first line carries a date, so only its beginning is compared here; section(u'\n', 1)
    // below drops it and leaves the lines that can be known in advance.
    QVERIFY2(preview.startsWith(QStringLiteral("# Added by Learn on ")), qPrintable(preview));
    QCOMPARE(preview.section(u'\n', 1), learnedLines.join(u'\n'));
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    // The status names the resolved path, so the expected text needs the canonical one too; the
    // temporary folder may itself be reached through a link.
    const QString file = QFileInfo(configPath(rig)).canonicalFilePath();
    QCOMPARE(learn.form().statusL->text(),
             QStringLiteral("Appended 4 lines to %1; the file as it was is in %1.bak.").arg(file));
    QCOMPARE(learn.form().cancelB->text(), QStringLiteral("Close"));
    QVERIFY(!learn.form().appendB->isEnabled());

    const QByteArray after = readAll(configPath(rig));
    QVERIFY(after.startsWith(before));
    // The sample ends without a line break, so the added bytes start with one: a break, the
    // comment and its break, four lines with a break each. That makes six breaks and so seven
    // parts, the first and the last of them empty. If the leading break were left out, the comment
    // would run on in the file's last line.
    const QList<QByteArray> added = after.mid(before.size()).split('\n');
    QCOMPARE(added.size(), 7); // break, comment, four lines, the last line's end
    QCOMPARE(added.at(0), QByteArray());
    // The comment written is the one that was previewed, date included, not one made anew at the
    // moment of writing.
    QCOMPARE(QString::fromUtf8(added.at(1)), preview.section(u'\n', 0, 0));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromUtf8(added.at(2 + i)), learnedLines.at(i));
    QCOMPARE(readAll(configPath(rig) + QStringLiteral(".bak")), before);
    // The reload belongs to the append: the new binding is tried below without a restart of the
    // window.
    QVERIFY(rig.logText().contains(QStringLiteral("Configuration reloaded")));

    // The new binding drives, beside what x did before.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));

    // A second Learn appends again and leaves the copy of the file as it first was.
    QVERIFY(learnX(rig));
    // The reference taken before the first append is used again, so the window has to keep the
    // same Learn object through a reload.
    fillNewAction(learn);
    learn.form().commandLE->setText(QStringLiteral("SetValue 200"));
    QString reason;
    // append() is called directly here. It sets the status text as the button does, and on a
    // refusal it also gives the cause through its argument.
    QVERIFY2(learn.append(&reason), qPrintable(reason));
    QVERIFY(readAll(configPath(rig)).startsWith(after));
    QCOMPARE(readAll(configPath(rig) + QStringLiteral(".bak")), before);
    QVERIFY(learn.form().statusL->text().startsWith(QStringLiteral("Appended 4 lines to ")));

    // One line: an action of the file's own, and no release.
    const QByteArray third = readAll(configPath(rig));
    QVERIFY(learnX(rig));
    // L1 can be found in the box because the first append was followed by a reload that made it
    // one of the file's actions. Choosing it means no new ACTION line, and the cleared release
    // drops the second ASSIGN, which leaves one line.
    learn.form().actionCB->setCurrentIndex(learn.form().actionCB->findData(QStringLiteral("L1")));
    learn.form().releaseLE->clear();
    QCOMPARE(learn.lines(), QStringList{QStringLiteral("ASSIGN  \"Learn x\"  CTRL3  B_X 0 1  L1")});
    QVERIFY2(learn.append(&reason), qPrintable(reason));
    QVERIFY(readAll(configPath(rig)).startsWith(third));
    // The wording follows two cases: one line takes the singular, and an append that did not make
    // the backup says that the copy dates from before the first append of this run.
    QCOMPARE(learn.form().statusL->text(),
             QStringLiteral("Appended 1 line to %1; the file as it was before Learn's first "
                            "append in this run is in %1.bak.")
                 .arg(file));
}

void tst_Learn::unwritableFileIsRefused()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    // Where the file was, a folder: no one can append to it, root neither.
    QVERIFY(QFile::remove(configPath(rig)));
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("test.cfg")));
    // Counted after the file was swapped for a folder and before Learn starts; the same count at
    // the end shows that the actions in use were not replaced by a failed reload.
    const qsizetype actions = rig.body->actions().size();

    // The up button's press moves a motor and its release stops it: neither goes out.
    QVERIFY(learnX(rig, SDL_GAMEPAD_BUTTON_DPAD_UP));
    Learn& learn = *rig.body->learner();
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("dpup (CTRL3)"));
    QTest::qWait(300);
    QVERIFY(rig.motor.lines().isEmpty());
    fillNewAction(learn);
    QString reason;
    // Both ways in are tried on the same state: the direct call must return false and give a
    // reason, and the button must show the refusal in the status line.
    QVERIFY(!learn.append(&reason));
    QVERIFY(!reason.isEmpty());
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    QVERIFY2(learn.form().statusL->text().startsWith(QStringLiteral("Not appended: ")),
             qPrintable(learn.form().statusL->text()));
    // The folder must still be there. A writer that moves a finished copy over the name could
    // otherwise have put something else in its place.
    QVERIFY(QFileInfo(configPath(rig)).isDir());
    QVERIFY(!QFile::exists(configPath(rig) + QStringLiteral(".bak")));
    QCOMPARE(rig.body->actions().size(), actions);
    QVERIFY(!rig.logText().contains(QStringLiteral("Configuration reloaded")));
}

void tst_Learn::elementWithoutButtonLineGetsOne()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    // The sample has no BUTTON line for guide, so Learn puts one in front of the lines that use
    // B_guide. The login is not waited for, because this test only looks at the lines made and
    // nothing has to reach a device.
    QVERIFY(learnX(rig, SDL_GAMEPAD_BUTTON_GUIDE));
    Learn& learn = *rig.body->learner();
    fillNewAction(learn);
    learn.form().releaseLE->clear();
    // No release command: no release action and no release assign.
    QCOMPARE(learn.lines(),
             (QStringList{QStringLiteral("BUTTON  B_guide  \"guide\"  \"guide\""),
                          QStringLiteral("ACTION  L1  \"pm16c04-4.ch2 SetValue 100\"  "
                                         "pm16c04-4.ch2  \"SetValue 100\""),
                          QStringLiteral("ASSIGN  \"Learn guide\"  CTRL3  B_guide 0 1  L1")}));
    // Words that would break the line are refused before anything is written.
    learn.form().commandLE->setText(QStringLiteral("SetValue \"1"));
    QString reason;
    // A quotation mark inside the command would close the quoted word early. lines() then returns
    // an empty list and fills the reason, and the Append button is disabled along with it, so an
    // empty list means refused and not nothing to do.
    QVERIFY(learn.lines(&reason).isEmpty());
    QVERIFY(!reason.isEmpty());
    QVERIFY(!learn.form().appendB->isEnabled());
}

void tst_Learn::axisCountsPastHalfWayAndGetsADrive()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    Learn& learn = *rig.body->learner();
    // A drift, or a push short of half way, is no press; and nothing is sent for it.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 13000));
    QTest::qWait(100);
    QVERIFY(learn.isWaiting());
    // An axis runs to 32767, so the 13000 above is about 0.40 of the way and 20000 is about 0.61.
    // The two values stand on either side of the half that counts as a press.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
    QTRY_VERIFY(learn.hasLearned());
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("leftx (CTRL3)"));
    // The stick goes back to rest before the motor is looked at, so the quiet covers the way back
    // as well as the push.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    QTest::qWait(300);
    QVERIFY(rig.motor.lines().isEmpty());
    // An axis has two directions, so the form takes a command for plus and one for minus, and the
    // result is one DRIVE line with both and the Stop instead of ACTION and ASSIGN lines.
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch4"));
    learn.form().commandLE->setText(QStringLiteral("SetValue 1000"));
    learn.form().minusLE->setText(QStringLiteral("SetValue -1000"));
    // Banded, with the speeds the file already sends ch4, slow before fast.
    QCOMPARE(learn.lines(),
             (QStringList{QStringLiteral("DRIVE  D_L1  CTRL3  B_LX  pm16c04-4.ch4  \"SetValue "
                                         "1000\"  \"SetValue -1000\"  \"Stop\""),
                          QStringLiteral("DRIVE_BAND  D_L1  0.15  \"SpeedMiddle\""),
                          QStringLiteral("DRIVE_BAND  D_L1  0.50  \"SpeedHigh\"")}));
    // The pad drives again for everything else.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
}

void tst_Learn::givesUpAfterFiveSeconds()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    // Cancelled, it stops waiting at once.
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    Learn& learn = *rig.body->learner();
    QVERIFY(learn.isWaiting());
    // Cancel closes the dialog as well as ending the wait. The same Learn object is then started a
    // second time by the next click.
    QTest::mouseClick(learn.form().cancelB, Qt::LeftButton);
    QVERIFY(!learn.isWaiting());
    QVERIFY(!learn.isVisible());
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    QVERIFY(learn.isWaiting());
    // The wait is checked half a second before its end and then given 3 s to finish, so it may end
    // from 0.5 s before waitMs to about 2.5 s after it. A slow machine passes, a wait that stops
    // early does not.
    QTest::qWait(Learn::waitMs - 500);
    QVERIFY(learn.isWaiting());
    QTRY_VERIFY_WITH_TIMEOUT(!learn.isWaiting(), 3000);
    QVERIFY(learn.form().statusL->text().contains(QStringLiteral("gave up")));
    // Its presses reach the engine again.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
    // The press that came after the wait was over must not be taken as the learned one.
    QVERIFY(!learn.hasLearned());
}

namespace {
// What Rig::up does, with the configuration read by `read` (names as the program gives them).
bool upReading(Rig& rig, const std::function<void(ConfigFile&)>& read)
{
    // The configuration must be read before Body is made from rig.config further down. The caller
    // decides which files are read and under which names, which is the one thing this function
    // leaves open.
    read(rig.config);
    const QString keyFile = rig.dir.filePath(QStringLiteral("Wendelor.key"));
    QFile k(keyFile);
    if (!k.open(QIODevice::WriteOnly))
        return false;
    // One key on each line. The same list is given to the server for the node Wendelor just below,
    // so the window can log in with what it finds in this file.
    k.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
    k.close();
    rig.server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
    rig.server.addNode(rig.shutter.name(), deviceKeys);
    rig.server.addNode(rig.motor.name(), deviceKeys);
    // The order of the conditions matters: the server has to be started before a device can log in
    // on its port, and the three nodes are added before that so that the logins are accepted.
    if (!rig.server.start() || !rig.shutter.login(rig.server.port(), deviceKeys) ||
        !rig.motor.login(rig.server.port(), deviceKeys))
        return false;
    // The server's address, its port and the key file are set after the reading and before Body is
    // built, so that the window goes to the test's own server.
    rig.set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
    rig.set(QStringLiteral("HEMRA_Port"), QString::number(rig.server.port()));
    rig.set(QStringLiteral("Key_File_Name"), keyFile);
    rig.body = std::make_unique<Body>(nullptr, rig.config);
    rig.clock.start();
    // The body is also the context of the connection, so it ends together with the window. Text
    // and time are appended together, which keeps index i of logged and of loggedAt on the same
    // message; what was logged before this point is not collected.
    QObject::connect(rig.body.get(), &Body::log, rig.body.get(),
                     [&rig](const QString& msg, const QColor& c) {
                         rig.logged.append({msg, c});
                         rig.loggedAt.append(rig.clock.elapsed());
                     });
    // The pad comes last and the window gets up to 10 s to notice it; the tests may press buttons
    // only after that.
    return rig.pad.attach("Test Pad") &&
           QTest::qWaitFor([&] { return rig.firstPad() != nullptr; }, 10000);
}

// Without a mode the file is emptied first, since WriteOnly alone truncates in Qt; with Append the
// data goes after what is there. False means that it did not open or did not take every byte.
bool writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | mode) && f.write(data) == data.size();
}

// `text` padded with comment lines to `lines` lines, each ended.
QByteArray paddedTo(QByteArray text, qsizetype lines)
{
    // The number of line breaks is the number of lines only if the last line is ended, so that is
    // settled first. An empty text becomes one blank line this way: padded to 3 it is a blank line
    // and two lines with #. A text that already has more lines is not cut.
    if (!text.endsWith('\n'))
        text += '\n';
    const qsizetype missing = lines - text.count('\n');
    for (qsizetype i = 0; i < missing; ++i)
        text += "#\n";
    return text;
}

// Learn's new copies that were left behind in `dir`.
QStringList leftCopies(const QString& dir)
{
    // The names begin with a dot, so without QDir::Hidden the list would be empty even when copies
    // were left.
    return QDir(dir).entryList({QStringLiteral(".*.new-*")}, QDir::Files | QDir::Hidden);
}

// The free functions here cannot reach readAll, which is a private member of the test class.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A refused append changed nothing: the file, no copy of it, no reload.
void verifyNothingChanged(Rig& rig, const QByteArray& before, qsizetype actions)
{
    // Call this only on a Rig where no append has succeeded, because an earlier one leaves a .bak
    // and a reload message behind. A check that fails here marks the test as failed but returns
    // only from this helper, and the caller goes on.
    QCOMPARE(fileBytes(configPath(rig)), before);
    QVERIFY(!QFile::exists(configPath(rig) + QStringLiteral(".bak")));
    QCOMPARE(leftCopies(rig.dir.path()), QStringList());
    QCOMPARE(rig.body->actions().size(), actions);
    QVERIFY(!rig.logText().contains(QStringLiteral("Configuration reloaded")));
}

// Learn on the right stick, pushed past half way and let go.
bool learnRightX(Rig& rig)
{
    // The learned push is a full one, 32767. The return to 0 matters for what follows: the stick
    // has to be at rest when the new drive comes into use, so that the next push is a fresh start.
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    Learn* learn = rig.body->learner();
    if (!learn || !learn->isWaiting() || !rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, 32767) ||
        !QTest::qWaitFor([&] { return learn->hasLearned(); }, 10000))
        return false;
    return rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, 0);
}
} // namespace

void tst_Learn::stickGetsAWholeDriveThatDrives_data()
{
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QStringList>("speedLines");
    // Only the beginning of the line is given for the proportional row, up to the blank after
    // SetSpeed, so the speed worked out for the push is not compared.
    QTest::addColumn<QByteArray>("speedAtThreeQuarters");
    QTest::newRow("banded") << false
                            << QStringList{QStringLiteral(
                                               "DRIVE_BAND  D_L1  0.15  \"SpeedMiddle\""),
                                           QStringLiteral("DRIVE_BAND  D_L1  0.50  \"SpeedHigh\"")}
                            << QByteArray("pm16c04-4.ch8 SpeedHigh");
    QTest::newRow("proportional") << true
                                  << QStringList{QStringLiteral(
                                         "DRIVE_SPEED  D_L1  \"SetSpeed %v\"  50  5000  0.5")}
                                  << QByteArray("pm16c04-4.ch8 SetSpeed ");
}

void tst_Learn::stickGetsAWholeDriveThatDrives()
{
    QFETCH(bool, proportional);
    QFETCH(QStringList, speedLines);
    QFETCH(QByteArray, speedAtThreeQuarters);
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(learnRightX(rig));
    Learn& learn = *rig.body->learner();
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("rightx (CTRL3)"));
    QVERIFY(learn.form().driveModeCB->isVisibleTo(&learn));
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch8"));
    learn.form().commandLE->setText(QStringLiteral("SetValue 40000"));
    learn.form().minusLE->setText(QStringLiteral("SetValue -40000"));
    // Index 1 of the box is the proportional drive. The banded row leaves the box alone and so
    // also tests that banded is what the form starts with.
    if (proportional)
        learn.form().driveModeCB->setCurrentIndex(1);
    const QStringList expected =
        QStringList{QStringLiteral("DRIVE  D_L1  CTRL3  B_RX  pm16c04-4.ch8  \"SetValue 40000\"  "
                                   "\"SetValue -40000\"  \"Stop\"")} +
        speedLines;
    QCOMPARE(learn.lines(), expected);
    // Every line that goes in is in the preview.
    QCOMPARE(learn.form().linesPE->toPlainText().section(u'\n', 1), expected.join(u'\n'));
    QString reason;
    QVERIFY2(learn.append(&reason), qPrintable(reason));
    // The count differs by row: a DRIVE line and two bands make 3, a DRIVE line and one
    // DRIVE_SPEED make 2.
    QVERIFY(learn.form().statusL->text().startsWith(
        QStringLiteral("Appended %1 lines to ").arg(expected.size())));
    QVERIFY(rig.logText().contains(QStringLiteral("Configuration reloaded")));
    QVERIFY2(!rig.logText().contains(QStringLiteral("D_L1\" has neither")),
             qPrintable(rig.logText()));

    // The stick drives: its speed, its move, and the Stop back at rest.
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, 24575));
    // 24575 of 32767 is 0.75 of the way. That is past the 0.50 band, so the banded drive sends
    // SpeedHigh and not SpeedMiddle; the proportional one sends its SetSpeed.
    QVERIFY(rig.motor.waitForLine(speedAtThreeQuarters).contains(speedAtThreeQuarters));
    QVERIFY(rig.motor.waitForLine("SetValue 40000").contains("pm16c04-4.ch8 SetValue 40000"));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_RIGHTX, 0));
    QVERIFY(rig.motor.waitForLine("ch8 Stop").contains("pm16c04-4.ch8 Stop"));
}

void tst_Learn::speedsComeFromWhatTheNodeIsSent_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("bands");
    QTest::newRow("none sent: the usual three")
        << QByteArray() << QStringLiteral("Slit3.ch1")
        << QStringList{QStringLiteral("SpeedLow"), QStringLiteral("SpeedMiddle"),
                       QStringLiteral("SpeedHigh")};
    // Two speeds are found for this node, and the third box stays empty instead of being filled
    // from the usual three.
    QTest::newRow("the node's, slow first")
        << QByteArray() << QStringLiteral("pm16c04-4.ch8")
        << QStringList{QStringLiteral("SpeedMiddle"), QStringLiteral("SpeedHigh"), QString()};
    // Four speeds go to Slit3.ch1 here and the form has three boxes, so SpeedFast is the one left
    // out. The drive's own Go +, Go - and Halt are not offered, as they are no speeds.
    QTest::newRow("the target's own first, and another drive's bands")
        << QByteArray("ACTION  Sx  \"slow\"  Slit3.ch1  \"Speed 10\"\n"
                      "DRIVE  Q  CTRL3  B_LY  Slit3.ch1  \"Go +\"  \"Go -\"  \"Halt\"\n"
                      "DRIVE_BAND  Q  0.2  \"SpeedSlow\"\n"
                      "DRIVE_BAND  Q  0.6  \"SpeedFast\"\n"
                      "ACTION  Sy  \"fast\"  Slit3.ch1  \"SpeedMax\"\n")
        << QStringLiteral("Slit3.ch1")
        << QStringList{QStringLiteral("SpeedSlow"), QStringLiteral("Speed 10"),
                       QStringLiteral("SpeedMax")};
}

void tst_Learn::speedsComeFromWhatTheNodeIsSent()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, target);
    QFETCH(QStringList, bands);
    Rig rig;
    // The sample ends in a comment without a line break, so the break is needed here; without it
    // the first added line would become part of that comment.
    QVERIFY2(rig.up(QString::fromUtf8(sample() + '\n' + extra)),
             qPrintable(rig.server.errorString()));
    QVERIFY(learnRightX(rig));
    Learn& learn = *rig.body->learner();
    learn.form().targetLE->setText(target);
    QCOMPARE((QStringList{learn.form().band1LE->text(), learn.form().band2LE->text(),
                          learn.form().band3LE->text()}),
             bands);
    // Edited, a band stays as the operator left it when the target changes.
    learn.form().band1LE->setText(QStringLiteral("SpeedCrawl"));
    // setText() does not emit textEdited, which Qt keeps for typing by the user. The signal is
    // sent by hand so that the form takes the text for the operator's own and does not fill the
    // box again for the next target.
    emit learn.form().band1LE->textEdited(QStringLiteral("SpeedCrawl"));
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch9"));
    QCOMPARE(learn.form().band1LE->text(), QStringLiteral("SpeedCrawl"));
}

void tst_Learn::checkerErrorOnALearnedLineIsRefused()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QByteArray before = readAll(configPath(rig));
    const qsizetype actions = rig.body->actions().size();
    QVERIFY(learnRightX(rig));
    Learn& learn = *rig.body->learner();
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch8"));
    learn.form().commandLE->setText(QStringLiteral("SetValue 40000"));
    learn.form().minusLE->setText(QStringLiteral("SetValue -40000"));
    learn.form().driveModeCB->setCurrentIndex(1);
    // The drive would be dropped by the loader: MIN is not below MAX.
    learn.form().speedMinLE->setText(QStringLiteral("5000"));
    // The reversed range still gives lines and leaves Append enabled. The refusal comes at the
    // append, when the checker goes over the file with the new lines, and its own message is
    // passed on in the status.
    learn.form().speedMaxLE->setText(QStringLiteral("50"));
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    const QString status = learn.form().statusL->text();
    QVERIFY2(status.startsWith(QStringLiteral("Not appended: the checker refuses the new lines: ")),
             qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral(": error: DRIVE_SPEED \"D_L1\": MIN 5000 is not below "
                                            "MAX 50")),
             qPrintable(status));
    verifyNothingChanged(rig, before, actions);
}

void tst_Learn::nearTheReadingLimit_data()
{
    QTest::addColumn<qsizetype>("fileLines");
    QTest::addColumn<bool>("accepted");
    // The comment line and four lines go after them; 100,000 lines are read at most.
    QTest::newRow("the last one read") << qsizetype(99995) << true;
    QTest::newRow("the release past it") << qsizetype(99996) << false;
    QTest::newRow("everything past it") << qsizetype(99999) << false;
}

void tst_Learn::nearTheReadingLimit()
{
    QFETCH(qsizetype, fileLines);
    QFETCH(bool, accepted);
    Rig rig;
    // The padded text ends with a line break, so Learn adds no break of its own and the line
    // numbers are exactly the row's number plus five.
    QVERIFY2(rig.up(QString::fromUtf8(paddedTo(sample(), fileLines))),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QByteArray before = readAll(configPath(rig));
    const qsizetype actions = rig.body->actions().size();
    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    fillNewAction(learn);
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    const QString status = learn.form().statusL->text();
    if (!accepted) {
        // The checker's own words, on the line where reading stops.
        QVERIFY2(status.startsWith(QStringLiteral("Not appended: the checker refuses the new "
                                                  "lines: ")),
                 qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral(": error: reading stopped here")),
                 qPrintable(status));
        verifyNothingChanged(rig, before, actions);
        QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
        QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
        QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
        QTest::qWait(300);
        // x still moves the shutter as before, but the motor must stay quiet: neither the learned
        // press nor its release was taken into use.
        QVERIFY(rig.motor.lines().isEmpty());
        return;
    }
    QVERIFY2(status.startsWith(QStringLiteral("Appended 4 lines to ")), qPrintable(status));
    QVERIFY(readAll(configPath(rig)).startsWith(before));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));
}

void tst_Learn::writeCutShortLeavesTheFile_data()
{
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::addColumn<QString>("cause");
    // The system's own text for the error is expected, so that the operator sees why the write
    // failed and not only that it did.
    QTest::newRow("disk full") << false << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("file size limit") << true << QString::fromLocal8Bit(std::strerror(EFBIG));
}

void tst_Learn::writeCutShortLeavesTheFile()
{
    QFETCH(bool, fileSizeLimit);
    QFETCH(QString, cause);
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QByteArray before = readAll(configPath(rig));
    const qsizetype actions = rig.body->actions().size();
    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    fillNewAction(learn);

    rlimit was = {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &was) == 0);
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets write() fail with EFBIG, which is the case wanted here.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto undo = [&] {
        setrlimit(RLIMIT_FSIZE, &was);
        std::signal(SIGXFSZ, oldHandler);
    };
    // QVERIFY returns from the test when it fails, so the guard puts the limit and the handler
    // back on such a way out. On the normal way undo() is called by hand right after the append
    // and the guard is dismissed.
    auto restore = qScopeGuard(undo);
    if (fileSizeLimit) {
        // Room for the file as it is and a little more: the new lines do not fit.
        rlimit small = was;
        // A copy of the old file fits into this size, while the file with the four new lines does
        // not, as the first of them alone is longer than 60 bytes. Only the soft limit is lowered,
        // so it can be raised again without special rights.
        small.rlim_cur = rlim_t(before.size() + 60);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    } else {
        // Half of it goes in, then the disk is full.
        learn.writer().setWriteFunction([](int fd, const char* data, qint64 size) -> qint64 {
            // A caller that goes on with the rest gets shorter and shorter writes: 100 bytes go as
            // 50, 25, 12, 6, 3, 2 and 1, and the last byte fails with ENOSPC. So both a short
            // write and an error after much has been written are covered.
            if (size < 2) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size_t(size / 2));
        });
    }
    QString reason;
    QVERIFY(!learn.append(&reason));
    // The limit holds for the whole process, so it is lifted before the checks and whatever they
    // may write.
    undo();
    restore.dismiss();
    QVERIFY2(reason.contains(cause), qPrintable(reason));
    QCOMPARE(learn.form().statusL->text(), QStringLiteral("Not appended: ") + reason);
    verifyNothingChanged(rig, before, actions);
    QVERIFY(!learn.form().statusL->text().startsWith(QStringLiteral("Appended")));
}

void tst_Learn::fileChangedWhileLearnWaited_data()
{
    QTest::addColumn<bool>("inInclude");
    QTest::newRow("the file itself") << false;
    QTest::newRow("a file it includes") << true;
}

void tst_Learn::fileChangedWhileLearnWaited()
{
    QFETCH(bool, inInclude);
    Rig rig;
    const QString more = rig.dir.filePath(QStringLiteral("more.cfg"));
    QVERIFY(writeFile(more, "# more\n"));
    // The included file must exist before this, since it is read when the window starts. It holds
    // only a comment, so at this point it takes no ids.
    QVERIFY2(rig.up(QString::fromUtf8(sample() + "\nINCLUDE \"" + more.toUtf8() + "\"\n")),
             qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    fillNewAction(learn);
    QCOMPARE(learn.lines().at(0).left(12), QStringLiteral("ACTION  L1  "));

    // Another editor takes L1 and L2 meanwhile: a move on ch4 and a command that stops nothing.
    QVERIFY(writeFile(inInclude ? more : configPath(rig),
                      "ACTION L1 \"other\" pm16c04-4.ch4 \"SetValue 60000\"\n"
                      "ACTION L2 \"other query\" pm16c04-4.ch4 \"GetValue\"\n",
                      QIODevice::Append));
    // Read after the other editor's change, as that is what must survive. In the row with the
    // include the main file has not changed, and this is still its first text.
    const QByteArray edited = readAll(configPath(rig));
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    // The first click only makes the lines anew. Had the old ones gone in, the press would name an
    // L1 that now also moves ch4 and the release an L2 that only asks for a value. The operator
    // sees the new lines before a second click writes them.
    QCOMPARE(learn.form().statusL->text(),
             QStringLiteral("The configuration changed while Learn waited; the ids are chosen "
                            "anew"));
    QCOMPARE(readAll(configPath(rig)), edited);
    QVERIFY(!rig.logText().contains(QStringLiteral("Configuration reloaded")));
    const QStringList anew{
        QStringLiteral(
            "ACTION  L3  \"pm16c04-4.ch2 SetValue 100\"  pm16c04-4.ch2  \"SetValue 100\""),
        QStringLiteral("ACTION  L4  \"pm16c04-4.ch2 Stop\"  pm16c04-4.ch2  \"Stop\""),
        QStringLiteral("ASSIGN  \"Learn x\"  CTRL3  B_X 0 1  L3"),
        QStringLiteral("ASSIGN  \"Learn x off\"  CTRL3  B_X 0 0  L4")};
    QCOMPARE(learn.lines(), anew);
    QCOMPARE(learn.form().linesPE->toPlainText().section(u'\n', 1), anew.join(u'\n'));

    // Asked again, it appends.
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    QVERIFY2(learn.form().statusL->text().startsWith(QStringLiteral("Appended 4 lines to ")),
             qPrintable(learn.form().statusL->text()));
    QVERIFY(readAll(configPath(rig)).startsWith(edited));
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));
    // The other editor's L1 moves ch4 but is bound to nothing, so a line for ch4 would mean that x
    // was tied to the wrong action.
    for (const QByteArray& line : rig.motor.lines())
        QVERIFY2(!line.contains("ch4"), line.constData());
}

void tst_Learn::reloadWithoutTheReleasePutsTheFileBack()
{
    Rig rig;
    const QString more = rig.dir.filePath(QStringLiteral("more.cfg"));
    QVERIFY(writeFile(more, "# more\n"));
    const QByteArray text = sample() + "\nINCLUDE \"" + more.toUtf8() + "\"\n";
    QVERIFY2(rig.up(QString::fromUtf8(text)), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    const QByteArray before = readAll(configPath(rig));
    const qsizetype actions = rig.body->actions().size();
    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    fillNewAction(learn);

    // After the check, while the backup is written, another editor makes the included file
    // so long that reading stops right after the learned press.
    const qsizetype topLines = before.count('\n');
    // The main file has topLines lines and gets a comment, two actions and the press, which is
    // topLines + 4. With 200 lines the include is made 99796 long, 204 + 99796 is 100000, and the
    // release is the first line no longer read.
    const qsizetype includeLines = 100000 - (topLines + 4);
    bool grown = false;
    learn.writer().setWriteFunction([&](int fd, const char* data, qint64 size) -> qint64 {
        // The backup is known by its data, which are the old file's bytes. Growing the include at
        // this moment puts the change after the check and before the reload; the flag makes it
        // happen once.
        if (!grown && QByteArrayView(data, size) == QByteArrayView(before)) {
            grown = writeFile(more, paddedTo(QByteArray(), includeLines));
        }
        // The write itself goes through, so the append fails only because of what the reload
        // finds.
        return ::write(fd, data, size_t(size));
    });
    QString reason;
    QVERIFY(!learn.append(&reason));
    QVERIFY(grown);
    QVERIFY2(reason.startsWith(QStringLiteral("the reload did not take the new lines whole (the "
                                              "release (L2) is not loaded)")),
             qPrintable(reason));
    QCOMPARE(readAll(configPath(rig)), before);
    QCOMPARE(leftCopies(rig.dir.path()), QStringList());
    // The include is still long, but without the new lines the total is 99996, so the old
    // configuration can be read whole again and the number of actions comes out as before.
    QCOMPARE(rig.body->actions().size(), actions);
    // The learned press moves nothing.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QTest::qWait(300);
    QVERIFY(rig.motor.lines().isEmpty());
}

void tst_Learn::linkIsFollowedToTheRealFile()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    // The name the window read is a link to the real file elsewhere, with a mode and an owner
    // of its own.
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("real")));
    const QString real = rig.dir.filePath(QStringLiteral("real/test.cfg"));
    // The swap is made after the window has read the file, so Learn has to resolve the name when
    // it is used and cannot rely on what it was at the start.
    QVERIFY(QFile::rename(configPath(rig), real));
    QVERIFY(QFile::link(real, configPath(rig)));
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another owner, so the owner is set and checked just in that
    // case. The mode is tested for any user.
    if (root)
        QVERIFY(::chown(QFile::encodeName(real).constData(), 4321, 4322) == 0);
    const QByteArray before = readAll(real);

    QVERIFY(learnX(rig));
    Learn& learn = *rig.body->learner();
    const QString realPath = QFileInfo(real).canonicalFilePath();
    QCOMPARE(learn.fileInUse(), realPath);
    QVERIFY2(learn.form().fileL->text().contains(realPath), qPrintable(learn.form().fileL->text()));
    fillNewAction(learn);
    QString reason;
    QVERIFY2(learn.append(&reason), qPrintable(reason));
    QCOMPARE(
        learn.form().statusL->text(),
        QStringLiteral("Appended 4 lines to %1; the file as it was is in %1.bak.").arg(realPath));

    // A new file moved over the link's own name would have turned the link into a plain file and
    // left the real one as it was.
    QVERIFY(QFileInfo(configPath(rig)).isSymLink());
    QCOMPARE(QFileInfo(configPath(rig)).canonicalFilePath(), realPath);
    QVERIFY(readAll(real).startsWith(before));
    QVERIFY(readAll(real).size() > before.size());
    QCOMPARE(readAll(real + QStringLiteral(".bak")), before);
    QVERIFY(!QFileInfo::exists(configPath(rig) + QStringLiteral(".bak")));
    for (const QString& f : {real, real + QStringLiteral(".bak")}) {
        struct stat st = {};
        QVERIFY(::stat(QFile::encodeName(f).constData(), &st) == 0);
        // st_mode also holds the kind of file; the mask keeps the permission bits. The loop checks
        // the backup as well as the file, so a copy does not become readable to more users than
        // the original.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        if (root) {
            QCOMPARE(st.st_uid, uid_t(4321));
            QCOMPARE(st.st_gid, gid_t(4322));
        }
    }
    // Looked for beside the real file, since that is the folder where the file and its backup are.
    QCOMPARE(leftCopies(rig.dir.filePath(QStringLiteral("real"))), QStringList());
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));
}

void tst_Learn::rehearsalWritesTheUsersRealFile()
{
    const QString startDir = QDir::currentPath();
    // The rehearsal moves the process into its own folder. The guard brings it back to the
    // starting folder even if a check fails on the way.
    const auto back = qScopeGuard([&] { QDir::setCurrent(startDir); });
    QTemporaryDir home;
    const QString user = home.filePath(QStringLiteral("Wendelor"));
    QVERIFY(QDir().mkpath(user));
    const QString real = QDir(user).filePath(QStringLiteral("config.cfg"));
    QVERIFY(writeFile(real, sample()));
    const QByteArray before = readAll(real);

    // As the program rehearses: the folder in use linked into a private one, entered, the
    // file named as it was written and opened by its whole path.
    QVERIFY(QDir::setCurrent(user));
    ConfigFile forDevices;
    forDevices.read(real);
    // Held by a pointer so that the rehearsal can be ended at a chosen point, after the window is
    // gone and before the user's folder is checked.
    auto rehearsal = std::make_unique<Rehearsal>();
    QString error;
    QVERIFY2(rehearsal->start(forDevices, QStringLiteral(WENDELOR_BINARY_DIR "/tools/hemra-server"),
                              &error),
             qPrintable(error));
    const QString folder = rehearsal->folder();
    QCOMPARE(QDir::current().canonicalPath(), QDir(folder).canonicalPath());
    QVERIFY(QFileInfo(QStringLiteral("config.cfg")).isSymLink());
    {
        // The inner block ends the window, its server and the devices before the rehearsal itself
        // is ended.
        Rig rig;
        QVERIFY(upReading(rig, [&](ConfigFile& c) {
            // The file is opened by its whole path but goes by the short name, which in the
            // current folder is the link. Learn starts from that short name, so it must follow the
            // link to find the user's file. The rehearsal's own settings are read second, on top
            // of it.
            c.read(real, QStringLiteral("config.cfg"));
            c.read(rehearsal->configFile());
        }));
        QVERIFY(rig.loggedIn());
        QVERIFY(learnX(rig));
        Learn& learn = *rig.body->learner();
        const QString realPath = QFileInfo(real).canonicalFilePath();
        // The dialog says which file it changes: the user's own.
        QCOMPARE(learn.form().fileL->text(),
                 QStringLiteral("%1 (through the link config.cfg)").arg(realPath));
        fillNewAction(learn);
        QString reason;
        QVERIFY2(learn.append(&reason), qPrintable(reason));
        QCOMPARE(learn.form().statusL->text(),
                 QStringLiteral("Appended 4 lines to %1; the file as it was is in %1.bak.")
                     .arg(realPath));
        QVERIFY(rig.logText().contains(QStringLiteral("Configuration reloaded")));
        QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
        QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
        QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
        QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));
        QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("config.cfg"))).isSymLink());
        // The backup belongs beside the user's file. One made in the rehearsal's folder would not
        // be where the status says it is.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("config.cfg.bak"))));
    }
    rehearsal.reset();
    // Checked once the rehearsal has ended, so the learned lines have to outlast it.
    QVERIFY(readAll(real).startsWith(before));
    QVERIFY(readAll(real).contains("ASSIGN  \"Learn x off\"  CTRL3  B_X 0 0  L2\n"));
    QCOMPARE(readAll(real + QStringLiteral(".bak")), before);
    // The whole folder is listed, hidden names too, so an unfinished copy or any other extra file
    // would show. The default order by name puts the file before its .bak.
    QCOMPARE(QDir(user).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             (QStringList{QStringLiteral("config.cfg"), QStringLiteral("config.cfg.bak")}));
}

QTEST_MAIN(tst_Learn)
#include "tst_Learn.moc"
