/*
 * Drives a ConfigFile store through small files written to a temporary folder and compares the
 * stored entries, the recorded faults and the debug messages with exact expected values. Text
 * enters by write() or as a fake argument vector, goes through read(), parseCommandLine() or
 * add(), and comes back through the lookups or through entriesOf(), which flattens the store for
 * comparison. File names are mostly relative, so the tests depend on init() having made the
 * temporary folder the current directory. Messages and faults are separate channels: some problems
 * show up in both, a repeated INCLUDE only as a fault.
 */
#include "config/ConfigFile.h"
#include "tests/config/MessageCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <sys/stat.h>

using Entries = QList<QStringList>; // keyword, first item, item text

// Qt Test finds the work by name: it runs the private slots as tests, feeds a slot X from the rows
// that X_data adds, and calls init() and cleanup() around each row, not just around each slot. A
// renamed _data slot would therefore stop supplying its rows.
class tst_ConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void directiveLine_data();
    void directiveLine();
    void lookups();
    void repeatedAndEmptyValues();
    void readsBomAndCrLf();
    void undecodableBytesAreKept();
    void blankAndCommentOnlyFiles_data();
    void blankAndCommentOnlyFiles();
    void unopenable_data();
    void unopenable();
    void includeAtItsPlace();
    void includeMissingGoesOn();
    void includeResolvesAgainstCurrentDirectory();
    void includeCyclesStop();
    void sameFileIncludedTwice();
    void doublingIncludeChain();
    void readingStopsPastTheBudget_data();
    void readingStopsPastTheBudget();
    void hiddenCommentIsRecorded_data();
    void hiddenCommentIsRecorded();
    void shownPaths_data();
    void shownPaths();
    void includeNameWithNulIsRefused();
    void commandLine_data();
    void commandLine();
    void commandLineReadNow();
    void sampleConfiguration();
    void originsOfDirectives();
    void refusesNonRegularFiles_data();
    void refusesNonRegularFiles();
    void longLinesAreSkipped_data();
    void longLinesAreSkipped();
    void rereadSeesChanges();

private:
    void write(const QString& name, const QByteArray& content);
    static Entries entriesOf(const ConfigFile& config);

    // Owns the folder on disk; resetting the pointer deletes the folder with its content, so no
    // row sees files of the row before.
    std::unique_ptr<QTemporaryDir> dir;
    QString savedCurrent;
};

void tst_ConfigFile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    savedCurrent = QDir::currentPath();
    // Bare names such as "c.cfg" given to read() or INCLUDE are looked up in the current
    // directory, which must therefore be the folder that write() fills.
    QVERIFY(QDir::setCurrent(dir->path()));
}

void tst_ConfigFile::cleanup()
{
    // Leave the folder before deleting it, so that the process does not stand in a directory that
    // is gone and the next init() saves a path that exists.
    QDir::setCurrent(savedCurrent);
    dir.reset();
}

// Replaces the whole file, which lets a test write the same name again with new content. A failed
// check in here returns from this helper only: the test is marked as failed, but its remaining
// lines still run.
void tst_ConfigFile::write(const QString& name, const QByteArray& content)
{
    QFile f(dir->filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writing by the array's size keeps NUL bytes inside the content, which
    // includeNameWithNulIsRefused() needs.
    QCOMPARE(f.write(content), content.size());
}

// Reduces each stored item to three strings in store order, so that one QCOMPARE covers count,
// order and text. File, line and column data are left out here and checked by tests of their own.
Entries tst_ConfigFile::entriesOf(const ConfigFile& config)
{
    Entries out;
    for (const ConfigItem& item : config.entries())
        out << QStringList{item.keyword, item.firstItem, item.itemText};
    return out;
}

void tst_ConfigFile::directiveLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("entry");

    // Only the comment is cut off: the three blanks in front of the "#" stay at the end of the
    // item text, as does the blank after the keyword.
    QTest::newRow("action with comment")
        << QByteArray("ACTION Ac01 \"Shutter In\" Shutter \"SetValue 1\"   # the shutter")
        << QStringList{"ACTION", "Ac01", " Ac01 \"Shutter In\" Shutter \"SetValue 1\"   "};
    // A "#" between double quotes is text; the one after the closing quote starts the comment.
    QTest::newRow("hash in quotes") << QByteArray("ACTION A1 \"No #1\" n \"c\" # note")
                                    << QStringList{"ACTION", "A1", " A1 \"No #1\" n \"c\" "};
    // A single unpaired apostrophe opens a quotation that runs to the end of the line, so the "#"
    // behind it no longer starts a comment.
    QTest::newRow("apostrophe keeps later hash")
        << QByteArray("NOTE l'oeil # not a comment")
        << QStringList{"NOTE", "l'oeil", " l'oeil # not a comment"};
    // The first item loses its quotes, while the item text keeps them together with the tab that
    // follows the keyword.
    QTest::newRow("quoted first item")
        << QByteArray("\tKey_File_Name\t\"my key.key\" x")
        << QStringList{"Key_File_Name", "my key.key", "\t\"my key.key\" x"};
    // The closing quote ends the keyword without a separator, so the item text starts directly
    // with "id" and has no leading blank.
    QTest::newRow("text right after quoted keyword")
        << QByteArray("\"ACTION\"id x") << QStringList{"ACTION", "id", "id x"};
    // A carriage return inside the line ends the first item like a blank would, yet it stays in
    // the item text and does not start a new line.
    QTest::newRow("lone CR separates items")
        << QByteArray("SET s\ra1") << QStringList{"SET", "s", " s\ra1"};
    QTest::newRow("keyword alone")
        << QByteArray("DEFAULT_SET") << QStringList{"DEFAULT_SET", "", ""};
    QTest::newRow("utf-8 text") << QByteArray("BUTTON B \"a\" \"\xe5\x8b\x95\xe4\xbd\x9c\"")
                                << QStringList{"BUTTON", "B",
                                               QString::fromUtf8(" B \"a\" \"動作\"")};
}

