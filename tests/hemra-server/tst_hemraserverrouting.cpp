// Routing of hemra-server with three real nodes on loopback: delivery, absent nodes,
// spoofed senders, the System node and the simulated devices.

#include "HemraServerProcess.h"
#include "TestNode.h"
#include "hemra/AMsg.h"

#include <QTest>

#include <memory>

// Sends lines through one running hemra-server and checks which node receives what, byte for byte.
// The server and its three logged-in nodes are set up once and shared by all tests, so device
// values, connections and log text carry over from one test to the next. The table tests pass each
// row's line to sendAndCollect, which sends it from Alpha, follows it with a numbered marker to
// each node and returns what came in before the marker. That way a line that must not arrive is
// noticed without waiting for a time-out. The other tests talk to the nodes directly and also wait
// for log lines.
class tst_HemraServerRouting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void route_data();
    void route();
    void eventsToSystemAreLogged();
    void departedNode();
    void deviceCommands_data();
    void deviceCommands();
    void deviceValuesPerChannel();

private:
    // Lines each node received up to the marker that follows the row's line.
    QList<QList<QByteArray>> sendAndCollect(const QByteArray& line);

    // Shared by all tests; started in initTestCase and stopped in cleanupTestCase.
    HemraServerProcess m_server;
    // Alpha, Bravo and Charlie in this order; the results of sendAndCollect use the same indexes.
    std::unique_ptr<TestNode> m_nodes[3];
    // Number of the last marker sent. It only grows, so each row's marker differs from those
    // before it.
    int m_mark = 0;
};

// Qt Test runs this before the first test and runs no test if it fails, so the tests can take the
// three logins for granted.
void tst_HemraServerRouting::initTestCase()
{
    const QStringList names{QStringLiteral("Alpha"), QStringLiteral("Bravo"),
                            QStringLiteral("Charlie")};
    for (const QString& name : names)
        QVERIFY(
            m_server.addNode(name, {name + QStringLiteral("-k0"), name + QStringLiteral("-k1")}));
    // Delta gets a key but no connection. The rows about an absent node need a name that the
    // server knows and that is not there, and departedNode logs it in later.
    QVERIFY(m_server.addNode(QStringLiteral("Delta"), {QStringLiteral("Delta-k0")}));
    m_server.addDevice(QStringLiteral("Shutter"));
    m_server.addDevice(QStringLiteral("pm16c04-4"));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    for (int i = 0; i < 3; ++i) {
        m_nodes[i] = std::make_unique<TestNode>(names[i]);
        QVERIFY(m_nodes[i]->login(
            m_server.port(), {names[i] + QStringLiteral("-k0"), names[i] + QStringLiteral("-k1")}));
    }
}

// The nodes go first, so the server is stopped with none of these connections left open.
void tst_HemraServerRouting::cleanupTestCase()
{
    for (auto& node : m_nodes)
        node.reset();
    QVERIFY2(m_server.stop(), qPrintable(m_server.output()));
}

namespace {

// What the server itself answers must reach the client's parser as an answer to the
// request: addressed to its sender, for its command, from the node it was sent to.
void verifyClientSeesAnswer(const QByteArray& request, const QByteArray& answer,
                            const QByteArray& answeringNode)
{
    // Parses the answer with the client's own message class, so an answer that only looks right as
    // text still fails. A failed check returns from this helper only, but the running test is
    // marked as failed all the same.
    AMsg a;
    QVERIFY2(a.parse(QString::fromUtf8(answer)), answer);
    QCOMPARE(a.kind, int(AMsg::Answer));
    AMsg r;
    // A request without a readable header, or one in another node's name, is answered to Alpha and
    // not to the sender it claims. Its header is then no measure for the answer.
    if (!r.parse(QString::fromUtf8(request)) || r.fromNode != QLatin1String("Alpha"))
        return;
    QCOMPARE(a.to, r.from);
    QCOMPARE(a.cmd, r.cmd);
    // A null name means that the caller does not say who should answer, as in route, where it may
    // be System or a device.
    if (!answeringNode.isNull())
        QCOMPARE(a.fromNode, QString::fromUtf8(answeringNode));
    // If the addressed node answers itself, the channel must match too. When System answers on
    // behalf of an absent node, the names differ and this check does not apply.
    if (a.fromNode == r.toNode)
        QCOMPARE(a.from, r.to);
}

} // namespace

