/*
 * Runs ConfigCheck against configurations built in a temporary directory and compares the
 * problems, counts and summaries it reports with expected text. The main table appends a few lines
 * to a small clean base, writes the result as c.cfg, reads it through ConfigFile and hands that to
 * ConfigCheck; the outcome must match the expected list in number, order, place and wording. Other
 * tests put the shipped samples through the same path, or check the safety location, log folder
 * resolution and name lists. The tests share the process's current directory, which the set-up
 * points at the temporary directory and the clean-up restores, so relative names in the
 * configurations reach only files placed there.
 */
#include "app/ConfigCheck.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A small configuration without a problem; each fixture adds its lines after it, from line 9.
const QByteArray base = "ACTION A1 \"a\" Node \"Cmd\"\n"
                        "SET S1 A1\n"
                        "DEFAULT_SET S1\n"
                        "BUTTON B_X x \"X\"\n"
                        "BUTTON B_LX leftx \"LX\"\n"
                        "BUTTON B_LT lefttrigger \"LT\"\n"
                        "CONTROLLER C1 \"*\" \"*\"\n"
                        "ASSIGN \"as\" C1 B_X 0 1 A1\n";

// Opens with Truncate because c.cfg and inc.cfg are rewritten for row after row, and a shorter
// content must not keep the tail of a longer one. A failed QVERIFY marks the test as failed but
// returns from this function only, so the caller still runs on.
void write(const QString& name, const QByteArray& content, QFile::Permissions perms)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    // Permissions are set explicitly after writing, so the result does not depend on the umask
    // under which the file was created.
    QVERIFY(f.setPermissions(perms));
}

// The mode that draws no complaint for a key file; sharedFile differs from it only by the read
// bits for group and others, which is what the "readable by others" row needs.
const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions sharedFile = privateFile | QFile::ReadGroup | QFile::ReadOther;

// "FILE:LINE: severity|fragment of the text" for each problem, in order.
QStringList describe(const ConfigCheck& check)
{
    // Keeps the order of problems(), because fixture() compares by index. The strings have the
    // form "c.cfg:9: error: text", with a column after the line for some problems, as in
    // "c.cfg:11:41: warning: text".
    QStringList out;
    for (const ConfigCheck::Problem& p : check.problems())
        out << p.toString();
    return out;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data is not a test itself; it fills the table for the slot of the same
// name without the suffix, which then runs once per row.
class tst_ConfigCheck : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test; if it fails, Qt Test does not run the test functions.
    void initTestCase();
    void cleanupTestCase();
    void fixture_data();
    void fixture();
    void sampleIsClean();
    void englishSampleIsClean();
    void samplesExamplesAreClean_data();
    void samplesExamplesAreClean();
    void safetyFault_data();
    void safetyFault();
    void summaries();
    void logFolderResolution();
    void drivesCounted();
    void sdlNames();

private:
    // Owns the directory holding the written files. It is deleted with its content when the test
    // object is destroyed, which comes after cleanupTestCase() has left it.
    std::unique_ptr<QTemporaryDir> dir;
    // The current directory from before the tests, saved so that it can be restored at the end.
    QString previous;
};