void tst_ConfigFile::directiveLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, entry);
    write("c.cfg", line + "\n");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(entriesOf(config), Entries{entry});
}

// value(), items() and contains() ignore the case of the keyword, containsExact() does not. The
// entries keep the spelling of the file, so "default_set" matches exactly and "DEFAULT_SET" does
// not.
void tst_ConfigFile::lookups()
{
    write("c.cfg", "default_set 2AxSET\n"
                   "ACTION a1 x\n"
                   "Action a2 y\n"
                   "SET s1 a1\n"
                   "-e\n");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));

    QCOMPARE(config.value("DEFAULT_SET", "none"), QStringLiteral("2AxSET"));
    QCOMPARE(config.value("Default_Set"), QStringLiteral("2AxSET"));
    QCOMPARE(config.value("HEMRA_Server", "localhost"), QStringLiteral("localhost"));
    // items() gives the item texts in file order, gathered across different spellings of the
    // keyword and with the leading blank kept.
    QCOMPARE(config.items("action"), QStringList({" a1 x", " a2 y"}));
    QCOMPARE(config.items("ASSIGN"), QStringList());
    QVERIFY(config.contains("DeFaUlT_sEt"));
    QVERIFY(!config.contains("lang"));
    QVERIFY(config.containsExact("-e"));
    QVERIFY(config.containsExact("default_set"));
    QVERIFY(!config.containsExact("DEFAULT_SET"));
    QVERIFY(!config.containsExact("-E"));
}

// value() takes the last entry of a keyword, here 7000 rather than 6057, while items() still lists
// both.
void tst_ConfigFile::repeatedAndEmptyValues()
{
    write("c.cfg", "HEMRA_Port 6057\n"
                   "DEFAULT_SET\n"
                   "hemra_port 7000 # later one wins\n");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(config.value("HEMRA_Port", "6057"), QStringLiteral("7000"));
    QCOMPARE(config.items("HEMRA_PORT"), QStringList({" 6057", " 7000 "}));
    // Present without a value: empty, not the default.
    QCOMPARE(config.value("DEFAULT_SET", "fallback"), QString());
    // One entry with an empty text, which differs from the empty list that an absent keyword
    // gives.
    QCOMPARE(config.items("DEFAULT_SET"), QStringList({QString()}));
    // Nothing is replaced in the list itself.
    QCOMPARE(config.entries().size(), 3);
}

void tst_ConfigFile::readsBomAndCrLf()
{
    // The byte order mark must not stick to the first keyword, the CR of a CR LF must not end up
    // in the item text, and the last line counts although no line end follows it. The blank and
    // the comment line add nothing, which leaves three entries.
    write("c.cfg", "\xef\xbb\xbfNAME_ON_HEMRA Node\r\nACTION a \"b c\"\r\n\r\n# x\r\nSET s a");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(entriesOf(config), Entries({{"NAME_ON_HEMRA", "Node", " Node"},
                                         {"ACTION", "a", " a \"b c\""},
                                         {"SET", "s", " s a"}}));
}