// Returns one list per node, in the order of m_nodes. If a marker does not arrive, the result is
// empty, so callers check for a size of 3 before they use an index.
QList<QList<QByteArray>> tst_HemraServerRouting::sendAndCollect(const QByteArray& line)
{
    // Lines left over from an earlier test or row would otherwise be counted as caused by this
    // one.
    for (auto& node : m_nodes)
        node->clearLines();
    TestNode& alpha = *m_nodes[0];
    alpha.sendLine(line);
    // Lines from one sender are handled in order, so once the markers are in, everything
    // the row's line caused has arrived too.
    const QByteArray mark = "Mark " + QByteArray::number(++m_mark);
    // Alpha sends a marker to itself as well, for instance "Alpha>Alpha Mark 7", since most
    // answers of interest come back to Alpha.
    for (auto& node : m_nodes)
        alpha.sendLine("Alpha>" + node->name().toUtf8() + ' ' + mark);
    QList<QList<QByteArray>> result;
    for (auto& node : m_nodes) {
        if (node->waitForLine(mark).isNull())
            return {};
        QList<QByteArray> before;
        // Only lines ahead of the marker belong to the row. The marker itself is left out.
        for (const QByteArray& l : node->lines()) {
            if (l.endsWith(mark))
                break;
            before.append(l);
        }
        result.append(before);
    }
    return result;
}

