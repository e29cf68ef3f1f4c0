#include "HemraLink.h"

#include <QTest>

// Lines received after the login: built-in answers and the signals for everything else.
class tst_HemraMessages : public QObject
{
    Q_OBJECT

private slots:
    void builtInAnswers_data();
    void builtInAnswers();
    void notAnswered_data();
    void notAnswered();
    void severalLinesInOneSegment();
};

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
    QTest::newRow("Hello to a channel")
        << QByteArray("Shutter>Wendelor.ch2 Hello\n") << false << "Wendelor.ch2>Shutter " + hello;
    QTest::newRow("Hello from a channel, CR LF")
        << QByteArray("Shutter.c1>Wendelor Hello\r\n") << false << "Wendelor>Shutter.c1 " + hello;
    QTest::newRow("Help") << QByteArray("Shutter>Wendelor Help\n") << false
                          << QByteArray("Wendelor>Shutter @Help Commands : Hello Help IsBusy");
    QTest::newRow("Help IsBusy") << QByteArray("Shutter>Wendelor Help IsBusy\n") << false
                                 << QByteArray("Wendelor>Shutter @Help : Answer if Brovek is busy");
    QTest::newRow("Help Hello extra")
        << QByteArray("Shutter>Wendelor Help Hello more\n") << false
        << QByteArray("Wendelor>Shutter @Help : Answer greeting message");
    QTest::newRow("Help Foo") << QByteArray("Shutter>Wendelor Help Foo\n") << false
                              << QByteArray("Wendelor>Shutter @Help Er: Command [Foo] not found.");
    QTest::newRow("Help help") << QByteArray("Shutter>Wendelor Help help\n") << false
                               << QByteArray(
                                      "Wendelor>Shutter @Help Er: Command [help] not found.");
    // The trailing blank makes one empty parameter.
    QTest::newRow("Help and a blank")
        << QByteArray("Shutter>Wendelor Help \n") << false
        << QByteArray("Wendelor>Shutter @Help Er: Command [] not found.");
    QTest::newRow("Help with percent signs")
        << QByteArray("Shutter>Wendelor Help %1%2\n") << false
        << QByteArray("Wendelor>Shutter @Help Er: Command [%1%2] not found.");
    QTest::newRow("IsBusy, idle") << QByteArray("Shutter>Wendelor IsBusy\n") << false
                                  << QByteArray("Wendelor>Shutter @IsBusy 0");
    QTest::newRow("IsBusy, busy") << QByteArray("Shutter>Wendelor IsBusy\n") << true
                                  << QByteArray("Wendelor>Shutter @IsBusy 1");
}

void tst_HemraMessages::builtInAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, busy);
    QFETCH(QByteArray, answer);

    HemraLink link;
    QVERIFY(link.logIn());
    int lines = 0;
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

void tst_HemraMessages::notAnswered_data()
{
    QTest::addColumn<QByteArray>("line");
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
    QTest::newRow("empty request") << QByteArray("Shutter>Wendelor \n") << "ask"
                                   << "" << QStringList{};
    QTest::newRow("UTF-8 in") << QByteArray("Shutter>Wendelor 日本 é\n") << "ask"
                              << "日本" << QStringList{"é"};
    // Not answerable as routed: the sender's name cannot be written back exactly.
    QTest::newRow("UTF-8 sender") << QByteArray("ノード>Wendelor IsBusy\n") << "none"
                                  << "" << QStringList{};
    QTest::newRow("NUL and bad UTF-8") << QByteArray("\xffgar>Wendel\0or Stop\n", 20) << "none"
                                       << "" << QStringList{};
    QTest::newRow("header only") << QByteArray("Shutter>Wendelor\n") << "none"
                                 << "" << QStringList{};
    QTest::newRow("no greater-than") << QByteArray("Shutter Wendelor Stop\n") << "none"
                                     << "" << QStringList{};
    QTest::newRow("empty line") << QByteArray("\n") << "none"
                                << "" << QStringList{};
    QTest::newRow("unclosed quote") << QByteArray("Shutter>Wendelor Say \"a b\n") << "ask"
                                    << "Say" << QStringList{"a b"};
}

void tst_HemraMessages::notAnswered()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, signal);
    QFETCH(QString, cmd);
    QFETCH(QStringList, params);

    HemraLink link;
    QVERIFY(link.logIn());
    if (QByteArray(QTest::currentDataTag()) == "unclosed quote")
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("not ended by quote")));
    // The IsBusy request after it proves nothing was written for the line itself.
    link.peer->send(line + "Shutter>Wendelor IsBusy\n");
    QVERIFY(link.peer->waitForLines(1));
    QCOMPARE(link.peer->lines().first(), QByteArray("Wendelor>Shutter @IsBusy 0"));
    QCOMPARE(link.rec->answers.size(), 1);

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
    QCOMPARE(m.line, QString::fromUtf8(line).remove(u'\n'));
}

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

QTEST_MAIN(tst_HemraMessages)
#include "tst_HemraMessages.moc"