void tst_ConfigFile::undecodableBytesAreKept()
{
    // The bytes FF and FE cannot occur in UTF-8. What they turn into is left open: the checks ask
    // only that the line is kept, that its item still starts with "a" and that the next line is
    // unharmed.
    write("c.cfg", "ACTION a\xff\xfe b\nSET s a\n");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(config.entries().size(), 2);
    QVERIFY(config.value("ACTION").startsWith(u'a'));
    QCOMPARE(config.value("SET"), QStringLiteral("s"));
}

void tst_ConfigFile::blankAndCommentOnlyFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("comments and blanks") << QByteArray("# a\n\n   \t\n  # b \"q\"\r\n\n");
}

void tst_ConfigFile::blankAndCommentOnlyFiles()
{
    QFETCH(QByteArray, content);
    write("c.cfg", content);
    ConfigFile config;
    MessageCapture capture;
    // A file without directives is a successful read, unlike a file that can't be opened, which
    // makes read() return false.
    QVERIFY(config.read("c.cfg"));
    QVERIFY(config.entries().isEmpty());
    QVERIFY(capture.debug.isEmpty());
}

void tst_ConfigFile::unopenable_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "nope.cfg";
    QTest::newRow("empty name") << "";
    QTest::newRow("directory") << ".";
}

void tst_ConfigFile::unopenable()
{
    QFETCH(QString, name);
    ConfigFile config;
    // An entry present before the failing read; the count of 1 at the end shows that the failure
    // neither removes nor adds entries.
    config.add("-c", name, name);
    MessageCapture capture;
    QVERIFY(!config.read(name));
    // The quotes around the name belong to the message, so the empty name shows as a pair of
    // quotes with nothing between. A directory gets this same message, whereas devices and pipes
    // get the one in refusesNonRegularFiles().
    QCOMPARE(capture.debug,
             QStringList(QStringLiteral("Can't open config file :  \"%1\"").arg(name)));
    QCOMPARE(config.entries().size(), 1);
}

void tst_ConfigFile::includeAtItsPlace()
{
    // Covers nesting two levels deep, a keyword in mixed case and a quoted name with a blank. The
    // included lines land where the INCLUDE stood, so b2 comes between b and c.
    write("inner.cfg", "ACTION b 2\nInclude \"deeper one.cfg\"\nACTION c 3\n");
    write("deeper one.cfg", "ACTION b2 2.5\n");
    write("c.cfg", "ACTION a 1\nINCLUDE inner.cfg # nested\nACTION d 4\n");
    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("c.cfg"));
    QVERIFY(capture.debug.isEmpty());
    QCOMPARE(config.items("ACTION"), QStringList({" a 1", " b 2", " b2 2.5", " c 3", " d 4"}));
    QVERIFY(!config.contains("INCLUDE")); // the INCLUDE lines themselves are not stored
    QCOMPARE(config.entries().size(), 5);
}

void tst_ConfigFile::includeMissingGoesOn()
{
    // The second INCLUDE has no name and is reported with an empty one. Neither failure ends the
    // reading or turns the result of read() into false.
    write("c.cfg", "ACTION a\nINCLUDE gone.cfg\nINCLUDE\nACTION b\n");
    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(capture.debug, QStringList({"Can't open config file :  \"gone.cfg\"",
                                         "Can't open config file :  \"\""}));
    QCOMPARE(config.items("ACTION"), QStringList({" a", " b"}));
}

void tst_ConfigFile::includeResolvesAgainstCurrentDirectory()
{
    // Two files share the name inc.cfg. The one in the current directory is taken, not the one
    // beside the including main.cfg.
    QVERIFY(QDir(dir->path()).mkdir("sub"));
    write("inc.cfg", "ACTION fromProgramDir\n");
    write("sub/inc.cfg", "ACTION fromIncludingDir\n");
    write("sub/main.cfg", "INCLUDE inc.cfg\n");
    ConfigFile config;
    QVERIFY(config.read("sub/main.cfg"));
    QCOMPARE(config.items("ACTION"), QStringList(" fromProgramDir"));
}

void tst_ConfigFile::includeCyclesStop()
{
    write("self.cfg", "ACTION s1\nINCLUDE self.cfg\nACTION s2\n");
    write("a.cfg", "ACTION a1\nINCLUDE b.cfg\nACTION a2\n");
    // The "./" spells the name of a.cfg differently, so comparing the bare strings would miss this
    // cycle.
    write("b.cfg", "ACTION b1\nINCLUDE ./a.cfg\nACTION b2\n");

    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("self.cfg"));
    // The refused INCLUDE is passed over and its file read on, hence s2 after s1.
    QCOMPARE(config.items("ACTION"), QStringList({" s1", " s2"}));
    QCOMPARE(capture.debug.size(), 1);
    QVERIFY2(capture.debug.first().contains("self.cfg"), qPrintable(capture.debug.first()));

    ConfigFile mutual;
    QVERIFY(mutual.read("a.cfg"));
    // Reading a.cfg gives a1, enters b.cfg for b1, refuses a.cfg there, goes on to b2 and returns
    // for a2.
    QCOMPARE(mutual.items("ACTION"), QStringList({" a1", " b1", " b2", " a2"}));
    // The same capture is still alive, so this is one message from self.cfg plus one from the
    // mutual pair.
    QCOMPARE(capture.debug.size(), 2);
}