void tst_HemraServerRouting::route_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("toAlpha");
    QTest::addColumn<QByteArray>("toBravo");
    QTest::addColumn<QByteArray>("toCharlie");

    // A null array stands for "this node receives nothing". The test asks isNull, so it stays
    // distinct from an empty line that does arrive.
    const QByteArray none;
    QTest::newRow("to a node") << QByteArray("Alpha>Bravo Hello") << none
                               << QByteArray("Alpha>Bravo Hello") << none;
    QTest::newRow("channel to channel") << QByteArray("Alpha.ch1>Bravo.ch2 SetValue 3") << none
                                        << QByteArray("Alpha.ch1>Bravo.ch2 SetValue 3") << none;
    // Alpha gets its own line back here. This is delivery and not an answer of the server, which
    // is why route skips the answer check when the received line equals the sent one.
    QTest::newRow("to itself") << QByteArray("Alpha>Alpha.x Hello")
                               << QByteArray("Alpha>Alpha.x Hello") << none << none;
    QTest::newRow("answer and event are routed")
        << QByteArray("Alpha>Charlie @GetValue 12") << none << none
        << QByteArray("Alpha>Charlie @GetValue 12");
    // After the header, double blanks, a control byte, invalid UTF-8 and a final carriage return
    // must pass through untouched.
    QTest::newRow("bytes unchanged")
        << QByteArray("Alpha>Charlie \"a b\"  \xff\xfe\x01 x\r") << none << none
        << QByteArray("Alpha>Charlie \"a b\"  \xff\xfe\x01 x\r");
    QTest::newRow("request to an absent node")
        << QByteArray("Alpha>Delta Hello")
        << QByteArray("System>Alpha @Hello Er: Node Delta is not connected.") << none << none;
    // The error goes back to the channel that asked, Alpha.ch3, and repeats only the command word,
    // not the text after it.
    QTest::newRow("request from a channel to an absent channel")
        << QByteArray("Alpha.ch3>Delta.x Stop now")
        << QByteArray("System>Alpha.ch3 @Stop Er: Node Delta is not connected.") << none << none;
    // Only requests get an error back. Answers and events to an absent node vanish silently, since
    // nobody waits for a reply to them.
    QTest::newRow("answer to an absent node")
        << QByteArray("Alpha>Delta @Hello hi") << none << none << none;
    QTest::newRow("event to an absent node")
        << QByteArray("Alpha>Delta _Changed 1") << none << none << none;
    // The error goes to the node that owns the connection. Bravo, whose name was used, hears
    // nothing of it.
    QTest::newRow("spoofed sender")
        << QByteArray("Bravo>Charlie Hello")
        << QByteArray("System>Alpha @Hello Er: Sender Bravo is not node Alpha.") << none << none;
    QTest::newRow("spoofed sender channel")
        << QByteArray("Bravo.ch1>Charlie Stop")
        << QByteArray("System>Alpha @Stop Er: Sender Bravo.ch1 is not node Alpha.") << none << none;
    // The sender must equal the node name in full. This row and the next would pass a comparison
    // by prefix or one that ignores case.
    QTest::newRow("prefix of own name")
        << QByteArray("Alph>Bravo Stop")
        << QByteArray("System>Alpha @Stop Er: Sender Alph is not node Alpha.") << none << none;
    QTest::newRow("own name in other case")
        << QByteArray("alpha>Bravo Stop")
        << QByteArray("System>Alpha @Stop Er: Sender alpha is not node Alpha.") << none << none;
    QTest::newRow("spoofed answer dropped")
        << QByteArray("Bravo>Charlie @Hello hi") << none << none << none;
    QTest::newRow("spoofed event dropped")
        << QByteArray("Bravo>System _ChangedIsBusy 1") << none << none << none;
    QTest::newRow("System Hello")
        << QByteArray("Alpha>System Hello")
        << QByteArray("System>Alpha @Hello Hello! I am System. Nice to meet you!") << none << none;
    // Connected nodes and devices share one sorted list in which capitals come before small
    // letters, so pm16c04-4 is last. Delta is missing because it is not connected.
    QTest::newRow("System listnodes")
        << QByteArray("Alpha>System listnodes")
        << QByteArray("System>Alpha @listnodes Alpha Bravo Charlie Shutter pm16c04-4") << none
        << none;
    QTest::newRow("System from a channel")
        << QByteArray("Alpha.ui>System Hello 1 2")
        << QByteArray("System>Alpha.ui @Hello Hello! I am System. Nice to meet you!") << none
        << none;
    QTest::newRow("System unknown request")
        << QByteArray("Alpha>System Reboot now")
        << QByteArray("System>Alpha @Reboot Er: Unknown command [Reboot].") << none << none;
    QTest::newRow("System event") << QByteArray("Alpha>System _ChangedIsBusy 1") << none << none
                                  << none;
    QTest::newRow("System answer") << QByteArray("Alpha>System @Hello hi") << none << none << none;
    // Only NODE[.CHANNEL]>NODE[.CHANNEL] with plain names is routed, whoever sends it: no
    // header can carry a second header or a command for the receiver to answer as its own.
    const QByteArray notPlain = "System>Alpha @ Er: Names must be letters, digits, _ or -.";
    // An answer swaps the two names. If this line were delivered, a reply would begin with
    // "Bravo.q>Shutter SetValue 99999>Alpha", which reads as a command from Bravo to the Shutter.
    QTest::newRow("quoted header holding a command")
        << QByteArray("\"Alpha>Bravo.q>Shutter SetValue 99999\" Hello") << notPlain << none << none;
    QTest::newRow("second greater-than")
        << QByteArray("Alpha>Bravo.q>Shutter Hello") << notPlain << none << none;
    QTest::newRow("quoted header, blank in sender channel")
        << QByteArray("\"Alpha.a b>Shutter\" Hello") << notPlain << none << none;
    QTest::newRow("quoted header, blank in device channel")
        << QByteArray("\"Alpha>Shutter.x y\" Stop") << notPlain << none << none;
    QTest::newRow("quoted plain header")
        << QByteArray("\"Alpha>Shutter\" Stop") << notPlain << none << none;
    QTest::newRow("quoted header, text right after the quote")
        << QByteArray("\"Alpha>Shutter\"Stop") << notPlain << none << none;
    QTest::newRow("punctuation in a channel")
        << QByteArray("Alpha>Bravo.a;b Hello") << notPlain << none << none;
    QTest::newRow("second full stop")
        << QByteArray("Alpha.a.b>Bravo Hello") << notPlain << none << none;
    QTest::newRow("empty channel") << QByteArray("Alpha>Bravo. Hello") << notPlain << none << none;
    QTest::newRow("control character")
        << QByteArray("Alpha>Bra\x01vo Hello") << notPlain << none << none;
    // Names are text both ends read alike: carriage returns that would join two broken
    // characters into one, and control characters, leave no header to route.
    QTest::newRow("nul, carriage return between broken bytes")
        << QByteArray("\x00\xc3\r\xbf\x3e\xc3\xbe\x20\x65\x78", 10) << notPlain << none << none;
    // Without the carriage return the bytes C3 and BF would join into one valid UTF-8 letter, so a
    // reader that drops it and one that keeps it would see different names. The W ends the hex
    // escape before it, as it is no hex digit.
    QTest::newRow("carriage return between broken bytes")
        << QByteArray("\xc3\r\xbf\x3eW ex") << notPlain << none << none;
    QTest::newRow("carriage return between broken bytes of the command")
        << QByteArray("Alpha>Bravo \xc3\r\xbf") << notPlain << none << none;
    // The same byte is accepted in the text of the "bytes unchanged" row; in a name it is not.
    QTest::newRow("invalid UTF-8 in a name")
        << QByteArray("Alpha>Bravo\xff Hello") << notPlain << none << none;
    QTest::newRow("an answer is refused without a reply")
        << QByteArray("Alpha>Bravo>Shutter @Hello x") << none << none << none;
    QTest::newRow("plain channels are routed")
        << QByteArray("Alpha.p-1_x>Bravo.Ch-9 Hello") << none
        << QByteArray("Alpha.p-1_x>Bravo.Ch-9 Hello") << none;
    // Here the carriage return splits no character. It is dropped from the header, and the line
    // reaches the Shutter, which answers under its plain name.
    QTest::newRow("carriage return inside the header")
        << QByteArray("Alpha>Shut\rter Stop") << QByteArray("Shutter>Alpha @Stop Ok:") << none
        << none;
    // Once the carriage return is dropped nothing follows the header, so this is the same case as
    // the next row.
    QTest::newRow("carriage return as the only text")
        << QByteArray("Alpha>Shutter\r")
        << QByteArray("System>Alpha @ Er: Line must be FROM>TO TEXT.") << none << none;
    QTest::newRow("header without text")
        << QByteArray("Alpha>Bravo") << QByteArray("System>Alpha @ Er: Line must be FROM>TO TEXT.")
        << none << none;
    QTest::newRow("no header") << QByteArray("garbage")
                               << QByteArray("System>Alpha @ Er: Line must be FROM>TO TEXT.")
                               << none << none;
    QTest::newRow("empty line") << QByteArray()
                                << QByteArray("System>Alpha @ Er: Line must be FROM>TO TEXT.")
                                << none << none;
}

