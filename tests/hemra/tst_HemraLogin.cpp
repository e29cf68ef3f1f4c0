/*
 * Runs a Hemra client against a local peer that says only what each test scripts, and checks the
 * key it sends, its log, its strip and its retries. A login has three steps: the client connects;
 * the peer sends a number as challenge and the client answers with its name and the key that
 * number picks; the peer's verdict line then lets it in or not. The tests halt, split, merge or
 * spoil these steps. init() gives each test a fresh folder, peer, client and recorder, and
 * connectToHemra() or a click on the button starts the exchange.
 */
#include "HemraRecorder.h"
#include "ScriptedPeer.h"
#include "hemra/ConnectAttempt.h"
#include "hemra/Hemra.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The login against a scripted server: key choice, verdicts, framing and the strip's looks.
class tst_HemraLogin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyChoice_data();
    void keyChoice();
    void blankKeyLine();
    void keySimplified();
    void keysReadAtEachLogin();
    void verdict_data();
    void verdict();
    void challengeAndVerdictTogether();
    void partialLinesHeldBack();
    void noKey_data();
    void noKey();
    void stripFollowsState();
    void silentPeer_data();
    void silentPeer();
    void blackHole();
    void abortWhileConnecting_data();
    void abortWhileConnecting();
    void buttonConnectsAndDisconnects();
    void destroyingClosesConnection_data();
    void destroyingClosesConnection();

private:
    void writeKeys(const QByteArray& content, const QString& name = QStringLiteral("Wendelor.key"));
    // Connects and sends the challenge; true once the client has answered it.
    bool sendChallenge(const QByteArray& line, int keyLines = 1);

    // Rebuilt for each test. The order of declaration matters too: members are destroyed from the
    // last to the first, so the recorder goes before the client and the client before the peer.
    std::unique_ptr<QTemporaryDir> dir;
    QString startDir;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<Hemra> hemra;
    std::unique_ptr<HemraRecorder> rec;
};

void tst_HemraLogin::init()
{
    // Key files are relative to the current folder.
    startDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Done before the client is built, so that whatever it opens by a relative name is looked for
    // in the temporary folder.
    QVERIFY(QDir::setCurrent(dir->path()));

    peer = std::make_unique<ScriptedPeer>();
    QVERIFY(peer->listen());
    hemra = std::make_unique<Hemra>();
    // Attached before a connection is asked for, since several tests compare the whole log from
    // its first line.
    rec = std::make_unique<HemraRecorder>(*hemra);
    peer->aim(*hemra);
}

void tst_HemraLogin::cleanup()
{
    // Undoes init() backwards: the recorder goes before the client it was built on, and the folder
    // is left before it is deleted.
    rec.reset();
    hemra.reset();
    peer.reset();
    QDir::setCurrent(startDir);
    dir.reset();
}

void tst_HemraLogin::writeKeys(const QByteArray& content, const QString& name)
{
    // A second call with the same name replaces the keys. A failed check in here returns from this
    // helper only, not from the test that called it.
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

bool tst_HemraLogin::sendChallenge(const QByteArray& line, int keyLines)
{
    hemra->connectToHemra();
    // The result is returned instead of checked here, so that the QVERIFY in the calling test ends
    // that test; a check in a helper would end only the helper.
    if (!peer->waitForClient())
        return false;
    peer->send(line);
    return peer->waitForLines(keyLines);
}

void tst_HemraLogin::keyChoice_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("keyLine");

    // With three keys the index is the challenge modulo 3: 7 gives 1, which is beta, and 3 gives
    // 0, which is alpha.
    QTest::newRow("7 picks the second") << QByteArray("7\n") << QByteArray("Wendelor beta");
    QTest::newRow("3 picks the first") << QByteArray("3\n") << QByteArray("Wendelor alpha");
    // Text that does not fit an int counts as 0. The next row shows it: 4294967296 modulo 3 is 1,
    // which would be beta, yet alpha is expected.
    QTest::newRow("not a number") << QByteArray("x9\n") << QByteArray("Wendelor alpha");
    QTest::newRow("beyond 32 bits") << QByteArray("4294967296\n") << QByteArray("Wendelor alpha");
    QTest::newRow("largest int") << QByteArray("2147483647\n") << QByteArray("Wendelor beta");
    QTest::newRow("blanks and CR") << QByteArray("  8 \r\n") << QByteArray("Wendelor gamma");
    QTest::newRow("empty line") << QByteArray("\n") << QByteArray("Wendelor alpha");
    // A negative challenge takes the non-negative remainder.
    QTest::newRow("-1") << QByteArray("-1\n") << QByteArray("Wendelor gamma");
    QTest::newRow("-5") << QByteArray("-5\n") << QByteArray("Wendelor beta");
    QTest::newRow("-3") << QByteArray("-3\n") << QByteArray("Wendelor alpha");
    // The smallest int has no positive counterpart, so dropping the sign is not enough here.
    // -2147483648 is 3 * -715827883 + 1, so the remainder is 1 and the key beta.
    QTest::newRow("smallest int") << QByteArray("-2147483648\n") << QByteArray("Wendelor beta");
    // One below the smallest int counts as 0, hence alpha. Wrapped round to 2147483647 it would
    // pick beta.
    QTest::newRow("below 32 bits") << QByteArray("-2147483649\n") << QByteArray("Wendelor alpha");
    QTest::newRow("huge negative")
        << QByteArray("-99999999999999999999999\n") << QByteArray("Wendelor alpha");
}

