// Login exchange of hemra-server: challenge, key choice, refusals and the login time-out.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {
// Which logins of a row the server lets in.
enum Welcome
{
    Never,
    Always,
    // Those whose challenge chooses a key that is not blank.
    WhereNotBlank
};
} // namespace

class tst_HemraServerLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keyChoice_data();
    void keyChoice();
    void loginLine_data();
    void loginLine();
    void takeOver();
    void takeOverAfterSilence_data();
    void takeOverAfterSilence();
    void reloginAfterResetDuringStall();
    void refusalTexts_data();
    void refusalTexts();
    void loginTimeout();

private:
    HemraServerProcess m_server;
    int m_nodeCount = 0;
};

void tst_HemraServerLogin::initTestCase()
{
    m_server.addDevice(QStringLiteral("Shutter"));
    QVERIFY(m_server.addNode(QStringLiteral("Single"), {QStringLiteral("only-key")}));
    // Stored as UTF-8, sent by the client as Latin-1.
    QVERIFY(m_server.addNode(QStringLiteral("Latin"), {QStringLiteral("cl\u00e9")}));
    QVERIFY(m_server.addNode(QStringLiteral("System"), {QStringLiteral("only-key")}));
    QVERIFY(m_server.addNode(QStringLiteral("Shutter"), {QStringLiteral("only-key")}));
    // A key file that a name used as a path would reach.
    QVERIFY(QDir(m_server.keysFolder()).mkdir(QStringLiteral("sub")));
    QVERIFY(m_server.addNode(QStringLiteral("sub/x"), {QStringLiteral("only-key")}));
    QVERIFY(m_server.addNode(QStringLiteral("Pad#1"), {QStringLiteral("only-key")}));
    QVERIFY(m_server.addNode(QStringLiteral("-Dash"), {QStringLiteral("only-key")}));
    QVERIFY(m_server.addNode(QStringLiteral("Pad_1"), {QStringLiteral("only-key")}));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void tst_HemraServerLogin::cleanupTestCase()
{
    QVERIFY2(m_server.stop(), qPrintable(m_server.output()));
}

void tst_HemraServerLogin::keyChoice_data()
{
    QTest::addColumn<bool>("hasKeyFile");
    QTest::addColumn<QStringList>("fileLines");
    QTest::addColumn<QStringList>("sentKeys");
    QTest::addColumn<int>("accepted");

    const QStringList abc{QStringLiteral("alpha-1"), QStringLiteral("bravo-2"),
                          QStringLiteral("charlie-3")};
    QTest::newRow("one key") << true << QStringList{QStringLiteral("solo-9")}
                             << QStringList{QStringLiteral("solo-9")} << int(Always);
    QTest::newRow("three keys") << true << abc << abc << int(Always);
    QTest::newRow("seven keys") << true << QStringList{"k0-x", "k1-x", "k2-x", "k3-x",
                                                       "k4-x", "k5-x", "k6-x"}
                                << QStringList{"k0-x", "k1-x", "k2-x", "k3-x",
                                               "k4-x", "k5-x", "k6-x"}
                                << int(Always);
    QTest::newRow("white space simplified")
        << true << QStringList{QStringLiteral("  inner   run  "), QStringLiteral("\ttab\t x ")}
        << QStringList{QStringLiteral("inner run"), QStringLiteral("tab x")} << int(Always);
    // Blank lines count as keys, as the client counts them, so that both choose the same
    // key number; but an empty key would let anyone in under the name, so the login whose
    // challenge falls on one is refused.
    QTest::newRow("blank lines count, and let nobody in")
        << true
        << QStringList{QString(), QStringLiteral("real-1"), QStringLiteral("   "), QString()}
        << QStringList{QString(), QStringLiteral("real-1"), QString(), QString()}
        << int(WhereNotBlank);
    QTest::newRow("a trailing blank line") << true << (abc + QStringList{QString()})
                                           << (abc + QStringList{QString()}) << int(WhereNotBlank);
    QTest::newRow("only blank lines")
        << true << QStringList{QString(), QStringLiteral("   "), QString()}
        << QStringList{QString()} << int(Never);
    QTest::newRow("the empty key against a trailing empty line")
        << true << QStringList{QStringLiteral("a-1"), QString()} << QStringList{QString()}
        << int(Never);
    QTest::newRow("wrong keys") << true << abc
                                << QStringList{QStringLiteral("wrong-x1"),
                                               QStringLiteral("wrong-y2"),
                                               QStringLiteral("wrong-z3")}
                                << int(Never);
    // Any key of the file is not enough: it must be key number (challenge mod count).
    QTest::newRow("keys of other challenges")
        << true << abc << QStringList{abc[1], abc[2], abc[0]} << int(Never);
    QTest::newRow("unknown node") << false << QStringList() << abc << int(Never);
    QTest::newRow("empty key file") << true << QStringList() << QStringList() << int(Never);
}

void tst_HemraServerLogin::keyChoice()
{
    QFETCH(bool, hasKeyFile);
    QFETCH(QStringList, fileLines);
    QFETCH(QStringList, sentKeys);
    QFETCH(int, accepted);

    const QString name = QStringLiteral("Node%1").arg(++m_nodeCount);
    if (hasKeyFile)
        QVERIFY(m_server.addNode(name, fileLines));

    // Several logins, so several challenges meet the key list.
    int welcomed = 0;
    for (int round = 0; round < 6; ++round) {
        TestNode node(name);
        const bool ok = node.login(m_server.port(), sentKeys);
        QVERIFY2(node.challenge() >= 0 && node.challenge() <= 0x7fffffff,
                 QByteArray::number(node.challenge()));
        QVERIFY2(!node.verdict().isEmpty(), "no verdict line");
        const bool welcome =
            accepted == Always ||
            (accepted == WhereNotBlank &&
             !sentKeys.at(qsizetype(node.challenge() % sentKeys.size())).isEmpty());
        QVERIFY2(ok == welcome, qPrintable(QStringLiteral("challenge %1: %2")
                                               .arg(node.challenge())
                                               .arg(QString::fromUtf8(node.verdict()))));
        if (welcome) {
            QCOMPARE(node.verdict(), "System>" + name.toUtf8() + " Ok:");
            QVERIFY(node.isConnected());
        } else {
            QVERIFY2(node.verdict().startsWith("System>" + name.toUtf8() + " Er:"), node.verdict());
            QVERIFY(node.waitForDisconnected());
        }
        node.socket()->abort();
        // The name is free again for the next round.
        if (welcome)
            QVERIFY(
                m_server.waitForLog(QStringLiteral("(%1) closed").arg(name), 10000, ++welcomed));
    }

    const QString log = m_server.logText();
    for (const QString& key : std::as_const(fileLines)) {
        if (!key.simplified().isEmpty())
            QVERIFY2(!log.contains(key.simplified()), qPrintable(key));
    }
    for (const QString& key : std::as_const(sentKeys)) {
        if (!key.isEmpty())
            QVERIFY2(!log.contains(key), qPrintable(key));
    }
}

void tst_HemraServerLogin::loginLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("verdictStart");

    QTest::newRow("plain") << QByteArray("Single only-key") << QByteArray("System>Single Ok:");
    QTest::newRow("carriage return")
        << QByteArray("Single only-key\r") << QByteArray("System>Single Ok:");
    QTest::newRow("latin-1 key") << QByteArray("Latin cl\xe9") << QByteArray("System>Latin Ok:");
    QTest::newRow("utf-8 key bytes")
        << QByteArray("Latin cl\xc3\xa9") << QByteArray("System>Latin Er:");
    QTest::newRow("no key part") << QByteArray("Single") << QByteArray("System>Single Er:");
    QTest::newRow("trailing blank in key")
        << QByteArray("Single only-key ") << QByteArray("System>Single Er:");
    QTest::newRow("empty name") << QByteArray(" only-key") << QByteArray("System> Er:");
    QTest::newRow("empty line") << QByteArray() << QByteArray("System> Er:");
    QTest::newRow("dot in name") << QByteArray("Single.ch1 only-key")
                                 << QByteArray("System>Single.ch1 Er:");
    QTest::newRow("greater-than in name")
        << QByteArray("Sin>gle only-key") << QByteArray("System>Sin>gle Er:");
    QTest::newRow("path in name") << QByteArray("sub/x only-key") << QByteArray("System>sub/x Er:");
    QTest::newRow("parent folder") << QByteArray("../x only-key") << QByteArray("System>../x Er:");
    QTest::newRow("unknown leading dash")
        << QByteArray("-Single only-key") << QByteArray("System>-Single Er:");
    QTest::newRow("leading dash with key file")
        << QByteArray("-Dash only-key") << QByteArray("System>-Dash Ok:");
    // Plain names only, key file or not.
    QTest::newRow("punctuation with key file")
        << QByteArray("Pad#1 only-key") << QByteArray("System>Pad#1 Er:");
    QTest::newRow("underscore and digits with key file")
        << QByteArray("Pad_1 only-key") << QByteArray("System>Pad_1 Ok:");
    QTest::newRow("tab in name") << QByteArray("Pad#1\tx only-key")
                                 << QByteArray("System>Pad#1\tx Er:");
    QTest::newRow("backslash in name")
        << QByteArray("sub\\x only-key") << QByteArray("System>sub\\x Er:");
    QTest::newRow("invalid utf-8 name")
        << QByteArray("\xff\xfe only-key") << QByteArray("System>\xff\xfe Er:");
    // Correctly keyed, but the server's own nodes: never taken over.
    QTest::newRow("the System node")
        << QByteArray("System only-key")
        << QByteArray("System>System Er: Login refused: System is already connected.");
    QTest::newRow("a device") << QByteArray("Shutter only-key")
                              << QByteArray("System>Shutter Er: Login refused: Shutter is "
                                            "already connected.");
    QTest::newRow("the System node, wrong key")
        << QByteArray("System other-key") << QByteArray("System>System Er:");
}