// All three nodes are compared in each row, so a line delivered to one node too many fails just as
// a missing one does.
void tst_HemraServerRouting::route()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, toAlpha);
    QFETCH(QByteArray, toBravo);
    QFETCH(QByteArray, toCharlie);

    const QList<QList<QByteArray>> got = sendAndCollect(line);
    QCOMPARE(got.size(), 3);
    const QByteArray* expected[3] = {&toAlpha, &toBravo, &toCharlie};
    for (int i = 0; i < 3; ++i) {
        // A null expectation becomes an empty list, any other a list with exactly one line, so
        // duplicates are caught too.
        const QList<QByteArray> want =
            expected[i]->isNull() ? QList<QByteArray>() : QList<QByteArray>{*expected[i]};
        QCOMPARE(got[i], want);
    }
    // A refused header is answered to the sender's own node, not to what the header says.
    if (!toAlpha.isNull() && toAlpha != line &&
        !toAlpha.endsWith(" Er: Names must be letters, digits, _ or -."))
        verifyClientSeesAnswer(line, toAlpha, QByteArray());
}

// Bravo sends here, and the checks wait for the log because writing it is not tied to the delivery
// of the line.
void tst_HemraServerRouting::eventsToSystemAreLogged()
{
    m_nodes[1]->send(QStringLiteral("System"), QStringLiteral("_ChangedIsBusy 0"));
    QVERIFY(m_server.waitForLog(QStringLiteral("Event from Bravo: _ChangedIsBusy 0")));
    m_nodes[1]->sendLine("Bravo>Charlie Log me");
    QVERIFY(m_server.waitForLog(QStringLiteral("Route Bravo>Charlie Log me")));
    // Control characters from the wire cannot split or forge log lines.
    m_nodes[1]->sendLine("Bravo>Charlie a\rforged");
    QVERIFY(m_server.waitForLog(QStringLiteral("Route Bravo>Charlie a\\x0dforged")));
    // C1 controls too: U+009B starts a terminal control sequence.
    m_nodes[1]->sendLine("Bravo>Charlie a\xc2\x9b"
                         "2Jb");
    // The control character appears as its code point 9b, not as its two UTF-8 bytes. The literal
    // sent above is in two parts because the 2 would otherwise be read as a further digit of the
    // hex escape.
    QVERIFY(m_server.waitForLog(QStringLiteral("Route Bravo>Charlie a\\x9b2Jb")));
    // A long line shows in part, with its length, so a flood cannot fill the disk.
    m_nodes[1]->sendLine("Bravo>Charlie " + QByteArray(60000, 'x'));
    // The length counts the whole line: 14 bytes for "Bravo>Charlie " and its blank, plus 60000.
    QVERIFY(m_server.waitForLog(QStringLiteral("xxx... (60014 bytes)")));
    for (const QString& l : m_server.logText().split(u'\n')) {
        if (l.contains(QLatin1String("(60014 bytes)")))
            QVERIFY2(l.size() < 300, qPrintable(l.left(300)));
    }
}