void tst_ConfigCheck::initTestCase()
{
    // Created here and not in a constructor, so that a failure to make the directory can be
    // reported by the QVERIFY that follows.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Must be read before setCurrent() below, or the clean-up would go back to the temporary
    // directory instead of the starting one.
    previous = QDir::currentPath();
    // Relative names (INCLUDE, key files) resolve against the current directory, as they do
    // against the program's folder at start-up.
    QVERIFY(QDir::setCurrent(dir->path()));
    // From here on relative names land in the temporary directory. This file also serves the "log
    // file on a file" row as something that exists but is no folder.
    write("Wendelor.key", "secret\n", privateFile);
    write("empty.key", "", privateFile);
    // Holds line ends and blanks but no key; the fixture expects it to be reported as empty, just
    // like the file of zero bytes.
    write("blank.key", "\n  \n", privateFile);
    write("shared.key", "secret\n", sharedFile);
    // Log folders: one's own, one anyone may write to, one nobody may write to.
    const QDir here;
    QVERIFY(here.mkdir("logs"));
    QVERIFY(here.mkdir("open"));
    // The value is in Qt's own flags, with one hex digit each for owner, user, group and other,
    // and not an octal Unix mode. Every digit 7 means read, write and execute, so anyone may write
    // here. mkdir() alone would leave the mode to the umask.
    QVERIFY(QFile::setPermissions("open", QFile::Permissions(0x7777)));
    QVERIFY(here.mkdir("ro"));
    // Reading and entering stay allowed and only writing is taken away, so the folder can be found
    // and examined but holds no log file. Being empty, it can still be removed with its parent.
    QVERIFY(QFile::setPermissions("ro", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
}

void tst_ConfigCheck::cleanupTestCase()
{
    // Leaves the temporary directory before it is deleted, since the process should not be left
    // standing in a folder that is gone.
    QDir::setCurrent(previous);
}

void tst_ConfigCheck::fixture_data()
{
    QTest::addColumn<QByteArray>("lines");     // after the base, from line 9 of c.cfg
    QTest::addColumn<QByteArray>("include");   // content of inc.cfg
    QTest::addColumn<QStringList>("expected"); // "PATH:LINE: severity" and a fragment, by "|"

    const QByteArray none;
    // Takes the include content last so that rows without one can leave it out, but streams it
    // second: the values must follow the order of the addColumn() calls above, and their types
    // must match the columns exactly.
    auto row = [&](const char* name, const QByteArray& lines, const QStringList& expected,
                   const QByteArray& include = QByteArray()) {
        QTest::newRow(name) << lines << include << expected;
    };

    // The ground for the other rows: the base alone gives no problem, so whatever they report
    // comes from their own lines. An empty list means that nothing at all may be reported.
    row("clean", none, {});
    row("unknown keyword", "ASIGN \"b\" C1 B_X 0 1 A1\n",
        {"c.cfg:9: error|unknown keyword \"ASIGN\"; did you mean \"ASSIGN\"?"});
    // Compared by fragment, so this row does not settle whether a suggestion follows the message.
    row("unknown keyword far from all", "FROBNICATE 1\n", {"c.cfg:9: error|unknown keyword"});
    // Keywords match in either letter case; compare "element Start" below, where an element name
    // does not.
    row("keyword in other case", "action A2 n Node Cmd\n", {});
    row("too few items", "ACTION A2 \"n\"\n", {"c.cfg:9: error|ACTION needs 4 items"});
    // A "+" opens a further condition of button, type and threshold. Here "B_LX 1" stops before
    // the threshold.
    row("too few after plus", "ASSIGN t C1 B_X 0 1 + B_LX 1\n",
        {"c.cfg:9: error|after \"+\" needs"});
    // The type selects the comparison. The rows below show the three: 0 is equal to the threshold,
    // 1 is above it and -1 is below it.
    row("type 2", "ASSIGN t C1 B_X 2 1 A1\n", {"c.cfg:9: error|type 2 is not -1, 0 or 1"});
    row("type word", "ASSIGN t C1 B_X zero 1 A1\n",
        {"c.cfg:9: error|type \"zero\" is not a number"});
    // The comma gets its own hint, while a word or an exponent is refused without one.
    row("threshold comma", "ASSIGN t C1 B_LX 1 0,5 A1\n",
        {"c.cfg:9: error|threshold \"0,5\" is not a plain number (write a point, not a comma)"});
    row("threshold word", "ASSIGN t C1 B_LX 1 half A1\n",
        {"c.cfg:9: error|threshold \"half\" is not a plain number"});
    row("threshold exponent", "ASSIGN t C1 B_LX 1 5e-1 A1\n",
        {"c.cfg:9: error|threshold \"5e-1\" is not a plain number"});
    // Between its ends an axis is not expected to hit a value exactly, so equality is accepted
    // only for 0, 1 and -1, as the next row shows.
    row("axis equal to unreachable value", "ASSIGN t C1 B_LX 0 0.5 A1\n",
        {"c.cfg:9: error|no value of axis \"leftx\" equals 0.5"});
    row("axis equal to reachable values",
        "ASSIGN t C1 B_LX 0 0 A1\nASSIGN t C1 B_LX 0 1 A1\nASSIGN t C1 B_LX 0 -1 A1\n", {});
    // "Above" is strict: the axis tops out at 1, so a value greater than 1 never comes.
    row("axis above its top", "ASSIGN t C1 B_LX 1 1 A1\n",
        {"c.cfg:9: error|never holds: the axis reaches at most 1"});
    // A trigger runs from 0 to 1 and so cannot go below 0, whereas a stick reaches -1, which makes
    // the -0.5 of the next row a valid threshold.
    row("trigger below zero", "ASSIGN t C1 B_LT -1 0 A1\n",
        {"c.cfg:9: error|never holds: the axis reaches at least 0"});
    row("stick below zero", "ASSIGN t C1 B_LX -1 -0.5 A1\n", {});
    // A button gives only 0 or 1. Above 1 is out of reach, and equality with 0.5 in the next row
    // is too.
    row("button above one", "ASSIGN t C1 B_X 1 1 A1\n",
        {"c.cfg:9: error|never holds: a button is only 0 or 1"});
    row("button equal to a half", "ASSIGN t C1 B_X 0 0.5 A1\n",
        {"c.cfg:9: error|never holds: a button is only 0 or 1"});
    row("button released", "ASSIGN t C1 B_X 0 0 A1\n", {});
    // Both conditions must hold at the same moment, and B_X cannot be 1 and 0 at once.
    row("contradicting conditions", "ASSIGN t C1 B_X 0 1 + B_X 0 0 A1\n",
        {"c.cfg:9: error|cannot equal both 1 and 0; the assign can never be triggered"});
    row("no actions", "ASSIGN t C1 B_X 0 1\n", {"c.cfg:9: error|assign \"t\" has no actions"});
    row("unknown action in assign", "ASSIGN t C1 B_X 0 1 A1 Nope\n",
        {"c.cfg:9: error|no action has the id \"Nope\""});
    row("unknown action in set", "SET S2 A1 Nope\n",
        {"c.cfg:9: error|set \"S2\": no action has the id \"Nope\""});
    // This line replaces the base's DEFAULT_SET S1, so the unknown S9 is the one in force and gets
    // reported.
    row("default set names no set", "DEFAULT_SET S9\n",
        {"c.cfg:9: error|DEFAULT_SET names no set: \"S9\""});
    row("earlier default set does not count", "DEFAULT_SET S9\nDEFAULT_SET S1\n", {});
    row("unknown button in condition", "ASSIGN t C1 B_Q 0 1 A1\n",
        {"c.cfg:9: error|no BUTTON has the id \"B_Q\""});
    row("unknown controller", "ASSIGN t C9 B_X 0 1 A1\n",
        {"c.cfg:9: error|no CONTROLLER has the id \"C9\""});
    row("element name unknown", "BUTTON B_U dpupp \"+U\"\n",
        {"c.cfg:9: error|\"dpupp\" is not a gamepad button or axis name; did you mean \"dpup\"?"});
    row("element repeated", "BUTTON B_X2 x \"X again\"\n",
        {"c.cfg:9: warning|element \"x\" is already named by \"B_X\" at c.cfg:4"});
    // The consequence of the row above: the repeated button is only a warning, but an assign that
    // relies on it can never fire and is an error of its own.
    row("assign on a repeated element", "BUTTON B_X2 x \"X again\"\nASSIGN t C1 B_X2 0 1 A1\n",
        {"c.cfg:9: warning|links to nothing",
         "c.cfg:10: error|button \"B_X2\" links to no element; the assign can never be triggered"});
    row("assign on an unknown element", "BUTTON B_U dpupp \"+U\"\nASSIGN t C1 B_U 0 1 A1\n",
        {"c.cfg:9: error|is not a gamepad button", "c.cfg:10: error|links to no element"});
    // The first definition stands and the later one is dropped, so the message points back to
    // where the first one is.
    row("duplicate action", "ACTION A1 \"again\" Node \"Other\"\n",
        {"c.cfg:9: warning|action \"A1\" is already defined at c.cfg:1; this one is dropped"});
    row("duplicate button", "BUTTON B_X y \"Y\"\n",
        {"c.cfg:9: warning|button \"B_X\" is already defined at c.cfg:4"});
    row("duplicate controller", "CONTROLLER C1 \"x\" \"*\"\n",
        {"c.cfg:9: warning|controller \"C1\" is already defined at c.cfg:7"});
    // The wording differs from the duplicates above: a second set of the same name is reported as
    // "also defined", not as dropped.
    row("duplicate set name", "SET S1 A1\n",
        {"c.cfg:9: warning|set \"S1\" is also defined at c.cfg:2"});
    // The bracket opens a character class that is never closed, so the pattern cannot match a
    // name.
    row("broken pattern", "CONTROLLER C2 \"[\" \"*\"\n", {"c.cfg:9: error|pattern \"[\" never"});
    // The opening quote has no partner before the line ends, so the item keeps it as an ordinary
    // character; the next row is the mirror image.
    row("quote never closed", "ACTION A3 n Node \"Cmd\n",
        {"c.cfg:9: error|a quote opened before \"Cmd\" is never closed"});
    row("quote closing nothing", "ACTION A3 n Node Cmd\"\n",
        {"c.cfg:9: error|item \"Cmd\"\" ends with a quote that opens nothing"});
    row("empty target", "ACTION A4 n \"\" Cmd\n",
        {"c.cfg:9: error|action \"A4\" has an empty target"});
    // A target beginning with "--" is an internal command and not a node, so it is checked against
    // a list of its own.
    row("unknown internal command", "ACTION A5 n --Activ S1\n",
        {"c.cfg:9: error|unknown internal command \"--Activ\"; did you mean \"--Active\"?"});
    // The quoted item is one item to the line but a list of set names to the command. S1 exists,
    // so only S9 is reported.
    row("internal command on no set", "ACTION A5 n --Select \"S1 S9\"\n",
        {"c.cfg:9: error|action \"A5\": no SET is named \"S9\""});
    // The range is 1 to 65535. The rows that follow take the values at its edges: 0 is refused and
    // 65535 accepted.
    row("port too high", "HEMRA_Port 70000\n",
        {"c.cfg:9: error|HEMRA_Port must be a whole number from 1 to 65535, not \"70000\""});
    row("port zero", "HEMRA_Port 0\n", {"c.cfg:9: error|HEMRA_Port"});
    row("port word", "HEMRA_Port http\n", {"c.cfg:9: error|HEMRA_Port"});
    row("port fine", "HEMRA_Port 65535\n", {});
    row("lang other", "lang Engrish\n", {"c.cfg:9: error|lang must be English or Japanese"});
    row("lang in lower case", "lang japanese\n", {});
    // The message also names the value that takes effect instead, here 10. The next two rows mark
    // the edges of the range, 101 refused and 1 accepted.
    row("poll interval zero", "Poll_Interval 0\n",
        {"c.cfg:9: error|Poll_Interval must be a whole number from 1 to 100, not \"0\"; 10 is "
         "used"});
    row("poll interval 101", "Poll_Interval 101\n", {"c.cfg:9: error|Poll_Interval"});
    row("poll interval 1", "Poll_Interval 1\n", {});
    // Zero is allowed for HEMRA_Reconnect and Axis_Rate_Limit, unlike for Poll_Interval, and
    // DEADMAN may stand more than once, with or without a controller.
    row("keywords of the other settings",
        "HEMRA_Reconnect 0\nDEADMAN B_X\nDEADMAN B_X C1\nLock_Lease 30\nAxis_Rate_Limit 0\n", {});
    // An error, because without the button the gamepads concerned can never drive anything. An
    // unknown controller, in the next row, is only a warning.
    row("dead-man naming no button", "DEADMAN B_Q\n",
        {"c.cfg:9: error|DEADMAN: no BUTTON has the id \"B_Q\"; the gamepads it applies to can "
         "never drive anything"});
    row("dead-man naming no controller", "DEADMAN B_X C9\n",
        {"c.cfg:9: warning|DEADMAN: no CONTROLLER has the id \"C9\""});
    row("dead-man on a trigger", "DEADMAN B_LT\n", {});
    row("dead-man without a button", "DEADMAN\n", {"c.cfg:9: error|DEADMAN needs an item"});
    // Zero is below the smallest lease of 1; the message names 30 as the value used in its place.
    row("lock lease zero", "Lock_Lease 0\n",
        {"c.cfg:9: error|Lock_Lease must be a whole number from 1 to 86400, not \"0\"; 30 is "
         "used"});
    row("lock lease fraction", "Lock_Lease 0.5\n", {"c.cfg:9: error|Lock_Lease"});
    row("rate limit negative", "Axis_Rate_Limit -5\n",
        {"c.cfg:9: error|Axis_Rate_Limit must be a whole number from 0 to 60000, not \"-5\"; 0 "
         "is used"});
    row("rate limit 50", "Axis_Rate_Limit 50\n", {});
    row("reconnect negative", "HEMRA_Reconnect -1\n", {"c.cfg:9: error|HEMRA_Reconnect"});
    // The fragment ends at the "/" because the rest is the temporary directory, whose name changes
    // with each run. It still shows that the relative name is reported as a full path.
    row("key file missing", "Key_File_Name missing.key\n",
        {
            "c.cfg:9: error|key file \"missing.key\" is missing: it must be at /",
        });
    // Starts where the changing part of the path ends. The node name in the advice comes from the
    // Name_On_HEMRA line, although that stands after Key_File_Name.
    row("key file missing, advice", "Key_File_Name missing.key\nName_On_HEMRA Bench7\n",
        {"c.cfg:9: error|/missing.key and hold the keys of node \"Bench7\", one key per line; "
         "the server's administrator gives each node its NODE.key (Wendelor --rehearse makes one "
         "for a local server of its own)"});
    row("key file empty", "Key_File_Name empty.key\n",
        {"c.cfg:9: error|key file \"empty.key\" is empty"});
    row("key file of blank lines", "Key_File_Name blank.key\n", {"c.cfg:9: error|is empty"});
    // The file has content, so the only complaint is about its mode, and only as a warning.
    row("key file readable by others", "Key_File_Name shared.key\n",
        {"c.cfg:9: warning|key file \"shared.key\" is readable by others"});
    row("include missing", "INCLUDE gone.cfg\n",
        {"c.cfg:9: error|INCLUDE \"gone.cfg\" can't be opened"});
    // The device opens without trouble but never comes to an end, so the kind of file has to be
    // checked before anything is read from it.
    row("include of a device", "INCLUDE /dev/zero\n",
        {"c.cfg:9: error|INCLUDE \"/dev/zero\" is not a regular file"});
    row("include repeated", "INCLUDE inc.cfg\nINCLUDE inc.cfg\n",
        {"c.cfg:10: warning|=INCLUDE \"inc.cfg\" repeats the one at c.cfg:9; not read again"},
        "lang English\n");
    // Reading inc.cfg twice would define A7 twice and add a duplicate warning. The single expected
    // problem shows that the second INCLUDE is skipped.
    row("include repeated is not read again", "INCLUDE inc.cfg\nINCLUDE inc.cfg\n",
        {"c.cfg:10: warning|not read again"}, "ACTION A7 n Node Cmd\n");
    // The first item still names a file that exists, so nothing but the surplus is reported.
    row("include with extra items", "INCLUDE inc.cfg more.cfg\n",
        {"c.cfg:9: error|=INCLUDE takes 1 item, this line has more (from \"more.cfg\" on): a "
         "file name with blanks goes in double quotes"},
        "lang English\n");

    // Items past those a directive takes are dropped by the model: each is an error.
    row("action command without quotes", "ACTION XP \"X plus\" XYStage.ch1 SetValue 5000\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 5, the first extra is \"5000\": a "
         "command with blanks goes in double quotes (\"SetValue 5000\")"});
    // The five items are SHO, Shutter, open, BeamShutter and "SetValue 1". The surplus one is the
    // quoted command, so the advice is about the display name; in the row before, where the
    // surplus is the bare 5000, it is about the command.
    row("action name without quotes", "ACTION SHO Shutter open BeamShutter \"SetValue 1\"\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 5, the first extra is \"SetValue "
         "1\": a display name with blanks goes in double quotes (\"Shutter open\")"});
    // The first extra is the fifth item, "to", but the suggested quoting begins at the fourth,
    // where the command starts, and runs to the end of the line.
    row("action with two extra", "ACTION A8 n Node Move to 5\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 6, the first extra is \"to\": a "
         "command with blanks goes in double quotes (\"Move to 5\")"});
    row("button display name without quotes", "BUTTON B_Y y Top button\n",
        {"c.cfg:9: error|=BUTTON takes at most 3 items (id, element name and display name), this "
         "line has 4, the first extra is "
         "\"button\": a display name with blanks goes in double quotes (\"Top button\")"});
    // The first extra is the correct "*" at the end. The advice still joins the second and third
    // items, where the quotes are missing.
    row("controller pattern without quotes", "CONTROLLER C2 My Pad \"*\"\n",
        {"c.cfg:9: error|=CONTROLLER takes 3 items, this line has 4, the first extra is \"*\": "
         "a pattern with blanks goes in double quotes (\"My Pad\")"});
    row("default set with extra", "DEFAULT_SET S1 S2\n",
        {"c.cfg:9: error|=DEFAULT_SET takes 1 item, this line has 2, the first extra is "
         "\"S2\": a name with blanks goes in double quotes (\"S1 S2\")"});
    // The whole text is compared, which shows that no quoting advice is added here: the items are
    // ids.
    row("dead-man with extra", "DEADMAN B_X C1 C2\n",
        {"c.cfg:9: error|=DEADMAN takes at most 2 items (a button id and optionally a "
         "controller id), this line has 3, the first extra is \"C2\""});
    row("setting with extra", "HEMRA_Server my host\n",
        {"c.cfg:9: error|=HEMRA_Server takes 1 item, this line has 2, the first extra is "
         "\"host\""});
    row("number with extra", "HEMRA_Port 6057 6058\n",
        {"c.cfg:9: error|HEMRA_Port takes 1 item, this line has 2"});
    // Counting is done after quoting, so "Move to 5" is one item and ACTION stays at four.
    row("quoted items count once", "ACTION A8 \"a b\" Node \"Move to 5\"\nBUTTON B_Y y \"T b\"\n",
        {});
    // SET and ASSIGN end in an open list of actions, so they have no upper limit, and repeating A1
    // is not reported either.
    row("set and assign take any number", "SET S2 A1 A1 A1 A1 A1\nASSIGN t C1 B_X 0 1 A1 A1 A1\n",
        {});

    // An apostrophe opens the quote state of the comment rule: the comment becomes items.
    row("apostrophe hides a comment",
        "ACTION Ac005 n Node Cmd\nACTION Ac007 n Node Stop\n"
        "ASSIGN \"Bob's up off\" C1 B_X 0 0 Ac007  # was Ac005 before\n",
        {"c.cfg:11:41: warning|=\"#\" starts no comment here: the apostrophe at column 12 "
         "opened a quote, so the text after the \"#\" is read as items; put the comment on a "
         "line of its own",
         "c.cfg:11: error|=assign \"Bob's up off\": no action has the id \"#\" (from the text "
         "after the \"#\" at column 41, which an apostrophe keeps from being a comment)",
         "c.cfg:11: error|no action has the id \"was\" (from the text after",
         "c.cfg:11: error|=assign \"Bob's up off\": action \"Ac005\" (from the text after the "
         "\"#\" at column 41, which an apostrophe keeps from being a comment); it is sent too",
         "c.cfg:11: error|no action has the id \"before\" (from the text after"});
    // Columns count from 1: the apostrophe is the 14th character and the "#" the 17th. The four
    // items from "Bob's" on are then taken as action ids. A1 does exist, yet it is reported too,
    // because it joins the set although it was written as part of a comment.
    row("apostrophe in a set line", "SET S2 A1 Bob's # A1 again\n",
        {"c.cfg:9:17: warning|apostrophe at column 14",
         "c.cfg:9: error|=set \"S2\": no action has the id \"Bob's\"",
         "c.cfg:9: error|=set \"S2\": no action has the id \"#\" (from the text after the "
         "\"#\" at column 17, which an apostrophe keeps from being a comment)",
         "c.cfg:9: error|set \"S2\": action \"A1\" (from the text after",
         "c.cfg:9: error|\"again\" (from the text after"});
    // The second apostrophe ends the quote state, so "# x" is a comment again. Otherwise the line
    // would have six items and be reported.
    row("two apostrophes close the quote", "ACTION A8 \"it''s\" Node Cmd # x\n", {});
    // The "#" comes before any apostrophe, so the comment has begun and the apostrophes inside it
    // no longer matter.
    row("comment before an apostrophe", "SET S2 A1 # it's what's left\n", {});
    // The first "#" lies inside double quotes and belongs to the name; the second starts the
    // comment.
    row("hash inside double quotes", "ACTION A8 \"n #1\" Node Cmd # it's\n", {});
    // Double quotes do not shield an apostrophe: it opens the quote state all the same. The "#"
    // and "x" become the fifth and sixth items, which gives the second problem.
    row("apostrophe inside double quotes then comment", "ACTION A8 \"it's\" Node Cmd # x\n",
        {"c.cfg:9:27: warning|apostrophe at column 14",
         "c.cfg:9: error|ACTION takes 4 items, this line has 6"});

    // Element names: SDL's own, another letter case, other common names, typos.
    row("element L1", "BUTTON B_Q L1 \"Q\"\n",
        {"c.cfg:9: error|=\"L1\" is not a gamepad button or axis name; did you mean "
         "\"leftshoulder\"?"});
    // L1, R2, RB, LT and select are names used on other gamepads or their labels. Being too unlike
    // SDL's names for a spelling match, they need a mapping of their own.
    row("element R2", "BUTTON B_Q R2 \"Q\"\n", {"c.cfg:9: error|did you mean \"righttrigger\"?"});
    row("element RB", "BUTTON B_Q RB \"Q\"\n", {"c.cfg:9: error|did you mean \"rightshoulder\"?"});
    row("element LT", "BUTTON B_Q LT \"Q\"\n", {"c.cfg:9: error|did you mean \"lefttrigger\"?"});
    row("element select", "BUTTON B_Q select \"Q\"\n", {"c.cfg:9: error|did you mean \"back\"?"});
    // The suggestion sees through separators and letter case, as this row and the next show with
    // "dpad-up" and "DPAD_LEFT".
    row("element dpad-up", "BUTTON B_Q dpad-up \"Q\"\n", {"c.cfg:9: error|did you mean \"dpup\"?"});
    row("element DPAD_LEFT", "BUTTON B_Q DPAD_LEFT \"Q\"\n",
        {"c.cfg:9: error|did you mean \"dpleft\"?"});
    // Element names are matched with their letter case, unlike keywords: "Start" is refused
    // although it differs from "start" only in the capital.
    row("element Start", "BUTTON B_Q Start \"Q\"\n", {"c.cfg:9: error|did you mean \"start\"?"});
    row("element typo", "BUTTON B_Q leftshouldr \"Q\"\n",
        {"c.cfg:9: error|did you mean \"leftshoulder\"?"});
    // The exact comparison shows that no suggestion is added when nothing is close enough.
    row("element far from all", "BUTTON B_Q wheel \"Q\"\n",
        {"c.cfg:9: error|=\"wheel\" is not a gamepad button or axis name"});

    // The keywords of the pad feedback, stop-all and log file settings.
    row("new keywords clean",
        "HEMRA_Heartbeat 0\nHEMRA_Heartbeat 3600\nSTOP_ALL A1\nSTOP_ALL_BUTTON B_X\n"
        "Pad_Feedback off\nPad_Feedback ON\nLog_File on\nLog_File off\nLog_File logs\n"
        "Log_Sent on\nLog_File_Max 1\nLog_File_Keep 10000\n",
        {});
    // One above the top; 3600 itself is accepted in the row before.
    row("heartbeat too long", "HEMRA_Heartbeat 3601\n",
        {"c.cfg:9: error|=HEMRA_Heartbeat must be a whole number from 0 to 3600, not \"3601\"; "
         "2 is used"});
    // A1 exists, so only Nope is named.
    row("stop-all naming no action", "STOP_ALL A1 Nope\n",
        {"c.cfg:9: error|=STOP_ALL: no action has the id \"Nope\""});
    row("stop-all button naming no button", "STOP_ALL_BUTTON B_Q\n",
        {"c.cfg:9: error|=STOP_ALL_BUTTON: no BUTTON has the id \"B_Q\""});
    row("stop-all button with extra", "STOP_ALL_BUTTON B_X B_LX\n",
        {"c.cfg:9: error|STOP_ALL_BUTTON takes 1 item, this line has 2"});
    row("pad feedback other", "Pad_Feedback yes\n",
        {"c.cfg:9: error|=Pad_Feedback must be on or off, not \"yes\"; on is used"});
    // Only the words on and off count, so 1 is refused. The fallback differs between settings:
    // Log_Sent falls back to off, Pad_Feedback to on.
    row("log sent other", "Log_Sent 1\n",
        {"c.cfg:9: error|=Log_Sent must be on or off, not \"1\"; off is used"});
    // The name exists, as initTestCase() wrote it, but as a file, which is a different message
    // from that of a missing folder.
    row("log file on a file", "Log_File Wendelor.key\n",
        {"c.cfg:9: error|=Log_File must be on, off or a folder; \"Wendelor.key\" is not a "
         "folder"});
    row("log file folder without quotes", "Log_File my logs\n",
        {"c.cfg:9: error|=Log_File takes 1 item, this line has 2, the first extra is \"logs\": "
         "a name with blanks goes in double quotes (\"my logs\")"});
    row("log file max zero", "Log_File_Max 0\n",
        {"c.cfg:9: error|=Log_File_Max must be a whole number from 1 to 4096, not \"0\"; 64 is "
         "used"});
    row("log file keep too many", "Log_File_Keep 10001\n",
        {"c.cfg:9: error|Log_File_Keep must be a whole number from 1 to 10000"});
    // While inc.cfg is read, c.cfg is still open above it, so including it again would go round
    // without end. The problem is placed at the inner INCLUDE that closes the circle.
    row("include cycle", "INCLUDE inc.cfg\n",
        {"inc.cfg:2: error|INCLUDE \"c.cfg\" names a file that is already being read"},
        "lang English\nINCLUDE c.cfg\n");
    // Problems inside an include carry that file's name and its own line numbers; the comment on
    // its first line counts too.
    row("problem inside an include", "INCLUDE inc.cfg\nACTION A9 n Node Cmd\n",
        {"inc.cfg:2: error|unknown keyword \"ASIGN\"", "inc.cfg:3: error|no action has the id"},
        "# the included part\nASIGN x\nSET S3 Missing\n");
    row("line over 1 MiB",
        "ACTION " + QByteArray(ConfigFile::maxLineBytes, 'x') + "\nACTION A6 n Node Cmd\n",
        {"c.cfg:9: error|line longer than 1 MiB; skipped"});

    // A log folder as the record resolves it: from the program's folder (here the current one).
    row("log folder missing", "Log_File gone\n",
        {"c.cfg:9: error|gone\" does not exist; no log file is written"});
    // /proc is a folder the system itself provides and in which no file can be created.
    row("log folder not writable", "Log_File /proc\n",
        {"c.cfg:9: error|=Log_File: the folder \"/proc\" can't be written; no log file is "
         "written"});
    // Uses the folder that initTestCase() made without write permission.
    row("log folder read-only", "Log_File ro\n", {"c.cfg:9: error|ro\" can't be written"});
    // Only a warning, because the log can still be written there; the two rows before are errors,
    // as no log file results.
    row("log folder anyone can write", "Log_File open\n",
        {"c.cfg:9: warning|open\", so another user can fill it or remove the log files; use a "
         "folder of your own"});
    // /tmp is open to everyone by design, so it draws the same warning as the folder made for the
    // test.
    row("log folder the temporary folder", "Log_File /tmp\n",
        {"c.cfg:9: warning|=Log_File: anyone can write to the folder \"/tmp\", so another user "
         "can fill it or remove the log files; use a folder of your own"});
    // "on" means the program's folder, here the temporary directory, which QTemporaryDir creates
    // for its owner alone.
    row("log folder of one's own", "Log_File logs\nLog_File on\n", {});

    // A press that starts a move with nothing sent on its release.
    const QByteArray motor = "ACTION Mv \"m\" Motor \"SetValue 30000\"\n"
                             "ACTION Halt \"h\" Motor \"Stop\"\n"; // lines 9 and 10
    // The suggested line is built from the press: the name with "on" turned into "off", the same
    // button with threshold 0, and Halt, the action that sends Stop to the same target.
    row("move without release", motor + "ASSIGN \"down on\" C1 B_X 0 1 Mv\n",
        {"c.cfg:11: warning|=assign \"down on\": nothing is sent when B_X is released, so a move "
         "it starts is never stopped; add ASSIGN \"down off\" C1 B_X 0 0 Halt"});
    // The capital in "On" is kept as "Off". The second assign also lacks a counterpart but is not
    // reported: A1 goes to Node, for which no Stop action exists.
    row("move without release, named On",
        motor + "ASSIGN \"M D On\" C1 B_X 0 1 Mv A1\nASSIGN \"x\" C1 B_LX 1 0.5 A1\n",
        {"c.cfg:11: warning|add ASSIGN \"M D Off\" C1 B_X 0 0 Halt"});
    row("move with release", motor + "ASSIGN \"down on\" C1 B_X 0 1 Mv\nASSIGN z C1 B_X 0 0 Halt\n",
        {});
    // The order of the two assigns does not matter, and what the release sends need not be a Stop:
    // A1 is enough to silence the warning.
    row("release path before the press",
        motor + "ASSIGN z C1 B_X 0 0 A1\nASSIGN \"down on\" C1 B_X 0 1 Mv\n", {});
    // A release counts only on the same controller, so the one on C2 does not help C1. The name is
    // nothing but "on", so " off" is appended and not put in its place.
    row("release on another controller",
        motor + "CONTROLLER C2 \"*\" \"*\"\nASSIGN on C1 B_X 0 1 Mv\nASSIGN off C2 B_X 0 0 Halt\n",
        {"c.cfg:12: warning|=assign \"on\": nothing is sent when B_X is released, so a move it "
         "starts is never stopped; add ASSIGN \"on off\" C1 B_X 0 0 Halt"});
    // For an axis the counterpart turns the comparison round and keeps the threshold: above 0.5
    // starts the move, below 0.5 ends it.
    row("stick move without release", motor + "ASSIGN right C1 B_LX 1 0.5 Mv\n",
        {"c.cfg:11: warning|=assign \"right\": nothing is sent when B_LX returns to rest, so a "
         "move it starts is never stopped; add ASSIGN \"right off\" C1 B_LX -1 0.5 Halt"});
    // The same rule downwards: below -0.5 becomes above -0.5, which holds again once the stick is
    // back at 0.
    row("stick move down without release", motor + "ASSIGN left C1 B_LX -1 -0.5 Mv\n",
        {"c.cfg:11: warning|add ASSIGN \"left off\" C1 B_LX 1 -0.5 Halt"});
    row("stick move with release",
        motor + "ASSIGN right C1 B_LX 1 0.5 Mv\nASSIGN rest C1 B_LX -1 0.5 Halt\n", {});
    row("trigger move without release", motor + "ASSIGN \"pull on\" C1 B_LT 1 0.2 Mv\n",
        {"c.cfg:11: warning|add ASSIGN \"pull off\" C1 B_LT -1 0.2 Halt"});
    // Motor does have a Stop here, so it is the commands that decide: setting a speed starts no
    // move.
    row("speed preset without release",
        motor + "ACTION Fast f Motor SpeedHigh\nACTION Set f Motor \"SetSpeed 300\"\n"
                "ASSIGN fast C1 B_X 0 1 Fast Set\n",
        {});
    // SetValue would count as a move, but Lamp has no Stop action that a release could send, so
    // nothing is suggested.
    row("press to a target without a stop",
        "ACTION Mv m Lamp \"SetValue 1\"\nASSIGN on C1 B_X 0 1 Mv\n", {});
    row("press sending a stop", motor + "ASSIGN halt C1 B_X 0 1 Halt\n", {});

    // Release-bound commands while Stop all is configured.
    const QByteArray lamp = "ACTION Halt \"h\" Motor \"Stop\"\n"
                            "ACTION Lamp \"l\" Light \"SetValue 0\"\n"; // lines 9 and 10
    // Halt is left out of the list, being a Stop and in STOP_ALL as well. Lamp and A1 are neither,
    // and with two names the message takes its plural form.
    row("release sends a non-stop under stop-all",
        lamp + "STOP_ALL Halt\nASSIGN \"lamp off\" C1 B_X 0 0 Lamp Halt A1\n",
        {"c.cfg:12: warning|=assign \"lamp off\" fires at rest, so Lamp, A1 are sent as a release "
         "though they are neither a Stop nor in STOP_ALL: they go out while \"not answering\" and "
         "inside Stop all, and are never sent again later"});
    // A stick at rest reads 0, which is below 0.5, so this condition holds at rest just as a
    // button's release does. With one action the message is in the singular.
    row("stick rest sends a non-stop under stop-all",
        lamp + "STOP_ALL Halt\nASSIGN rest C1 B_LX -1 0.5 Lamp\n",
        {"c.cfg:12: warning|=assign \"rest\" fires at rest, so Lamp is sent as a release though "
         "it is neither a Stop nor in STOP_ALL: it goes out while \"not answering\" and inside "
         "Stop all, and is never sent again later"});
    // Being listed in STOP_ALL is enough to settle it; the command itself need not be a Stop.
    row("release of a stop-all action", lamp + "STOP_ALL Halt Lamp\nASSIGN off C1 B_X 0 0 Lamp\n",
        {});
    row("release without stop-all", lamp + "ASSIGN off C1 B_X 0 0 Lamp\n", {});
    // Sw switches a set and sends nothing to a node, so the rule does not apply to it.
    row("release of a set switch",
        lamp + "STOP_ALL Halt\nACTION Sw s --Active S1\n"
               "ASSIGN off C1 B_X 0 0 Sw Halt\n",
        {});

    // Assign names with blanks written without quotes.
    row("assign name with a blank",
        "CONTROLLER PAD1 \"*\" \"*\"\nBUTTON B_UP dpup \"Up\"\nACTION Halt h Motor Stop\n"
        "ASSIGN up off PAD1 B_UP 0 0 Halt\n",
        {"c.cfg:12: error|=assign names with blanks go in double quotes (\"up off\")"});
    // The rest of the line is still checked after the name has been pieced together from three
    // words: the conditions are accepted and the unknown Nope is reported under the full name.
    row("assign name with two blanks", "ASSIGN move it now C1 B_X 0 1 + B_LX 1 0.2 A1 Nope\n",
        {"c.cfg:9: error|=assign names with blanks go in double quotes (\"move it now\")",
         "c.cfg:9: error|=assign \"move it now\": no action has the id \"Nope\""});
    row("assign name unquoted without blanks", "ASSIGN up C1 B_X 0 1 A1\n", {});

    // Drives.
    const QByteArray drive = "DRIVE X C1 B_LX Stage.ch4 \"SetValue 60000\" \"SetValue -60000\" "
                             "Stop\n"; // line 9
    const QByteArray bands = "DRIVE_BAND X 0.15 SpeedLow\nDRIVE_BAND X 0.50 SpeedMiddle\n"
                             "DRIVE_BAND X 0.90 \"Speed High\"\n";
    row("banded drive",
        drive + bands +
            "DRIVE_Hysteresis 0.05\nDRIVE_Deadzone 0.10\n"
            "DRIVE_Rate 10\n",
        {});
    row("proportional drive", drive + "DRIVE_SPEED X \"SetSpeed %v\" 50 5000 0.5\n", {});
    // The last number, the expo, may be left out.
    row("proportional drive without expo", drive + "DRIVE_SPEED X \"SetSpeed %v\" 50 5000\n", {});
    // A trigger will do as the axis. MIN 0 and expo 1 are edge values that are still accepted.
    row("drive on a trigger", "DRIVE T C1 B_LT Focus Up Down Stop\nDRIVE_SPEED T \"V %v\" 0 1 1\n",
        {});
    // The first definition stands and takes the bands that follow, so no drive is reported as
    // lacking them.
    row("drive defined twice", drive + drive + bands,
        {"c.cfg:10: error|=drive \"X\" is already defined at c.cfg:9; this one is dropped"});
    row("band without its drive", drive + bands + "DRIVE_BAND Z 0.5 SpeedLow\n",
        {"c.cfg:13: error|=DRIVE_BAND: no DRIVE has the id \"Z\"; the band is never used"});
    row("speed without its drive", "DRIVE_SPEED Z \"S %v\" 1 2\n",
        {"c.cfg:9: error|=DRIVE_SPEED: no DRIVE has the id \"Z\"; the line is never used"});
    // Lines are matched with their drive only after the whole file is read, so a band may come
    // first.
    row("band before its drive", "DRIVE_BAND X 0.5 SpeedLow\n" + drive, {});
    // Each threshold must be strictly above the one before, so an equal one is refused as well.
    row("thresholds equal", drive + "DRIVE_BAND X 0.5 A\nDRIVE_BAND X 0.5 B\n",
        {"c.cfg:11: error|=DRIVE_BAND \"X\": threshold 0.5 is not above 0.5 at c.cfg:10; each "
         "band's threshold must rise above the one before"});
    // The comparison is with the line just before: 0.6 is checked against 0.7, not against the 0.5
    // of the first band.
    row("thresholds falling",
        drive + "DRIVE_BAND X 0.5 A\nDRIVE_BAND X 0.7 B\nDRIVE_BAND X 0.6 C\n",
        {"c.cfg:12: error|threshold 0.6 is not above 0.7 at c.cfg:11"});
    // Both ends are excluded: 0 here and 1 in the next row are refused.
    row("threshold zero", drive + "DRIVE_BAND X 0 A\n",
        {"c.cfg:10: error|=DRIVE_BAND \"X\": threshold 0 is not between 0 and 1 (both left out)"});
    row("threshold one", drive + "DRIVE_BAND X 1 A\n", {"c.cfg:10: error|not between 0 and 1"});
    row("threshold negative", drive + "DRIVE_BAND X -0.5 A\n",
        {"c.cfg:10: error|not between 0 and 1"});
    row("threshold comma", drive + "DRIVE_BAND X 0,5 A\n",
        {"c.cfg:10: error|=DRIVE_BAND \"X\": threshold \"0,5\" is not a plain number (write a "
         "point, not a comma)"});
    row("threshold exponent", drive + "DRIVE_BAND X 5e-1 A\n",
        {"c.cfg:10: error|threshold \"5e-1\" is not a plain number"});
    row("band speed empty", drive + "DRIVE_BAND X 0.5 \"\"\n",
        {"c.cfg:10: error|=DRIVE_BAND \"X\": the speed command is empty"});
    // %v is where the computed speed goes; without it every deflection would send the same
    // command.
    row("template without %v", drive + "DRIVE_SPEED X \"SetSpeed\" 50 5000\n",
        {"c.cfg:10: error|=DRIVE_SPEED \"X\": the template \"SetSpeed\" has no %v for the speed"});
    row("min above max", drive + "DRIVE_SPEED X \"S %v\" 5000 50\n",
        {"c.cfg:10: error|=DRIVE_SPEED \"X\": MIN 5000 is not below MAX 50"});
    row("min equal to max", drive + "DRIVE_SPEED X \"S %v\" 50 50\n",
        {"c.cfg:10: error|MIN 50 is not below MAX 50"});
    row("min comma", drive + "DRIVE_SPEED X \"S %v\" 5,0 5000\n",
        {"c.cfg:10: error|=DRIVE_SPEED \"X\": MIN \"5,0\" is not a plain number (write a point, "
         "not a comma)"});
    row("expo above one", drive + "DRIVE_SPEED X \"S %v\" 50 5000 1.5\n",
        {"c.cfg:10: error|=DRIVE_SPEED \"X\": expo 1.5 is outside 0 to 1"});
    row("expo below zero", drive + "DRIVE_SPEED X \"S %v\" 50 5000 -0.1\n",
        {"c.cfg:10: error|expo -0.1 is outside 0 to 1"});
    row("expo word", drive + "DRIVE_SPEED X \"S %v\" 50 5000 half\n",
        {"c.cfg:10: error|expo \"half\" is not a plain number"});
    // The first speed line stays in force and only the second is dropped.
    row("two speed lines", drive + "DRIVE_SPEED X \"S %v\" 1 2\nDRIVE_SPEED X \"S %v\" 1 3\n",
        {"c.cfg:11: error|=DRIVE_SPEED \"X\": the drive already has a speed line at c.cfg:10; "
         "this one is dropped"});
    // Bounded drives: the target within speed x lead of the reported position.
    const QByteArray boundedDrive =
        "DRIVE X C1 B_LX Stage.ch4 \"SetValue %p\" \"SetValue %p\" Stop\n"; // line 9
    // The number after the command is the band's speed in units a second. With a lead of 0.3 s,
    // the 1000 of the second band keeps the target within 300 units of the reported position.
    const QByteArray boundedBands = "DRIVE_BAND X 0.15 SpeedLow 100\n"
                                    "DRIVE_BAND X 0.50 SpeedMiddle 1000\n"; // lines 10, 11
    const QByteArray position = "POSITION Stage.ch4 GetValue\n";
    // All the parts a bounded drive needs: %p in both moves, a speed in each band, a position
    // query for the target and a lead.
    row("bounded drive", boundedDrive + boundedBands + position + "DRIVE_LEAD X 0.3\n", {});
    row("bounded proportional drive",
        boundedDrive + "DRIVE_SPEED X \"SetSpeed %v\" 50 5000\n" + position + "DRIVE_LEAD X 2\n",
        {});
    row("lead without %p", drive + boundedBands + position + "DRIVE_LEAD X 0.3\n",
        {"c.cfg:9: error|=drive \"X\" is bounded (DRIVE_LEAD at c.cfg:13), but its plus command "
         "\"SetValue 60000\" has no %p for the target; the drive is left out",
         "c.cfg:9: error|its minus command \"SetValue -60000\" has no %p"});
    // Both commands contain %p, but the missing lead is reported once for the drive.
    row("%p without a lead", boundedDrive + bands,
        {"c.cfg:9: error|=drive \"X\": %p stands for a bounded drive's target, but the drive has "
         "no DRIVE_LEAD line; the drive is left out"});
    row("bounded band without its speed",
        boundedDrive + "DRIVE_BAND X 0.15 SpeedLow\n" + position + "DRIVE_LEAD X 0.3\n",
        {"c.cfg:10: error|=DRIVE_BAND \"X\": a bounded drive's band gives its speed in units a "
         "second after its command; the drive is left out"});
    row("band speed zero",
        boundedDrive + "DRIVE_BAND X 0.15 SpeedLow 0\n" + position + "DRIVE_LEAD X 0.3\n",
        {"c.cfg:10: error|=DRIVE_BAND \"X\": the speed 0 is not above 0; the drive is left out"});
    // The lead must lie from 0.1 to 5 seconds; a value outside leaves the drive out altogether
    // instead of being replaced by a default.
    row("lead below 0.1", boundedDrive + boundedBands + position + "DRIVE_LEAD X 0.05\n",
        {"c.cfg:13: error|=DRIVE_LEAD \"X\": 0.05 s is outside 0.1 to 5 s; the drive is left out"});
    row("lead above 5", boundedDrive + boundedBands + position + "DRIVE_LEAD X 5.5\n",
        {"c.cfg:13: error|5.5 s is outside 0.1 to 5 s"});
    row("lead a word", boundedDrive + boundedBands + position + "DRIVE_LEAD X soon\n",
        {"c.cfg:13: error|=DRIVE_LEAD \"X\": lead \"soon\" is not a plain number"});
    // The target is worked out from the reported position, so a bounded drive cannot do without a
    // query for it.
    row("no POSITION for the target", boundedDrive + boundedBands + "DRIVE_LEAD X 0.3\n",
        {"c.cfg:12: error|=DRIVE_LEAD \"X\": the target \"Stage.ch4\" has no POSITION line, so "
         "its position is never known; the drive is left out"});
    row("lead without its drive", "DRIVE_LEAD Z 0.3\n",
        {"c.cfg:9: error|=DRIVE_LEAD: no DRIVE has the id \"Z\"; the line is never used"});
    // A second lead costs the whole drive, unlike a second speed line, where the first one stays
    // in force.
    row("two leads", boundedDrive + boundedBands + position + "DRIVE_LEAD X 0.3\nDRIVE_LEAD X 1\n",
        {"c.cfg:14: error|=DRIVE_LEAD \"X\": the drive already has a lead at c.cfg:13; the drive "
         "is left out"});
    row("two POSITION lines", position + position,
        {"c.cfg:10: error|=POSITION: the target \"Stage.ch4\" already has a position query at "
         "c.cfg:9; this one is dropped"});
    // Steps.
    const QByteArray stepButton = "BUTTON B_ST start ST\nPOSITION Stage.ch8 GetValue\n"; // 9, 10
    row("step", stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 100\n", {});
    // The sign of DELTA gives the direction, and a fraction is allowed.
    row("step the other way", stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" -2.5\n", {});
    row("step DELTA 0", stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 0\n",
        {"c.cfg:11: error|=step \"S1\": DELTA 0 moves nothing; the step is left out"});
    row("step DELTA a word", stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" far\n",
        {"c.cfg:11: error|=STEP \"S1\": DELTA \"far\" is not a plain number"});
    row("step without %p", stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue 5\" 100\n",
        {"c.cfg:11: error|=step \"S1\": the move \"SetValue 5\" has no %p for the target; the "
         "step is left out"});
    row("step without POSITION",
        "BUTTON B_ST start ST\nSTEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 100\n",
        {"c.cfg:10: error|=step \"S1\": the target \"Stage.ch8\" has no POSITION line, so its "
         "position is never known; the step is left out"});
    row("step on an axis", stepButton + "STEP S1 C1 B_LX Stage.ch8 \"SetValue %p\" 100\n",
        {"c.cfg:11: error|=step \"S1\": \"B_LX\" is the axis \"leftx\"; a step is made by "
         "pressing a button"});
    // Neither of the two is kept, whereas a repeated action or drive keeps its first definition.
    row("step defined twice",
        stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 100\n"
                     "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 10\n",
        {"c.cfg:12: error|=step \"S1\" is already defined at c.cfg:11; both are left out"});
    row("step on an element with assigns",
        "POSITION Stage.ch8 GetValue\nSTEP S1 C1 B_X Stage.ch8 \"SetValue %p\" 100\n",
        {"c.cfg:10: warning|=step \"S1\": \"B_X\" also has ASSIGN lines on \"C1\" (the first at "
         "c.cfg:8); both fire on its presses"});
    // Stop all is configured, but H stops Other and not Stage.ch8. Without a STOP_ALL line the
    // warning does not arise, as the plain "step" row shows.
    row("STOP_ALL without the step's Stop",
        stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 100\n"
                     "ACTION H h Other Stop\nSTOP_ALL H\n",
        {"c.cfg:11: warning|=step \"S1\": STOP_ALL has no Stop for \"Stage.ch8\", so Stop all "
         "does not end its step"});
    row("STOP_ALL with the step's Stop",
        stepButton + "STEP S1 C1 B_ST Stage.ch8 \"SetValue %p\" 100\n"
                     "ACTION H h Stage.ch8 Stop\nSTOP_ALL H\n",
        {});
    row("drive on a button", "DRIVE X C1 B_X T P M S\nDRIVE_BAND X 0.5 A\n",
        {"c.cfg:9: error|=drive \"X\": \"B_X\" is the button \"x\", not an axis; a drive needs a "
         "stick or a trigger"});
    row("drive on no button", "DRIVE X C1 B_Q T P M S\nDRIVE_BAND X 0.5 A\n",
        {"c.cfg:9: error|=drive \"X\": no BUTTON has the id \"B_Q\""});
    // The drive suffers like an assign would: B_LX2 links to nothing because the base's B_LX
    // already holds "leftx".
    row("drive on a repeated element",
        "BUTTON B_LX2 leftx \"again\"\nDRIVE X C1 B_LX2 T P M S\nDRIVE_BAND X 0.5 A\n",
        {"c.cfg:9: warning|element \"leftx\" is already named",
         "c.cfg:10: error|button \"B_LX2\" links to no element"});
    row("drive on no controller", "DRIVE X C9 B_LX T P M S\nDRIVE_BAND X 0.5 A\n",
        {"c.cfg:9: error|=drive \"X\": no CONTROLLER has the id \"C9\"; the drive never moves"});
    row("drive without bands or speed", drive,
        {"c.cfg:9: error|=drive \"X\" has neither DRIVE_BAND nor DRIVE_SPEED lines; it sends "
         "nothing"});
    // The two ways of setting the speed exclude each other; the message cites the first band and
    // the speed line.
    row("drive with bands and speed", drive + bands + "DRIVE_SPEED X \"S %v\" 1 2\n",
        {"c.cfg:9: error|=drive \"X\" has both DRIVE_BAND lines (c.cfg:10) and a DRIVE_SPEED "
         "line (c.cfg:13); give it one or the other"});
    // Two problems on one line are both reported, in the order of the items.
    row("drive with an empty target and command",
        "DRIVE X C1 B_LX \"\" P \"\" S\nDRIVE_BAND X 0.5 A\n",
        {"c.cfg:9: error|=drive \"X\" has an empty target",
         "c.cfg:9: error|=drive \"X\": the minus command is empty"});
    // The line has no bands either, but only the surplus is reported: once the item count is
    // wrong, no further problem of the drive is added.
    row("drive with a command unquoted", "DRIVE X C1 B_LX T SetValue 5 M S\n",
        {"c.cfg:9: error|=DRIVE takes 7 items, this line has 8, the first extra is \"S\": a "
         "command with blanks goes in double quotes"});
    row("drive and assign on one element", drive + bands + "ASSIGN lx C1 B_LX 1 0.5 A1\n",
        {"c.cfg:9: warning|=drive \"X\": \"B_LX\" also has ASSIGN lines on \"C1\" (the first at "
         "c.cfg:13); both fire on its moves"});
    // The axis is looked for in every condition of an assign, not just in the first, which is on
    // B_X here.
    row("drive and a later condition on its element",
        drive + bands + "ASSIGN combo C1 B_X 0 1 + B_LX 1 0.5 A1\n",
        {"c.cfg:9: warning|also has ASSIGN lines on \"C1\" (the first at c.cfg:13)"});
    row("drive and assign on other controllers",
        drive + bands + "CONTROLLER C2 \"*\" \"*\"\nASSIGN lx C2 B_LX 1 0.5 A1\n", {});
    row("driven target gets assign commands",
        drive + bands + "ACTION Mv m Stage.ch4 \"SetValue 5\"\nASSIGN mv C1 B_X 0 1 Mv\n",
        {"c.cfg:9: warning|=drive \"X\": target \"Stage.ch4\" also gets commands from ASSIGN "
         "lines (action \"Mv\" at c.cfg:14); one source's Stop stops the other's move"});
    // Mv is defined and listed in STOP_ALL, but no assign sends it, so it does not count as a
    // second source.
    row("driven target in an action no assign sends",
        drive + bands + "ACTION Mv m Stage.ch4 \"SetValue 5\"\nSTOP_ALL Mv\n", {});
    // Takes the settings at both ends of their ranges. Repeating a setting is no problem in
    // itself.
    row("drive settings",
        "DRIVE_Hysteresis 0\nDRIVE_Hysteresis 0.5\nDRIVE_Deadzone 0\n"
        "DRIVE_Deadzone 0.9\nDRIVE_Rate 1\nDRIVE_Rate 1000\n",
        {});
    row("hysteresis too wide", "DRIVE_Hysteresis 0.6\n",
        {"c.cfg:9: error|=DRIVE_Hysteresis must be a fraction from 0 to 0.5, not \"0.6\""});
    row("hysteresis comma", "DRIVE_Hysteresis 0,05\n",
        {"c.cfg:9: error|=DRIVE_Hysteresis must be a fraction from 0 to 0.5, not \"0,05\" (write "
         "a point, not a comma)"});
    row("dead zone too wide", "DRIVE_Deadzone 0.95\n",
        {"c.cfg:9: error|=DRIVE_Deadzone must be a fraction from 0 to 0.9, not \"0.95\""});
    row("dead zone negative", "DRIVE_Deadzone -0.1\n", {"c.cfg:9: error|DRIVE_Deadzone must be"});
    row("drive rate zero", "DRIVE_Rate 0\n",
        {"c.cfg:9: error|=DRIVE_Rate must be a whole number from 1 to 1000, not \"0\"; 10 is "
         "used"});
    row("drive rate fraction", "DRIVE_Rate 2.5\n", {"c.cfg:9: error|DRIVE_Rate must be"});

    // The answer time-out.
    row("answer timeouts",
        "HEMRA_Answer_Timeout 0\nHEMRA_Answer_Timeout 0.5\n"
        "HEMRA_Answer_Timeout 60\nHEMRA_Answer_Timeout 2.5\n"
        "HEMRA_Answer_Timeout 3\nHEMRA_Answer_Timeout 1.50\n",
        {});
    // One row per value, each refused for its own reason: below 0.5, above 60, finer than a tenth,
    // negative, a word, and an exponent. The value is put into the expected text, so the whole
    // message is compared.
    for (const char* bad : {"0.4", "60.1", "0.55", "-1", "off", "1e1"})
        QTest::newRow(qPrintable(QStringLiteral("answer timeout %1").arg(bad)))
            << QByteArray("HEMRA_Answer_Timeout ") + bad + '\n'
            << QByteArray()
            << QStringList{QStringLiteral("c.cfg:9: error|=HEMRA_Answer_Timeout must be 0 (off) "
                                          "or seconds from 0.5 to 60 in steps of 0.1, not \"%1\"")
                               .arg(bad)};
    row("answer timeout comma", "HEMRA_Answer_Timeout 1,5\n",
        {"c.cfg:9: error|not \"1,5\" (write a point, not a comma)"});
    // A line that starts with an option is accepted and not taken for an unknown keyword.
    row("options in the file", "-e\n", {});
}