// A file already included is not read again (a warning says so); a new read() starts afresh.
void tst_ConfigFile::sameFileIncludedTwice()
{
    write("part.cfg", "ACTION p\n");
    write("c.cfg", "INCLUDE part.cfg\nINCLUDE ./part.cfg\n");
    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("c.cfg"));
    // A repeat is recorded as a fault with error false and sends nothing to the debug channel,
    // unlike the cycle in includeCyclesStop().
    QVERIFY(capture.debug.isEmpty());
    QCOMPARE(config.items("ACTION"), QStringList({" p"}));
    QCOMPARE(config.faults().size(), 1);
    QCOMPARE(config.faults().at(0).line, 2);
    QVERIFY(!config.faults().at(0).error);
    QVERIFY(config.read("c.cfg")); // and again, once the first reading is over
    // read() appends to the store: one entry from each of the two readings makes 2.
    QCOMPARE(config.items("ACTION").size(), 2);
}

// 25 files, each including the next twice: read once each, the lines of each file once.
void tst_ConfigFile::doublingIncludeChain()
{
    // If repeats were read, file number i would be opened 2^i times, the last one 2^24 =
    // 16,777,216 times. Reading each file once keeps this at 25 files.
    constexpr int files = 25;
    for (int i = 0; i < files; ++i) {
        QByteArray text = "ACTION a" + QByteArray::number(i) + " n Node Cmd\n";
        // The last file includes nothing, which is why there are files - 1 = 24 warnings.
        if (i + 1 < files) {
            const QByteArray next = "f" + QByteArray::number(i + 1) + ".cfg";
            text += "INCLUDE " + next + "\nINCLUDE " + next + "\n";
        }
        write("f" + QString::number(i) + ".cfg", text);
    }
    ConfigFile config;
    QVERIFY(config.read("f0.cfg"));
    QCOMPARE(config.items("ACTION").size(), files);
    QCOMPARE(config.faults().size(), files - 1); // one repeat warning per including file
    for (const ConfigFault& f : config.faults())
        QVERIFY2(!f.error && f.text.endsWith("not read again"), qPrintable(f.text));
}

// Past 100,000 lines or 16 MiB read in all, the reader stops with one error.
void tst_ConfigFile::readingStopsPastTheBudget_data()
{
    QTest::addColumn<int>("linesPerFile");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<bool>("stops");
    // 2 * 49,999 + 2 = 100,000 lines, exactly the limit and still accepted; the next row has
    // 100,002. The third row has only 18,002 lines, but at 1000 bytes each they come to about 18
    // million bytes, past the 16,777,216 of 16 MiB.
    QTest::newRow("just within the lines") << 49999 << 10 << false;
    QTest::newRow("past the lines") << 50000 << 10 << true;
    QTest::newRow("past the bytes") << 9000 << 1000 << true;
}

void tst_ConfigFile::readingStopsPastTheBudget()
{
    QFETCH(int, linesPerFile);
    QFETCH(int, lineBytes);
    QFETCH(bool, stops);
    // Two files of 2 * linesPerFile + 2 lines in all; comment lines count too.
    QByteArray line = "# " + QByteArray(lineBytes - 3, 'x') + "\n";
    // One line less than linesPerFile, because b.cfg adds one ACTION line to it and a.cfg adds
    // three lines of its own.
    QByteArray body;
    for (int i = 0; i < linesPerFile - 1; ++i)
        body += line;
    write("a.cfg", "ACTION first\n" + body + "INCLUDE b.cfg\nACTION after\n");
    write("b.cfg", body + "ACTION inner\n");
    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("a.cfg"));
    int errors = 0;
    for (const ConfigFault& f : config.faults()) {
        QVERIFY2(f.text.startsWith("reading stopped here: the configuration and its INCLUDE "
                                   "files pass 100000 lines or 16 MiB; the rest is not read"),
                 qPrintable(f.text));
        errors += f.error ? 1 : 0;
    }
    // Two files are cut short, but the stop is reported once.
    QCOMPARE(errors, stops ? 1 : 0);
    // Lines before the stop are kept; the including file stops too.
    const QStringList kept =
        stops ? QStringList{" first"} : QStringList{" first", " inner", " after"};
    QCOMPARE(config.items("ACTION"), kept);
    // The next read has a budget of its own.
    write("small.cfg", "ACTION s\n");
    QVERIFY(config.read("small.cfg"));
    // Faults pile up over several reads like entries do: the 1 is the error of the first read, and
    // small.cfg adds none.
    QCOMPARE(config.faults().size(), stops ? 1 : 0);
}