void tst_HemraServerLogin::loginLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, verdictStart);

    TestNode node(QStringLiteral("raw"));
    QVERIFY(node.connectTo(m_server.port()));
    QVERIFY(node.waitForLines(1));
    node.sendLine(line);
    QVERIFY(node.waitForLines(2));
    const QByteArray verdict = node.lines().at(1);
    if (verdictStart.endsWith("Er:")) {
        // Every fault before the key is checked gets the wrong-key text, so none tells
        // whether the name exists.
        QCOMPARE(verdict, verdictStart + " Login refused: wrong key.");
        QVERIFY(node.waitForDisconnected());
    } else if (verdictStart.contains(" Er: ")) {
        QCOMPARE(verdict, verdictStart);
        QVERIFY(node.waitForDisconnected());
    } else {
        QCOMPARE(verdict, verdictStart);
        QVERIFY(node.isConnected());
    }
    QVERIFY(!m_server.logText().contains(QStringLiteral("only-key")));
}

void tst_HemraServerLogin::takeOver()
{
    QVERIFY(
        m_server.addNode(QStringLiteral("Twice"), {QStringLiteral("t1"), QStringLiteral("t2")}));
    const QStringList keys{QStringLiteral("t1"), QStringLiteral("t2")};
    TestNode first(QStringLiteral("Twice"));
    QVERIFY(first.login(m_server.port(), keys));
    TestNode peer(QStringLiteral("Single"));
    QVERIFY(peer.login(m_server.port(), {QStringLiteral("only-key")}));

    // A wrong key never takes over: the first stays, working.
    for (const QStringList& wrong : {QStringList{QStringLiteral("x1"), QStringLiteral("x2")},
                                     QStringList{keys[1], keys[0]}, QStringList()}) {
        TestNode intruder(QStringLiteral("Twice"));
        QVERIFY(!intruder.login(m_server.port(), wrong));
        QCOMPARE(intruder.verdict(), QByteArray("System>Twice Er: Login refused: wrong key."));
        QVERIFY(intruder.waitForDisconnected());
    }
    QVERIFY(first.isConnected());
    peer.send(QStringLiteral("Twice"), QStringLiteral("Ping 1"));
    QCOMPARE(first.waitForLine("Ping"), QByteArray("Single>Twice Ping 1"));
    QCOMPARE(m_server.logCount(QStringLiteral("(Twice) closed")), 0);

    // The right key while the first still talks (it just logged in): refused, so two live
    // instances of one node cannot take the name from each other for ever.
    TestNode second(QStringLiteral("Twice"));
    QVERIFY(!second.login(m_server.port(), keys));
    QCOMPARE(second.verdict(), QByteArray("System>Twice Er: Login refused: Twice is in use by a "
                                          "live connection from 127.0.0.1."));
    QVERIFY(second.waitForDisconnected());
    QVERIFY(first.isConnected());
    peer.send(QStringLiteral("Twice"), QStringLiteral("Ping 2"));
    QCOMPARE(first.waitForLine("Ping 2"), QByteArray("Single>Twice Ping 2"));
    QCOMPARE(m_server.logCount(QStringLiteral("(Twice) closed")), 0);
}

