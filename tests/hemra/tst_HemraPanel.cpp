/*
 * Builds the settings strip without any connection and checks it from outside: grid, texts, size
 * policies, colours, translated labels and the list of its signals and slots. The second half is
 * about DODHistory.dat, which keeps the hosts and ports that were entered. Its name has no path,
 * so init() moves each test into an empty temporary folder and cleanup() moves back. Those tests
 * write the file, create the Hemra, edit a field or call readHistory(), and compare the resulting
 * bytes or values.
 */
#include "hemra/Hemra.h"

#include "MetaMethods.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

// The settings strip: its form, its looks in the two languages and the history file.
class tst_HemraPanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test knows init() and cleanup() by name and calls them around every test function, and
    // around every row of one with data. No row can therefore see a history file left by another.
    void init();
    void cleanup();

    void frame();
    void cells_data();
    void cells();
    void stripStartsDisconnected();
    void japanese();
    void signalsAndSlots();

    void history_data();
    void history();
    void readHistory_data();
    void readHistory();
    void missingHistoryLeavesValues();
    void unwritableHistoryIsQuiet();

private:
    // Owns the folder on disk: resetting the pointer deletes the folder with everything in it.
    std::unique_ptr<QTemporaryDir> dir;
    // The folder to return to, which must be read before init() changes the current one.
    QString startDir;
};

void tst_HemraPanel::init()
{
    // The history file lives in the current folder.
    startDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

// The order matters: the process leaves the folder before it is deleted, since some systems refuse
// to remove a current folder. The next init() would also store a path that no longer exists.
void tst_HemraPanel::cleanup()
{
    QDir::setCurrent(startDir);
    dir.reset();
}

// Checks the outer frame, the grid as a whole and the five widgets that cells_data() does not
// list: lockL, unlockB, allowLocksB, stopL and stopAllB.
void tst_HemraPanel::frame()
{
    Hemra h;
    QCOMPARE(h.objectName(), QStringLiteral("Hemra"));
    QCOMPARE(h.windowTitle(), QStringLiteral("Hemra Settings"));
    QCOMPARE(h.size(), QSize(591, 37));
    QCOMPARE(h.frameShape(), QFrame::NoFrame);
    QCOMPARE(h.frameShadow(), QFrame::Raised);

    // The cast gives null for any other kind of layout, so the check after it must come before the
    // pointer is used.
    auto* grid = qobject_cast<QGridLayout*>(h.layout());
    QVERIFY(grid);
    QCOMPARE(grid, h.gridLayout);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    // QGridLayout::spacing() returns a value only if the horizontal and vertical spacing are
    // equal, and -1 otherwise. The 3 thus covers both directions.
    QCOMPARE(grid->spacing(), 3);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    // Hidden widgets keep their place in a layout, so this number counts them too. It has to be
    // changed when a widget is added to the strip, even one that starts hidden.
    QCOMPARE(grid->count(), 19);
    QVERIFY(!grid->itemAtPosition(0, 0));
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->columnCount(), 11);
    // The lock-out's label and button, shown only while another node holds a lock.
    QCOMPARE(grid->itemAtPosition(1, 7)->widget(), h.lockL);
    QCOMPARE(grid->itemAtPosition(1, 8)->widget(), h.unlockB);
    QCOMPARE(h.unlockB->text(), QStringLiteral("Unlock"));
    // isHidden() is used because the strip is never shown here: isVisible() would be false for
    // every child, while isHidden() tells only of those that were hidden themselves.
    QVERIFY(h.lockL->isHidden() && h.unlockB->isHidden());
    // Locks refused after the operator's Unlock; the stop of everything, always there.
    QCOMPARE(grid->itemAtPosition(1, 9)->widget(), h.allowLocksB);
    QCOMPARE(h.allowLocksB->text(), QStringLiteral("Allow locks"));
    QCOMPARE(grid->itemAtPosition(0, 10)->widget(), h.stopL);
    QCOMPARE(h.stopL->text(), QStringLiteral("Stopped"));
    QCOMPARE(grid->itemAtPosition(1, 10)->widget(), h.stopAllB);
    QCOMPARE(h.stopAllB->text(), QStringLiteral("Stop all"));
    QVERIFY(h.allowLocksB->isHidden() && h.stopL->isHidden() && !h.stopAllB->isHidden());

    QCOMPARE(h.statusL->frameShape(), QFrame::StyledPanel);
    QCOMPARE(h.statusL->frameShadow(), QFrame::Raised);
}