void tst_ConfigFile::hiddenCommentIsRecorded_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("hash");       // column of the "#", 0 for none
    QTest::addColumn<int>("apostrophe"); // column of the first apostrophe
    QTest::addColumn<QString>("hidden"); // the item text from the hidden text on
    // Columns count from 1 over the whole line: the apostrophe is character 12 and the "#"
    // character 31. The double quotes around the name do not stop the apostrophe from hiding the
    // later "#".
    QTest::newRow("apostrophe in a quoted name")
        << QByteArray("ASSIGN \"Bob's up\" C B 0 0 A7  # was A5") << 31 << 12
        << QStringLiteral("# was A5");
    QTest::newRow("apostrophe in a bare word")
        << QByteArray("SET S Bob's # A1") << 13 << 10 << QStringLiteral("# A1");
    // The comment starts before the apostrophe, so nothing is hidden and both columns stay 0.
    QTest::newRow("comment first") << QByteArray("SET S A # it's") << 0 << 0 << QString();
    // The second apostrophe closes the first, which leaves the "#" free to start a comment as
    // usual.
    QTest::newRow("two apostrophes") << QByteArray("SET S it''s # A1") << 0 << 0 << QString();
    // This "#" would be text even without the apostrophe, so it does not count as a hidden
    // comment.
    QTest::newRow("hash in double quotes")
        << QByteArray("ACTION A \"it's #1\" N C") << 0 << 0 << QString();
    QTest::newRow("keyword itself") << QByteArray("'x #y") << 4 << 1 << QStringLiteral("#y");
}

void tst_ConfigFile::hiddenCommentIsRecorded()
{
    QFETCH(QByteArray, line);
    QFETCH(int, hash);
    QFETCH(int, apostrophe);
    QFETCH(QString, hidden);
    write("c.cfg", line + "\n");
    ConfigFile config;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(config.entries().size(), 1);
    const ConfigItem& e = config.entries().at(0);
    QCOMPARE(e.hiddenHashColumn, hash);
    QCOMPARE(e.apostropheColumn, apostrophe);
    // hiddenFrom is an index into itemText, not a column of the line, and is -1 when nothing is
    // hidden. In "SET S Bob's # A1" the "#" has column 13 but index 9, since the item text starts
    // after the three letters of SET.
    if (hash == 0)
        QCOMPARE(e.hiddenFrom, qsizetype(-1));
    else
        QCOMPARE(e.itemText.mid(e.hiddenFrom), hidden);
}

// A file below the folder is shown relative to it, subfolders included. A file elsewhere keeps its
// full path, even in a neighbouring folder; no "../" form is made.
void tst_ConfigFile::shownPaths_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("inside") << "/home/op"
                            << "/home/op/.config/W/c.cfg"
                            << ".config/W/c.cfg";
    QTest::newRow("the folder itself") << "/home/op/x"
                                       << "/home/op/x/c.cfg"
                                       << "c.cfg";
    QTest::newRow("outside") << "/home/op"
                             << "/srv/w/c.cfg"
                             << "/srv/w/c.cfg";
    QTest::newRow("beside") << "/home/op/a"
                            << "/home/op/b/c.cfg"
                            << "/home/op/b/c.cfg";
}

void tst_ConfigFile::shownPaths()
{
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(ConfigFile::shownPath(dir, name), shown);
}

// A name cut at a NUL opened the file but escaped the cycle check: every spelling of the
// including file's name added a level, so a few lines made millions of entries.
void tst_ConfigFile::includeNameWithNulIsRefused()
{
    QByteArray text = "ACTION top\n";
    QByteArray prefix;
    // Makes six spellings of the same file: loop.cfg, ./loop.cfg, ././loop.cfg and so on. The NUL
    // is added as a one-byte array because a string literal would be taken to end at it.
    for (int i = 0; i < 6; ++i, prefix += "./")
        text += "INCLUDE " + prefix + "loop.cfg" + QByteArray(1, '\0') + "\n";
    write("loop.cfg", text);
    write("ok.cfg", "ACTION fine\n");
    write("c.cfg", "INCLUDE loop.cfg\nINCLUDE ok.cfg\n");

    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("c.cfg"));
    // " top" appears once, from the plain INCLUDE in c.cfg. The six names with a NUL are refused
    // with one message each, and the reading then carries on to ok.cfg.
    QCOMPARE(config.items("ACTION"), QStringList({" top", " fine"}));
    QCOMPARE(capture.debug.size(), 6);
    for (const QString& line : std::as_const(capture.debug))
        QVERIFY2(line.startsWith("Can't open config file : "), qPrintable(line));
}

