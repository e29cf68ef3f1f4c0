/*
 * Checks the rules and texts of a connection attempt without opening any connection. begin() takes
 * or refuses the port given as text; once it has accepted, the time limits and messages for that
 * host and port can be asked for. Both tests are driven by tables, and the messages are compared
 * word for word.
 */
#include "hemra/ConnectAttempt.h"

#include <QTest>

// Which ports an attempt takes, how long its steps may last and what it says when it fails.
class tst_ConnectAttempt : public QObject
{
    Q_OBJECT

private slots:
    void ports_data();
    void ports();
    void texts_data();
    void texts();
};

void tst_ConnectAttempt::ports_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("taken"); // 0: refused

    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("usual") << "6057" << 6057;
    QTest::newRow("zero") << "0" << 0;
    // 65536 doesn't fit a 16-bit port and would wrap to 0 if it were merely cut down.
    QTest::newRow("one too high") << "65536" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("a word") << "http" << 0;
    QTest::newRow("a fraction") << "60.5" << 0;
    // Too large even for 64 bits, so the conversion from text itself has to fail.
    QTest::newRow("huge") << "99999999999999999999" << 0;
}

void tst_ConnectAttempt::ports()
{
    QFETCH(QString, port);
    QFETCH(int, taken);
    ConnectAttempt a;
    QString refusal;
    // begin() reports twice: its result says whether the port was taken, and refusal gets the text
    // only when it was not.
    QCOMPARE(a.begin(QStringLiteral("h"), port, QString(), refusal), taken != 0);
    if (taken != 0) {
        QCOMPARE(int(a.port()), taken);
        QVERIFY(refusal.isEmpty());
    } else {
        // The refused text is quoted as it was given, so an empty port shows as "[]".
        QCOMPARE(refusal,
                 QStringLiteral("Hemra port [%1] is not a number from 1 to 65535: not connecting.")
                     .arg(port));
    }
}

void tst_ConnectAttempt::texts_data()
{
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("loginMs");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QStringList>("texts"); // time-out opening, time-out login, failed

    // The "10 s" in these texts also pins the default time-out at 10000 ms for both steps.
    QTest::newRow("defaults, no origin")
        << ConnectAttempt::defaultTimeoutMs << ConnectAttempt::defaultTimeoutMs << QString()
        << QStringList{"Hemra at h port 7 did not answer within 10 s: giving up this attempt.",
                       "Hemra at h port 7 did not finish the login within 10 s: giving up this "
                       "attempt.",
                       "Can't connect to Hemra at h port 7: Connection refused"};
    // The seconds keep their fraction: 1500 ms reads "1.5 s" and 250 ms "0.25 s". An origin adds
    // its own sentence and the closing question to the failure text only.
    QTest::newRow("short times, an origin")
        << 1500 << 250 << "The host and port come from the settings strip."
        << QStringList{"Hemra at h port 7 did not answer within 1.5 s: giving up this attempt.",
                       "Hemra at h port 7 did not finish the login within 0.25 s: giving up this "
                       "attempt.",
                       "Can't connect to Hemra at h port 7: Connection refused. The host and "
                       "port come from the settings strip. Is the server running there?"};
    // Times below 1 ms are raised to 1 ms, so 0 and -5 both read "0.001 s".
    QTest::newRow("no time is no wait") << 0 << -5 << QString()
                                        << QStringList{"Hemra at h port 7 did not answer within "
                                                       "0.001 s: giving up this attempt.",
                                                       "Hemra at h port 7 did not finish the "
                                                       "login within 0.001 s: giving up this "
                                                       "attempt.",
                                                       "Can't connect to Hemra at h port 7: "
                                                       "Connection refused"};
}

void tst_ConnectAttempt::texts()
{
    QFETCH(int, connectMs);
    QFETCH(int, loginMs);
    QFETCH(QString, origin);
    QFETCH(QStringList, texts);
    ConnectAttempt a;
    a.setTimeouts(connectMs, loginMs);
    QString refusal;
    QVERIFY(a.begin(QStringLiteral("h"), QStringLiteral("7"), origin, refusal));
    // The flag picks the step: false for opening the connection, true for the login.
    QCOMPARE(a.timeoutMs(false), qMax(1, connectMs));
    QCOMPARE(a.timeoutMs(true), qMax(1, loginMs));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QStringList{a.timedOutText(false), a.timedOutText(true),
                          a.failedText(QStringLiteral("Connection refused"))}),
             texts);
    // A failed attempt is a warning, not an error: the attempts go on by themselves.
    QCOMPARE(ConnectAttempt::failedColor(), QColor(255, 140, 0));
}

// No GUI application is needed: QColor is a plain value that works without one.
QTEST_GUILESS_MAIN(tst_ConnectAttempt)
#include "tst_ConnectAttempt.moc"