void tst_HemraLogin::keyChoice()
{
    QFETCH(QByteArray, keyLine);
    writeKeys("alpha\nbeta\ngamma\n");

    QFETCH(QByteArray, challenge);
    QVERIFY(sendChallenge(challenge));
    QCOMPARE(peer->lines(), QList<QByteArray>{keyLine});
    // Sending the key is not yet a login: the strip stays at Connecting until the verdict has
    // come.
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Connecting"));
    QVERIFY(!hemra->isConnected());

    const QString path = QFileInfo(QStringLiteral("Wendelor.key")).absoluteFilePath();
    // The path is logged in full although the field holds a relative name. The mask has eight
    // stars whether the key is beta or gamma, so it does not give away the length.
    QCOMPARE(rec->logTexts(), QStringList({QStringLiteral("opening key file [%1]").arg(path),
                                           QStringLiteral("sending key [Wendelor][********]")}));
    // The key is a secret.
    for (const char* key : {"alpha", "beta", "gamma"})
        QVERIFY(rec->everything().filter(QLatin1String(key)).isEmpty());
}

void tst_HemraLogin::blankKeyLine()
{
    // A blank line keeps its place in the count and stands for an empty key. If it were skipped,
    // two keys would be left and challenge 1 would pick k2.
    writeKeys("k0\n   \nk2\n");
    QVERIFY(sendChallenge("1\n"));
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor "});
}

void tst_HemraLogin::keySimplified()
{
    // Tabs and runs of blanks shrink to one blank, and both ends are trimmed, the CR included,
    // before the key is sent.
    writeKeys(" \t a   b\t\tc  \r\n");
    QVERIFY(sendChallenge("0\n"));
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor a b c"});
}

void tst_HemraLogin::keysReadAtEachLogin()
{
    writeKeys("old\n");
    QVERIFY(sendChallenge("0\n"));
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor old"});
    peer->closeClient();
    // The client has to notice the close first, so that the next connection starts from the
    // disconnected state.
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, 20000);

    // A changed file name and content take effect at the next connection.
    writeKeys("new\n", QStringLiteral("other.key"));
    hemra->keyFileLE->setText(QStringLiteral("other.key"));
    QVERIFY(sendChallenge("0\n"));
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor new"});
}

void tst_HemraLogin::verdict_data()
{
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<bool>("accepted");

    // A verdict is accepted when the line starts with exactly "System>Wendelor Ok:". Case, name
    // and the single blank count; what follows the colon, such as a greeting or a CR, does not.
    QTest::newRow("ok with text") << QByteArray("System>Wendelor Ok: welcome\n") << true;
    QTest::newRow("ok alone") << QByteArray("System>Wendelor Ok:\n") << true;
    QTest::newRow("ok with CR") << QByteArray("System>Wendelor Ok:\r\n") << true;
    QTest::newRow("lower-case ok") << QByteArray("System>Wendelor ok:\n") << false;
    QTest::newRow("lower-case system") << QByteArray("system>Wendelor Ok:\n") << false;
    QTest::newRow("short") << QByteArray("System>Wendelo\n") << false;
    QTest::newRow("longer name") << QByteArray("System>Wendelor2 Ok:\n") << false;
    QTest::newRow("two blanks") << QByteArray("System>Wendelor  Ok:\n") << false;
    QTest::newRow("empty line") << QByteArray("\n") << false;
    // Once refused, a later ok line in the same segment must not log the client in.
    QTest::newRow("refusal, then ok")
        << QByteArray("System>Wendelor Er:\nSystem>Wendelor Ok:\n") << false;
}

