#include "DispatchRig.h"

#include "app/Learn.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>

// Learn on the real window with a virtual gamepad and a real server: the press it learns is
// swallowed, the lines go to the end of the file and nowhere else, and the new binding drives.
class tst_Learn : public QObject
{
    Q_OBJECT

private slots:
    void learnedButtonIsAppendedAndDrives();
    void unwritableFileIsRefused();
    void elementWithoutButtonLineGetsOne();
    void axisCountsPastHalfWayAndGetsADrive();
    void givesUpAfterFiveSeconds();

private:
    static QByteArray sample();
    static QByteArray readAll(const QString& path);
};

namespace {
const QStringList learnedLines{
    QStringLiteral("ACTION  L1  \"pm16c04-4.ch2 SetValue 100\"  pm16c04-4.ch2  \"SetValue 100\""),
    QStringLiteral("ACTION  L2  \"pm16c04-4.ch2 Stop\"  pm16c04-4.ch2  \"Stop\""),
    QStringLiteral("ASSIGN  \"Learn x\"  CTRL3  B_X 0 1  L1"),
    QStringLiteral("ASSIGN  \"Learn x off\"  CTRL3  B_X 0 0  L2")};

QString configPath(Rig& rig)
{
    return rig.dir.filePath(QStringLiteral("test.cfg"));
}

// Learn started with the button, an element (x unless told) pressed and let go while it waits.
bool learnX(Rig& rig, SDL_GamepadButton button = SDL_GAMEPAD_BUTTON_WEST)
{
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    Learn* learn = rig.body->learner();
    if (!learn || !learn->isWaiting())
        return false;
    if (!rig.press(button) || !learn->hasLearned())
        return false;
    return rig.release(button);
}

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
    QVERIFY(rig.shutter.lines().isEmpty());

    fillNewAction(learn);
    QCOMPARE(learn.lines(), learnedLines);
    QCOMPARE(learn.form().linesPE->toPlainText(), learnedLines.join(u'\n'));
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);

    const QByteArray after = readAll(configPath(rig));
    QVERIFY(after.startsWith(before));
    const QList<QByteArray> added = after.mid(before.size()).split('\n');
    QCOMPARE(added.size(), 7); // break, comment, four lines, the last line's end
    QCOMPARE(added.at(0), QByteArray());
    QVERIFY2(added.at(1).startsWith("# Added by Learn on "), added.at(1).constData());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromUtf8(added.at(2 + i)), learnedLines.at(i));
    QCOMPARE(readAll(configPath(rig) + QStringLiteral(".bak")), before);
    QVERIFY(rig.logText().contains(QStringLiteral("Configuration reloaded")));

    // The new binding drives, beside what x did before.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("SetValue 100").contains("pm16c04-4.ch2 SetValue 100"));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
    QVERIFY(rig.release(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.motor.waitForLine("Stop").contains("pm16c04-4.ch2 Stop"));

    // A second Learn appends again and leaves the copy of the file as it first was.
    QVERIFY(learnX(rig));
    fillNewAction(learn);
    learn.form().commandLE->setText(QStringLiteral("SetValue 200"));
    QString reason;
    QVERIFY2(learn.append(&reason), qPrintable(reason));
    QVERIFY(readAll(configPath(rig)).startsWith(after));
    QCOMPARE(readAll(configPath(rig) + QStringLiteral(".bak")), before);
}

void tst_Learn::unwritableFileIsRefused()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
    QVERIFY(rig.loggedIn());
    // Where the file was, a folder: no one can append to it, root neither.
    QVERIFY(QFile::remove(configPath(rig)));
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("test.cfg")));
    const qsizetype actions = rig.body->actions().size();

    // The up button's press moves a motor and its release stops it: neither goes out.
    QVERIFY(learnX(rig, SDL_GAMEPAD_BUTTON_DPAD_UP));
    Learn& learn = *rig.body->learner();
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("dpup (CTRL3)"));
    QTest::qWait(300);
    QVERIFY(rig.motor.lines().isEmpty());
    fillNewAction(learn);
    QString reason;
    QVERIFY(!learn.append(&reason));
    QVERIFY(!reason.isEmpty());
    QTest::mouseClick(learn.form().appendB, Qt::LeftButton);
    QVERIFY2(learn.form().statusL->text().startsWith(QStringLiteral("Not appended: ")),
             qPrintable(learn.form().statusL->text()));
    QVERIFY(QFileInfo(configPath(rig)).isDir());
    QVERIFY(!QFile::exists(configPath(rig) + QStringLiteral(".bak")));
    QCOMPARE(rig.body->actions().size(), actions);
    QVERIFY(!rig.logText().contains(QStringLiteral("Configuration reloaded")));
}

void tst_Learn::elementWithoutButtonLineGetsOne()
{
    Rig rig;
    QVERIFY2(rig.up(QString::fromUtf8(sample())), qPrintable(rig.server.errorString()));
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
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
    QTRY_VERIFY(learn.hasLearned());
    QCOMPARE(learn.form().elementL->text(), QStringLiteral("leftx (CTRL3)"));
    QVERIFY(rig.moveAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    QTest::qWait(300);
    QVERIFY(rig.motor.lines().isEmpty());
    learn.form().targetLE->setText(QStringLiteral("pm16c04-4.ch4"));
    learn.form().commandLE->setText(QStringLiteral("SetValue 1000"));
    learn.form().minusLE->setText(QStringLiteral("SetValue -1000"));
    QCOMPARE(learn.lines(),
             QStringList{QStringLiteral("DRIVE  D_L1  CTRL3  B_LX  pm16c04-4.ch4  \"SetValue "
                                        "1000\"  \"SetValue -1000\"  \"Stop\"")});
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
    QTest::mouseClick(learn.form().cancelB, Qt::LeftButton);
    QVERIFY(!learn.isWaiting());
    QVERIFY(!learn.isVisible());
    QTest::mouseClick(rig.body->form().LearnB, Qt::LeftButton);
    QVERIFY(learn.isWaiting());
    QTest::qWait(Learn::waitMs - 500);
    QVERIFY(learn.isWaiting());
    QTRY_VERIFY_WITH_TIMEOUT(!learn.isWaiting(), 3000);
    QVERIFY(learn.form().statusL->text().contains(QStringLiteral("gave up")));
    // Its presses reach the engine again.
    QVERIFY(rig.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(rig.shutter.waitForLine("SetValue 1").contains("Shutter SetValue 1"));
    QVERIFY(!learn.hasLearned());
}

QTEST_MAIN(tst_Learn)
#include "tst_Learn.moc"
