/*
 * Runs a Hemra client against a scripted peer on a real event loop and checks what the client
 * logs, signals and shows about commands it has sent. Each test builds its own HemraLink, sets
 * timeouts and heartbeat, logs in, and only then attaches signal spies, so signals from the login
 * are not counted. The peer's script plays both the server and other nodes, and withholds, delays
 * or refuses answers to force each outcome. Results are read from four places: lines the peer
 * received, recorder logs, signals and the status labels. Since much is timed, the waits and
 * bounds belong to the checks.
 */
#include "HemraLink.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// What "sent" claims on a scripted link: answers awaited, Stops owed and sent again, and the
// heartbeat judged by its own answers.
class tst_HemraDelivery : public QObject
{
    Q_OBJECT

private slots:
    void heartbeatWindow();
    void burstThenSilence();
    void unconfirmedCommand();
    // Qt Test pairs this with the slot of the same name without `_data` and runs that slot once
    // per row, so the two names must stay in step.
    void releasesSentAgain_data();
    void releasesSentAgain();
    void stopOwedOverADrop();
    void heartbeatLoggedAsSent();
    void helpLeavesLockOut();
    void lateAnswersPairWithTheirCommands();
    void refusedStopOnTheStrip();
    void lateFirstHeartbeatAmongOtherNodes();
};

namespace {

// Compared for equality with the colour stored in a log line, so a changed shade in the client
// fails the tests even if it looks alike.
const QColor red(Qt::red);
const QColor orange(230, 120, 0);

// Answers the client's heartbeats as the server would, from line `seen` on.
void answerHellos(ScriptedPeer& peer, qsizetype& seen)
{
    // `seen` belongs to the caller and carries over between calls, so a Hello is answered once
    // however often this is polled.
    const QList<QByteArray> lines = peer.lines();
    for (; seen < lines.size(); ++seen) {
        if (lines.at(seen) == "Wendelor>System Hello")
            peer.send("System>Wendelor @Hello Hello! I am System. Nice to meet you!\n");
    }
}

int countLines(const ScriptedPeer& peer, const QByteArray& line)
{
    // Counts whole-line matches: "Wendelor>M1 Stop" does not count a longer line that merely
    // starts with it.
    return int(peer.lines().count(line));
}

QList<HemraRecorder::LogLine> logsMatching(const HemraRecorder& rec, const QString& pattern)
{
    // The pattern may match anywhere in the text unless it carries its own anchors. Literal texts
    // with brackets or dots need QRegularExpression::escape first.
    const QRegularExpression re(pattern);
    QList<HemraRecorder::LogLine> out;
    for (const HemraRecorder::LogLine& l : rec.logs) {
        if (re.match(l.text).hasMatch())
            out << l;
    }
    return out;
}

// Takes the challenge, reads the key and answers `reply`.
bool loginAnswered(ScriptedPeer& peer, int connection, const QByteArray& reply)
{
    // `connection` is a running total, not an index: 2 waits for the client's first return after a
    // drop.
    if (!QTest::qWaitFor([&] { return peer.connections() >= connection; }, 10000))
        return false;
    peer.send("0\n");
    if (!peer.waitForLines(1, 10000))
        return false;
    peer.send(reply);
    // True means the reply was sent, not that the client has taken it; the caller still has to
    // wait for an effect of the login.
    return true;
}

} // namespace