void tst_HemraLogin::verdict()
{
    QFETCH(QByteArray, verdict);
    QFETCH(bool, accepted);
    writeKeys("k\n");
    QVERIFY(sendChallenge("0\n"));

    peer->send(verdict);
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);
        QCOMPARE(rec->ready, 1);
        QCOMPARE(rec->logTexts().last(), QStringLiteral("Connected To Hemra"));
        QCOMPARE(rec->logCount(QStringLiteral("Connected To Hemra")), 1);
        QVERIFY(peer->clientConnected());
    } else {
        QVERIFY(peer->waitForClientGone());
        QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, 20000);
        QVERIFY(!hemra->isConnected());
        QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
        QCOMPARE(rec->ready, 0);
        QCOMPARE(rec->logCount(QStringLiteral("Connected To Hemra")), 0);
        // Only the first line is reported, with its blanks tidied. For the row with two blanks the
        // log therefore reads "System>Wendelor Ok:" although the login was refused: the verdict is
        // judged on the line as it came, not on the logged form.
        const QString first = QString::fromUtf8(verdict.left(verdict.indexOf('\n'))).simplified();
        QVERIFY(rec->vlogs.contains(QStringLiteral("msg from hemra[%1]").arg(first)));
        // The operator sees the refusal, in red, once; the key will not change by itself, so
        // no attempt follows on its own.
        QCOMPARE(rec->logCount(QStringLiteral("Hemra refused the login: %1").arg(first)), 1);
        for (const HemraRecorder::LogLine& l : rec->logs) {
            if (l.text.startsWith(QLatin1String("Hemra refused")))
                QCOMPARE(l.color, QColor(Qt::red));
        }
        QCOMPARE(hemra->pendingReconnect(), 0);
    }
    // One key line in both outcomes: a refusal must not make the client send its key again.
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor k"});
}

void tst_HemraLogin::challengeAndVerdictTogether()
{
    writeKeys("k0\nk1\n");
    // What the strip shows while each line is handled: Connecting from the moment the
    // connection is asked for, until the verdict.
    QStringList seen;
    // The label is read inside the slots, so each entry holds what the strip showed at the moment
    // of the signal.
    connect(hemra.get(), &Hemra::vlog, this, [&] { seen << hemra->statusL->text(); });
    connect(hemra.get(), &Hemra::hemraIsReady, this, [&] { seen << hemra->statusL->text(); });

    hemra->connectToHemra();
    QVERIFY(peer->waitForClient());
    // Both lines go out in one write, so the client may get them in one read. It must then go on
    // to the verdict by itself after answering the challenge, since no further data will come to
    // wake it.
    peer->send("1\nSystem>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);

    // The first two entries come from vlog, for the challenge and the verdict, the third from
    // hemraIsReady. So the verdict is logged before it takes effect, and the strip already says
    // Connected when readiness is signalled.
    QCOMPARE(seen, QStringList({"Connecting", "Connecting", "Connected"}));
    QVERIFY(peer->waitForLines(1));
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor k1"});
    const QStringList logs = rec->logTexts();
    QCOMPARE(logs.size(), 3);
    QCOMPARE(logs.at(1), QStringLiteral("sending key [Wendelor][********]"));
    QCOMPARE(logs.at(2), QStringLiteral("Connected To Hemra"));
}

void tst_HemraLogin::partialLinesHeldBack()
{
    // 123, 12 and 3 pick different keys out of seven.
    writeKeys("k0\nk1\nk2\nk3\nk4\nk5\nk6\n");
    hemra->connectToHemra();
    QVERIFY(peer->waitForClient());

    peer->send("12");
    QTest::qWait(100); // lets the bytes reach the client on their own
    // Without a line feed nothing may be handled yet. A client that acted on 12 would send k5, as
    // 12 modulo 7 is 5.
    QCOMPARE(rec->vlogs.size(), 0);
    peer->send("3\n");
    QVERIFY(peer->waitForLines(1));
    // 123 modulo 7 is 4. The late 3 taken on its own would have picked k3.
    QCOMPARE(peer->lines(), QList<QByteArray>{"Wendelor k4"});

    peer->send("System>Wendelor O");
    QTest::qWait(100);
    // Half a verdict is neither a yes nor a no: a client that judged it now would take it for a
    // refusal and close the connection.
    QVERIFY(peer->clientConnected());
    peer->send("k: split\n");
    QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);
    QCOMPARE(rec->vlogs,
             QStringList({"msg from hemra[123]", "msg from hemra[System>Wendelor Ok: split]"}));
}

