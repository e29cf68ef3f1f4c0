/*
 * Writes small configuration files into a temporary folder, reads them and checks the sentence
 * that says where the host and the port came from. One table compares that sentence directly,
 * giving it the configured values and the values now in the fields. The other makes a real
 * connection attempt to a closed loopback port and checks the whole logged line and its colour.
 * Both fill host and port through the same helper, and the origin is taken from the configured
 * values before a typed one replaces them.
 */
#include "HemraLink.h"
#include "config/ConfigFile.h"
#include "hemra/ConnectAttempt.h"
#include "hemra/ServerOrigin.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Where the host and port came from, as a failed attempt tells it: a setting of the top file
// or of an INCLUDE file, the strip, the defaults; against a real refused port on loopback.
class tst_ServerOrigin : public QObject
{
    Q_OBJECT

private slots:
    void described_data();
    void described();
    void refusedPort_data();
    void refusedPort();
};

namespace {

// Writes the files "name=text", reads the first, and fills host and port as the main window
// does; `dir` is the current folder.
bool readConfig(const QDir& dir, const QStringList& files, ConfigFile& config, QString& host,
                QString& port)
{
    // All files are written before the first is read, so an INCLUDE finds its target. Each is
    // closed, and so flushed, as its QFile leaves the loop body.
    for (const QString& f : files) {
        QFile out(dir.filePath(f.section(u'=', 0, 0)));
        if (!out.open(QIODevice::WriteOnly))
            return false;
        // Takes everything after the first '=', so the text itself may hold more of them.
        out.write(f.section(u'=', 1).toUtf8());
    }
    // With no files nothing is read, and config keeps just what the caller added to it.
    if (!files.isEmpty() && !config.read(dir.filePath(files.first().section(u'=', 0, 0))))
        return false;
    host = config.value(QStringLiteral("HEMRA_Server"), QStringLiteral("localhost"));
    port = config.value(QStringLiteral("HEMRA_Port"), QStringLiteral("6057"));
    return true;
}

// A port on loopback that nobody listens on.
quint16 freePort()
{
    QTcpServer closed;
    // Port 0 lets the system choose a free port. The listener closes when the function returns, so
    // a later connection there is refused; 0 as a result means that listening failed.
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return 0;
    return closed.serverPort();
}

} // namespace

void tst_ServerOrigin::described_data()
{
    QTest::addColumn<QStringList>("files"); // "name=text"; the first is read
    QTest::addColumn<QStringList>("added"); // keyword=value set by the program itself
    QTest::addColumn<QString>("hostNow");   // empty: as the configuration gave it
    QTest::addColumn<QString>("portNow");
    QTest::addColumn<QString>("sentence"); // %D stands for the folder

    QTest::newRow("both defaults")
        << QStringList{"c.cfg=Poll_Interval 10\n"} << QStringList{} << QString() << QString()
        << "The host and port are the defaults: the configuration "
           "sets neither HEMRA_Server nor HEMRA_Port.";
    QTest::newRow("both in the top file")
        << QStringList{"c.cfg=# server\nHEMRA_Server h1\nHEMRA_Port 7000\n"} << QStringList{}
        << QString() << QString()
        << "The host and port come from HEMRA_Server in %D/c.cfg:2 and HEMRA_Port in "
           "%D/c.cfg:3.";
    QTest::newRow("the port in an INCLUDE file")
        << QStringList{"c.cfg=HEMRA_Server h1\nINCLUDE inc.cfg\n", "inc.cfg=\n\nHEMRA_Port 7000\n"}
        << QStringList{} << QString() << QString()
        << "The host and port come from HEMRA_Server in %D/c.cfg:1 and HEMRA_Port in "
           "inc.cfg:3.";
    QTest::newRow("the last setting counts, in any case")
        << QStringList{"c.cfg=HEMRA_Port 1\nhemra_server h1\nhemra_port 7000\n"} << QStringList{}
        << QString() << QString()
        << "The host and port come from HEMRA_Server in %D/c.cfg:2 and HEMRA_Port in "
           "%D/c.cfg:3.";
    QTest::newRow("both typed into the strip")
        << QStringList{"c.cfg=HEMRA_Server h1\nHEMRA_Port 7000\n"} << QStringList{} << "h2"
        << "7001"
        << "The host and port come from the settings strip.";
    // Just the port differs from the file's value, so the sentence splits into one part for each
    // field.
    QTest::newRow("the port typed into the strip")
        << QStringList{"c.cfg=HEMRA_Server h1\nHEMRA_Port 7000\n"} << QStringList{} << QString()
        << "7001"
        << "The host comes from HEMRA_Server in %D/c.cfg:1 and the port from the settings "
           "strip.";
    QTest::newRow("the host by default, the port typed")
        << QStringList{"c.cfg=\n"} << QStringList{} << QString() << "7001"
        << "The host comes from the default (no HEMRA_Server in the configuration) and the "
           "port from the settings strip.";
    // The values are compared, not whether someone typed: 7000 equals the file's value, so the
    // file is still named.
    QTest::newRow("typed back to the file's value")
        << QStringList{"c.cfg=HEMRA_Port 7000\n"} << QStringList{} << QString() << "7000"
        << "The host comes from the default (no "
           "HEMRA_Server in the configuration) and "
           "the port from HEMRA_Port in %D/c.cfg:1.";
    QTest::newRow("set by the program itself")
        << QStringList{} << QStringList{"HEMRA_Server=h1", "HEMRA_Port=7000"} << QString()
        << QString()
        << "The host and port come from HEMRA_Server in the program's own settings and "
           "HEMRA_Port in the program's own settings.";
}