void tst_ConfigFile::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Entries>("entries");

    // Arguments up to the next option are joined with a blank into the item text, and the first of
    // them is also the first item.
    QTest::newRow("option with value and extra")
        << QStringList{"prog", "-c", "my.cfg", "extra", "-x"}
        << Entries{{"-c", "my.cfg", "my.cfg extra"}, {"-x", "", ""}};
    // A dash followed by a digit is taken twice: as the first item of the option before it and as
    // an option of its own. The item text of the earlier option stays empty.
    QTest::newRow("negative number")
        << QStringList{"prog", "-offset", "-5"} << Entries{{"-offset", "-5", ""}, {"-5", "", ""}};
    // A dash, a point and a digit count as a number too. Since "-.5" is also an option, the "x"
    // goes to it and not to "-f".
    QTest::newRow("negative fraction")
        << QStringList{"prog", "-f", "-.5", "x"} << Entries{{"-f", "-.5", ""}, {"-.5", "x", "x"}};
    QTest::newRow("unicode digit") << QStringList{"prog", "-n", QString::fromUtf8("-\u0663")}
                                   << Entries{{"-n", QString::fromUtf8("-\u0663"), ""},
                                              {QString::fromUtf8("-\u0663"), "", ""}};
    // U+1D7CE is a digit that takes two 16-bit units in a QString, so the check has to look at the
    // whole code point and not at one QChar.
    QTest::newRow("digit beyond 16 bits")
        << QStringList{"prog", "-n", QString::fromUtf8("-\U0001D7CE")}
        << Entries{{"-n", QString::fromUtf8("-\U0001D7CE"), ""},
                   {QString::fromUtf8("-\U0001D7CE"), "", ""}};
    // The counterpart, a letter of the same length: it is a plain option, so "-n" gets no first
    // item.
    QTest::newRow("letter beyond 16 bits")
        << QStringList{"prog", "-n", QString::fromUtf8("-\U0001D400")}
        << Entries{{"-n", "", ""}, {QString::fromUtf8("-\U0001D400"), "", ""}};
    QTest::newRow("option after option")
        << QStringList{"prog", "-e", "-j"} << Entries{{"-e", "", ""}, {"-j", "", ""}};
    QTest::newRow("bare dash") << QStringList{"prog", "-a", "-"}
                               << Entries{{"-a", "", ""}, {"-", "", ""}};
    // The argument at index 0 is examined like the others; it is usually dropped just because it
    // has no leading dash.
    QTest::newRow("program path as option")
        << QStringList{"-prog", "v"} << Entries{{"-prog", "v", "v"}};
    // Arguments with no option before them have nothing to belong to and are not stored.
    QTest::newRow("plain arguments only") << QStringList{"prog", "a", "b"} << Entries{};
    QTest::newRow("utf-8") << QStringList{"prog", "-c", QString::fromUtf8("設定.cfg")}
                           << Entries{{"-c", QString::fromUtf8("設定.cfg"),
                                       QString::fromUtf8("設定.cfg")}};
}

void tst_ConfigFile::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(Entries, entries);

    // Owns the characters that argv points into, so it has to stay alive and unchanged until
    // parseCommandLine() has returned.
    std::vector<QByteArray> bytes;
    std::vector<char*> argv;
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // Ends the array with a null pointer as main() receives it; the count passed below does not
    // include it.
    argv.push_back(nullptr);

    ConfigFile config;
    MessageCapture capture;
    // With false the options are stored but no configuration file is opened. my.cfg does not exist
    // here, so an attempt to read it would show up as a message.
    config.parseCommandLine(int(args.size()), argv.data(), false, "config.cfg", {"-c", "-config"});
    QCOMPARE(entriesOf(config), entries);
    QVERIFY(capture.debug.isEmpty()); // nothing read
}