// One row for each labelled cell and field: where it sits, what it says at the start and how it
// takes up room. The name column is the object name by which cells() finds the widget.
void tst_HemraPanel::cells_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    // The type has to be exactly the one returned by horizontalPolicy(), because QTEST compares a
    // value with a column of the same type. An int column would not do.
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    QTest::addColumn<int>("stretch");

    using P = QSizePolicy;
    // L04 to L06 keep a label's own policy, which is Preferred / Preferred without stretch.
    QTest::newRow("L01") << "L01" << QByteArray("QLabel") << 0 << 1 << "Name on Hemra"
                         << P::Preferred << P::Preferred << 0;
    QTest::newRow("L02") << "L02" << QByteArray("QLabel") << 0 << 2 << "Key File Name"
                         << P::Preferred << P::Preferred << 0;
    QTest::newRow("L03") << "L03" << QByteArray("QLabel") << 0 << 3 << "Host" << P::Preferred
                         << P::Preferred << 0;
    QTest::newRow("L04") << "L04" << QByteArray("QLabel") << 0 << 4 << "Port" << P::Preferred
                         << P::Preferred << 0;
    QTest::newRow("L05") << "L05" << QByteArray("QLabel") << 0 << 5 << "Action" << P::Preferred
                         << P::Preferred << 0;
    QTest::newRow("L06") << "L06" << QByteArray("QLabel") << 0 << 6 << "Status" << P::Preferred
                         << P::Preferred << 0;
    QTest::newRow("L11") << "L11" << QByteArray("QLabel") << 1 << 0 << "Hemra:" << P::Preferred
                         << P::Preferred << 1;
    // The four input fields share their row in the proportion 4 : 4 : 8 : 2, so the host gets the
    // most room and the port the least.
    QTest::newRow("nameOnHemraLE") << "nameOnHemraLE" << QByteArray("QLineEdit") << 1 << 1
                                   << "Wendelor" << P::Expanding << P::Fixed << 4;
    QTest::newRow("keyFileLE") << "keyFileLE" << QByteArray("QLineEdit") << 1 << 2 << "Wendelor.key"
                               << P::Expanding << P::Fixed << 4;
    QTest::newRow("hostLE") << "hostLE" << QByteArray("QLineEdit") << 1 << 3 << "localhost"
                            << P::Expanding << P::Fixed << 8;
    QTest::newRow("portLE") << "portLE" << QByteArray("QLineEdit") << 1 << 4 << "6057"
                            << P::Expanding << P::Fixed << 2;
    QTest::newRow("connectB") << "connectB" << QByteArray("QPushButton") << 1 << 5 << "Connect"
                              << P::Minimum << P::Fixed << 2;
    QTest::newRow("statusL") << "statusL" << QByteArray("QLabel") << 1 << 6 << "Disconnected"
                             << P::Preferred << P::Preferred << 2;
}

// Fetches only the columns needed to find the widget and its cell. The others are compared through
// QTEST, which looks up the column of the current row by its name.
void tst_HemraPanel::cells()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(int, row);
    QFETCH(int, column);

    Hemra h;
    auto* w = h.findChild<QWidget*>(name);
    QVERIFY(w);
    // This is the name of the object's real class, so a subclass with its own Q_OBJECT would fail
    // here although a qobject_cast would accept it.
    QCOMPARE(QByteArray(w->metaObject()->className()), className);

    const int index = h.gridLayout->indexOf(w);
    // indexOf() gives -1 for a widget outside this grid. getItemPosition() would then leave the
    // four numbers below unset, so the test must stop here.
    QVERIFY(index >= 0);
    int r, c, rowSpan, columnSpan;
    h.gridLayout->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rowSpan, 1);
    QCOMPARE(columnSpan, 1);

    // Stays empty if the widget is none of the three kinds, which then shows up as a wrong text.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        text = edit->text();
    else if (auto* button = qobject_cast<QPushButton*>(w))
        text = button->text();
    QTEST(text, "text");

    QTEST(w->sizePolicy().horizontalPolicy(), "horizontal");
    QTEST(w->sizePolicy().verticalPolicy(), "vertical");
    QTEST(w->sizePolicy().horizontalStretch(), "stretch");
    QCOMPARE(w->sizePolicy().verticalStretch(), 0);
}