void tst_HemraDelivery::heartbeatWindow()
{
    HemraLink link;
    link.hemra->setHeartbeat(1);
    QVERIFY(link.logIn());
    QSignalSpy answering(link.hemra.get(), &Hemra::answeringChanged);
    // Starts at 0 so that a Hello received before the loop below is answered too.
    qsizetype seen = 0;
    QElapsedTimer clock;
    clock.start();
    // Answered for a while, so the heartbeat's answers are what counts.
    while (clock.elapsed() < 3500) {
        answerHellos(*link.peer, seen);
        QTest::qWait(5);
    }
    // Stops answering right after an answer; another node's lines keep coming meanwhile.
    const int before = countLines(*link.peer, "Wendelor>System Hello");
    // Waits for a fresh Hello, so that the answer sent next is truly the last one and the clock
    // started after it measures from that answer.
    QVERIFY(QTest::qWaitFor(
        [&] { return countLines(*link.peer, "Wendelor>System Hello") > before; }, 3000));
    answerHellos(*link.peer, seen);
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    qint64 notAnsweringAt = -1;
    // Lets the first pass send a tick at once: 0 - (-100) is 100, past the 50 ms spacing.
    qint64 lastTick = -100;
    while (sinceAnswer.elapsed() < 3000 && notAnsweringAt < 0) {
        if (sinceAnswer.elapsed() - lastTick >= 50) {
            lastTick = sinceAnswer.elapsed();
            link.peer->send("Other>Wendelor _Tick\n");
        }
        // Runs the event loop so the client can work, and keeps the error of the measured time to
        // a few milliseconds.
        QTest::qWait(2);
        if (!answering.isEmpty())
            notAnsweringAt = sinceAnswer.elapsed();
    }
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.at(0).at(0).toBool(), false);
    // With a heartbeat of 1, the verdict is due two seconds after the last answer, with 200 ms of
    // slack. Had the ticks counted as answers, the loop would have run out with -1.
    QVERIFY2(notAnsweringAt >= 2000 && notAnsweringAt <= 2200,
             qPrintable(QString::number(notAnsweringAt)));
    QCOMPARE(link.hemra->statusL->text(), QStringLiteral("Not answering"));
    qInfo("not answering %lld ms after the last answer to the heartbeat", notAnsweringAt);
}

void tst_HemraDelivery::burstThenSilence()
{
    HemraLink link;
    // With the heartbeat check off, no verdict on the heartbeat can disturb the silence after the
    // burst.
    link.hemra->setHeartbeat(0);
    QVERIFY(link.logIn());
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += "Other>Wendelor _Event " + QByteArray::number(i) + '\n';
    QElapsedTimer spent;
    spent.start();
    link.peer->send(burst);
    // Nothing more comes: each slice must see to the next by itself.
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->anyEvents.size(), 1000, 1000);
    // Events are numbered from 0, so the thousandth carries 999; together with the count this
    // shows the tail was not lost.
    QCOMPARE(link.rec->anyEvents.last().paramText.trimmed(), QStringLiteral("999"));
    qInfo("1000 lines handled in %lld ms", spent.elapsed());
}

void tst_HemraDelivery::unconfirmedCommand()
{
    HemraLink link;
    link.hemra->setAnswerTimeout(500);
    QVERIFY(link.logIn());
    QSignalSpy unconfirmed(link.hemra.get(), &Hemra::commandUnconfirmed);
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Move 5")));
    // M2 is the counterpart that does get its answer: it must produce no report, which the single
    // "not confirmed" line below proves.
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M2"), QStringLiteral("Move 6")));
    QVERIFY(link.peer->waitForLines(2));
    link.peer->send("M2>Wendelor @Move Ok:\n");
    const QString line = QStringLiteral("Hemra: M1 Move 5 (not confirmed: no answer within 0.5 s)");
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(line), 1, 3000);
    // Longer than the 500 ms timeout, so a second report for the same command would have appeared
    // by now.
    QTest::qWait(700);
    QCOMPARE(logsMatching(*link.rec, QStringLiteral("not confirmed")).size(), 1);
    QCOMPARE(logsMatching(*link.rec, QStringLiteral("not confirmed")).at(0).color, red);
    QCOMPARE(unconfirmed.size(), 1);
    QCOMPARE(unconfirmed.at(0).at(0).toString(), QStringLiteral("M1"));
    QCOMPARE(unconfirmed.at(0).at(1).toString(), QStringLiteral("Move 5"));
    // A move is never sent again.
    QCOMPARE(countLines(*link.peer, "Wendelor>M1 Move 5"), 1);
    // Only a Stop can be owed; an unanswered Move is reported and then forgotten.
    QCOMPARE(link.hemra->stopsWaiting(), 0);
}