void tst_HemraServerLogin::takeOverAfterSilence_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("talkMs");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("takenOver");
    QTest::addColumn<bool>("oldCloses");

    // The older connection talks for talkMs (a line each 100 ms), then is quiet for quietMs
    // before the second login; oldCloses: it closes when told, or the server drains it.
    QTest::newRow("at once") << "0" << 0 << 0 << true << true;
    QTest::newRow("quiet long enough") << "1" << 0 << 1300 << true << true;
    QTest::newRow("quiet long enough, old one never closes") << "1" << 0 << 1300 << true << false;
    QTest::newRow("talking all along") << "1" << 1500 << 0 << false << true;
    QTest::newRow("talked until just now") << "1" << 1500 << 300 << false << true;
}

void tst_HemraServerLogin::takeOverAfterSilence()
{
    QFETCH(QString, after);
    QFETCH(int, talkMs);
    QFETCH(int, quietMs);
    QFETCH(bool, takenOver);
    QFETCH(bool, oldCloses);

    HemraServerProcess server;
    const QStringList keys{QStringLiteral("t1"), QStringLiteral("t2")};
    QVERIFY(server.addNode(QStringLiteral("Twice"), keys));
    QVERIFY(server.addNode(QStringLiteral("Single"), {QStringLiteral("s")}));
    QVERIFY2(server.start({QStringLiteral("--takeover-after"), after}),
             qPrintable(server.errorString()));
    TestNode first(QStringLiteral("Twice"));
    QVERIFY(first.login(server.port(), keys));
    TestNode peer(QStringLiteral("Single"));
    QVERIFY(peer.login(server.port(), {QStringLiteral("s")}));
    for (int t = 0; t < talkMs; t += 100) {
        first.send(QStringLiteral("Single"), QStringLiteral("Talk"));
        QTest::qWait(100);
    }
    QTest::qWait(quietMs);

    TestNode second(QStringLiteral("Twice"));
    if (!takenOver) {
        QVERIFY(!second.login(server.port(), keys));
        QCOMPARE(second.verdict(), QByteArray("System>Twice Er: Login refused: Twice is in use by "
                                              "a live connection from 127.0.0.1."));
        QVERIFY(first.isConnected());
        QVERIFY(server.waitForLog(QStringLiteral("refused: node Twice is in use by Connection 1")));
        QVERIFY2(server.stop(), qPrintable(server.output()));
        return;
    }
    // A second descriptor keeps the old connection open when the test's socket lets go
    // at the end of the stream, so the old end closes only when the row says so.
    const int held = ::dup(int(first.socket()->socketDescriptor()));
    QVERIFY(held >= 0);
    auto closeHeld = qScopeGuard([held] { ::close(held); });
    QVERIFY2(second.login(server.port(), keys), second.verdict());
    // Told why, then the end of the stream.
    QCOMPARE(first.waitForLine("_TakenOver"), QByteArray("System>Twice _TakenOver 127.0.0.1"));
    QVERIFY(server.waitForLog(QStringLiteral("(Twice) taken over by Connection 3")));
    // What the old connection sends now is not handled.
    const QByteArray stale = "Twice>Single Stale\n";
    QCOMPARE(::write(held, stale.constData(), size_t(stale.size())), ssize_t(stale.size()));
    if (oldCloses) {
        QTest::qWait(100);
        closeHeld.dismiss();
        ::close(held);
        QVERIFY(server.waitForLog(QStringLiteral("the peer closed")));
    } else {
        // The server closes it after its drain time, whatever the old end does.
        QVERIFY(server.waitForLog(QStringLiteral("bytes read after it, not handled")));
    }
    QVERIFY(server.waitForLog(QStringLiteral("Connection 1 (Twice) closed: taken over")));
    // Lines for the name reach the new connection only.
    peer.send(QStringLiteral("Twice"), QStringLiteral("Ping"));
    QCOMPARE(second.waitForLine("Ping"), QByteArray("Single>Twice Ping"));
    QVERIFY(!first.lineTexts().join(u' ').contains(QStringLiteral("Ping")));
    peer.send(QStringLiteral("System"), QStringLiteral("Hello"));
    QVERIFY(!peer.waitForLine("@Hello").isNull());
    QVERIFY(!peer.lineTexts().join(u' ').contains(QStringLiteral("Stale")));
    QVERIFY(!server.logText().contains(QStringLiteral("Stale")));
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

void tst_HemraServerLogin::reloginAfterResetDuringStall()
{
    // The client's own case: the server stalls, the client resets its link and logs in
    // again at once. The old connection is gone, not live: the name is free, whatever
    // order the server finds the reset and the new login in.
    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Back"), {QStringLiteral("b1")}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TestNode first(QStringLiteral("Back"));
    QVERIFY(first.login(server.port(), {QStringLiteral("b1")}));

    QCOMPARE(::kill(pid_t(server.pid()), SIGSTOP), 0);
    auto resume = qScopeGuard([&server] { ::kill(pid_t(server.pid()), SIGCONT); });
    const linger reset{1, 0};
    QCOMPARE(::setsockopt(int(first.socket()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                          sizeof reset),
             0);
    first.socket()->abort();
    // The kernel takes the new connection and its login line while the server is stopped;
    // with one key in the file the challenge does not matter.
    QTcpSocket second;
    second.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(second.waitForConnected(10000));
    second.write("Back b1\n");
    QVERIFY(second.waitForBytesWritten(10000));
    resume.dismiss();
    QCOMPARE(::kill(pid_t(server.pid()), SIGCONT), 0);

    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.count('\n') < 2 && t.elapsed() < 10000 && second.waitForReadyRead(1000))
        got += second.readAll();
    QVERIFY2(got.contains("\nSystem>Back Ok:\n"), got);
    QVERIFY(server.waitForLog(QStringLiteral("Connection 1 (Back) closed: ")));
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

void tst_HemraServerLogin::refusalTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("verdict");

    const QStringList keys{QStringLiteral("pk-one"), QStringLiteral("pk-two")};
    QTest::newRow("wrong key") << "PadLab1" << QStringList{QStringLiteral("no")}
                               << QByteArray("System>PadLab1 Er: Login refused: wrong key.");
    QTest::newRow("name in use")
        << "PadLab1" << keys
        << QByteArray("System>PadLab1 Er: Login refused: PadLab1 is already connected.");
    // A stranger cannot tell an unknown name from a known one.
    QTest::newRow("unknown node") << "PadLab9" << keys
                                  << QByteArray("System>PadLab9 Er: Login refused: wrong key.");
    QTest::newRow("no key at all")
        << "PadLab1" << QStringList() << QByteArray("System>PadLab1 Er: Login refused: wrong key.");
}

void tst_HemraServerLogin::refusalTexts()
{
    QFETCH(QString, name);
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, verdict);

    // Without take-over a correctly keyed second login is refused as "already connected".
    HemraServerProcess server;
    const QStringList padKeys{QStringLiteral("pk-one"), QStringLiteral("pk-two")};
    QVERIFY(server.addNode(QStringLiteral("PadLab1"), padKeys));
    QVERIFY2(server.start({QStringLiteral("--no-takeover")}), qPrintable(server.errorString()));
    TestNode holder(QStringLiteral("PadLab1"));
    QVERIFY(holder.login(server.port(), padKeys));

    TestNode node(name);
    QVERIFY(!node.login(server.port(), keys));
    QCOMPARE(node.verdict(), verdict);
    QVERIFY(node.waitForDisconnected());
    QVERIFY(holder.isConnected());
    holder.send(QStringLiteral("PadLab1"), QStringLiteral("Ping"));
    QCOMPARE(holder.waitForLine("Ping"), QByteArray("PadLab1>PadLab1 Ping"));
    QVERIFY(!server.logText().contains(QStringLiteral("pk-one")));
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

void tst_HemraServerLogin::loginTimeout()
{
    HemraServerProcess server;
    QVERIFY(server.addNode(QStringLiteral("Late"), {QStringLiteral("late-key")}));
    QVERIFY2(server.start({QStringLiteral("--login-timeout"), QStringLiteral("1")}),
             qPrintable(server.errorString()));

    TestNode silent(QStringLiteral("silent"));
    QVERIFY(silent.connectTo(server.port()));
    TestNode halfLine(QStringLiteral("half"));
    QVERIFY(halfLine.connectTo(server.port()));
    QVERIFY(halfLine.waitForLines(1));
    halfLine.sendRaw("Late late-key");

    TestNode inTime(QStringLiteral("Late"));
    QVERIFY(inTime.login(server.port(), {QStringLiteral("late-key")}));

    QVERIFY(silent.waitForDisconnected(20000));
    QVERIFY(halfLine.waitForDisconnected(20000));
    QCOMPARE(silent.lines().size(), 1); // the challenge only
    QVERIFY(server.waitForLog(QStringLiteral("no login line within the login time-out"), 10000, 2));

    // Well past the time-out the logged-in node is still served.
    QTest::qWait(1500);
    QVERIFY(inTime.isConnected());
    inTime.send(QStringLiteral("Late"), QStringLiteral("Still here"));
    QCOMPARE(inTime.waitForLine("Still"), QByteArray("Late>Late Still here"));
    QVERIFY(!server.logText().contains(QStringLiteral("late-key")));
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

QTEST_GUILESS_MAIN(tst_HemraServerLogin)
#include "tst_hemraserverlogin.moc"