// Delta exists only within the inner block. Its destructor closes the connection, and afterwards
// the server must treat it like a node that never came.
void tst_HemraServerRouting::departedNode()
{
    {
        TestNode delta(QStringLiteral("Delta"));
        QVERIFY(delta.login(m_server.port(), {QStringLiteral("Delta-k0")}));
        m_nodes[0]->send(QStringLiteral("System"), QStringLiteral("listnodes"));
        QCOMPARE(m_nodes[0]->waitForLine("@listnodes"),
                 QByteArray("System>Alpha @listnodes Alpha Bravo Charlie Delta Shutter pm16c04-4"));
        // Removes the first list answer, so the second wait for "@listnodes" cannot be met by the
        // old line.
        m_nodes[0]->clearLines();
        m_nodes[0]->send(QStringLiteral("Delta"), QStringLiteral("Hello"));
        QCOMPARE(delta.waitForLine("Hello"), QByteArray("Alpha>Delta Hello"));
    }
    // The server learns of the close a little later than the test. Without this wait the next
    // Hello could still be sent to the departing connection.
    QVERIFY(m_server.waitForLog(QStringLiteral("(Delta) closed")));
    m_nodes[0]->send(QStringLiteral("Delta"), QStringLiteral("Hello"));
    QCOMPARE(m_nodes[0]->waitForLine("@Hello"),
             QByteArray("System>Alpha @Hello Er: Node Delta is not connected."));
    m_nodes[0]->send(QStringLiteral("System"), QStringLiteral("listnodes"));
    QCOMPARE(m_nodes[0]->waitForLine("@listnodes"),
             QByteArray("System>Alpha @listnodes Alpha Bravo Charlie Shutter pm16c04-4"));
}