void tst_HemraLogin::noKey_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("missing file") << false;
    QTest::newRow("empty file") << true;
}

void tst_HemraLogin::noKey()
{
    QFETCH(bool, fileExists);
    if (fileExists)
        writeKeys("");

    hemra->connectToHemra();
    QVERIFY(peer->waitForClient());
    peer->send("0\n");
    const QString path = QFileInfo(QStringLiteral("Wendelor.key")).absoluteFilePath();
    // Red, and it says what to do.
    const QString noKey =
        QStringLiteral("I have no key to exchange with Hemra. Put the key file [%1] "
                       "(Key_File_Name in the configuration) in place: a plain text file with "
                       "one key per line, as given by the administrator of the Hemra server.")
            .arg(path);
    QTRY_COMPARE_WITH_TIMEOUT(rec->logCount(noKey), 1, 20000);

    QStringList expected{QStringLiteral("opening key file [%1]").arg(path)};
    if (!fileExists)
        expected << QStringLiteral("Can't open key file [%1]").arg(path);
    // Without a key there is nothing to wait for: the attempt ends at once, and is not
    // repeated by itself, since the key file will not fill itself.
    expected << noKey << QStringLiteral("Disconnected from Hemra");
    // The whole log is compared as soon as the red line is found, so the disconnect must be logged
    // in the same run of the client's code, not by a later event. A missing file gives four lines,
    // an empty one three.
    QCOMPARE(rec->logTexts(), expected);
    for (const HemraRecorder::LogLine& l : rec->logs) {
        const bool fault = l.text == noKey || l.text.startsWith(QLatin1String("Can't open"));
        QCOMPARE(l.color, fault ? QColor(Qt::red) : QColor(Qt::black));
    }
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(hemra->pendingReconnect(), 0);
    QVERIFY(peer->waitForClientGone());
    // Not even the name was sent. A blank line in the key file is different: it counts as a key,
    // and the name goes out with nothing after it.
    QCOMPARE(peer->lines(), QList<QByteArray>());
}

namespace {

// Checks the label, the button and their styles, and the edit lock that follows from the label:
// the four fields can be edited only at Disconnected, which includes the time a retry is pending.
// A failed check returns from here only, so the test has to ask currentTestFailed() before it goes
// on.
void checkLook(Hemra& h, const char* label, const char* labelStyle, const char* button,
               const char* buttonStyle)
{
    QCOMPARE(h.statusL->text(), QString::fromLatin1(label));
    QCOMPARE(h.statusL->styleSheet(), QString::fromLatin1(labelStyle));
    QCOMPARE(h.connectB->text(), QString::fromLatin1(button));
    QCOMPARE(h.connectB->styleSheet(), QString::fromLatin1(buttonStyle));
    // The settings of a link under way cannot be edited.
    const bool locked = h.statusL->text() != QLatin1String("Disconnected");
    for (QLineEdit* field : {h.nameOnHemraLE, h.keyFileLE, h.hostLE, h.portLE})
        QCOMPARE(field->isReadOnly(), locked);
}

} // namespace

void tst_HemraLogin::stripFollowsState()
{
    writeKeys("k\n");
    auto looksDisconnected = [&] {
        checkLook(*hemra, "Disconnected", "background-color: rgb(176, 192, 192);", "Connect",
                  "background-color: rgb(96, 255, 181);");
    };

    looksDisconnected();
    auto looksConnecting = [&] {
        checkLook(*hemra, "Connecting", "background-color: rgb(255, 243, 162);", "Connecting",
                  "background-color: rgb(240, 240, 240);");
    };
    hemra->connectToHemra();
    // From the moment the connection is asked for, before the socket is even open.
    looksConnecting();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(peer->waitForClient());
    looksConnecting();
    if (QTest::currentTestFailed())
        return;

    peer->send("0\n");
    QVERIFY(peer->waitForLines(1));
    looksConnecting();
    if (QTest::currentTestFailed())
        return;

    peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);
    checkLook(*hemra, "Connected", "background-color: rgb(211, 255, 241);", "Disconnect",
              "background-color: rgb(255, 255, 128);");
    if (QTest::currentTestFailed())
        return;

    peer->closeClient();
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, 20000);
    // A reconnection is pending: the button cancels it, and says so.
    checkLook(*hemra, "Disconnected", "background-color: rgb(176, 192, 192);", "Cancel reconnect",
              "background-color: rgb(96, 255, 181);");
    QCOMPARE(hemra->pendingReconnect(), 1);
    // While a retry is pending the button only cancels it: the strip must go back to its first
    // look, not to Connecting.
    hemra->connectB->click();
    QCOMPARE(hemra->pendingReconnect(), 0);
    QVERIFY(rec->logTexts().contains(QStringLiteral("Reconnecting to Hemra cancelled.")));
    looksDisconnected();
    QVERIFY(!hemra->isConnected());
    // Cancelling the retry is no second disconnect, so the line from the lost connection remains
    // the only one.
    QCOMPARE(rec->logCount(QStringLiteral("Disconnected from Hemra")), 1);
}