void tst_ConfigFile::commandLineReadNow()
{
    write("a.cfg", "ACTION fromA\n");
    write("b.cfg", "ACTION fromB\n");
    write("config.cfg", "ACTION fromDefault\n");
    // Takes the arguments by value, so the pointers in argv refer to this call's own copy, which
    // lives until the parsing is done.
    auto run = [](QList<QByteArray> args, ConfigFile& config) {
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        config.parseCommandLine(int(argv.size()), argv.data(), true, "config.cfg",
                                {"-c", "-config"});
    };

    ConfigFile both;
    // One file is read, not both: b.cfg from "-config" is taken although "-C" comes later on the
    // command line.
    run({"prog", "-config", "b.cfg", "-C", "a.cfg"}, both);
    QCOMPARE(both.items("ACTION"), QStringList(" fromB"));

    ConfigFile twice;
    // With the same option given twice the later value counts, and b.cfg is not read at all.
    run({"prog", "-c", "b.cfg", "-c", "a.cfg"}, twice);
    QCOMPARE(twice.items("ACTION"), QStringList(" fromA"));

    ConfigFile none;
    run({"prog"}, none);
    QCOMPARE(none.items("ACTION"), QStringList(" fromDefault"));

    ConfigFile emptyName;
    MessageCapture capture;
    // An option without a file name means that no file is read: the default config.cfg exists in
    // the folder but is not used, and no message appears.
    run({"prog", "-c"}, emptyName);
    QVERIFY(emptyName.items("ACTION").isEmpty());
    QVERIFY(capture.debug.isEmpty());
}

void tst_ConfigFile::sampleConfiguration()
{
    ConfigFile config;
    MessageCapture capture;
    // The shipped sample lies outside the temporary folder, so it is named through the source
    // directory macro, which has to expand to a string literal to join with the rest of the path.
    QVERIFY(config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")));
    QVERIFY2(capture.debug.isEmpty(), qPrintable(capture.debug.join(u'\n')));

    QCOMPARE(config.value("Name_On_HEMRA"), QStringLiteral("Wendelor"));
    QCOMPARE(config.value("Key_File_Name"), QStringLiteral("Wendelor.key"));
    QCOMPARE(config.value("HEMRA_Server"), QStringLiteral("localhost"));
    QCOMPARE(config.value("HEMRA_Port"), QStringLiteral("6057"));
    QCOMPARE(config.value("DEFAULT_SET"), QStringLiteral("2AxSET"));

    const QStringList actions = config.items("ACTION");
    // The counts below mirror resources/config.cfg, so adding or removing a directive there means
    // changing them here.
    QCOMPARE(actions.size(), 26);
    QCOMPARE(actions.first(), QStringLiteral("  Ac01   \"Shutter In\"          Shutter        "
                                             "\"SetValue 1\""));
    QCOMPARE(config.items("SET").size(), 2);
    QCOMPARE(config.items("CONTROLLER").size(), 2);
    QCOMPARE(config.items("BUTTON").size(), 18);
    QCOMPARE(config.items("ASSIGN").size(), 14);
    // The 4 are the name, key file, server and port lines, the 1 is DEFAULT_SET. The sum of 67
    // leaves no room for a directive that the checks above don't cover.
    QCOMPARE(config.entries().size(), 4 + 26 + 2 + 1 + 2 + 18 + 14);
}

void tst_ConfigFile::originsOfDirectives()
{
    write("inc.cfg", "# part\nBUTTON B_X x\n");
    write("c.cfg", "# head\n\nACTION a 1\nINCLUDE inc.cfg\n  SET s a # tail\n");
    ConfigFile config;
    config.add("-c", "c.cfg", " c.cfg");
    QVERIFY(config.read("c.cfg"));
    QList<QPair<QString, int>> origins;
    for (const ConfigItem& item : config.entries())
        origins.append({item.file, item.line});
    QCOMPARE(origins,
             (QList<QPair<QString, int>>{{"", 0}, {"c.cfg", 3}, {"inc.cfg", 2}, {"c.cfg", 5}}));
    // Holds the file handed to read(), not the ones it includes.
    QCOMPARE(config.topFiles(), QStringList("c.cfg"));
}

void tst_ConfigFile::refusesNonRegularFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asInclude");
    QTest::newRow("device") << "/dev/zero" << false;
    QTest::newRow("device included") << "/dev/zero" << true;
    QTest::newRow("fifo") << "pipe" << false;
    QTest::newRow("fifo included") << "pipe" << true;
    // The target of a link decides, not the link itself.
    QTest::newRow("link to a device included") << "zero-link" << true;
}