// Runs once per row. Both files are written anew each time, inc.cfg even when it is empty, so
// nothing is left over from the row before.
void tst_ConfigCheck::fixture()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, include);
    QFETCH(QStringList, expected);
    write("c.cfg", base + lines, privateFile);
    write("inc.cfg", include, privateFile);

    ConfigFile config;
    // The result is not tested here, unlike for the samples: the rows judge a reading by the
    // problems it leads to.
    config.read(QStringLiteral("c.cfg"));
    const ConfigCheck check(config);
    const QStringList got = describe(check);
    // Comes first for two reasons: the loop below would otherwise index past the end of a shorter
    // list, and surplus problems would go unnoticed. On failure it prints the whole list.
    QVERIFY2(got.size() == expected.size(), qPrintable(got.join(u'\n')));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString where = expected.at(i).section(u'|', 0, 0);
        // Takes everything after the first "|", so the text itself may contain further bars.
        // "c.cfg:9: warning|links to nothing" gives the place with its severity, and the fragment.
        const QString what = expected.at(i).section(u'|', 1);
        // "=text": the whole text after the severity.
        if (what.startsWith(u'='))
            QCOMPARE(got.at(i), where + QStringLiteral(": ") + what.mid(1));
        else
            QVERIFY2(got.at(i).startsWith(where + u':') && got.at(i).contains(what),
                     qPrintable(got.at(i)));
    }
}

