/*
 * Feeds raw text lines to a logged-in client and checks what it writes back and which signals it
 * raises. Every test builds its own HemraLink, calls logIn() first, sends bytes through link.peer
 * and then reads two records: the lines the peer received and the calls noted in link.rec. Silence
 * cannot be waited for, so a line that should draw no answer is followed by a request whose answer
 * is known; once that answer is there, the line before it has been dealt with.
 */
#include "DebugCapture.h"
#include "HemraLink.h"

#include <QElapsedTimer>

#include <QTest>
#include <memory>

// Lines received after the login: built-in answers and the signals for everything else.
class tst_HemraMessages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, and a slot with a matching _data partner once for
    // every row of that partner. The pairs are joined by name only, so both must be renamed
    // together.
    void builtInAnswers_data();
    void builtInAnswers();
    void notAnswered_data();
    void notAnswered();
    void severalLinesInOneSegment();
    void onlyAsOurselves_data();
    void onlyAsOurselves();
    void deviceAnswersLogged_data();
    void deviceAnswersLogged();
    void quoteEndedItemsStayFast();
};

// The expected answer turns the header of the request round: "Shutter>Wendelor Hello" comes back
// as "Wendelor>Shutter @Hello ...", with @ marking the command as answered. Parameters after Hello
// make no difference to the greeting.
void tst_HemraMessages::builtInAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray hello = "@Hello Hello! I am Wendelor. Nice to meet you!";
    QTest::newRow("Hello") << QByteArray("Shutter>Wendelor Hello\n") << false
                           << "Wendelor>Shutter " + hello;
    QTest::newRow("Hello with parameters")
        << QByteArray("Shutter>Wendelor Hello 1 2\n") << false << "Wendelor>Shutter " + hello;
    // The channel that was addressed becomes part of the answering name, so the asker can tell
    // which channel replied. The next row does the same for a channel on the asker's side.
    QTest::newRow("Hello to a channel")
        << QByteArray("Shutter>Wendelor.ch2 Hello\n") << false << "Wendelor.ch2>Shutter " + hello;
    QTest::newRow("Hello from a channel, CR LF")
        << QByteArray("Shutter.c1>Wendelor Hello\r\n") << false << "Wendelor>Shutter.c1 " + hello;
    QTest::newRow("Help") << QByteArray("Shutter>Wendelor Help\n") << false
                          << QByteArray("Wendelor>Shutter @Help Commands : Hello Help IsBusy");
    QTest::newRow("Help IsBusy") << QByteArray("Shutter>Wendelor Help IsBusy\n") << false
                                 << QByteArray("Wendelor>Shutter @Help : Answer if Brovek is busy");
    // Only the first parameter of Help is looked up; "more" neither changes the answer nor causes
    // an error.
    QTest::newRow("Help Hello extra")
        << QByteArray("Shutter>Wendelor Help Hello more\n") << false
        << QByteArray("Wendelor>Shutter @Help : Answer greeting message");
    QTest::newRow("Help Foo") << QByteArray("Shutter>Wendelor Help Foo\n") << false
                              << QByteArray("Wendelor>Shutter @Help Er: Command [Foo] not found.");
    // Command names are compared with their case: Help is in the command list, yet "help" is
    // reported as not found.
    QTest::newRow("Help help") << QByteArray("Shutter>Wendelor Help help\n") << false
                               << QByteArray(
                                      "Wendelor>Shutter @Help Er: Command [help] not found.");
    // The trailing blank makes one empty parameter.
    QTest::newRow("Help and a blank")
        << QByteArray("Shutter>Wendelor Help \n") << false
        << QByteArray("Wendelor>Shutter @Help Er: Command [] not found.");
    // The name is put into the error text as it came. If it went through a second round of
    // QString::arg(), %1 and %2 would be taken for place markers and the answer would change.
    QTest::newRow("Help with percent signs")
        << QByteArray("Shutter>Wendelor Help %1%2\n") << false
        << QByteArray("Wendelor>Shutter @Help Er: Command [%1%2] not found.");
    QTest::newRow("IsBusy, idle") << QByteArray("Shutter>Wendelor IsBusy\n") << false
                                  << QByteArray("Wendelor>Shutter @IsBusy 0");
    QTest::newRow("IsBusy, busy") << QByteArray("Shutter>Wendelor IsBusy\n") << true
                                  << QByteArray("Wendelor>Shutter @IsBusy 1");
}