void tst_HemraDelivery::releasesSentAgain_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("answer"); // to the first, empty for none
    QTest::addColumn<bool>("newer");        // a newer command to the target after it
    // Total times the command must be seen on the wire, the first send included: 2 means one
    // repeat.
    QTest::addColumn<int>("sends");
    QTest::newRow("Stop, no answer") << "Stop" << QByteArray() << false << 2;
    QTest::newRow("Stop, Er:") << "Stop" << QByteArray("M1>Wendelor @Stop Er: jammed\n") << false
                               << 1;
    QTest::newRow("Stop, a newer command since") << "Stop" << QByteArray() << true << 1;
    // Sent with the same release flag as the Stops, yet expected once: the flag alone does not
    // earn a repeat.
    QTest::newRow("SetValue 5 on a release") << "SetValue 5" << QByteArray() << false << 1;
}

void tst_HemraDelivery::releasesSentAgain()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, newer);
    QFETCH(int, sends);
    HemraLink link;
    link.hemra->setAnswerTimeout(500);
    QVERIFY(link.logIn());
    QSignalSpy waiting(link.hemra.get(), &Hemra::stopsWaitingChanged);
    // The last argument marks the command as a release; the Speed command below goes without it.
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), command, true));
    const QByteArray wire = "Wendelor>M1 " + command.toLatin1();
    QVERIFY(link.peer->waitForLines(1));
    if (!answer.isEmpty())
        link.peer->send(answer);
    if (newer)
        QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Speed 3")));

    // Only the row with an unanswered Stop and no newer command gets here; the other rows go
    // straight to the quiet period.
    if (sends == 2) {
        QTRY_VERIFY_WITH_TIMEOUT(
            link.hemra->stopsWaitingL->isVisible() || !link.hemra->stopsWaitingL->isHidden(), 2000);
        QCOMPARE(link.hemra->stopsWaitingL->text(), QStringLiteral("1 Stops waiting: M1"));
        QCOMPARE(waiting.at(0).at(0).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(countLines(*link.peer, wire), 2, 3000);
        // The device answers both, the first late: each answer confirms its own.
        link.peer->send("M1>Wendelor @Stop Ok:\nM1>Wendelor @Stop Ok:\n");
        // Two answers but one late line: the first belongs to the original send, whose 500 ms had
        // passed, while the second answers the repeat in time and is not logged as late.
        QTRY_COMPARE_WITH_TIMEOUT(
            logsMatching(*link.rec,
                         QStringLiteral("^Hemra: M1 Stop \\(confirmed \\d+\\.\\d s late\\)$"))
                .size(),
            1, 3000);
        const QList<HemraRecorder::LogLine> again = logsMatching(
            *link.rec, QStringLiteral("^Hemra: M1 Stop \\(sent again, 1\\.[5-9] s late\\)$"));
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.at(0).color, orange);
        QCOMPARE(link.hemra->stopsWaiting(), 0);
        QVERIFY(link.hemra->stopsWaitingL->isHidden());
        QCOMPARE(waiting.last().at(0).toInt(), 0);
    }
    // Long enough for a second and a third time; nothing more goes.
    QTest::qWait(2500);
    QCOMPARE(countLines(*link.peer, wire), sends);
    QCOMPARE(link.hemra->stopsWaiting(), 0);
    // One "sent again" line for the repeated Stop, none for the rows sent once.
    QVERIFY(logsMatching(*link.rec, QStringLiteral("sent again")).size() == sends - 1);
}