void tst_ConfigCheck::sampleIsClean()
{
    ConfigFile config;
    QVERIFY(config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"),
                        QStringLiteral("config.cfg")));
    const ConfigCheck check(config);
    QVERIFY2(check.problems().isEmpty(), qPrintable(describe(check).join(u'\n')));
    QCOMPARE(check.summary(QStringLiteral("config.cfg")),
             QStringLiteral("config.cfg: no problems"));
    // Fixes the exact content of the sample, so adding or removing an entry there means changing
    // this line too.
    QCOMPARE(check.countsText(),
             QStringLiteral("26 actions, 2 sets, 2 controllers, 18 buttons, 14 assigns"));
}

void tst_ConfigCheck::englishSampleIsClean()
{
    // Its presses without a release (shutter, speed presets, set switches) move nothing.
    ConfigFile config;
    // Only the absence of problems is required of this sample; its counts are not compared.
    QVERIFY(config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config-en.cfg"),
                        QStringLiteral("config-en.cfg")));
    const ConfigCheck check(config);
    QVERIFY2(check.problems().isEmpty(), qPrintable(describe(check).join(u'\n')));
}

// Both samples' examples, the drives and the bounded drive with the step, uncommented as they
// say, check clean: they move channels that the samples' assigns do not.
void tst_ConfigCheck::samplesExamplesAreClean_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("counts");
    // Matches only lines that begin with "# " and one of these entries, so the explanatory
    // comments around the examples stay comments.
    const QString bounded =
        QStringLiteral("^# (POSITION |DRIVE +BX |DRIVE_BAND BX |DRIVE_LEAD BX |STEP +S1 )");
    const QString drives = QStringLiteral("^# (DRIVE +[XY] |DRIVE_BAND +X |DRIVE_SPEED +Y "
                                          "|DRIVE_Hysteresis|DRIVE_Deadzone|DRIVE_Rate)");
    // Gives two rows per sample. The number is how many lines must be uncommented, and the last
    // text is how the counts must end.
    for (const char* sample : {"config.cfg", "config-en.cfg"}) {
        QTest::addRow("%s, bounded drive and step", sample)
            << sample << bounded << 8 << ", 1 drive, 1 step";
        QTest::addRow("%s, drives", sample) << sample << drives << 9 << ", 2 drives";
    }
}