// These rows share their devices with deviceValuesPerChannel, which expects to find pm16c04-4, its
// ch5 and ch2, and Shutter.ch5 at 0. A row that sets a value must therefore use another channel,
// as ch9 does here.
void tst_HemraServerRouting::deviceCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("Stop") << QByteArray("Alpha>Shutter Stop")
                          << QByteArray("Shutter>Alpha @Stop Ok:");
    QTest::newRow("SpeedHigh on a channel") << QByteArray("Alpha>pm16c04-4.ch5 SpeedHigh")
                                            << QByteArray("pm16c04-4.ch5>Alpha @SpeedHigh Ok:");
    QTest::newRow("SpeedMiddle from a channel")
        << QByteArray("Alpha.pad>pm16c04-4.ch1 SpeedMiddle")
        << QByteArray("pm16c04-4.ch1>Alpha.pad @SpeedMiddle Ok:");
    QTest::newRow("Hello") << QByteArray("Alpha>Shutter Hello")
                           << QByteArray(
                                  "Shutter>Alpha @Hello Hello! I am Shutter. Nice to meet you!");
    QTest::newRow("SetValue") << QByteArray("Alpha>Shutter SetValue 1")
                              << QByteArray("Shutter>Alpha @SetValue Ok:");
    QTest::newRow("SetValue without value")
        << QByteArray("Alpha>Shutter SetValue")
        << QByteArray("Shutter>Alpha @SetValue Er: SetValue needs a value.");
    QTest::newRow("SetValue not a number")
        << QByteArray("Alpha>pm16c04-4.ch9 SetValue 1x")
        << QByteArray("pm16c04-4.ch9>Alpha @SetValue Er: SetValue needs a number.");
    QTest::newRow("SetValue with two values")
        << QByteArray("Alpha>pm16c04-4.ch9 SetValue 1 2")
        << QByteArray("pm16c04-4.ch9>Alpha @SetValue Er: SetValue needs a number.");
    // The value is read as a floating-point number, here -1500; sign and exponent are allowed,
    // unlike the trailing letter in 1x.
    QTest::newRow("SetValue negative with exponent")
        << QByteArray("Alpha>pm16c04-4.ch9 SetValue -1.5e3")
        << QByteArray("pm16c04-4.ch9>Alpha @SetValue Ok:");
    QTest::newRow("unknown command")
        << QByteArray("Alpha>Shutter Open")
        << QByteArray("Shutter>Alpha @Open Er: Unknown command [Open].");
    QTest::newRow("names match in case")
        << QByteArray("Alpha>Shutter stop")
        << QByteArray("Shutter>Alpha @stop Er: Unknown command [stop].");
    QTest::newRow("answer is not answered")
        << QByteArray("Alpha>Shutter @GetValue 1") << QByteArray();
    QTest::newRow("event is not answered") << QByteArray("Alpha>Shutter _Moved 1") << QByteArray();
}