void tst_ServerOrigin::described()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, added);
    QFETCH(QString, hostNow);
    QFETCH(QString, portNow);
    QFETCH(QString, sentence);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    ConfigFile config;
    // "HEMRA_Port=7000" becomes the keyword HEMRA_Port, the value 7000 and a third argument with a
    // blank before the value.
    for (const QString& a : added)
        config.add(a.section(u'=', 0, 0), a.section(u'=', 1), u' ' + a.section(u'=', 1));
    QString host, port;
    const bool read = readConfig(QDir(tmp.path()), files, config, host, port);
    // Restored before the result is checked: a failing QVERIFY returns at once and would leave the
    // next rows in a folder that is already removed.
    QDir::setCurrent(startDir);
    QVERIFY(read);
    const ServerOrigin origin = ServerOrigin::fromConfig(config, host, port);
    QCOMPARE(
        origin.describe(hostNow.isEmpty() ? host : hostNow, portNow.isEmpty() ? port : portNow),
        sentence.replace(QLatin1String("%D"), tmp.path()));
    // Without a configuration the fields hold what was typed.
    QCOMPARE(ServerOrigin().describe(host, port),
             QStringLiteral("The host and port come from the settings strip."));
}

void tst_ServerOrigin::refusedPort_data()
{
    // The port is known only once the test runs, so the table holds a placeholder for it in both
    // the files and the expected line.
    QTest::addColumn<QStringList>("files"); // %P stands for the refused port
    QTest::addColumn<bool>("typedPort");    // the refused port typed into the strip
    QTest::addColumn<QString>("line");      // %D the folder

    QTest::newRow("the top file")
        << QStringList{"c.cfg=HEMRA_Server 127.0.0.1\nHEMRA_Port %P\n"} << false
        << "Can't connect to Hemra at 127.0.0.1 port %P: Connection refused. The host and port "
           "come from HEMRA_Server in %D/c.cfg:1 and HEMRA_Port in %D/c.cfg:2. Is the server "
           "running there?";
    QTest::newRow("an INCLUDE file")
        << QStringList{"c.cfg=HEMRA_Server 127.0.0.1\nINCLUDE site.cfg\n",
                       "site.cfg=# the lab's port\nHEMRA_Port %P\n"}
        << false
        << "Can't connect to Hemra at 127.0.0.1 port %P: Connection refused. The host and port "
           "come from HEMRA_Server in %D/c.cfg:1 and HEMRA_Port in site.cfg:2. Is the server "
           "running there?";
    // The file's 6057 is never tried: the typed port replaces it before the attempt.
    QTest::newRow("the strip") << QStringList{"c.cfg=HEMRA_Server 127.0.0.1\nHEMRA_Port 6057\n"}
                               << true
                               << "Can't connect to Hemra at 127.0.0.1 port %P: Connection "
                                  "refused. The host comes from HEMRA_Server in %D/c.cfg:1 and "
                                  "the port from the settings strip. Is the server running "
                                  "there?";
    QTest::newRow("the default host") << QStringList{"c.cfg=HEMRA_Port %P\n"} << false
                                      << "Can't connect to Hemra at localhost port %P: "
                                         "Connection refused. The host comes from the default "
                                         "(no HEMRA_Server in the configuration) and the port "
                                         "from HEMRA_Port in %D/c.cfg:1. Is the server running "
                                         "there?";
}

void tst_ServerOrigin::refusedPort()
{
    QFETCH(QStringList, files);
    QFETCH(bool, typedPort);
    QFETCH(QString, line);
    HemraLink link;
    QVERIFY(link.dir->isValid());
    const quint16 refused = freePort();
    QVERIFY(refused != 0);
    const QString p = QString::number(refused);
    for (QString& f : files)
        f.replace(QLatin1String("%P"), p);
    ConfigFile config;
    QString host, port;
    QVERIFY(readConfig(QDir(link.dir->path()), files, config, host, port));
    // The fields and the origin first agree on the configured values. Typing the port afterwards
    // changes the field alone, and that difference is what makes the line name the strip.
    link.hemra->hostLE->setText(host);
    link.hemra->portLE->setText(port);
    link.hemra->setServerOrigin(ServerOrigin::fromConfig(config, host, port));
    if (typedPort)
        link.hemra->portLE->setText(p);
    // One attempt only.
    link.hemra->setReconnectMax(0);

    link.hemra->connectToHemra();
    // The attempt ends in the event loop, so both the line and the status are waited for. Counting
    // the lines after "Disconnected" also catches a second one logged by then.
    QTRY_VERIFY_WITH_TIMEOUT(!link.rec->logs.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(link.hemra->statusL->text() == QLatin1String("Disconnected"), 30000);
    QCOMPARE(link.rec->logs.size(), 1);
    // %P is replaced before %D, so the folder's path is not searched for %P.
    QCOMPARE(link.rec->logs.first().text,
             line.replace(QLatin1String("%P"), p).replace(QLatin1String("%D"), link.dir->path()));
    QCOMPARE(link.rec->logs.first().color, ConnectAttempt::failedColor());
    // Pins the colour itself; the comparison above would still pass if failedColor() returned
    // another one.
    QCOMPARE(link.rec->logs.first().color, QColor(255, 140, 0));
}

// The strip's fields are widgets, so this test needs a GUI application object, unlike a guiless
// one.
QTEST_MAIN(tst_ServerOrigin)
#include "tst_ServerOrigin.moc"