void tst_ConfigCheck::samplesExamplesAreClean()
{
    QFETCH(QString, sample);
    QFETCH(QString, pattern);
    QFETCH(int, count);
    QFETCH(QString, counts);
    QFile in(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/") + sample);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
    int uncommented = 0;
    // Iterates by reference, as the lines are changed in place and then joined again.
    for (QString& line : lines) {
        const QRegularExpression example(pattern);
        if (example.match(line).hasMatch()) {
            // Removes the "# " of two characters: "# DRIVE_Rate 10" becomes "DRIVE_Rate 10".
            line = line.mid(2);
            ++uncommented;
        }
    }
    // Without this a pattern that no longer matched would leave the sample as it was, and the
    // check for problems would pass without having seen an example.
    QCOMPARE(uncommented, count);
    // Written under the sample's own name but in the temporary directory, so the source file stays
    // untouched and the read() below gets the changed copy.
    write(sample, lines.join(u'\n').toUtf8(), privateFile);
    ConfigFile config;
    QVERIFY(config.read(sample));
    const ConfigCheck check(config);
    QVERIFY2(check.problems().isEmpty(), qPrintable(describe(check).join(u'\n')));
    // Drives and steps come last in the counts, so comparing the end leaves the sample's other
    // entries free to change.
    QVERIFY2(check.countsText().endsWith(counts), qPrintable(check.countsText()));
}

// An error that may take a safety rule away is named, where it is.
void tst_ConfigCheck::safetyFault_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("where");
    QTest::newRow("DEAD_MAN") << QByteArray("DEAD_MAN B_X\n") << "c.cfg:9";
    QTest::newRow("STOP_AL") << QByteArray("STOP_AL A1\n") << "c.cfg:9";
    QTest::newRow("STOPALL_BUTTON") << QByteArray("STOPALL_BUTTON B_X\n") << "c.cfg:9";
    QTest::newRow("Lock_Leas") << QByteArray("ACTION A2 b N C\nLock_Leas 20\n") << "c.cfg:10";
    QTest::newRow("Axis_Rate_Limt") << QByteArray("Axis_Rate_Limt 50\n") << "c.cfg:9";
    // An unknown keyword as well, but near ASSIGN and not near a safety setting, so no place is
    // given.
    QTest::newRow("another typo") << QByteArray("ASIGN x C1 B_X 0 1 A1\n") << "";
    QTest::newRow("another error") << QByteArray("ASSIGN x C1 B_X 0 1 Nope\n") << "";
    QTest::newRow("clean") << QByteArray() << "";
    // With the 8 lines of the base this makes 100008, just over the number that is read.
    QByteArray many;
    for (int i = 0; i < 100000; ++i)
        many += "# a comment line\n";
    QTest::newRow("reading stopped at its limit") << many << "c.cfg:100001";
}