void tst_ConfigFile::refusesNonRegularFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, asInclude);
    // Nobody ever writes into the pipe: opening it for reading would wait for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(dir->filePath("pipe")).constData(), 0600), 0);
    QVERIFY(QFile::link("/dev/zero", dir->filePath("zero-link")));
    write("c.cfg", "ACTION a\nINCLUDE " + name.toUtf8() + "\nACTION b\n");

    ConfigFile config;
    MessageCapture capture;
    if (asInclude) {
        QVERIFY(config.read("c.cfg"));
        QCOMPARE(config.items("ACTION"), QStringList({" a", " b"}));
        QCOMPARE(config.faults().size(), 1);
        // For an INCLUDE the fault points at the line that asked for the file; for a file read
        // directly it carries the name of that file.
        QCOMPARE(config.faults().first().file, QStringLiteral("c.cfg"));
        QCOMPARE(config.faults().first().line, 2);
    } else {
        QVERIFY(!config.read(name));
        QVERIFY(config.entries().isEmpty());
        QCOMPARE(config.faults().size(), 1);
        QCOMPARE(config.faults().first().file, name);
    }
    QVERIFY(config.faults().first().error);
    QCOMPARE(capture.debug,
             QStringList(
                 QStringLiteral("Not a regular file, config file not read :  \"%1\"").arg(name)));
}

void tst_ConfigFile::longLinesAreSkipped_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("skippedLine"); // 0: nothing skipped

    const qsizetype limit = ConfigFile::maxLineBytes;
    // "ACTION " has 7 characters, so the line is exactly maxLineBytes long without its line end.
    // In the rows below, mid(6) drops the keyword and keeps the blank, which gives the expected
    // item text.
    const QByteArray exact = "ACTION " + QByteArray(limit - 7, 'x');
    QTest::newRow("just the limit") << exact + "\nACTION b\n"
                                    << QStringList{exact.mid(6), " b"} << 0;
    // Neither byte of the CR LF counts towards the limit.
    QTest::newRow("just the limit with CR LF") << exact + "\r\nACTION b\r\n"
                                               << QStringList{exact.mid(6), " b"} << 0;
    QTest::newRow("one byte over") << "ACTION a\n" + exact + "y\nACTION b\n"
                                   << QStringList{" a", " b"} << 2;
    // The rest of an overlong line must be skipped too; otherwise its tail would be parsed as a
    // directive and the following lines would be numbered wrongly.
    QTest::newRow("several MiB") << "ACTION " + QByteArray(5 * limit, 'x') + "\nACTION b"
                                 << QStringList{" b"} << 1;
    // Length is judged before content: an overlong line is reported even if it is nothing but a
    // comment, and also without a line end.
    QTest::newRow("over the limit at the end")
        << "ACTION a\n" + QByteArray(limit + 10, '#') << QStringList{" a"} << 2;
}

void tst_ConfigFile::longLinesAreSkipped()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, kept);
    QFETCH(int, skippedLine);
    write("c.cfg", content);
    ConfigFile config;
    MessageCapture capture;
    QVERIFY(config.read("c.cfg"));
    QCOMPARE(config.items("ACTION"), kept);
    if (skippedLine == 0) {
        QVERIFY(capture.debug.isEmpty());
        QVERIFY(config.faults().isEmpty());
        return;
    }
    QCOMPARE(
        capture.debug,
        QStringList(
            QStringLiteral("Config line longer than 1 MiB skipped : c.cfg:%1").arg(skippedLine)));
    QCOMPARE(config.faults().size(), 1);
    QCOMPARE(config.faults().first().line, skippedLine);
    // The line after the skipped one keeps its own number.
    if (kept.last() == QStringLiteral(" b"))
        QCOMPARE(config.entries().last().line, skippedLine + 1);
}

void tst_ConfigFile::rereadSeesChanges()
{
    write("inc.cfg", "ACTION i 1\n");
    write("c.cfg", "ACTION a 1\nINCLUDE inc.cfg\n");
    ConfigFile config;
    // Comes from no file, so reread() has to carry it over rather than find it again.
    config.add("-e", QString(), QString());
    QVERIFY(config.read("c.cfg"));

    write("inc.cfg", "ACTION i 2\n");
    write("c.cfg", "ACTION a 2\nINCLUDE inc.cfg\nSET s a\n");
    // reread() builds a separate store: the entries that came from no file, then the current
    // content of the files, includes among them.
    const ConfigFile fresh = config.reread();
    QVERIFY(fresh.containsExact("-e"));
    QCOMPARE(fresh.items("ACTION"), QStringList({" a 2", " i 2"}));
    QCOMPARE(fresh.items("SET"), QStringList(" s a"));
    // Index 3 follows -e, a 2 and i 2; the 3 compared with it is the line of SET in c.cfg.
    QCOMPARE(fresh.entries().at(3).line, 3);
    QCOMPARE(config.items("ACTION"), QStringList({" a 1", " i 1"})); // the old store unchanged
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below has to
// stay, because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ConfigFile)
#include "tst_ConfigFile.moc"