void tst_HemraLogin::silentPeer_data()
{
    QTest::addColumn<QByteArray>("sent"); // all the peer ever sends
    QTest::addColumn<int>("keyLines");
    QTest::newRow("no challenge") << QByteArray() << 0;
    QTest::newRow("half a challenge") << QByteArray("12") << 0;
    QTest::newRow("no verdict") << QByteArray("0\n") << 1;
}

void tst_HemraLogin::silentPeer()
{
    // A wrong port or a hung server: it takes the connection and then says nothing.
    QFETCH(QByteArray, sent);
    QFETCH(int, keyLines);
    writeKeys("k\n");
    // The first value limits the wait for the connection, the second the login that follows it.
    // Only the second is shortened here, to 300 ms, which the message shows as 0.3 s.
    hemra->setTimeouts(Hemra::defaultTimeoutMs, 300);
    hemra->connectToHemra();
    QVERIFY(peer->waitForClient());
    peer->send(sent);
    if (keyLines)
        QVERIFY(peer->waitForLines(keyLines));

    const QString gaveUp = QStringLiteral("Hemra at 127.0.0.1 port %1 did not finish the login "
                                          "within 0.3 s: giving up this attempt.")
                               .arg(peer->port());
    QTRY_COMPARE_WITH_TIMEOUT(rec->logCount(gaveUp), 1, 20000);
    // A failing link is orange, as a refused port is.
    for (const HemraRecorder::LogLine& line : std::as_const(rec->logs)) {
        if (line.text == gaveUp)
            QCOMPARE(line.color, ConnectAttempt::failedColor());
    }
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QVERIFY(!hemra->isConnected());
    QVERIFY(peer->waitForClientGone());
    // Not the operator's doing: the next attempt follows by itself after a second.
    QCOMPARE(hemra->pendingReconnect(), 1);
    QVERIFY(peer->waitForClient());
    QCOMPARE(peer->connections(), 2);
    // The second attempt has the same 300 ms for its login, so the strip is looked at as soon as
    // the peer has the client.
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Connecting"));
}

void tst_HemraLogin::blackHole()
{
    // A listener whose queue is full and that never accepts drops every further handshake,
    // as a black-holed host does.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one;
    // getsockname() tells which it was.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    QList<QTcpSocket*> fillers;
    // Even with a backlog of 0 the queue can have room for a connection, so several fillers take
    // it up before the client tries.
    for (int i = 0; i < 4; ++i) {
        fillers << new QTcpSocket(this);
        fillers.last()->connectToHost(QHostAddress::LocalHost, port);
    }
    // connectToHost() only starts an attempt. The event loop has to run so that the fillers are in
    // the queue before the client.
    QTest::qWait(200);

    hemra->hostLE->setText(QStringLiteral("127.0.0.1"));
    hemra->portLE->setText(QString::number(port));
    // This time the limit on the connection is the short one, 400 ms, shown as 0.4 s; the login
    // never begins, so its limit stays at the default.
    hemra->setTimeouts(400, Hemra::defaultTimeoutMs);
    hemra->connectToHemra();
    const QString gaveUp = QStringLiteral("Hemra at 127.0.0.1 port %1 did not answer within "
                                          "0.4 s: giving up this attempt.")
                               .arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(rec->logCount(gaveUp), 1, 20000);
    // A failing link is orange, as a refused port is.
    for (const HemraRecorder::LogLine& line : std::as_const(rec->logs)) {
        if (line.text == gaveUp)
            QCOMPARE(line.color, ConnectAttempt::failedColor());
    }
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(hemra->pendingReconnect(), 1);
    // Kept until the attempt has timed out: with the listener closed, the client would be refused
    // instead of left without an answer.
    qDeleteAll(fillers);
    ::close(fd);
}