void tst_ConfigCheck::safetyFault()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, where);
    write("c.cfg", base + lines, privateFile);
    ConfigFile config;
    config.read(QStringLiteral("c.cfg"));
    const ConfigCheck check(config);
    // An empty string means no such error, even if the file has others.
    QCOMPARE(check.safetyFault(), where);
}

void tst_ConfigCheck::summaries()
{
    write("c.cfg", base + "ASIGN x\nSET S2 Nope\nSET S1 A1\nSET S1 A1\n", privateFile);
    ConfigFile config;
    config.read(QStringLiteral("c.cfg"));
    const ConfigCheck check(config);
    QCOMPARE(check.errorCount(), 2);
    QCOMPARE(check.warningCount(), 2);
    QCOMPARE(check.summary(QStringLiteral("c.cfg")), QStringLiteral("c.cfg: 2 errors, 2 warnings"));

    write("c.cfg", base + "ASIGN x\nSET S1 A1\n", privateFile);
    // A new ConfigFile, so that nothing of the first reading can enter the counts. One of each
    // kind must give the singular forms.
    ConfigFile one;
    one.read(QStringLiteral("c.cfg"));
    QCOMPARE(ConfigCheck(one).summary(QStringLiteral("c.cfg")),
             QStringLiteral("c.cfg: 1 error, 1 warning"));
}