// Sends one request after the login and expects exactly one recorded answer, with the given bytes.
// The sum of the three any... lists must stay 0, because a request answered here is not passed on
// to listeners as well.
void tst_HemraMessages::builtInAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, busy);
    QFETCH(QByteArray, answer);

    HemraLink link;
    QVERIFY(link.logIn());
    int lines = 0;
    // Going busy makes the client write a line of its own. The answer is then the second line, at
    // index 1, while for an idle client it is at index 0.
    if (busy) {
        link.hemra->setBusy(true);
        ++lines;
    }
    link.peer->send(request);
    QVERIFY(link.peer->waitForLines(lines + 1));
    QCOMPARE(link.peer->lines().at(lines), answer);
    QCOMPARE(link.rec->answers.size(), 1);
    QCOMPARE(link.rec->anyAsks.size() + link.rec->anyEvents.size() + link.rec->anyAnswers.size(),
             0);
}

// Each row names the one signal the line must raise, with the command and parameters it must
// carry. With "none" the line disappears without a signal, and the last two columns are not looked
// at.
void tst_HemraMessages::notAnswered_data()
{
    QTest::addColumn<QByteArray>("line");
    // Qt Test stores a bare string literal in a row as a QString. The QString columns can
    // therefore take plain literals, while the byte columns need QByteArray(...) around theirs.
    QTest::addColumn<QString>("signal"); // ask, event, answer or none
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QStringList>("params");

    // Answers and events are never answered, whatever their name.
    QTest::newRow("answer named Hello") << QByteArray("Shutter>Wendelor @Hello Hi\n") << "answer"
                                        << "Hello" << QStringList{"Hi"};
    QTest::newRow("answer named IsBusy") << QByteArray("Shutter>Wendelor @IsBusy 1\n") << "answer"
                                         << "IsBusy" << QStringList{"1"};
    QTest::newRow("event named Hello") << QByteArray("Shutter>Wendelor _Hello\n") << "event"
                                       << "Hello" << QStringList{};
    QTest::newRow("event named Help") << QByteArray("Shutter>Wendelor _Help x\n") << "event"
                                      << "Help" << QStringList{"x"};
    QTest::newRow("lower-case hello") << QByteArray("Shutter>Wendelor hello\n") << "ask"
                                      << "hello" << QStringList{};
    QTest::newRow("other request") << QByteArray("Shutter>Wendelor SetText \"a b\" c\n") << "ask"
                                   << "SetText" << QStringList{"a b", "c"};
    // The blank after the header is enough to make this a request, with an empty command and no
    // parameters. The "header only" row lacks that blank and raises nothing.
    QTest::newRow("empty request") << QByteArray("Shutter>Wendelor \n") << "ask"
                                   << "" << QStringList{};
    QTest::newRow("UTF-8 in") << QByteArray("Shutter>Wendelor 日本 é\n") << "ask"
                              << "日本" << QStringList{"é"};
    // Not answerable as routed: the sender's name cannot be written back exactly.
    QTest::newRow("UTF-8 sender") << QByteArray("ノード>Wendelor IsBusy\n") << "none"
                                  << "" << QStringList{};
    // The length is given because the text holds a NUL: without it QByteArray would stop after the
    // first 11 bytes and lose the rest, including the line feed.
    QTest::newRow("NUL and bad UTF-8") << QByteArray("\xffgar>Wendel\0or Stop\n", 20) << "none"
                                       << "" << QStringList{};
    QTest::newRow("header only") << QByteArray("Shutter>Wendelor\n") << "none"
                                 << "" << QStringList{};
    QTest::newRow("no greater-than") << QByteArray("Shutter Wendelor Stop\n") << "none"
                                     << "" << QStringList{};
    QTest::newRow("empty line") << QByteArray("\n") << "none"
                                << "" << QStringList{};
    // A quote that is never closed runs to the end of the line, so "a b" is still one parameter
    // and the request is still delivered.
    QTest::newRow("unclosed quote") << QByteArray("Shutter>Wendelor Say \"a b\n") << "ask"
                                    << "Say" << QStringList{"a b"};
}