void tst_HemraPanel::stripStartsDisconnected()
{
    // The form's own label colour is replaced at once by the state-0 look.
    Hemra h;
    QCOMPARE(h.statusL->styleSheet(), QStringLiteral("background-color: rgb(176, 192, 192);"));
    QCOMPARE(h.connectB->styleSheet(), QStringLiteral("background-color: rgb(96, 255, 181);"));
    QVERIFY(!h.isConnected());
    QVERIFY(!h.busy());
}

// Loads the Japanese texts from the resources and checks the strip that is built with them. L03
// and the field contents read the same in both languages.
void tst_HemraPanel::japanese()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/Wendelor_ja_JP.qm")));
    // Must come before the Hemra is created, because the texts checked below are those the strip
    // gets while it is built.
    QVERIFY(QCoreApplication::installTranslator(&translator));

    Hemra h;
    QCOMPARE(h.L01->text(), QStringLiteral("Hemra名"));
    QCOMPARE(h.L02->text(), QStringLiteral("keyファイル名"));
    QCOMPARE(h.L03->text(), QStringLiteral("Host"));
    QCOMPARE(h.L04->text(), QStringLiteral("ポート"));
    QCOMPARE(h.L05->text(), QStringLiteral("動作"));
    QCOMPARE(h.L06->text(), QStringLiteral("状態"));
    QCOMPARE(h.nameOnHemraLE->text(), QStringLiteral("Wendelor"));
    QCOMPARE(h.keyFileLE->text(), QStringLiteral("Wendelor.key"));
    // The connection-status texts have no Japanese entries.
    QCOMPARE(h.statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(h.connectB->text(), QStringLiteral("Connect"));

    // A translator applies to the whole application; left installed, it would also reach the
    // strips built by later tests.
    QCoreApplication::removeTranslator(&translator);
}