void tst_ConfigCheck::logFolderResolution()
{
    // A relative log folder lies in the program's folder, not where the check was started.
    QTemporaryDir program;
    QVERIFY(program.isValid());
    QVERIFY(QDir(program.path()).mkdir("records"));
    // The configuration is written to the current directory, while the folder it names exists only
    // under the other one, which tells the two ways of resolving apart.
    write("c.cfg", base + "Log_File records\n", privateFile);
    ConfigFile config;
    config.read(QStringLiteral("c.cfg"));
    QCOMPARE(describe(ConfigCheck(config, program.path())), QStringList());
    // Without the second argument the name resolves against the current directory, where there is
    // no "records".
    const QStringList here = describe(ConfigCheck(config));
    QCOMPARE(here.size(), 1);
    QVERIFY2(here.at(0).contains(QStringLiteral("does not exist")), qPrintable(here.at(0)));

    // "on" is the program's folder itself.
    write("c.cfg", base + "Log_File on\n", privateFile);
    ConfigFile on;
    on.read(QStringLiteral("c.cfg"));
    QCOMPARE(describe(ConfigCheck(on, program.path())), QStringList());
    // Names a program folder that does not exist, which shows that "on" is checked like any named
    // folder.
    const QStringList gone = describe(ConfigCheck(on, program.path() + u"/gone"_s));
    QCOMPARE(gone.size(), 1);
    QVERIFY2(gone.at(0).contains(QStringLiteral("/gone\" does not exist")), qPrintable(gone.at(0)));
}