// Checks a command from three sides: the answer to Alpha, silence at the other nodes, and the line
// in the server's log. Events and answers sent to a device must be logged as well, although they
// get no reply.
void tst_HemraServerRouting::deviceCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);

    const QList<QList<QByteArray>> got = sendAndCollect(line);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0], answer.isNull() ? QList<QByteArray>() : QList<QByteArray>{answer});
    // The answering node is cut from the expected answer: "pm16c04-4.ch5>Alpha @SpeedHigh Ok:"
    // gives "pm16c04-4.ch5" and then "pm16c04-4".
    if (!answer.isNull())
        verifyClientSeesAnswer(line, answer, answer.left(answer.indexOf(">")).split('.').first());
    QVERIFY(got[1].isEmpty());
    QVERIFY(got[2].isEmpty());
    // The operator sees every command with its channel and sender.
    const qsizetype gt = line.indexOf('>');
    // For "Alpha.pad>pm16c04-4.ch1 SpeedMiddle" the > is at 9 and the blank at 23, so the device
    // is the 13 characters from 10 on, the command follows the blank, and the sender is what
    // precedes the >.
    const qsizetype blank = line.indexOf(' ');
    const QString expectedLog =
        QStringLiteral("Device %1 got [%2] from %3")
            .arg(QString::fromUtf8(line.mid(gt + 1, blank - gt - 1)),
                 QString::fromUtf8(line.mid(blank + 1)), QString::fromUtf8(line.left(gt)));
    QVERIFY2(m_server.waitForLog(expectedLog), qPrintable(expectedLog));
}

// Each channel holds its own value, and so does the device without a channel. The steps build on
// each other, so their order matters.
void tst_HemraServerRouting::deviceValuesPerChannel()
{
    TestNode& alpha = *m_nodes[0];
    // Clearing first makes sure that the line found is the answer to this request. " @" occurs in
    // any answer, whatever its command.
    auto ask = [&](const QString& to, const QString& text) {
        alpha.clearLines();
        alpha.send(to, text);
        return alpha.waitForLine(" @");
    };
    QCOMPARE(ask("pm16c04-4.ch5", "GetValue"), QByteArray("pm16c04-4.ch5>Alpha @GetValue 0"));
    QCOMPARE(ask("pm16c04-4.ch5", "SetValue 7"), QByteArray("pm16c04-4.ch5>Alpha @SetValue Ok:"));
    QCOMPARE(ask("pm16c04-4.ch2", "SetValue -1.5"),
             QByteArray("pm16c04-4.ch2>Alpha @SetValue Ok:"));
    // The motor's channels take a moment to get there.
    QVERIFY(m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch5 stops at 7 (target reached)")));
    QVERIFY(
        m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch2 stops at -1.5 (target reached)")));
    QCOMPARE(ask("pm16c04-4.ch5", "GetValue"), QByteArray("pm16c04-4.ch5>Alpha @GetValue 7"));
    QCOMPARE(ask("pm16c04-4.ch2", "GetValue"), QByteArray("pm16c04-4.ch2>Alpha @GetValue -1.5"));
    // Moving ch5 and ch2 must leave the value of the bare device name at 0.
    QCOMPARE(ask("pm16c04-4", "GetValue"), QByteArray("pm16c04-4>Alpha @GetValue 0"));
    // A new target, not 7 again, so the log line awaited next cannot be the one from the first
    // move.
    QCOMPARE(ask("pm16c04-4.ch5", "SetValue 8"), QByteArray("pm16c04-4.ch5>Alpha @SetValue Ok:"));
    QVERIFY(m_server.waitForLog(QStringLiteral("Motor pm16c04-4.ch5 stops at 8 (target reached)")));
    QCOMPARE(ask("pm16c04-4.ch5", "GetValue"), QByteArray("pm16c04-4.ch5>Alpha @GetValue 8"));
    // Values belong to the device, not to the asking node.
    m_nodes[1]->clearLines();
    m_nodes[1]->send(QStringLiteral("pm16c04-4.ch5"), QStringLiteral("GetValue"));
    QCOMPARE(m_nodes[1]->waitForLine("@GetValue"), QByteArray("pm16c04-4.ch5>Bravo @GetValue 8"));
    // The same channel name on another device is a separate value.
    QCOMPARE(ask("Shutter.ch5", "GetValue"), QByteArray("Shutter.ch5>Alpha @GetValue 0"));
    QVERIFY(
        m_server.waitForLog(QStringLiteral("Device pm16c04-4.ch5 got [SetValue 8] from Alpha")));
}

QTEST_GUILESS_MAIN(tst_HemraServerRouting)
#include "tst_hemraserverrouting.moc"