// Compares the whole list, so the order, the argument names and the public or private mark count
// as well as the types. A signal or slot with a default argument appears once more for each
// argument that may be left out, as notice() does with three, two and one.
void tst_HemraPanel::signalsAndSlots()
{
    // Listeners connect by these signatures; the overloads stand for the default arguments.
    QCOMPARE(ownMethods(Hemra::staticMetaObject),
             (QStringList{
                 "signal void hemraIsReady() []",
                 "signal void hemraIsNotReady() []",
                 "signal void anyAns(AMsg) [amsg]",
                 "signal void anyEvent(AMsg) [amsg]",
                 "signal void anyAsk(AMsg) [amsg]",
                 "signal void anyMsg(AMsg) [amsg]",
                 "signal void notice(QString,int,bool) [msg,timeout,warn]",
                 "signal void notice(QString,int) [msg,timeout]",
                 "signal void notice(QString) [msg]",
                 "signal void log(QString,QColor) [msg,c]",
                 "signal void log(QString) [msg]",
                 "signal void vlog(QString,QColor) [msg,c]",
                 "signal void vlog(QString) [msg]",
                 "signal void sendingAnsToHemra(QString) [ans]",
                 "signal void sendingEventToHemra(QString) [msg]",
                 "signal void sendingAskToHemra(QString) [msg]",
                 "signal void disconnecting() []",
                 "signal void errorAnswer(QString,QString) [from,command]",
                 "signal void answeringChanged(bool) [answering]",
                 "signal void commandUnconfirmed(QString,QString) [target,command]",
                 "signal void stopsWaitingChanged(int) [count]",
                 "signal void stopRefused(QString,QString) [target,answer]",
                 "signal void stopsRefusedChanged(QStringList) [targets]",
                 "public slot void connectToHemra() []",
                 "public slot void setBusy(bool) [f]",
                 "public slot bool busy() []",
                 "public slot void setLogSendingMsg(bool) [f]",
                 "public slot bool isConnected() []",
                 "public slot bool sendCmd(QString,QString,QString,bool) [fromCh,to,cmd,stop]",
                 "public slot bool sendCmd(QString,QString,QString) [fromCh,to,cmd]",
                 "public slot bool sendCmdV(QString,QString,QString,QString) [fromCh,to,cmd,val]",
                 "public slot void sendEvent(QString,QString) [fromCh,event]",
                 "public slot void sendAns(AMsg,QString) [aMsg,ans]",
                 "public slot void sendOk(AMsg) [aMsg]",
                 "public slot void clearStopsRefused() []",
                 "private slot void connectClicked() []",
                 "private slot void newHost() []",
                 "private slot void newPort() []",
             }));

    // The short forms are the same lines in opaque black.
    Hemra h;
    // The spies listen to the full two-argument signals, so the colour filled in by a short call
    // is recorded as well.
    QSignalSpy logs(&h, qOverload<QString, QColor>(&Hemra::log));
    QSignalSpy vlogs(&h, qOverload<QString, QColor>(&Hemra::vlog));
    // Called by name with one argument, this picks the short log(QString). The direct connection
    // runs it at once, so the spies can be read without an event loop.
    QVERIFY(QMetaObject::invokeMethod(&h, "log", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("short"))));
    QVERIFY(QMetaObject::invokeMethod(&h, "vlog", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("verbose"))));
    QCOMPARE(logs.size(), 1);
    QCOMPARE(vlogs.size(), 1);
    QCOMPARE(logs.at(0).at(0).toString(), QStringLiteral("short"));
    QCOMPARE(vlogs.at(0).at(0).toString(), QStringLiteral("verbose"));
    for (const QSignalSpy* spy : {&logs, &vlogs}) {
        const QColor c = spy->at(0).at(1).value<QColor>();
        QCOMPARE(c, QColor(0, 0, 0));
        QCOMPARE(c.alpha(), 255);
    }
}

