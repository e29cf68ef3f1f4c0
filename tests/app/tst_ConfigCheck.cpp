#include "app/ConfigCheck.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

void write(const QString& name, const QByteArray& content, QFile::Permissions perms)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    QVERIFY(f.setPermissions(perms));
}

const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions sharedFile = privateFile | QFile::ReadGroup | QFile::ReadOther;

// "FILE:LINE: severity|fragment of the text" for each problem, in order.
QStringList describe(const ConfigCheck& check)
{
    QStringList out;
    for (const ConfigCheck::Problem& p : check.problems())
        out << p.toString();
    return out;
}

} // namespace

class tst_ConfigCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fixture_data();
    void fixture();
    void sampleIsClean();
    void summaries();
    void sdlNames();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString previous;
};

void tst_ConfigCheck::initTestCase()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previous = QDir::currentPath();
    // Relative names (INCLUDE, key files) resolve against the current directory, as they do
    // against the program's folder at start-up.
    QVERIFY(QDir::setCurrent(dir->path()));
    write("Wendelor.key", "secret\n", privateFile);
    write("empty.key", "", privateFile);
    write("blank.key", "\n  \n", privateFile);
    write("shared.key", "secret\n", sharedFile);
}

void tst_ConfigCheck::cleanupTestCase()
{
    QDir::setCurrent(previous);
}

