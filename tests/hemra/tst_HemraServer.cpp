#include "HemraRecorder.h"
#include "hemra/Hemra.h"

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The client against the project's own server on loopback, with a second node to talk to.
class tst_HemraServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logsIn();
    void wrongKeyRefused();
    void commandsToDevice();
    void builtInsForOtherNodes();
    void eventToSystem();
    void serverGoesAway();

private:
    bool logIn();

    std::unique_ptr<QTemporaryDir> dir;
    QString startDir;
    std::unique_ptr<HemraServerProcess> server;
    std::unique_ptr<Hemra> hemra;
    std::unique_ptr<HemraRecorder> rec;
};

namespace {
const QStringList wendelorKeys{"alpha", "beta", "gamma"};
constexpr int timeout = 30000;
} // namespace

void tst_HemraServer::init()
{
    startDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));

    server = std::make_unique<HemraServerProcess>();
    QVERIFY(server->addNode(QStringLiteral("Wendelor"), wendelorKeys));
    QVERIFY(server->addNode(QStringLiteral("Tester"), {QStringLiteral("t-key")}));
    server->addDevice(QStringLiteral("Shutter"));
    QVERIFY2(server->start(), qPrintable(server->errorString()));

    QFile keys(QStringLiteral("Wendelor.key"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
    keys.close();

    hemra = std::make_unique<Hemra>();
    rec = std::make_unique<HemraRecorder>(*hemra);
    hemra->hostLE->setText(server->host());
    hemra->portLE->setText(QString::number(server->port()));
}

void tst_HemraServer::cleanup()
{
    rec.reset();
    hemra.reset();
    server.reset();
    QDir::setCurrent(startDir);
    dir.reset();
}

bool tst_HemraServer::logIn()
{
    hemra->connectToHemra();
    return QTest::qWaitFor([&] { return hemra->isConnected() || rec->notReady > 0; }, timeout) &&
           hemra->isConnected();
}

void tst_HemraServer::logsIn()
{
    QVERIFY(logIn());
    QCOMPARE(rec->ready, 1);
    QCOMPARE(rec->logTexts().last(), QStringLiteral("Connected To Hemra"));
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Connected"));
    QVERIFY(server->waitForLog(QStringLiteral("logged in"), timeout));
    for (const QString& key : wendelorKeys)
        QCOMPARE(rec->everything().filter(key), QStringList());
}

void tst_HemraServer::wrongKeyRefused()
{
    QFile keys(QStringLiteral("Wendelor.key"));
    QVERIFY(keys.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keys.write("wrong\n");
    keys.close();

    hemra->connectToHemra();
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, timeout);
    QCOMPARE(rec->ready, 0);
    QVERIFY(!hemra->isConnected());
    QCOMPARE(hemra->statusL->text(), QStringLiteral("Disconnected"));
    QCOMPARE(rec->logCount(QStringLiteral("Connected To Hemra")), 0);
    QVERIFY(server->waitForLog(QStringLiteral("refused"), timeout));
}

void tst_HemraServer::commandsToDevice()
{
    QVERIFY(logIn());
    hemra->sendCmdV(QString(), QStringLiteral("Shutter"), QStringLiteral("SetValue"),
                    QStringLiteral("1"));
    QVERIFY(server->waitForLog(QStringLiteral("Device Shutter got [SetValue 1] from Wendelor"),
                               timeout));
    hemra->sendCmd(QString(), QStringLiteral("Shutter"), QStringLiteral("GetValue"));
    QTRY_COMPARE_WITH_TIMEOUT(rec->anyAnswers.size(), 2, timeout);

    const AMsg set = rec->anyAnswers.at(0);
    QCOMPARE(set.from, QStringLiteral("Shutter"));
    QCOMPARE(set.cmd, QStringLiteral("SetValue"));
    QCOMPARE(set.param1, QStringLiteral("Ok:"));
    const AMsg get = rec->anyAnswers.at(1);
    QCOMPARE(get.cmd, QStringLiteral("GetValue"));
    QCOMPARE(get.param1, QStringLiteral("1"));
    // The device's answers were not answered back.
    QCOMPARE(rec->answers, QStringList());
    QCOMPARE(server->logCount(QStringLiteral("no answer")), 0);
}

void tst_HemraServer::builtInsForOtherNodes()
{
    QVERIFY(logIn());
    TestNode tester(QStringLiteral("Tester"));
    QVERIFY(tester.login(server->port(), {QStringLiteral("t-key")}, timeout));

    tester.send(QStringLiteral("Wendelor"), QStringLiteral("Hello"));
    QCOMPARE(tester.waitForLine("@Hello", timeout),
             QByteArray("Wendelor>Tester @Hello Hello! I am Wendelor. Nice to meet you!"));
    tester.send(QStringLiteral("Wendelor.ch2"), QStringLiteral("Help"));
    QCOMPARE(tester.waitForLine("@Help", timeout),
             QByteArray("Wendelor.ch2>Tester @Help Commands : Hello Help IsBusy"));

    // Answers and events named like built-ins are handed on, never answered.
    tester.clearLines();
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("@Hello hi"));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("_Hello"));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    QVERIFY(tester.waitForLines(1, timeout));
    QCOMPARE(tester.lines().first(), QByteArray("Wendelor>Tester @IsBusy 0"));
    QCOMPARE(rec->anyAnswers.size(), 1);
    QCOMPARE(rec->anyAnswers.first().cmd, QStringLiteral("Hello"));
    QCOMPARE(rec->anyEvents.size(), 1);
    QCOMPARE(rec->anyEvents.first().fromNode, QStringLiteral("Tester"));
}

void tst_HemraServer::eventToSystem()
{
    QVERIFY(logIn());
    hemra->setBusy(true);
    QVERIFY(server->waitForLog(QStringLiteral("ChangedIsBusy 1"), timeout));
    QCOMPARE(rec->events, QStringList{"Wendelor>System _ChangedIsBusy 1"});

    TestNode tester(QStringLiteral("Tester"));
    QVERIFY(tester.login(server->port(), {QStringLiteral("t-key")}, timeout));
    tester.send(QStringLiteral("Wendelor"), QStringLiteral("IsBusy"));
    QCOMPARE(tester.waitForLine("@IsBusy", timeout), QByteArray("Wendelor>Tester @IsBusy 1"));
}

void tst_HemraServer::serverGoesAway()
{
    QVERIFY(logIn());
    QVERIFY(server->stop());
    QTRY_COMPARE_WITH_TIMEOUT(rec->notReady, 1, timeout);
    QVERIFY(!hemra->isConnected());
    QCOMPARE(hemra->connectB->text(), QStringLiteral("Connect"));
    const qsizetype before = rec->logs.size();
    QCOMPARE(rec->logTexts().mid(before - 2),
             QStringList({"Disconnected from Hemra", "Connecting to Hemra again in 1 s."}));

    // With nothing listening, the attempt after a second reports why it failed and waits
    // twice as long for the next.
    QTRY_COMPARE_WITH_TIMEOUT(rec->logs.size(), before + 2, timeout);
    QVERIFY(rec->logTexts().at(before).startsWith(
        QStringLiteral("Can't connect to Hemra at 127.0.0.1 port %1: ").arg(server->port())));
    QCOMPARE(rec->logTexts().last(), QStringLiteral("Connecting to Hemra again in 2 s."));
    QCOMPARE(rec->notReady, 1);
}

QTEST_MAIN(tst_HemraServer)
#include "tst_HemraServer.moc"