namespace {

// Stands for "no file" in both directions: writeHistory() then creates nothing, and
// historyContent() returns it when nothing was created.
const QByteArray missing = "<missing>";

// Returns a marker instead of using QVERIFY, which contains a plain return and so cannot stand in
// a function that gives back a value. The marker then fails the caller's comparison and shows what
// went wrong.
QByteArray historyContent()
{
    QFile f(QStringLiteral("DODHistory.dat"));
    if (!f.exists())
        return missing;
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// The file is closed when f goes out of scope, so the content is on disk before the caller creates
// its Hemra. An empty array still creates an empty file, which is not the same as no file.
void writeHistory(const QByteArray& content)
{
    if (content == missing)
        return;
    QFile f(QStringLiteral("DODHistory.dat"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

// A value is appended only if it differs from the last record of its own kind. The rows show what
// counts as the last record and what counts as different.
void tst_HemraPanel::history_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("edits"); // "A:text" edits the host, "P:text" the port
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("same host twice")
        << missing << QStringList{"A:x", "A:x"} << QByteArray("A: x\n");
    // Only the latest host is compared, not the whole history, so returning to x writes it a
    // second time.
    QTest::newRow("x y x") << missing << QStringList{"A:x", "A:y", "A:x"}
                           << QByteArray("A: x\nA: y\nA: x\n");
    // The second 6057 and the second h are not written, although a record of the other kind lies
    // between. Of five edits, three leave a line.
    QTest::newRow("ports and hosts apart")
        << missing << QStringList{"P:6057", "A:h", "P:6057", "A:h", "P:7000"}
        << QByteArray("P: 6057\nA: h\nP: 7000\n");
    // An emptied field is not recorded, and the file is not even created for it.
    QTest::newRow("empty host, no file") << missing << QStringList{"A:", "P:"} << missing;
    QTest::newRow("lower-case record read")
        << QByteArray("a: somehost\n") << QStringList{"A:somehost"} << QByteArray("a: somehost\n");
    QTest::newRow("keyword without value skipped")
        << QByteArray("A: h\nA:\n") << QStringList{"A:h"} << QByteArray("A: h\nA:\n");
    // The line is written as "A: a b", but reading takes one word and gives "a". That differs from
    // "a b", so the same edit is appended again.
    QTest::newRow("inner blank written whole, read back short")
        << missing << QStringList{"A:a b", "A:a b"} << QByteArray("A: a b\nA: a b\n");
    QTest::newRow("case matters") << QByteArray("A: Host\n") << QStringList{"A:host"}
                                  << QByteArray("A: Host\nA: host\n");
    QTest::newRow("non-ASCII host") << missing << QStringList{"A:ホスト"}
                                    << QByteArray("A: \xe3\x83\x9b\xe3\x82\xb9\xe3\x83\x88\n");
}

// Plays the edits one after another on a single Hemra and compares the file at the end, byte for
// byte.
void tst_HemraPanel::history()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, edits);

    writeHistory(before);
    Hemra h;
    for (const QString& edit : edits) {
        // "A:x" goes to the host field and anything not starting with A to the port field. mid(2)
        // removes the two leading characters, so "A:" gives an empty text.
        QLineEdit* field = edit.startsWith(u'A') ? h.hostLE : h.portLE;
        field->setText(edit.mid(2));
        // setText() does not raise editingFinished(), which normally follows Return or the loss of
        // focus, so the test raises it itself.
        emit field->editingFinished();
    }
    QTEST(historyContent(), "after");
}

// An empty expected value means that the file held no usable record of that kind. The later of two
// records wins.
void tst_HemraPanel::readHistory_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    QTest::newRow("last of each") << QByteArray("A: a\nP: 1\nA: b\nP: 2\n") << "b"
                                  << "2";
    QTest::newRow("lower case and blanks") << QByteArray("  a:    h1   \n\tp:\t9\t\n") << "h1"
                                           << "9";
    QTest::newRow("extra words ignored") << QByteArray("A: h2 more words\n") << "h2"
                                         << "";
    // Only the first line counts. A bare "A:" has no value, "AA:" is another keyword, and "A:h3"
    // has no blank to part the keyword from its value, so the host stays "h".
    QTest::newRow("other lines skipped")
        << QByteArray("A: h\nX: y\ngarbage\nA:\n\nAA: z\nA:h3\n") << "h"
        << "";
    QTest::newRow("no final line feed") << QByteArray("P: 5") << ""
                                        << "5";
    QTest::newRow("empty file") << QByteArray("") << ""
                                << "";
}

// Both values start as "old", which shows that an existing file replaces them even if it has no
// record: they come back empty, not unchanged.
void tst_HemraPanel::readHistory()
{
    QFETCH(QByteArray, content);
    writeHistory(content);

    Hemra h;
    QString host = QStringLiteral("old"), port = QStringLiteral("old");
    h.readHistory(host, port);
    QTEST(host, "host");
    QTEST(port, "port");
}

// Without a file both values are left alone, unlike with an empty file, which clears them. No file
// needs to be removed first, because init() has just made the folder.
void tst_HemraPanel::missingHistoryLeavesValues()
{
    Hemra h;
    QString host = QStringLiteral("keep"), port = QStringLiteral("this");
    h.readHistory(host, port);
    QCOMPARE(host, QStringLiteral("keep"));
    QCOMPARE(port, QStringLiteral("this"));
}

// Tries both ways of writing, through an edited field and through appendHistory() itself. The test
// passes if both return and the folder is still there, not replaced by a file.
void tst_HemraPanel::unwritableHistoryIsQuiet()
{
    // A folder in the file's place can be neither read nor appended to.
    QVERIFY(QDir().mkdir(QStringLiteral("DODHistory.dat")));
    Hemra h;
    h.hostLE->setText(QStringLiteral("x"));
    emit h.hostLE->editingFinished();
    h.appendHistory(QStringLiteral("A: y\n"));
    QVERIFY(QFileInfo(QStringLiteral("DODHistory.dat")).isDir());
}

// Widgets need a QApplication, which QTEST_MAIN creates when the test is built with Qt Widgets.
QTEST_MAIN(tst_HemraPanel)
#include "tst_HemraPanel.moc"