void tst_HemraLogin::abortWhileConnecting_data()
{
    QTest::addColumn<int>("step"); // 0 asked, 1 open, 2 key sent
    QTest::newRow("asked for") << 0;
    QTest::newRow("open, no challenge") << 1;
    QTest::newRow("waiting for the verdict") << 2;
}

void tst_HemraLogin::abortWhileConnecting()
{
    QFETCH(int, step);
    writeKeys("k\n");
    hemra->connectToHemra();
    // The steps build on each other, so step 2 waits for the connection as well. At step 0 the
    // click comes before the event loop has run again, when the attempt has only been asked for.
    if (step >= 1)
        QVERIFY(peer->waitForClient());
    if (step >= 2) {
        peer->send("0\n");
        QVERIFY(peer->waitForLines(1));
    }
    QCOMPARE(hemra->connectB->text(), QStringLiteral("Connecting"));

    // The button always works: the attempt ends at once and stays ended.
    hemra->connectB->click();
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(hemra->connectB->text(), QStringLiteral("Connect"));
    QCOMPARE(rec->logCount(QStringLiteral("Connecting to Hemra aborted.")), 1);
    QCOMPARE(hemra->pendingReconnect(), 0);
    // At step 0 the peer need not have seen a client at all, so there is no departure to wait for.
    if (step >= 1)
        QVERIFY(peer->waitForClientGone());

    // A late verdict cannot log in a client that gave up.
    QTest::qWait(100);
    QVERIFY(!hemra->isConnected());
    QCOMPARE(rec->ready, 0);

    // The next click connects afresh.
    const int before = peer->connections();
    hemra->connectB->click();
    QVERIFY(peer->waitForClient());
    // Compared with the count before the click, because the attempt of step 0 may never have
    // reached the peer. Exactly one more also shows that no retry of the client's own came in
    // between.
    QCOMPARE(peer->connections(), before + 1);
    peer->send("0\n");
    QVERIFY(peer->waitForLines(1));
    peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);
}

void tst_HemraLogin::buttonConnectsAndDisconnects()
{
    writeKeys("k\n");
    // The same button does both jobs, depending on the state: here it connects, and once logged in
    // it closes the connection.
    hemra->connectB->click();
    QVERIFY(peer->waitForClient());
    peer->send("0\n");
    QVERIFY(peer->waitForLines(1));
    peer->send("System>Wendelor Ok:\n");
    QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);

    hemra->connectB->click();
    QVERIFY(peer->waitForClientGone());
    // The peer's view and the client's own report of the close are separate events, so each is
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, 20000);
    QCOMPARE(hemra->connectB->text(), QStringLiteral("Connect"));

    // A close the operator asked for is not followed by a reconnection.
    QCOMPARE(hemra->pendingReconnect(), 0);
    QCOMPARE(peer->connections(), 1);
    hemra->connectB->click();
    QVERIFY(peer->waitForClient());
    QCOMPARE(peer->connections(), 2);
}

void tst_HemraLogin::destroyingClosesConnection_data()
{
    QTest::addColumn<int>("step"); // 0 open, 1 key sent, 2 logged in
    QTest::newRow("before the challenge") << 0;
    QTest::newRow("waiting for the verdict") << 1;
    QTest::newRow("logged in") << 2;
}

void tst_HemraLogin::destroyingClosesConnection()
{
    QFETCH(int, step);
    writeKeys("k\n");
    hemra->connectToHemra();
    QVERIFY(peer->waitForClient());
    if (step >= 1) {
        peer->send("0\n");
        QVERIFY(peer->waitForLines(1));
    }
    if (step >= 2) {
        peer->send("System>Wendelor Ok:\n");
        QTRY_VERIFY_WITH_TIMEOUT(hemra->isConnected(), 20000);
    }
    // Makes sure there is an open connection to lose; otherwise the wait at the end could pass
    // without the destructor having closed anything.
    QTRY_VERIFY_WITH_TIMEOUT(peer->clientConnected(), 20000);

    // The recorder was built on the client, so it goes first here too. cleanup() then finds both
    // pointers null, and resetting them again does nothing.
    rec.reset();
    hemra.reset();
    QVERIFY(peer->waitForClientGone());
}

QTEST_MAIN(tst_HemraLogin)
#include "tst_HemraLogin.moc"