// Sends the line and an IsBusy request in one go. The first line to come back must be the IsBusy
// answer, and the client must have recorded just that one answer.
void tst_HemraMessages::notAnswered()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, signal);
    QFETCH(QString, cmd);
    QFETCH(QStringList, params);

    HemraLink link;
    QVERIFY(link.logIn());
    // This has to be registered before the line is sent. It also works as a check, since Qt Test
    // fails the row if the announced message never appears.
    if (QByteArray(QTest::currentDataTag()) == "unclosed quote")
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("not ended by quote")));
    // The IsBusy request after it proves nothing was written for the line itself.
    link.peer->send(line + "Shutter>Wendelor IsBusy\n");
    QVERIFY(link.peer->waitForLines(1));
    QCOMPARE(link.peer->lines().first(), QByteArray("Wendelor>Shutter @IsBusy 0"));
    QCOMPARE(link.rec->answers.size(), 1);

    // Stays null for "none", which makes the expected total 0. Otherwise the total of all three
    // lists must be 1, so a line cannot be reported under two kinds at once.
    const QList<AMsg>* emitted = nullptr;
    if (signal == QLatin1String("ask"))
        emitted = &link.rec->anyAsks;
    else if (signal == QLatin1String("event"))
        emitted = &link.rec->anyEvents;
    else if (signal == QLatin1String("answer"))
        emitted = &link.rec->anyAnswers;
    const qsizetype total =
        link.rec->anyAsks.size() + link.rec->anyEvents.size() + link.rec->anyAnswers.size();
    QCOMPARE(total, emitted ? 1 : 0);
    if (!emitted)
        return;
    QCOMPARE(emitted->size(), 1);
    const AMsg& m = emitted->first();
    QVERIFY(m.ok);
    QCOMPARE(m.cmd, cmd);
    QCOMPARE(m.params, params);
    // The message keeps the whole line as received, header and quotes included, and only the line
    // feed is gone.
    QCOMPARE(m.line, QString::fromUtf8(line).remove(u'\n'));
}

// Puts four complete lines and the start of a fifth into one send. IsBusy and Hello are answered
// in their order, _Moved and @Get only raise signals, and "A>Wendelor Help" gives nothing until
// its line feed arrives in the second send.
void tst_HemraMessages::severalLinesInOneSegment()
{
    HemraLink link;
    QVERIFY(link.logIn());
    link.peer->send("Shutter>Wendelor IsBusy\nShutter>Wendelor _Moved\n"
                    "Shutter>Wendelor Hello\nShutter>Wendelor @Get 5\nA>Wendelor Help");
    QVERIFY(link.peer->waitForLines(2));
    QCOMPARE(
        link.peer->lines(),
        QList<QByteArray>({"Wendelor>Shutter @IsBusy 0",
                           "Wendelor>Shutter @Hello Hello! I am Wendelor. Nice to meet you!"}));
    QCOMPARE(link.rec->anyEvents.size(), 1);
    QCOMPARE(link.rec->anyAnswers.size(), 1);
    // The unterminated Help waits for its line feed.
    link.peer->send("\n");
    QVERIFY(link.peer->waitForLines(3));
    QCOMPARE(link.peer->lines().at(2), QByteArray("Wendelor>A @Help Commands : Hello Help IsBusy"));
}