void tst_HemraDelivery::stopOwedOverADrop()
{
    HemraLink link;
    // Long enough that the drop comes before the timeout, so the reason logged is the dropped link
    // and not a missing answer.
    link.hemra->setAnswerTimeout(2000);
    link.hemra->setReconnectMax(1);
    QVERIFY(link.logIn());
    QSignalSpy waiting(link.hemra.get(), &Hemra::stopsWaitingChanged);
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Move 9")));
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(link.peer->waitForLines(2));
    // The server goes before it answers.
    link.peer->closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->notReady, 1, 5000);
    // Both commands are reported at the drop, but only the Stop stays owed afterwards.
    for (const char* text : {"Hemra: M1 Move 9 (not confirmed: the link dropped)",
                             "Hemra: M1 Stop (not confirmed: the link dropped)"}) {
        const QList<HemraRecorder::LogLine> l =
            logsMatching(*link.rec, QRegularExpression::escape(QString::fromLatin1(text)));
        QCOMPARE(l.size(), 1);
        QCOMPARE(l.at(0).color, red);
    }
    QCOMPARE(link.hemra->stopsWaiting(), 1);
    QCOMPARE(link.hemra->stopsWaitingL->text(), QStringLiteral("1 Stops waiting: M1"));
    QCOMPARE(waiting.size(), 1);
    // Back by itself: the Stop goes out first after the login, said in orange; the move never.
    QVERIFY(loginAnswered(*link.peer, 2, "System>Wendelor Ok: welcome\n"));
    QTRY_VERIFY_WITH_TIMEOUT(countLines(*link.peer, "Wendelor>M1 Stop") == 1, 5000);
    // Index 0 is the key sent during this login, so index 1 is the first line after it.
    QCOMPARE(link.peer->lines().at(1), QByteArray("Wendelor>M1 Stop"));
    QCOMPARE(logsMatching(*link.rec, QStringLiteral("^Hemra: M1 Stop \\(sent again, \\d+\\.\\d s "
                                                    "late\\)$"))
                 .size(),
             1);
    // Holds because the peer's lines are those of the new connection; the Move had been received
    // on the old one.
    QCOMPARE(countLines(*link.peer, "Wendelor>M1 Move 9"), 0);
    // The peer has not answered the repeat: sending it again is enough to end the waiting.
    QCOMPARE(link.hemra->stopsWaiting(), 0);
    QCOMPARE(waiting.last().at(0).toInt(), 0);
}

void tst_HemraDelivery::heartbeatLoggedAsSent()
{
    HemraLink link;
    // The check off: the heartbeat still goes, and is logged like every line.
    link.hemra->setHeartbeat(0);
    // Switched on before the login, so the lines sent while logging in fall under the last check
    // as well.
    link.hemra->setLogSendingMsg(true);
    QVERIFY(link.logIn());
    QVERIFY(link.peer->waitForLines(1, 5000));
    QCOMPARE(link.peer->lines().at(0), QByteArray("Wendelor>System Hello"));
    QTRY_COMPARE_WITH_TIMEOUT(link.rec->logCount(QStringLiteral("---- Snd Wendelor>System Hello")),
                              1, 2000);
    // A logged send must have the `>` right after the name; a space followed by anything else
    // there would match and fail.
    QVERIFY(logsMatching(*link.rec, QStringLiteral("^---- Snd Wendelor [^>]")).isEmpty());
}

void tst_HemraDelivery::helpLeavesLockOut()
{
    HemraLink link;
    QVERIFY(link.logIn());
    // Here the roles turn: the peer speaks as a node called Shutter and the client has to answer.
    // All three requests go in one block, and the replies are expected in the same order.
    link.peer->send("Shutter>Wendelor Help\nShutter>Wendelor Help Lock\nShutter>Wendelor Help "
                    "Unlock\n");
    QVERIFY(link.peer->waitForLines(3));
    QCOMPARE(link.peer->lines().mid(0, 3),
             (QList<QByteArray>{"Wendelor>Shutter @Help Commands : Hello Help IsBusy",
                                "Wendelor>Shutter @Help Er: Command [Lock] not found.",
                                "Wendelor>Shutter @Help Er: Command [Unlock] not found."}));
}