void tst_ConfigCheck::drivesCounted()
{
    // X has a band and Y a speed line. The second X is a duplicate and is dropped, so two drives
    // are counted and not three.
    write("c.cfg",
          base + "DRIVE X C1 B_LX T P M S\nDRIVE_BAND X 0.5 A\nDRIVE Y C1 B_LT T P M S\n"
                 "DRIVE_SPEED Y \"S %v\" 1 2\nDRIVE X C1 B_LX T P M S\n",
          privateFile);
    ConfigFile config;
    config.read(QStringLiteral("c.cfg"));
    QCOMPARE(ConfigCheck(config).countsText(),
             QStringLiteral("1 action, 1 set, 1 controller, 3 buttons, 1 assign, 2 drives"));
    write("c.cfg", base + "DRIVE X C1 B_LX T P M S\nDRIVE_BAND X 0.5 A\n", privateFile);
    ConfigFile one;
    one.read(QStringLiteral("c.cfg"));
    // The singular form, and the place of the drives at the end of the text.
    QVERIFY(ConfigCheck(one).countsText().endsWith(QStringLiteral("1 assign, 1 drive")));
}

void tst_ConfigCheck::sdlNames()
{
    // Every element the sample names is one SDL knows, and the lists are SDL's own.
    const QStringList buttons = ConfigCheck::buttonNames();
    const QStringList axes = ConfigCheck::axisNames();
    for (const char* n : {"a", "dpup", "back", "leftshoulder"})
        QVERIFY2(buttons.contains(QLatin1String(n)), n);
    for (const char* n : {"leftx", "righttrigger"})
        QVERIFY2(axes.contains(QLatin1String(n)), n);
    // The misspelling used in the fixture rows must not be a known name, or those rows would prove
    // nothing.
    QVERIFY(!buttons.contains(QStringLiteral("dpupp")));
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc file has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ConfigCheck)
#include "tst_ConfigCheck.moc"