// An empty answer means that the line must be dropped. The rows with an answer show which odd
// headers are still accepted and how the reply is then headed.
void tst_HemraMessages::onlyAsOurselves_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer"); // empty: none

    const QByteArray hello = "@Hello Hello! I am Wendelor. Nice to meet you!";
    // A header that would make us speak the sender's text as a header of our own.
    QTest::newRow("quoted header holding a command")
        << QByteArray("\"Evil>Wendelor.q>pm16c04-4 SetValue 99999\" Hello") << QByteArray();
    // Split at the first greater-than, the addressee would be "Wendelor.q>pm16c04-4". A reply
    // written under that name would begin like a line from Wendelor.q to pm16c04-4, with a command
    // from the sender behind it.
    QTest::newRow("second greater-than")
        << QByteArray("Evil>Wendelor.q>pm16c04-4 Hello") << QByteArray();
    QTest::newRow("second greater-than, answer")
        << QByteArray("Evil>Wendelor>pm16c04-4 @SetValue Ok:") << QByteArray();
    QTest::newRow("greater-than in the sender")
        << QByteArray("Evil.x>pm16c04-4>Wendelor Hello") << QByteArray();
    QTest::newRow("quoted plain header") << QByteArray("\"Evil>Wendelor\" Hello") << QByteArray();
    QTest::newRow("quoted after blanks") << QByteArray("  \"Evil>Wendelor\" Hello") << QByteArray();
    QTest::newRow("quote inside") << QByteArray("Ev\"il>Wendelor Hello") << QByteArray();
    QTest::newRow("quoted tab") << QByteArray("\"Evil>Wendelor\tx\" Hello") << QByteArray();
    QTest::newRow("control character") << QByteArray("Evil\x1b>Wendelor Hello") << QByteArray();
    // The three bytes are U+200B, a space of no width. The name looks like ours on the screen but
    // is not equal to it.
    QTest::newRow("invisible format character")
        << QByteArray("Evil>Wendelor\xe2\x80\x8b Hello") << QByteArray();
    QTest::newRow("nothing before the greater-than")
        << QByteArray(">Wendelor Hello") << QByteArray();
    QTest::newRow("another addressee") << QByteArray("Evil>pm16c04-4 SetValue 1") << QByteArray();
    // This name is one letter short and the one in the next row one character long, so a match on
    // the beginning of the name would let one of them through.
    QTest::newRow("another addressee, built-in")
        << QByteArray("Evil>Wendelo Hello") << QByteArray();
    QTest::newRow("our name and more") << QByteArray("Evil>Wendelor2 Hello") << QByteArray();
    // Answered, but only as this node and only with plain channel names.
    QTest::newRow("channel that is not plain")
        << QByteArray("Evil>Wendelor.a,b Hello") << "Wendelor>Evil " + hello;
    // A channel name that is not plain is left out of the reply on whichever side it stood, and
    // the node name before the dot is kept: "Evil.x,y" is answered as "Evil".
    QTest::newRow("sender channel that is not plain")
        << QByteArray("Evil.x,y>Wendelor Hello") << "Wendelor>Evil " + hello;
    QTest::newRow("plain channels")
        << QByteArray("Evil.x>Wendelor.ch5 Hello") << "Wendelor.ch5>Evil.x " + hello;
    // Body text stays body text after our own header.
    QTest::newRow("header in a parameter")
        << QByteArray("Evil>Wendelor Help \"x>pm16c04-4 SetValue 1\"")
        << QByteArray("Wendelor>Evil @Help Er: Command [x>pm16c04-4 SetValue 1] not found.");
}

// Compares the complete list of lines written, so an extra line fails the row just as a missing
// one does.
void tst_HemraMessages::onlyAsOurselves()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);

    HemraLink link;
    QVERIFY(link.logIn());
    // The IsBusy after it proves that the line itself was handled, answered or not.
    link.peer->send(line + "\nEvil>Wendelor IsBusy\n");
    QList<QByteArray> expected;
    if (!answer.isEmpty())
        expected << answer;
    expected << "Wendelor>Evil @IsBusy 0";
    QVERIFY(link.peer->waitForLines(int(expected.size())));
    // waitForLines() may return as soon as the expected number is there. The short wait gives a
    // surplus line time to arrive before the lists are compared.
    QTest::qWait(50);
    QCOMPARE(link.peer->lines(), expected);
    for (const QByteArray& written : link.peer->lines())
        QVERIFY(written.startsWith("Wendelor>") || written.startsWith("Wendelor."));
    // A dropped line reaches no listener either.
    if (answer.isEmpty())
        QCOMPARE(
            link.rec->anyAsks.size() + link.rec->anyEvents.size() + link.rec->anyAnswers.size(), 0);
}

// An answer starting with "Er:" is logged in red whether or not sent lines are logged. An "Ok:"
// answer shows up in black, and only when they are.
void tst_HemraMessages::deviceAnswersLogged_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("logSending");
    QTest::addColumn<QString>("logged"); // empty: nothing
    QTest::addColumn<bool>("red");

    const QByteArray er = "pm16c04-4.ch5>Wendelor @SetValue Er: limit switch";
    QTest::newRow("error") << er << false << "pm16c04-4.ch5: SetValue Er: limit switch" << true;
    QTest::newRow("error, sent lines logged")
        << er << true << "pm16c04-4.ch5: SetValue Er: limit switch" << true;
    QTest::newRow("ok") << QByteArray("pm16c04-4>Wendelor @Stop Ok:") << false << "" << false;
    QTest::newRow("ok, sent lines logged")
        << QByteArray("pm16c04-4>Wendelor @Stop Ok:") << true << "pm16c04-4: Stop Ok:" << false;
    QTest::newRow("lower-case er is no error")
        << QByteArray("pm16c04-4>Wendelor @Stop er: x") << false << "" << false;
    // The log keeps the first 200 characters: "pm16c04-4: SetValue Er: " has 24, which leaves 176
    // of the x. The number in brackets is the full length, 24 + 70000 = 70024.
    QTest::newRow("long error, excerpt")
        << "pm16c04-4>Wendelor @SetValue Er: " + QByteArray(70000, 'x') << false
        << "pm16c04-4: SetValue Er: " + QString(176, u'x') + "... (70024 characters)" << true;
    // Events and requests are not answers to our commands.
    QTest::newRow("event") << QByteArray("pm16c04-4>Wendelor _Moved Er: x") << false << "" << false;
    QTest::newRow("request") << QByteArray("pm16c04-4>Wendelor Er: x") << false << "" << false;
}