void tst_HemraDelivery::lateAnswersPairWithTheirCommands()
{
    HemraLink link;
    // Lies between the two delays used below, so answers after 3000 ms are late and those after
    // 200 ms are in time.
    link.hemra->setAnswerTimeout(1000);
    link.hemra->setHeartbeat(0);
    QVERIFY(link.logIn());
    // A device that answers every command 3 s late, then 0.2 s late, then out of the blue.
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, QByteArray>> answers;
    for (int i = 1; i <= 6; ++i) {
        QVERIFY(
            link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Move %1").arg(i)));
        QVERIFY(link.peer->waitForLines(i, 5000));
        // Sends are 300 ms apart, so Moves 1 to 3 go at about 0, 300 and 600 and their answers
        // fall due at 3000, 3300 and 3600. Due times only grow, so the front of the list is the
        // next to send.
        answers.append({clock.elapsed() + (i <= 3 ? 3000 : 200), "M1>Wendelor @Move Ok:\n"});
        // The quick ones only once the late ones are through: a device answers in order.
        const qint64 next = i == 3 ? answers.last().first + 300 : clock.elapsed() + 300;
        // After Move 3 this runs until about 3900, 300 ms past its answer. Move 4 thus goes out
        // with nothing outstanding, and its quick answer cannot overtake a late one.
        while (clock.elapsed() < next) {
            while (!answers.isEmpty() && answers.first().first <= clock.elapsed())
                link.peer->send(answers.takeFirst().second);
            QTest::qWait(10);
        }
    }
    while (!answers.isEmpty()) {
        if (answers.first().first <= clock.elapsed())
            link.peer->send(answers.takeFirst().second);
        QTest::qWait(10);
    }
    // An answer with no command left to wait for it; it must not confirm anything a second time.
    link.peer->send("M1>Wendelor @Move Ok:\n");
    QTest::qWait(1500);
    // Hides the file-wide colour of the same name for the rest of this function.
    const QList<HemraRecorder::LogLine> red =
        logsMatching(*link.rec, QStringLiteral("^Hemra: M1 Move \\d \\(not confirmed"));
    const QList<HemraRecorder::LogLine> late = logsMatching(
        *link.rec, QStringLiteral("^Hemra: M1 Move \\d \\(confirmed \\d+\\.\\d s late\\)$"));
    QStringList named, confirmed;
    // Fields count from 0, so "Hemra: M1 Move 1 (not confirmed..." gives "M1 Move 1".
    for (const HemraRecorder::LogLine& l : red)
        named << l.text.section(u' ', 1, 3);
    for (const HemraRecorder::LogLine& l : late) {
        confirmed << l.text.section(u' ', 1, 3);
        QCOMPARE(l.color, Delivery::confirmedColor);
    }
    // Each named once and confirmed once, by its own answer.
    QCOMPARE(named, (QStringList{"M1 Move 1", "M1 Move 2", "M1 Move 3"}));
    // Moves 4 to 6 appear in neither list: the late answers were not shifted onto the quick
    // commands.
    QCOMPARE(confirmed, (QStringList{"M1 Move 1", "M1 Move 2", "M1 Move 3"}));
    for (const HemraRecorder::LogLine& l : late) {
        // The text after the bracket is "confirmed 3.0 s late)", whose field 1 is the number 3.0.
        const double s = l.text.section(u'(', 1).section(u' ', 1, 1).toDouble();
        QVERIFY2(s >= 2.9 && s < 6, qPrintable(l.text));
    }
}

void tst_HemraDelivery::refusedStopOnTheStrip()
{
    HemraLink link;
    link.hemra->setAnswerTimeout(500);
    QVERIFY(link.logIn());
    // The first signal reports a single refusal with target and reason; the second carries the
    // list of targets still marked as refused.
    QSignalSpy refusedOne(link.hemra.get(), &Hemra::stopRefused);
    QSignalSpy refused(link.hemra.get(), &Hemra::stopsRefusedChanged);
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(link.peer->waitForLines(1));
    link.peer->send("M1>Wendelor @Stop Er: jammed\n");
    QTRY_COMPARE_WITH_TIMEOUT(refusedOne.size(), 1, 3000);
    QCOMPARE(refusedOne.at(0).at(0).toString(), QStringLiteral("M1"));
    QCOMPARE(refusedOne.at(0).at(1).toString(), QStringLiteral("Er: jammed"));
    QCOMPARE(refused.last().at(0).toStringList(), QStringList{"M1"});
    const QString line =
        QStringLiteral("Hemra: M1 Stop refused: Er: jammed; the motor may still be moving");
    QCOMPARE(link.rec->logCount(line), 1);
    QCOMPARE(logsMatching(*link.rec, QRegularExpression::escape(line)).at(0).color, red);
    QVERIFY(!link.hemra->stopsWaitingL->isHidden());
    // The same label serves Stops waiting and Stops refused, so its text tells which state is
    // shown.
    QCOMPARE(link.hemra->stopsWaitingL->text(), QStringLiteral("1 Stop refused: M1"));
    // An Er: is not sent again.
    QTest::qWait(1500);
    QCOMPARE(countLines(*link.peer, "Wendelor>M1 Stop"), 1);
    // The operator clears it with a click on the red line.
    QTest::mouseClick(link.hemra->stopsWaitingL, Qt::LeftButton);
    // mouseClick delivers the event before it returns, so no waiting is needed here.
    QVERIFY(link.hemra->stopsWaitingL->isHidden());
    QVERIFY(refused.last().at(0).toStringList().isEmpty());
    // Refused again, then a later Stop to the target is confirmed.
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(link.peer->waitForLines(2));
    link.peer->send("M1>Wendelor @Stop Er: jammed\n");
    // The click left an empty list as the last signal, so this can only pass on a new refusal.
    QTRY_COMPARE_WITH_TIMEOUT(refused.last().at(0).toStringList(), QStringList{"M1"}, 3000);
    QVERIFY(link.hemra->sendCmd(QString(), QStringLiteral("M1"), QStringLiteral("Stop"), true));
    QVERIFY(link.peer->waitForLines(3));
    link.peer->send("M1>Wendelor @Stop Ok:\n");
    // A confirmed Stop to the same target clears the mark just as the click did.
    QTRY_VERIFY_WITH_TIMEOUT(refused.last().at(0).toStringList().isEmpty(), 3000);
    QVERIFY(link.hemra->stopsWaitingL->isHidden());
}

void tst_HemraDelivery::lateFirstHeartbeatAmongOtherNodes()
{
    HemraLink link;
    link.hemra->setHeartbeat(1);
    link.hemra->setAnswerTimeout(1000);
    link.hemra->setReconnectMax(0);
    QVERIFY(link.logIn());
    QSignalSpy answering(link.hemra.get(), &Hemra::answeringChanged);
    // The server never answers our heartbeat; another node's lines keep coming.
    QElapsedTimer clock;
    clock.start();
    // Hellos are deliberately left unanswered while a tick goes out about every 50 ms, so the line
    // is never quiet. The loop ends at the first verdict, or after 8 s, when the count below
    // fails.
    while (clock.elapsed() < 8000 && answering.isEmpty()) {
        link.peer->send("Other>Wendelor _Tick\n");
        QTest::qWait(50);
    }
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.at(0).at(0).toBool(), false);
    QCOMPARE(logsMatching(*link.rec, QStringLiteral("^Hemra did not answer our heartbeat within "
                                                    "1 s: until it does"))
                 .size(),
             1);
    // Its first answer ends that at once.
    link.peer->send("System>Wendelor @Hello Hello! I am System. Nice to meet you!\n");
    // The second signal is the recovery; the first was the verdict that the server is not
    // answering.
    QTRY_COMPARE_WITH_TIMEOUT(answering.size(), 2, 3000);
    QCOMPARE(answering.at(1).at(0).toBool(), true);
    QCOMPARE(link.rec->logCount(QStringLiteral(
                 "Hemra answers our heartbeat: only its answers to it count again.")),
             1);
    // Not answering is a status only: the link is still up after the verdict and the recovery.
    QVERIFY(link.hemra->isConnected());
    qInfo("not answering %lld ms after the login", clock.elapsed());
}

// The class with Q_OBJECT is declared in this source file, so its moc output has to be included
// here, after the class, for the test to link.
QTEST_MAIN(tst_HemraDelivery)
#include "tst_HemraDelivery.moc"
