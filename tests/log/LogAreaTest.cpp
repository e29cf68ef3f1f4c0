/*
 * Exercises a log panel widget through its public calls and then checks the text it displays, its
 * check boxes and the files it writes. QTest runs init, one test function and cleanup in turn,
 * once per data row, so every run starts in an empty current directory of its own. Small helpers
 * turn the display into a list of blocks and a file into a list of lines, and split the time stamp
 * from the message. The earlier tests that write files tick the write-to box themselves, while
 * those from recordFolderOnAndOff on start recording with setRecordFolder. Files are read back
 * right after log returns, with the panel still alive.
 */
#include "log/LogArea.h"
#include "log/LogFile.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

namespace {

// Group 1 is the stamp and group 2 the message: "26/02/03 23:59:59.500: last of the day" splits
// after the first colon that follows the milliseconds. The option lets the message part run across
// line feeds.
const QRegularExpression
    StampedLine(QStringLiteral(R"(^(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d): (.*)$)"),
                QRegularExpression::DotMatchesEverythingOption);

// Every logged line ends in a line feed, so the document closes with an empty block: one
// single-line message gives two entries here, and the tests count one block more than the lines
// logged.
QStringList blockTexts(const LogArea& area)
{
    QStringList out;
    for (QTextBlock b = area.display()->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

// The message part of a displayed or written line, or a null string if it has no stamp.
QString messageOf(const QString& line)
{
    const auto m = StampedLine.match(line);
    return m.hasMatch() ? m.captured(2) : QString();
}

// Two-digit years parse into the 1900s.
QDateTime parseStamp(const QString& stamp, const QString& format)
{
    // The year "26" is read as 1926 and moved to 2026. An invalid time is passed on as it is, so
    // that callers can still test isValid.
    QDateTime t = QDateTime::fromString(stamp, format);
    return t.isValid() ? t.addYears(100) : t;
}

// A file that cannot be opened gives an empty list, the same as an empty file, so callers check
// the number of lines before they index into it.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line feed. The empty
    // piece is dropped so that the size equals the number of lines written.
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The offset counts characters from the start of the block and must stay below the length of its
// text: 0 asks for the first character, size - 1 for the last. One more would put the cursor in
// the next block.
QColor colourAt(const LogArea& area, int blockNumber, int offset)
{
    QTextCursor c(area.display()->document()->findBlockByNumber(blockNumber));
    c.setPosition(c.position() + offset + 1); // the format left of the position
    return c.charFormat().foreground().color();
}

} // namespace

// QTest finds the private slots through the meta-object and calls them in the order of
// declaration. A slot whose name ends in _data is not a test but fills the rows for the slot it is
// named after.
class LogAreaTest : public QObject
{
    Q_OBJECT

signals:
    // It has the same parameters as LogArea::log, so the fixture itself can stand in as the
    // sender. A connection passes both arguments, hence no default colour takes part.
    void line(QString msg, QColor c);

private slots:
    void init();
    void cleanup();

    void form();
    void logFileNameFromStartTime();
    void timeStamp();
    void colour_data();
    void colour();
    void colourThroughConnections();
    void lineFeeds();
    void fileAppendFollowsWriteTo();
    void unopenableFileIsSkipped_data();
    void unopenableFileIsSkipped();
    void verboseLines();
    void blockLimit_data();
    void blockLimit();
    void changingTheLimit();
    void keepAtEnd();
    void insertAtOperatorCursor();
    void typingIntoTheLogChangesNothing();
    void selectionIsNotOverwritten_data();
    void selectionIsNotOverwritten();

    void recordFolderOnAndOff();
    void recordFileKeptOpen();
    void recordOneRedLine_data();
    void recordOneRedLine();
    void recordRotationFollowsName();
    void recordRemovedUnderItIsRed();
    void recordMidnight();

private:
    // Owns the folder of the running test; destroying it deletes the folder with all it holds.
    std::unique_ptr<QTemporaryDir> dir;
    QString oldCurrent;
};

// The log file name is relative to the current directory: keep every test's files apart.
void LogAreaTest::init()
{
    // The fresh folder is what allows tests to demand that no file at all exists, or that exactly
    // four do.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The current directory belongs to the whole process, so the old one is kept for cleanup to
    // put back.
    oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
}

void LogAreaTest::cleanup()
{
    // Leave the folder before deleting it: some platforms refuse to remove a current directory,
    // and on others the process would be left in one that no longer exists.
    QDir::setCurrent(oldCurrent);
    dir.reset();
}

void LogAreaTest::form()
{
    QWidget parent;
    // The parent owns the panel and deletes it at the end of the test, so there is no delete here.
    auto* area = new LogArea(&parent); // what the main window's form does
    QCOMPARE(area->parentWidget(), &parent);
    QCOMPARE(area->objectName(), QStringLiteral("LogArea"));
    QCOMPARE(area->size(), QSize(578, 275));
    QCOMPARE(area->windowTitle(), QStringLiteral("Log Area"));
    QCOMPARE(area->maxBlocks(), 2000u);
    // The limit must reach the document itself, not just be remembered by the panel.
    QCOMPARE(area->display()->document()->maximumBlockCount(), 2000);

    // findChild searches the whole tree below the panel by object name, so these checks hold the
    // names as well as the nesting.
    auto child = [&](const char* name) { return area->findChild<QWidget*>(QLatin1String(name)); };
    auto grid = [&](const char* name) {
        auto* g = area->findChild<QGridLayout*>(QLatin1String(name));
        return g;
    };
    for (const char* name : {"gridLayout", "gridLayout_2", "gridLayout_3", "gridLayout_4"}) {
        QGridLayout* g = grid(name);
        QVERIFY2(g, name);
        QCOMPARE(g->contentsMargins(), QMargins());
    }

    auto* ctrl = qobject_cast<QFrame*>(child("CtrlFrame"));
    auto* fileFrame = qobject_cast<QFrame*>(child("LogFileFrame"));
    auto* scroll = qobject_cast<QScrollArea*>(child("scrollArea"));
    auto* contents = child("scrollAreaWidgetContents");
    auto* disp = qobject_cast<QTextEdit*>(child("LogDisp"));
    auto* verbose = qobject_cast<QCheckBox*>(child("Verbose"));
    auto* writeTo = qobject_cast<QCheckBox*>(child("IsWriteTo"));
    auto* keep = qobject_cast<QCheckBox*>(child("KeepAtEnd"));
    auto* fileName = qobject_cast<QLineEdit*>(child("LogFileName"));
    // qobject_cast gives null for a missing child and for one of the wrong type. This check has to
    // come before the lines below, which use the pointers without looking.
    QVERIFY(ctrl && fileFrame && scroll && contents && disp && verbose && writeTo && keep &&
            fileName);

    // Pointers are compared, so each accessor must return the very widget that carries the name,
    // not merely one that looks alike.
    QCOMPARE(disp, area->display());
    QCOMPARE(verbose, area->verboseBox());
    QCOMPARE(keep, area->keepAtEndBox());
    QCOMPARE(writeTo, area->writeToBox());
    QCOMPARE(fileName, area->logFileNameEdit());
    QCOMPARE(fileFrame, area->logFileFrame());

    QCOMPARE(grid("gridLayout")->itemAtPosition(0, 0)->widget(), scroll);
    QCOMPARE(grid("gridLayout")->itemAtPosition(1, 0)->widget(), ctrl);
    QCOMPARE(grid("gridLayout_2")->itemAtPosition(0, 0)->widget(), fileFrame);
    // itemAtPosition gives null for a cell without an item, so column 1 must hold neither a widget
    // nor a spacer.
    QVERIFY(!grid("gridLayout_2")->itemAtPosition(0, 1));
    QCOMPARE(grid("gridLayout_2")->itemAtPosition(0, 2)->widget(), keep);
    QCOMPARE(grid("gridLayout_2")->itemAtPosition(0, 3)->widget(), verbose);
    QCOMPARE(grid("gridLayout_4")->itemAtPosition(0, 0)->widget(), writeTo);
    QCOMPARE(grid("gridLayout_4")->itemAtPosition(0, 1)->widget(), fileName);
    QCOMPARE(grid("gridLayout_3")->itemAtPosition(0, 0)->widget(), disp);
    QCOMPARE(ctrl->layout(), grid("gridLayout_2"));
    QCOMPARE(fileFrame->layout(), grid("gridLayout_4"));
    QCOMPARE(contents->layout(), grid("gridLayout_3"));
    QCOMPARE(area->layout(), grid("gridLayout"));

    QCOMPARE(ctrl->frameShape(), QFrame::NoFrame);
    QCOMPARE(ctrl->frameShadow(), QFrame::Raised);
    QCOMPARE(ctrl->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(ctrl->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(fileFrame->frameShape(), QFrame::NoFrame);
    QCOMPARE(fileFrame->frameShadow(), QFrame::Raised);
    QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->widget(), contents);
    QCOMPARE(disp->frameShape(), QFrame::StyledPanel);
    QCOMPARE(disp->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(disp->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);

    QCOMPARE(verbose->text(), QStringLiteral("Verbose"));
    QCOMPARE(writeTo->text(), QStringLiteral("Write To"));
    QCOMPARE(keep->text(), QStringLiteral("Keep at End"));
    QVERIFY(!verbose->isChecked());
    QVERIFY(!writeTo->isChecked());
    QVERIFY(keep->isChecked());
    QVERIFY(!fileName->isReadOnly());
}

void LogAreaTest::logFileNameFromStartTime()
{
    // The start time is not known exactly, so the construction is bracketed between two clock
    // readings and the time in the name must fall between them.
    const QDateTime before = QDateTime::currentDateTime();
    LogArea area;
    const QDateTime after = QDateTime::currentDateTime();

    const QString name = area.logFileNameEdit()->text();
    const QRegularExpression re(QStringLiteral(R"(^log-(\d{6}-\d{6})\.dat$)"));
    const QFileInfo info(name);
    QVERIFY2(info.isAbsolute(), qPrintable(name));
    QCOMPARE(info.absolutePath(), QDir::current().absolutePath());
    const auto m = re.match(info.fileName());
    QVERIFY2(m.hasMatch(), qPrintable(name));
    const QDateTime at = parseStamp(m.captured(1), QStringLiteral("yyMMdd-hhmmss"));
    QVERIFY(at.isValid());
    // The name holds whole seconds only. A panel made at 10:00:00.700 is named 10:00:00, which
    // lies before the reading taken first, so that reading loses its milliseconds too. The upper
    // bound needs no such step, because truncation only moves a time back.
    QVERIFY(at >= before.addMSecs(-before.time().msec()));
    QVERIFY(at <= after);
    QVERIFY(!info.exists()); // made only when the first line is written
}

void LogAreaTest::timeStamp()
{
    LogArea area;
    // Same bracketing as for the file name, but the stamp carries milliseconds, so neither bound
    // is rounded.
    const QDateTime before = QDateTime::currentDateTime();
    area.log(QStringLiteral("first"));
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList blocks = blockTexts(area);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks.at(1), QString()); // the block after the last line feed
    const auto m = StampedLine.match(blocks.at(0));
    QVERIFY2(m.hasMatch(), qPrintable(blocks.at(0)));
    QCOMPARE(m.captured(2), QStringLiteral("first"));
    const QDateTime at = parseStamp(m.captured(1), QStringLiteral("yy/MM/dd hh:mm:ss.zzz"));
    QVERIFY(at.isValid());
    QVERIFY2(at >= before && at <= after, qPrintable(m.captured(1)));
}

void LogAreaTest::colour_data()
{
    QTest::addColumn<QColor>("given");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("red") << QColor(Qt::red) << QColor(Qt::red);
    QTest::newRow("custom") << QColor(12, 140, 200) << QColor(12, 140, 200);
    QTest::newRow("translucent") << QColor(0, 0, 255, 128) << QColor(0, 0, 255, 128);
    // A default-constructed QColor is invalid, and the panel must show such a line in black.
    QTest::newRow("invalid is black") << QColor() << QColor(Qt::black);
}

void LogAreaTest::colour()
{
    QFETCH(QColor, given);
    QFETCH(QColor, shown);
    LogArea area;
    // The neighbours have colours of their own, which shows that the tested colour spreads neither
    // to the line before nor to the one after.
    area.log(QStringLiteral("before"), Qt::darkGreen);
    area.log(QStringLiteral("coloured line"), given);
    area.log(QStringLiteral("default"));

    const QString text = blockTexts(area).at(1);
    // Offsets 0 and 5 lie in the time stamp and the last one in the message, so the whole line
    // must have the colour, translucency included.
    for (int offset : {0, 5, int(text.size()) - 1})
        QCOMPARE(colourAt(area, 1, offset), shown);
    QCOMPARE(colourAt(area, 0, 0), QColor(Qt::darkGreen));
    QCOMPARE(colourAt(area, 2, 0), QColor(Qt::black));
    QCOMPARE(colourAt(area, 2, int(blockTexts(area).at(2).size()) - 1), QColor(Qt::black));
}

// The main window connects a log(QString, QColor) signal; invoking by name uses the default.
void LogAreaTest::colourThroughConnections()
{
    LogArea area;
    // Sender and receiver live in the same thread, so the slot runs inside emit and its block can
    // be checked at once.
    QVERIFY(connect(this, &LogAreaTest::line, &area, &LogArea::log));
    emit line(QStringLiteral("by signal"), Qt::blue);
    QVERIFY(QMetaObject::invokeMethod(&area, "log", Q_ARG(QString, QStringLiteral("by name"))));

    const QStringList blocks = blockTexts(area);
    QCOMPARE(messageOf(blocks.at(0)), QStringLiteral("by signal"));
    QCOMPARE(messageOf(blocks.at(1)), QStringLiteral("by name"));
    QCOMPARE(colourAt(area, 0, 2), QColor(Qt::blue));
    QCOMPARE(colourAt(area, 1, 2), QColor(Qt::black));
}

void LogAreaTest::lineFeeds()
{
    LogArea area;
    area.writeToBox()->setChecked(true);
    area.log(QStringLiteral("one\ntwo\nthree"), Qt::red);
    area.log(QStringLiteral("next"));

    const QStringList blocks = blockTexts(area);
    // Three lines of the first message, one of the second and the empty last block. Only the start
    // of a message is stamped, which is why the second and third lines are compared whole.
    QCOMPARE(blocks.size(), 5);
    QCOMPARE(messageOf(blocks.at(0)), QStringLiteral("one"));
    QCOMPARE(blocks.at(1), QStringLiteral("two"));
    QCOMPARE(blocks.at(2), QStringLiteral("three"));
    QCOMPARE(messageOf(blocks.at(3)), QStringLiteral("next"));
    QCOMPARE(colourAt(area, 2, 3), QColor(Qt::red));

    const QStringList lines = fileLines(area.logFileNameEdit()->text());
    // One fewer than the blocks, as fileLines drops the empty piece at the end.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(messageOf(lines.at(0)), QStringLiteral("one"));
    QCOMPARE(lines.at(1), QStringLiteral("two"));
    QCOMPARE(lines.at(2), QStringLiteral("three"));
    QCOMPARE(messageOf(lines.at(3)), QStringLiteral("next"));
    // The file holds exactly what is shown, stamp included.
    QCOMPARE(lines.at(0), blocks.at(0));
}

void LogAreaTest::fileAppendFollowsWriteTo()
{
    LogArea area;
    const QString first = area.logFileNameEdit()->text();
    area.log(QStringLiteral("not written"));
    QVERIFY(!QFile::exists(first));
    // Looks at the whole folder, so a file under some other name would be noticed too.
    QVERIFY(QDir(dir->path()).entryList(QDir::Files).isEmpty());

    area.writeToBox()->setChecked(true);
    area.log(QStringLiteral("written 1"));
    area.log(QStringLiteral("written 2 \u00e9\u65e5"), Qt::red);
    // Each line is on disk when log returns.
    QStringList lines = fileLines(first);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(messageOf(lines.at(0)), QStringLiteral("written 1"));
    QCOMPARE(messageOf(lines.at(1)), QStringLiteral("written 2 \u00e9\u65e5"));

    // A renamed file takes the following lines; an existing one is appended to.
    const QString second = dir->filePath(QStringLiteral("other.dat"));
    {
        // The inner scope closes the file, which puts "kept" on disk before the panel appends to
        // it.
        QFile f(second);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    area.logFileNameEdit()->setText(second);
    area.log(QStringLiteral("to other"));
    lines = fileLines(second);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("kept"));
    QCOMPARE(messageOf(lines.at(1)), QStringLiteral("to other"));
    // The first file gains nothing once the name has changed.
    QCOMPARE(fileLines(first).size(), 2);

    area.writeToBox()->setChecked(false);
    area.log(QStringLiteral("off again"));
    QCOMPARE(fileLines(second).size(), 2);
    // All five messages were displayed, written or not, and the empty last block makes six.
    QCOMPARE(blockTexts(area).size(), 6);
}

void LogAreaTest::unopenableFileIsSkipped_data()
{
    // Three ways for opening to fail: the name is an existing directory, its folder is missing, or
    // there is no name.
    QTest::addColumn<QString>("name");
    QTest::newRow("directory") << QStringLiteral(".");
    QTest::newRow("missing directory") << QStringLiteral("no/such/dir/log.dat");
    QTest::newRow("empty") << QString();
}

void LogAreaTest::unopenableFileIsSkipped()
{
    QFETCH(QString, name);
    LogArea area;
    area.writeToBox()->setChecked(true);
    area.logFileNameEdit()->setText(name);
    area.log(QStringLiteral("still shown"));
    QCOMPARE(messageOf(blockTexts(area).at(0)), QStringLiteral("still shown"));
    // AllEntries takes in directories as well, so the panel must not create the missing folders on
    // the way either.
    QVERIFY(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void LogAreaTest::verboseLines()
{
    LogArea area;
    area.writeToBox()->setChecked(true);
    const QString file = area.logFileNameEdit()->text();

    area.vlog(QStringLiteral("hidden"), Qt::red);
    area.vlog(QStringLiteral("hidden black"));
    // An empty document still counts one character, its closing paragraph separator, so 1 means
    // that nothing was inserted.
    QCOMPARE(area.display()->document()->characterCount(), 1);
    QVERIFY(!QFile::exists(file));

    area.verboseBox()->setChecked(true);
    area.vlog(QStringLiteral("verbose"), Qt::magenta);
    area.vlog(QStringLiteral("verbose black"));
    const QStringList blocks = blockTexts(area);
    QCOMPARE(blocks.size(), 3);
    QCOMPARE(messageOf(blocks.at(0)), QStringLiteral("verbose"));
    QCOMPARE(colourAt(area, 0, 1), QColor(Qt::magenta));
    QCOMPARE(colourAt(area, 1, 1), QColor(Qt::black));
    // Only the two lines logged after the box was ticked: the hidden ones are dropped, not held
    // back for later.
    QCOMPARE(fileLines(file).size(), 2);
}

void LogAreaTest::blockLimit_data()
{
    // The type of a column must match the values streamed into it, hence the u on the limits in
    // the rows below.
    QTest::addColumn<unsigned>("limit");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("maxLinesPerMessage");
    QTest::newRow("2000, single lines") << 2000u << 2600 << 1;
    QTest::newRow("50, multi-line messages") << 50u << 400 << 7;
    QTest::newRow("10, message longer than the limit") << 10u << 30 << 25;
    QTest::newRow("1") << 1u << 5 << 2;
}

void LogAreaTest::blockLimit()
{
    QFETCH(unsigned, limit);
    QFETCH(int, messages);
    QFETCH(int, maxLinesPerMessage);

    LogArea area(nullptr, limit);
    area.writeToBox()->setChecked(true);
    QTextDocument* doc = area.display()->document();
    int written = 0;
    QString lastMessage;
    for (int i = 0; i < messages; ++i) {
        // Varies the message length without random numbers. With a maximum of 7, i = 0 to 6 gives
        // 1, 6, 4, 2, 7, 5 and 3 lines; with 25 it runs through 1, 6, 11, 16 and 21; with 1 it
        // stays at 1.
        const int lines = 1 + (i * 5) % maxLinesPerMessage;
        QStringList parts;
        for (int l = 0; l < lines; ++l)
            parts << QStringLiteral("m%1 l%2").arg(i).arg(l);
        lastMessage = parts.join(u'\n');
        area.log(lastMessage, i % 2 ? Qt::red : Qt::blue);
        written += lines;
        // Checked after each message, because a display that outgrew the limit for a while could
        // be back within it by the end.
        QVERIFY2(
            doc->blockCount() <= int(limit),
            qPrintable(QStringLiteral("%1 blocks after message %2").arg(doc->blockCount()).arg(i)));
    }

    // The newest lines are shown in full (as far as the limit allows), the oldest are gone.
    const QStringList blocks = blockTexts(area);
    QCOMPARE(blocks.last(), QString());
    const QStringList lastParts = lastMessage.split(u'\n');
    // The empty last block takes one place of the limit. With limit 10 the last message has 21
    // lines and only its final 9 fit; with limit 1 nothing fits and the loop below does not run.
    const int shownOfLast = std::min<int>(lastParts.size(), int(limit) - 1);
    for (int l = 0; l < shownOfLast; ++l) {
        const QString expect = lastParts.at(lastParts.size() - shownOfLast + l);
        const QString got = blocks.at(blocks.size() - 1 - shownOfLast + l);
        // A continuation line stands bare, while the first line of a message has a stamp in front,
        // so either form is accepted.
        QVERIFY2(got == expect || messageOf(got) == expect, qPrintable(got));
    }
    QVERIFY(!blocks.first().contains(QStringLiteral("m0 ")));
    // Trimming drops old lines in batches, never most of the display.
    if (limit >= 50)
        QVERIFY(doc->blockCount() > int(limit) / 2);

    // The file has no limit.
    const QStringList lines = fileLines(area.logFileNameEdit()->text());
    QCOMPARE(lines.size(), written);
    QCOMPARE(messageOf(lines.first()), QStringLiteral("m0 l0"));
}

void LogAreaTest::changingTheLimit()
{
    LogArea area(nullptr, 0); // no limit
    for (int i = 0; i < 300; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    // 300 lines and the empty last block.
    QCOMPARE(area.display()->document()->blockCount(), 301);

    area.setMaxBlocks(100);
    QCOMPARE(area.maxBlocks(), 100u);
    QVERIFY(area.display()->document()->blockCount() <= 100);
    // The new limit trims the text already there, without waiting for the next line. Of the 100
    // blocks left, number 99 is the empty one, so the newest line is at 98.
    QCOMPARE(messageOf(blockTexts(area).at(98)), QStringLiteral("line 299"));
    for (int i = 300; i < 500; ++i) {
        area.log(QStringLiteral("line %1").arg(i));
        QVERIFY(area.display()->document()->blockCount() <= 100);
    }

    // As a form would set it on a promoted widget.
    QVERIFY(area.setProperty("maxBlocks", 20));
    // setProperty returns true only for a declared property, not for a dynamic one made on the
    // spot, and the value is read back to show that it took effect.
    QCOMPARE(area.maxBlocks(), 20u);
    QVERIFY(area.display()->document()->blockCount() <= 20);
    // Beyond what the document can count: clamped, not wrapped into "no limit" or negative.
    area.setMaxBlocks(~0u);
    QVERIFY(area.display()->document()->maximumBlockCount() > 0);
}

void LogAreaTest::keepAtEnd()
{
    LogArea area;
    area.show();
    // Scroll positions mean something only once the widget is laid out at its real size, so the
    // window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTextEdit* disp = area.display();
    for (int i = 0; i < 200; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    QScrollBar* bar = disp->verticalScrollBar();
    // Guards the next check: with nothing to scroll, value and maximum would both be 0 and agree
    // for no reason.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The character count includes the closing separator, so the last position a cursor can take
    // is one less.
    QCOMPARE(disp->textCursor().position(), disp->document()->characterCount() - 1);

    // The operator clicks near the top and scrolls up; the next line still goes to the end
    // and brings the view back to it.
    QTextCursor c(disp->document()->findBlockByNumber(3));
    disp->setTextCursor(c);
    bar->setValue(0);
    area.log(QStringLiteral("newest"));
    QCoreApplication::processEvents();
    const QStringList blocks = blockTexts(area);
    QCOMPARE(messageOf(blocks.at(blocks.size() - 2)), QStringLiteral("newest"));
    QCOMPARE(messageOf(blocks.at(3)), QStringLiteral("line 3"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(disp->textCursor().position(), disp->document()->characterCount() - 1);
}

void LogAreaTest::insertAtOperatorCursor()
{
    LogArea area;
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTextEdit* disp = area.display();
    for (int i = 0; i < 100; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    area.keepAtEndBox()->setChecked(false);

    disp->setTextCursor(QTextCursor(disp->document()->findBlockByNumber(5)));
    QScrollBar* bar = disp->verticalScrollBar();
    bar->setValue(0);
    area.log(QStringLiteral("X"), Qt::red);
    area.log(QStringLiteral("Y"));
    QCoreApplication::processEvents();

    const QStringList blocks = blockTexts(area);
    QCOMPARE(blocks.size(), 103);
    QCOMPARE(messageOf(blocks.at(4)), QStringLiteral("line 4"));
    QCOMPARE(messageOf(blocks.at(5)), QStringLiteral("X"));
    QCOMPARE(messageOf(blocks.at(6)), QStringLiteral("Y"));
    QCOMPARE(messageOf(blocks.at(7)), QStringLiteral("line 5"));
    QCOMPARE(messageOf(blocks.at(101)), QStringLiteral("line 99"));
    QCOMPARE(colourAt(area, 5, 1), QColor(Qt::red));
    QCOMPARE(colourAt(area, 6, 1), QColor(Qt::black));
    QCOMPARE(bar->value(), 0); // the view stays where the operator put it

    // Checking the box again sends the next line to the end.
    area.keepAtEndBox()->setChecked(true);
    area.log(QStringLiteral("Z"));
    QCoreApplication::processEvents();
    // Block 102 was the empty last one; Z fills it and a new empty block follows.
    QCOMPARE(messageOf(blockTexts(area).at(102)), QStringLiteral("Z"));
    QCOMPARE(bar->value(), bar->maximum());
}

// A click into the log to read it must not turn the keyboard into an editor of what happened:
// the keys go on to the window (the virtual pad among them).
void LogAreaTest::typingIntoTheLogChangesNothing()
{
    LogArea area;
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    for (int i = 0; i < 5; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    const QStringList before = blockTexts(area);
    QTextEdit* disp = area.display();
    disp->setFocus();
    // The click gives the display a cursor position as well as the focus, as when an operator
    // clicks to read.
    QTest::mouseClick(disp->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClicks(disp, QStringLiteral("typed"));
    QTest::keyClick(disp, Qt::Key_Backspace);
    QTest::keyClick(disp, Qt::Key_Delete);
    QTest::keyClick(disp, Qt::Key_Return);
    // Select all followed by cut would empty an editable display in two strokes.
    QTest::keyClick(disp, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(disp, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(blockTexts(area), before);
    area.log(QStringLiteral("after"));
    // The panel itself must still be able to add text, and only add: one block more, even if the
    // Ctrl+A above left everything selected.
    QCOMPARE(blockTexts(area).size(), before.size() + 1);
}

void LogAreaTest::selectionIsNotOverwritten_data()
{
    QTest::addColumn<bool>("keepAtEnd");
    // The two rows take the two places a line can go, the end of the text and the cursor.
    QTest::newRow("keep at end") << true;
    QTest::newRow("at cursor") << false;
}

// An operator selecting text to copy it must not lose it to the next line.
void LogAreaTest::selectionIsNotOverwritten()
{
    QFETCH(bool, keepAtEnd);
    LogArea area;
    for (int i = 0; i < 10; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    area.keepAtEndBox()->setChecked(keepAtEnd);

    QTextCursor c(area.display()->document()->findBlockByNumber(2));
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
    area.display()->setTextCursor(c);
    area.log(QStringLiteral("during selection"));

    const QStringList blocks = blockTexts(area);
    QCOMPARE(blocks.size(), 12);
    for (int i = 0; i < 10; ++i)
        QVERIFY2(blocks.filter(QStringLiteral(": line %1").arg(i)).size() == 1,
                 qPrintable(QString::number(i)));
    QCOMPARE(blocks.filter(QStringLiteral(": during selection")).size(), 1);
}

namespace {

// How many of this process's descriptors are open on `path`.
int openDescriptorsOn(const QString& path)
{
    // The links under /proc point to resolved paths, so the path is resolved too before comparing.
    // This relies on Linux: where /proc/self/fd does not exist, the count is 0.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            ++n;
    }
    return n;
}

// Matches anywhere in a block, stamp included, and gives whole blocks, so the results can be
// looked up again in blockTexts.
QStringList displayedWith(const LogArea& area, const QString& part)
{
    return blockTexts(area).filter(part);
}

} // namespace

void LogAreaTest::recordFolderOnAndOff()
{
    LogArea area;
    const QString proposed = area.logFileNameEdit()->text();
    // The program's folder: the proposed name is kept.
    area.setRecordFolder(QDir::currentPath());
    QVERIFY(area.writeToBox()->isChecked());
    QCOMPARE(area.logFileNameEdit()->text(), proposed);
    area.log(QStringLiteral("one"));
    area.setRecordFolder(QDir::currentPath()); // again: nothing changes
    area.log(QStringLiteral("two"));
    area.setRecordFolder(QString());
    // An empty folder name switches recording off and clears the box along with it.
    QVERIFY(!area.writeToBox()->isChecked());
    QVERIFY(!area.logFile().isOpen());
    area.log(QStringLiteral("not written"));

    QStringList lines = fileLines(proposed);
    // The opening note, "one", "two" and the closing note. The repeated call with the same folder
    // must add no second opening note, and the line logged after switching off stays out.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(messageOf(lines.at(0)), QStringLiteral("Writing the log to %1").arg(proposed));
    QCOMPARE(messageOf(lines.at(1)), QStringLiteral("one"));
    QCOMPARE(messageOf(lines.at(2)), QStringLiteral("two"));
    QCOMPARE(messageOf(lines.at(3)), QStringLiteral("Log file %1 closed.").arg(proposed));

    // A folder of its own, relative to the current one; the old file is left as it was.
    QVERIFY(QDir().mkdir(QStringLiteral("records")));
    area.setRecordFolder(QStringLiteral("records"));
    const QString inFolder = area.logFileNameEdit()->text();
    // The name field holds an absolute path although the folder was given relative to the current
    // directory.
    QCOMPARE(QFileInfo(inFolder).absolutePath(), QDir::current().absoluteFilePath("records"));
    QVERIFY2(LogFile::ownName().match(QFileInfo(inFolder).fileName()).hasMatch(),
             qPrintable(inFolder));
    area.log(QStringLiteral("three"));
    lines = fileLines(inFolder);
    // The new file starts with an opening note of its own, so "three" is its second line.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(messageOf(lines.at(1)), QStringLiteral("three"));
    QCOMPARE(fileLines(proposed).size(), 4);
    QCOMPARE(displayedWith(area, QStringLiteral("Cannot write")).size(), 0);
}

void LogAreaTest::recordFileKeptOpen()
{
    LogArea area;
    area.setRecordFolder(QDir::currentPath());
    const QString name = area.logFileNameEdit()->text();
    for (int i = 0; i < 5; ++i) {
        area.log(QStringLiteral("line %1").arg(i));
        // Open once and kept open between lines, yet every line is already in the file.
        QCOMPARE(openDescriptorsOn(name), 1);
        QCOMPARE(fileLines(name).size(), i + 2);
    }
    // Off: nothing is written, but the session's first file stays held, so that another
    // instance's record in the folder does not remove it.
    area.writeToBox()->setChecked(false);
    QCOMPARE(openDescriptorsOn(name), 1);
    // isOpen tells whether lines are being recorded, not whether a descriptor is held: here it is
    // false while the count above is still 1.
    QVERIFY(!area.logFile().isOpen());
}

void LogAreaTest::recordOneRedLine_data()
{
    QTest::addColumn<QString>("folder");
    // Tells whether the test can put a real folder in place afterwards and go on to check the
    // recovery.
    QTest::addColumn<bool>("mendable");
    QTest::newRow("a file in the folder's place") << QStringLiteral("blocked") << true;
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder") << false;
}

void LogAreaTest::recordOneRedLine()
{
    QFETCH(QString, folder);
    QFETCH(bool, mendable);
    if (mendable) {
        // A plain file takes the name the folder should have, so no log file can be created below
        // it.
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    LogArea area;
    area.setRecordFolder(folder);
    for (int i = 0; i < 50; ++i)
        area.log(QStringLiteral("line %1").arg(i));
    const QStringList red = displayedWith(area, QStringLiteral("Cannot write the log file"));
    // Fifty-odd failed writes but a single warning: it marks the start of the failure and is not
    // repeated for each line.
    QCOMPARE(red.size(), 1);
    QVERIFY2(red.first().contains(area.logFileNameEdit()->text()), qPrintable(red.first()));
    const int redBlock = int(blockTexts(area).indexOf(red.first()));
    QCOMPARE(colourAt(area, redBlock, 1), QColor(Qt::red));
    // Every line is still shown.
    QCOMPARE(displayedWith(area, QStringLiteral(": line ")).size(), 50);
    if (!mendable)
        return;

    // Writable again: the file's first line counts the lines it lacks (the panel's first
    // line and the fifty), the panel says so once, and the record goes on.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    area.log(QStringLiteral("back"));
    area.log(QStringLiteral("after"));
    const QStringList lines = fileLines(area.logFileNameEdit()->text());
    // The note about the gap, then "back" and "after". The line that finds the folder writable
    // again is itself written, not counted as missing.
    QCOMPARE(lines.size(), 3);
    // 51 is the opening note plus the fifty lines. The red warning is shown in the panel but not
    // counted here.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^--- 51 lines missing here \(not writable )"
                                               R"(from \d\d:\d\d:\d\d\.\d\d\d\) ---$)"))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
    QCOMPARE(messageOf(lines.at(1)), QStringLiteral("back"));
    QCOMPARE(messageOf(lines.at(2)), QStringLiteral("after"));
    QCOMPARE(displayedWith(area, QStringLiteral("Cannot write the log file")).size(), 1);
    QCOMPARE(displayedWith(area, QStringLiteral("again; 51 lines are missing from it.")).size(), 1);
}

void LogAreaTest::recordRotationFollowsName()
{
    LogArea area;
    // At most 300 bytes a file, and three files kept besides the session's first. Set before
    // recording starts, so the first file is already held to the size.
    area.setLogFileLimits(300, 3);
    area.setRecordFolder(QDir::currentPath());
    QStringList names{area.logFileNameEdit()->text()};
    const int lines = 40;
    for (int i = 0; i < lines; ++i) {
        // Two padded digits keep all messages equally long: 23 characters of stamp, 21 of text and
        // a line feed make 45 bytes. Six such lines take 270 bytes and a seventh would make 315,
        // so the forty lines need more than the four files that may stay.
        area.log(QStringLiteral("line %1 of the record").arg(i, 2, 10, QLatin1Char('0')));
        // The name field follows the file in use, so watching it after every line collects each
        // name in order, those of files since deleted included.
        if (names.last() != area.logFileNameEdit()->text())
            names << area.logFileNameEdit()->text();
    }
    // Each line is about 50 bytes: several files, of which the session's first and three
    // more are left, the newest holding the last line.
    QVERIFY2(names.size() > 4, qPrintable(names.join(u' ')));
    QCOMPARE(QDir::current().entryList(QDir::Files).size(), 4);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // With seven names, for example, numbers 0, 4, 5 and 6 must exist and 1 to 3 must be gone.
        QCOMPARE(QFile::exists(names.at(i)), i == 0 || i >= names.size() - 3);
        if (QFile::exists(names.at(i)))
            QVERIFY(QFileInfo(names.at(i)).size() <= 300);
    }
    QCOMPARE(messageOf(fileLines(names.last()).last()), QStringLiteral("line 39 of the record"));
}

void LogAreaTest::recordRemovedUnderItIsRed()
{
    LogArea area;
    area.setRecordFolder(QDir::currentPath());
    area.log(QStringLiteral("before"));
    const QString gone = area.logFileNameEdit()->text();
    // On Unix an open file can be removed, and writes to it go on succeeding with no name leading
    // to the data. The panel therefore cannot learn of the loss from a failed write.
    QVERIFY(QFile::remove(gone));
    area.log(QStringLiteral("after"));
    const QString now = area.logFileNameEdit()->text();
    QVERIFY(now != gone);
    const QStringList red = displayedWith(area, QStringLiteral("was removed while"));
    QCOMPARE(red.size(), 1);
    QVERIFY2(red.first().contains(gone) && red.first().contains(now), qPrintable(red.first()));
    QCOMPARE(colourAt(area, int(blockTexts(area).indexOf(red.first())), 1), QColor(Qt::red));
    // In the new file: the line, then the warning.
    const QStringList lines = fileLines(now);
    // No opening note in this file: the line that met the loss comes first, so it is not lost with
    // the old file.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(messageOf(lines.at(0)), QStringLiteral("after"));
    // The warning is recorded just as it is displayed, with the same stamp.
    QCOMPARE(lines.at(1), red.first());
}

void LogAreaTest::recordMidnight()
{
    // Declared before the panel, so it outlives the clock function that refers to it.
    QDateTime t(QDate(2026, 2, 3), QTime(23, 59, 59, 500));
    LogArea area;
    // The clock reads t by reference, so changing t moves the panel's time. It has to be set
    // before setRecordFolder, which takes the file name from it.
    area.setClock([&t] { return t; });
    QVERIFY(QDir().mkdir(QStringLiteral("night")));
    area.setRecordFolder(QStringLiteral("night"));
    const QString first = area.logFileNameEdit()->text();
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("log-260203-235959.dat"));
    area.log(QStringLiteral("last of the day"));
    // 23:59:59.500 plus 750 ms is 00:00:00.250 on the next day. The next line gets that stamp, and
    // the new file is named after its whole seconds, 000000.
    t = t.addMSecs(750);
    area.log(QStringLiteral("first of the next"));
    const QString second = area.logFileNameEdit()->text();
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("log-260204-000000.dat"));

    QStringList lines = fileLines(first);
    // The opening note and the last line of the day; the later line must not appear here.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1), QStringLiteral("26/02/03 23:59:59.500: last of the day"));
    lines = fileLines(second);
    // The whole list is compared: the file of the new day holds the line that caused the change
    // and nothing else, not even an opening note.
    QCOMPARE(lines, QStringList{QStringLiteral("26/02/04 00:00:00.250: first of the next")});
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(LogAreaTest)
#include "LogAreaTest.moc"