// First sends a command that fits the answer, then plays the answer back and looks only at the log
// lines added after that point.
void tst_HemraMessages::deviceAnswersLogged()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, logSending);
    QFETCH(QString, logged);
    QFETCH(bool, red);

    HemraLink link;
    QVERIFY(link.logIn());
    // Only answers to what we sent are shown: the command of the answer goes out first.
    AMsg m;
    // Parsed here only to take the line apart: its addressee's channel, its sender and its command
    // become the arguments of sendCmd(), so the data needs no columns for them.
    QVERIFY(m.parse(QString::fromUtf8(line)));
    QVERIFY(link.hemra->sendCmd(m.toCh, m.fromName, m.cmd + QStringLiteral(" 1")));
    QVERIFY(link.peer->waitForLines(1));
    // Switched on only after the command has reached the peer, and the log is counted after that,
    // so the outgoing command is not among the lines examined.
    link.hemra->setLogSendingMsg(logSending);
    const qsizetype before = link.rec->logs.size();
    link.peer->send(line + "\nEvil>Wendelor IsBusy\n");
    // The peer has two lines by now, the command sent above and the IsBusy answer, which shows
    // that the device's line has been handled.
    QVERIFY(link.peer->waitForLines(2));

    QList<HemraRecorder::LogLine> lines = link.rec->logs.mid(before);
    // The IsBusy answer itself, when sent lines are logged.
    if (logSending)
        lines.removeLast();
    if (logged.isEmpty()) {
        QCOMPARE(lines.size(), 0);
        return;
    }
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().text, logged);
    QCOMPARE(lines.first().color, red ? QColor(Qt::red) : QColor(Qt::black));
}

// Sends one very long request full of stray quotes and checks that each item is still parsed while
// the number and the length of the debug messages stay small. The time taken is printed but not
// compared with a limit.
void tst_HemraMessages::quoteEndedItemsStayFast()
{
    // Items that end in a quote each gave a warning quoting the whole rest of the line.
    HemraLink link;
    QVERIFY(link.logIn());
    QByteArray line = "Evil>Wendelor SetText";
    // Each round adds three bytes and one parameter. The 21 bytes of the start grow to 65412 in
    // 21797 rounds, which is the number that (line.size() - 21) / 3 gives below.
    while (line.size() + 4 < 65415)
        line += " a\"";
    auto capture = std::make_unique<DebugCapture>();
    QElapsedTimer clock;
    clock.start();
    link.peer->send(line + "\nEvil>Wendelor Hello\n");
    QVERIFY(link.peer->waitForLines(1, 60000));
    const qint64 ms = clock.elapsed();
    // Copied before the capture is destroyed, because the list is a member of that object.
    const QStringList warnings = capture->debug;
    capture.reset();
    qInfo("64 KiB line of quote-ended items, then Hello: answered after %lld ms", ms);
    QCOMPARE(link.peer->lines().first(),
             QByteArray("Wendelor>Evil @Hello Hello! I am Wendelor. Nice to meet you!"));
    QCOMPARE(link.rec->anyAsks.size(), 1);
    QCOMPARE(link.rec->anyAsks.first().params.size(), (line.size() - 21) / 3);
    // A few warnings of bounded length, not one per item.
    QVERIFY2(warnings.size() <= 3, qPrintable(QString::number(warnings.size())));
    for (const QString& m : warnings)
        QVERIFY2(m.size() < 400, qPrintable(m.left(400)));
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below,
// after the class definition.
QTEST_MAIN(tst_HemraMessages)
#include "tst_HemraMessages.moc"