void tst_ConfigCheck::fixture_data()
{
    QTest::addColumn<QByteArray>("lines");     // after the base, from line 9 of c.cfg
    QTest::addColumn<QByteArray>("include");   // content of inc.cfg
    QTest::addColumn<QStringList>("expected"); // "PATH:LINE: severity" and a fragment, by "|"

    const QByteArray none;
    auto row = [&](const char* name, const QByteArray& lines, const QStringList& expected,
                   const QByteArray& include = QByteArray()) {
        QTest::newRow(name) << lines << include << expected;
    };

    row("clean", none, {});
    row("unknown keyword", "ASIGN \"b\" C1 B_X 0 1 A1\n",
        {"c.cfg:9: error|unknown keyword \"ASIGN\"; did you mean \"ASSIGN\"?"});
    row("unknown keyword far from all", "FROBNICATE 1\n", {"c.cfg:9: error|unknown keyword"});
    row("keyword in other case", "action A2 n Node Cmd\n", {});
    row("too few items", "ACTION A2 \"n\"\n", {"c.cfg:9: error|ACTION needs 4 items"});
    row("too few after plus", "ASSIGN t C1 B_X 0 1 + B_LX 1\n",
        {"c.cfg:9: error|after \"+\" needs"});
    row("type 2", "ASSIGN t C1 B_X 2 1 A1\n", {"c.cfg:9: error|type 2 is not -1, 0 or 1"});
    row("type word", "ASSIGN t C1 B_X zero 1 A1\n",
        {"c.cfg:9: error|type \"zero\" is not a number"});
    row("threshold comma", "ASSIGN t C1 B_LX 1 0,5 A1\n",
        {"c.cfg:9: error|threshold \"0,5\" is not a plain number (write a point, not a comma)"});
    row("threshold word", "ASSIGN t C1 B_LX 1 half A1\n",
        {"c.cfg:9: error|threshold \"half\" is not a plain number"});
    row("threshold exponent", "ASSIGN t C1 B_LX 1 5e-1 A1\n",
        {"c.cfg:9: error|threshold \"5e-1\" is not a plain number"});
    row("axis equal to unreachable value", "ASSIGN t C1 B_LX 0 0.5 A1\n",
        {"c.cfg:9: error|no value of axis \"leftx\" equals 0.5"});
    row("axis equal to reachable values",
        "ASSIGN t C1 B_LX 0 0 A1\nASSIGN t C1 B_LX 0 1 A1\nASSIGN t C1 B_LX 0 -1 A1\n", {});
    row("axis above its top", "ASSIGN t C1 B_LX 1 1 A1\n",
        {"c.cfg:9: error|never holds: the axis reaches at most 1"});
    row("trigger below zero", "ASSIGN t C1 B_LT -1 0 A1\n",
        {"c.cfg:9: error|never holds: the axis reaches at least 0"});
    row("stick below zero", "ASSIGN t C1 B_LX -1 -0.5 A1\n", {});
    row("button above one", "ASSIGN t C1 B_X 1 1 A1\n",
        {"c.cfg:9: error|never holds: a button is only 0 or 1"});
    row("button equal to a half", "ASSIGN t C1 B_X 0 0.5 A1\n",
        {"c.cfg:9: error|never holds: a button is only 0 or 1"});
    row("button released", "ASSIGN t C1 B_X 0 0 A1\n", {});
    row("contradicting conditions", "ASSIGN t C1 B_X 0 1 + B_X 0 0 A1\n",
        {"c.cfg:9: error|cannot equal both 1 and 0; the assign can never be triggered"});
    row("no actions", "ASSIGN t C1 B_X 0 1\n", {"c.cfg:9: error|assign \"t\" has no actions"});
    row("unknown action in assign", "ASSIGN t C1 B_X 0 1 A1 Nope\n",
        {"c.cfg:9: error|no action has the id \"Nope\""});
    row("unknown action in set", "SET S2 A1 Nope\n",
        {"c.cfg:9: error|set \"S2\": no action has the id \"Nope\""});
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
    row("assign on a repeated element", "BUTTON B_X2 x \"X again\"\nASSIGN t C1 B_X2 0 1 A1\n",
        {"c.cfg:9: warning|links to nothing",
         "c.cfg:10: error|button \"B_X2\" links to no element; the assign can never be triggered"});
    row("assign on an unknown element", "BUTTON B_U dpupp \"+U\"\nASSIGN t C1 B_U 0 1 A1\n",
        {"c.cfg:9: error|is not a gamepad button", "c.cfg:10: error|links to no element"});
    row("duplicate action", "ACTION A1 \"again\" Node \"Other\"\n",
        {"c.cfg:9: warning|action \"A1\" is already defined at c.cfg:1; this one is dropped"});
    row("duplicate button", "BUTTON B_X y \"Y\"\n",
        {"c.cfg:9: warning|button \"B_X\" is already defined at c.cfg:4"});
    row("duplicate controller", "CONTROLLER C1 \"x\" \"*\"\n",
        {"c.cfg:9: warning|controller \"C1\" is already defined at c.cfg:7"});
    row("duplicate set name", "SET S1 A1\n",
        {"c.cfg:9: warning|set \"S1\" is also defined at c.cfg:2"});
    row("broken pattern", "CONTROLLER C2 \"[\" \"*\"\n", {"c.cfg:9: error|pattern \"[\" never"});
    row("quote never closed", "ACTION A3 n Node \"Cmd\n",
        {"c.cfg:9: error|a quote opened before \"Cmd\" is never closed"});
    row("quote closing nothing", "ACTION A3 n Node Cmd\"\n",
        {"c.cfg:9: error|item \"Cmd\"\" ends with a quote that opens nothing"});
    row("empty target", "ACTION A4 n \"\" Cmd\n",
        {"c.cfg:9: error|action \"A4\" has an empty target"});
    row("unknown internal command", "ACTION A5 n --Activ S1\n",
        {"c.cfg:9: error|unknown internal command \"--Activ\"; did you mean \"--Active\"?"});
    row("internal command on no set", "ACTION A5 n --Select \"S1 S9\"\n",
        {"c.cfg:9: error|action \"A5\": no SET is named \"S9\""});
    row("port too high", "HEMRA_Port 70000\n",
        {"c.cfg:9: error|HEMRA_Port must be a whole number from 1 to 65535, not \"70000\""});
    row("port zero", "HEMRA_Port 0\n", {"c.cfg:9: error|HEMRA_Port"});
    row("port word", "HEMRA_Port http\n", {"c.cfg:9: error|HEMRA_Port"});
    row("port fine", "HEMRA_Port 65535\n", {});
    row("lang other", "lang Engrish\n", {"c.cfg:9: error|lang must be English or Japanese"});
    row("lang in lower case", "lang japanese\n", {});
    row("poll interval zero", "Poll_Interval 0\n",
        {"c.cfg:9: error|Poll_Interval must be a whole number from 1 to 100, not \"0\"; 10 is "
         "used"});
    row("poll interval 101", "Poll_Interval 101\n", {"c.cfg:9: error|Poll_Interval"});
    row("poll interval 1", "Poll_Interval 1\n", {});
    row("keywords of the other settings",
        "HEMRA_Reconnect 0\nDEADMAN B_X\nDEADMAN B_X C1\nLock_Lease 30\nAxis_Rate_Limit 0\n", {});
    row("dead-man naming no button", "DEADMAN B_Q\n",
        {"c.cfg:9: error|DEADMAN: no BUTTON has the id \"B_Q\"; the gamepads it applies to can "
         "never drive anything"});
    row("dead-man naming no controller", "DEADMAN B_X C9\n",
        {"c.cfg:9: warning|DEADMAN: no CONTROLLER has the id \"C9\""});
    row("dead-man on a trigger", "DEADMAN B_LT\n", {});
    row("dead-man without a button", "DEADMAN\n", {"c.cfg:9: error|DEADMAN needs an item"});
    row("lock lease zero", "Lock_Lease 0\n",
        {"c.cfg:9: error|Lock_Lease must be a whole number from 1 to 86400, not \"0\"; 30 is "
         "used"});
    row("lock lease fraction", "Lock_Lease 0.5\n", {"c.cfg:9: error|Lock_Lease"});
    row("rate limit negative", "Axis_Rate_Limit -5\n",
        {"c.cfg:9: error|Axis_Rate_Limit must be a whole number from 0 to 60000, not \"-5\"; 0 "
         "is used"});
    row("rate limit 50", "Axis_Rate_Limit 50\n", {});
    row("reconnect negative", "HEMRA_Reconnect -1\n", {"c.cfg:9: error|HEMRA_Reconnect"});
    row("key file missing", "Key_File_Name missing.key\n",
        {
            "c.cfg:9: error|key file \"missing.key\" is missing: it must be at /",
        });
    row("key file missing, advice", "Key_File_Name missing.key\nName_On_HEMRA Bench7\n",
        {"c.cfg:9: error|/missing.key and hold the keys of node \"Bench7\", one key per line; "
         "the server's administrator gives each node its NODE.key (scripts/run.sh makes one for "
         "the local server)"});
    row("key file empty", "Key_File_Name empty.key\n",
        {"c.cfg:9: error|key file \"empty.key\" is empty"});
    row("key file of blank lines", "Key_File_Name blank.key\n", {"c.cfg:9: error|is empty"});
    row("key file readable by others", "Key_File_Name shared.key\n",
        {"c.cfg:9: warning|key file \"shared.key\" is readable by others"});
    row("include missing", "INCLUDE gone.cfg\n",
        {"c.cfg:9: error|INCLUDE \"gone.cfg\" can't be opened"});
    row("include of a device", "INCLUDE /dev/zero\n",
        {"c.cfg:9: error|INCLUDE \"/dev/zero\" is not a regular file"});
    row("include repeated", "INCLUDE inc.cfg\nINCLUDE inc.cfg\n",
        {"c.cfg:10: warning|=INCLUDE \"inc.cfg\" repeats the one at c.cfg:9; not read again"},
        "lang English\n");
    row("include repeated is not read again", "INCLUDE inc.cfg\nINCLUDE inc.cfg\n",
        {"c.cfg:10: warning|not read again"}, "ACTION A7 n Node Cmd\n");
    row("include with extra items", "INCLUDE inc.cfg more.cfg\n",
        {"c.cfg:9: error|=INCLUDE takes 1 item, this line has more (from \"more.cfg\" on): a "
         "file name with blanks goes in double quotes"},
        "lang English\n");

    // Items past those a directive takes are dropped by the model: each is an error.
    row("action command without quotes", "ACTION XP \"X plus\" XYStage.ch1 SetValue 5000\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 5, the first extra is \"5000\": a "
         "command with blanks goes in double quotes (\"SetValue 5000\")"});
    row("action name without quotes", "ACTION SHO Shutter open BeamShutter \"SetValue 1\"\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 5, the first extra is \"SetValue "
         "1\": a display name with blanks goes in double quotes (\"Shutter open\")"});
    row("action with two extra", "ACTION A8 n Node Move to 5\n",
        {"c.cfg:9: error|=ACTION takes 4 items, this line has 6, the first extra is \"to\": a "
         "command with blanks goes in double quotes (\"Move to 5\")"});
    row("button display name without quotes", "BUTTON B_Y y Top button\n",
        {"c.cfg:9: error|=BUTTON takes at most 3 items (id, element name and display name), this "
         "line has 4, the first extra is "
         "\"button\": a display name with blanks goes in double quotes (\"Top button\")"});
    row("controller pattern without quotes", "CONTROLLER C2 My Pad \"*\"\n",
        {"c.cfg:9: error|=CONTROLLER takes 3 items, this line has 4, the first extra is \"*\": "
         "a pattern with blanks goes in double quotes (\"My Pad\")"});
    row("default set with extra", "DEFAULT_SET S1 S2\n",
        {"c.cfg:9: error|=DEFAULT_SET takes 1 item, this line has 2, the first extra is "
         "\"S2\": a name with blanks goes in double quotes (\"S1 S2\")"});
    row("dead-man with extra", "DEADMAN B_X C1 C2\n",
        {"c.cfg:9: error|=DEADMAN takes at most 2 items (a button id and optionally a "
         "controller id), this line has 3, the first extra is \"C2\""});
    row("setting with extra", "HEMRA_Server my host\n",
        {"c.cfg:9: error|=HEMRA_Server takes 1 item, this line has 2, the first extra is "
         "\"host\""});
    row("number with extra", "HEMRA_Port 6057 6058\n",
        {"c.cfg:9: error|HEMRA_Port takes 1 item, this line has 2"});
    row("quoted items count once", "ACTION A8 \"a b\" Node \"Move to 5\"\nBUTTON B_Y y \"T b\"\n",
        {});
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
    row("apostrophe in a set line", "SET S2 A1 Bob's # A1 again\n",
        {"c.cfg:9:17: warning|apostrophe at column 14",
         "c.cfg:9: error|=set \"S2\": no action has the id \"Bob's\"",
         "c.cfg:9: error|=set \"S2\": no action has the id \"#\" (from the text after the "
         "\"#\" at column 17, which an apostrophe keeps from being a comment)",
         "c.cfg:9: error|set \"S2\": action \"A1\" (from the text after",
         "c.cfg:9: error|\"again\" (from the text after"});
    row("two apostrophes close the quote", "ACTION A8 \"it''s\" Node Cmd # x\n", {});
    row("comment before an apostrophe", "SET S2 A1 # it's what's left\n", {});
    row("hash inside double quotes", "ACTION A8 \"n #1\" Node Cmd # it's\n", {});
    row("apostrophe inside double quotes then comment", "ACTION A8 \"it's\" Node Cmd # x\n",
        {"c.cfg:9:27: warning|apostrophe at column 14",
         "c.cfg:9: error|ACTION takes 4 items, this line has 6"});

    // Element names: SDL's own, another letter case, other common names, typos.
    row("element L1", "BUTTON B_Q L1 \"Q\"\n",
        {"c.cfg:9: error|=\"L1\" is not a gamepad button or axis name; did you mean "
         "\"leftshoulder\"?"});
    row("element R2", "BUTTON B_Q R2 \"Q\"\n", {"c.cfg:9: error|did you mean \"righttrigger\"?"});
    row("element RB", "BUTTON B_Q RB \"Q\"\n", {"c.cfg:9: error|did you mean \"rightshoulder\"?"});
    row("element LT", "BUTTON B_Q LT \"Q\"\n", {"c.cfg:9: error|did you mean \"lefttrigger\"?"});
    row("element select", "BUTTON B_Q select \"Q\"\n", {"c.cfg:9: error|did you mean \"back\"?"});
    row("element dpad-up", "BUTTON B_Q dpad-up \"Q\"\n", {"c.cfg:9: error|did you mean \"dpup\"?"});
    row("element DPAD_LEFT", "BUTTON B_Q DPAD_LEFT \"Q\"\n",
        {"c.cfg:9: error|did you mean \"dpleft\"?"});
    row("element Start", "BUTTON B_Q Start \"Q\"\n", {"c.cfg:9: error|did you mean \"start\"?"});
    row("element typo", "BUTTON B_Q leftshouldr \"Q\"\n",
        {"c.cfg:9: error|did you mean \"leftshoulder\"?"});
    row("element far from all", "BUTTON B_Q wheel \"Q\"\n",
        {"c.cfg:9: error|=\"wheel\" is not a gamepad button or axis name"});

    // The keywords of the pad feedback, stop-all and log file settings.
    row("new keywords clean",
        "HEMRA_Heartbeat 0\nHEMRA_Heartbeat 3600\nSTOP_ALL A1\nSTOP_ALL_BUTTON B_X\n"
        "Pad_Feedback off\nPad_Feedback ON\nLog_File on\nLog_File off\nLog_File logs\n"
        "Log_Sent on\nLog_File_Max 1\nLog_File_Keep 10000\n",
        {});
    row("heartbeat too long", "HEMRA_Heartbeat 3601\n",
        {"c.cfg:9: error|=HEMRA_Heartbeat must be a whole number from 0 to 3600, not \"3601\"; "
         "2 is used"});
    row("stop-all naming no action", "STOP_ALL A1 Nope\n",
        {"c.cfg:9: error|=STOP_ALL: no action has the id \"Nope\""});
    row("stop-all button naming no button", "STOP_ALL_BUTTON B_Q\n",
        {"c.cfg:9: error|=STOP_ALL_BUTTON: no BUTTON has the id \"B_Q\""});
    row("stop-all button with extra", "STOP_ALL_BUTTON B_X B_LX\n",
        {"c.cfg:9: error|STOP_ALL_BUTTON takes 1 item, this line has 2"});
    row("pad feedback other", "Pad_Feedback yes\n",
        {"c.cfg:9: error|=Pad_Feedback must be on or off, not \"yes\"; on is used"});
    row("log sent other", "Log_Sent 1\n",
        {"c.cfg:9: error|=Log_Sent must be on or off, not \"1\"; off is used"});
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
    row("include cycle", "INCLUDE inc.cfg\n",
        {"inc.cfg:2: error|INCLUDE \"c.cfg\" names a file that is already being read"},
        "lang English\nINCLUDE c.cfg\n");
    row("problem inside an include", "INCLUDE inc.cfg\nACTION A9 n Node Cmd\n",
        {"inc.cfg:2: error|unknown keyword \"ASIGN\"", "inc.cfg:3: error|no action has the id"},
        "# the included part\nASIGN x\nSET S3 Missing\n");
    row("line over 1 MiB",
        "ACTION " + QByteArray(ConfigFile::maxLineBytes, 'x') + "\nACTION A6 n Node Cmd\n",
        {"c.cfg:9: error|line longer than 1 MiB; skipped"});
    row("options in the file", "-e\n", {});
}

void tst_ConfigCheck::fixture()
{
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, include);
    QFETCH(QStringList, expected);
    write("c.cfg", base + lines, privateFile);
    write("inc.cfg", include, privateFile);

    ConfigFile config;
    config.read(QStringLiteral("c.cfg"));
    const ConfigCheck check(config);
    const QStringList got = describe(check);
    QVERIFY2(got.size() == expected.size(), qPrintable(got.join(u'\n')));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString where = expected.at(i).section(u'|', 0, 0);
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
    QCOMPARE(check.countsText(),
             QStringLiteral("26 actions, 2 sets, 2 controllers, 18 buttons, 14 assigns"));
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
    ConfigFile one;
    one.read(QStringLiteral("c.cfg"));
    QCOMPARE(ConfigCheck(one).summary(QStringLiteral("c.cfg")),
             QStringLiteral("c.cfg: 1 error, 1 warning"));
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
    QVERIFY(!buttons.contains(QStringLiteral("dpupp")));
}

QTEST_GUILESS_MAIN(tst_ConfigCheck)
#include "tst_ConfigCheck.moc"
