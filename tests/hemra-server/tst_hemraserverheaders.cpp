// The server's parser and the client's read every byte string alike: the same sender,
// addressee and command, or both refuse the line.

#include "MessageLine.h"
#include "hemra/AMsg.h"

#include <QTest>

// Feeds one byte string per row to both parsers, raw to MessageLine and decoded to AMsg, and holds
// both to the same verdict. Accepted lines are then compared field by field. Qt Test runs
// agree_data() first, then agree() once for each row it added.
class tst_HemraServerHeaders : public QObject
{
    Q_OBJECT

private slots:
    void agree_data();
    void agree();
};

void tst_HemraServerHeaders::agree_data()
{
    QTest::addColumn<QByteArray>("line");
    // The verdict expected of both parsers, so a row cannot describe a line that only one of them
    // accepts.
    QTest::addColumn<bool>("parsed");

    QTest::newRow("plain") << QByteArray("Alpha>Bravo Hello") << true;
    QTest::newRow("carriage return inside a name") << QByteArray("Al\rpha>Bravo Hello") << true;
    QTest::newRow("carriage return at the end") << QByteArray("Alpha>Bravo Hello\r") << true;
    QTest::newRow("non-ASCII names") << QByteArray("\xe3\x83\x8e>Bravo \xc3\xa9") << true;
    QTest::newRow("invalid UTF-8 in the text") << QByteArray("Alpha>Bravo x \xff\xfe") << true;
    QTest::newRow("carriage return next to one broken character")
        << QByteArray("Alpha>Bravo \xc3\r\x41") << true;
    // The explicit length is needed: without it the QByteArray would end at the leading nul and
    // the row would test an empty line.
    QTest::newRow("nul, carriage return between broken bytes")
        << QByteArray("\x00\xc3\r\xbf\x3e\xc3\xbe\x20\x65\x78", 10) << false;
    // Dropping the carriage return before decoding would join C3 and BF into a valid character;
    // decoded first, they are two broken bytes.
    QTest::newRow("carriage return between broken bytes")
        << QByteArray("\xc3\r\xbf\x3eW ex") << false;
    QTest::newRow("carriage returns joining a command") << QByteArray("A>B \xc3\r\r\xbf") << false;
    QTest::newRow("carriage return joining a euro sign")
        << QByteArray("A>B.x \xe2\x82\r\xac 1") << false;
    QTest::newRow("control character in a name") << QByteArray("Alpha>Bra\x01vo Hello") << false;
    QTest::newRow("nul in a name") << QByteArray("Al\0pha>Bravo Hello", 18) << false;
    QTest::newRow("delete in a name") << QByteArray("Alpha\x7f>Bravo Hello") << false;
    // C2 9B is well-formed UTF-8 for U+009B, so this row is about the control character, not the
    // encoding.
    QTest::newRow("C1 control in a name") << QByteArray("Alpha>Bravo\xc2\x9b Hello") << false;
    QTest::newRow("invalid UTF-8 in a name") << QByteArray("Alpha\xff>Bravo Hello") << false;
    // Well-formed, but the same U+FFFD that fromUtf8() puts in place of broken bytes, so the
    // client cannot tell the two apart.
    QTest::newRow("replacement character in a name")
        << QByteArray("Alpha\xef\xbf\xbd>Bravo Hello") << false;
    QTest::newRow("tab in a quoted header") << QByteArray("\"Alpha\t>Bravo\" Hello") << false;
    QTest::newRow("blank in a quoted header") << QByteArray("\"Alpha >Bravo\" Hello") << true;
}

void tst_HemraServerHeaders::agree()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, parsed);

    MessageLine server;
    AMsg client;
    QCOMPARE(server.parse(line), parsed);
    // The client parses decoded text, in which invalid bytes have already become U+FFFD.
    QCOMPARE(client.parse(QString::fromUtf8(line)), parsed);
    if (!parsed) {
        QVERIFY(server.badHeader);
        return;
    }
    QCOMPARE(QString::fromUtf8(server.from), client.from);
    QCOMPARE(QString::fromUtf8(server.fromNode), client.fromNode);
    QCOMPARE(QString::fromUtf8(server.toNode), client.toNode);
    QCOMPARE(QString::fromUtf8(server.toChannel), client.toCh);
    QCOMPARE(QString::fromUtf8(server.command), client.cmd);
    // Compared as numbers, so the server's enumerators must keep the values the client uses for
    // kind.
    QCOMPARE(int(server.kind), client.kind);
}

QTEST_GUILESS_MAIN(tst_HemraServerHeaders)
#include "tst_hemraserverheaders.moc"
