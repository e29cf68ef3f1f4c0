// A node that changes its lock hundreds of times at once through the real server: the engine
// follows every line, the window shows the node's last one soon after, and the panel and the
// record get a bounded number of its lock lines, with a count of the rest.
#include "DispatchRig.h"

#include "log/LogFile.h"

#include <QPushButton>

class tst_LockChurn : public QObject
{
    Q_OBJECT

private slots:
    void windowFollowsTheLastLine_data();
    void windowFollowsTheLastLine();
};

void tst_LockChurn::windowFollowsTheLastLine_data()
{
    QTest::addColumn<int>("changes");
    QTest::newRow("ends locked") << 601;
    QTest::newRow("ends unlocked") << 600;
    QTest::newRow("one lock") << 1;
}

void tst_LockChurn::windowFollowsTheLastLine()
{
    QFETCH(int, changes);
    Rig rig;
    const QString records = rig.dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    QVERIFY2(rig.up(QStringLiteral("INCLUDE " WENDELOR_SOURCE_DIR "/resources/config.cfg\n"
                                   "Log_File \"%1\"\n")
                        .arg(records)),
             qPrintable(rig.server.errorString()));
    TestNode scanner(QStringLiteral("Scanner"));
    QVERIFY(rig.join(scanner));
    QVERIFY(rig.loggedIn());
    Hemra& strip = rig.body->hemraClient();
    const qsizetype before = rig.logged.size();

    QByteArray burst;
    for (int i = 0; i < changes; ++i)
        burst += i % 2 == 0 ? "Scanner>Wendelor Lock scan\n" : "Scanner>Wendelor Unlock\n";
    scanner.sendRaw(burst);
    QVERIFY(scanner.waitForLines(changes, 30000));
    for (const QString& answer : scanner.lineTexts())
        QVERIFY2(answer.endsWith(QLatin1String(" Ok:")), qPrintable(answer));
    const bool locked = changes % 2 == 1;
    QCOMPARE(rig.body->engine().lockHolder(), locked ? QStringLiteral("Scanner") : QString());
    // The window shows the last line within a second, and stays so.
    QTRY_COMPARE_WITH_TIMEOUT(strip.lockL->isHidden(), !locked, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(strip.unlockB->isHidden(), !locked, 1000);
    QTest::qWait(200);
    QCOMPARE(strip.lockL->isHidden(), !locked);
    if (locked)
        QCOMPARE(strip.lockL->text(), QStringLiteral("Locked by Scanner"));

    auto lockLines = [&] {
        int n = 0;
        for (qsizetype i = before; i < rig.logged.size(); ++i) {
            const QString& l = rig.logged.at(i).first;
            n += l.startsWith(QLatin1String("Locked by Scanner")) ||
                         l.startsWith(QLatin1String("Unlocked by Scanner"))
                     ? 1
                     : 0;
        }
        return n;
    };
    if (changes <= LockLines::changesPerSecond) {
        QCOMPARE(lockLines(), changes);
        return;
    }
    // Five at once and ten more a second; the rest counted, the node named in red.
    auto sumOf = [&](const QString& tail, bool* red) {
        qint64 n = 0;
        for (qsizetype i = before; i < rig.logged.size(); ++i) {
            const auto& l = rig.logged.at(i);
            if (l.first.startsWith(tail)) {
                *red = l.second == QColor(Qt::red);
                ++n;
            } else if (l.first.endsWith(tail)) {
                n += l.first.section(u' ', 0, 0).toLongLong();
            }
        }
        return n;
    };
    bool red = false;
    QTRY_VERIFY_WITH_TIMEOUT(sumOf(QStringLiteral("Scanner locks and unlocks"), &red) >= 1, 5000);
    QVERIFY(red);
    const int shown = lockLines();
    QVERIFY2(shown >= 15 && shown <= 45, qPrintable(QString::number(shown)));
    QTRY_COMPARE_WITH_TIMEOUT(
        sumOf(QStringLiteral(" more lock lines from Scanner left out of the log."), &red),
        qint64(changes - shown), 5000);
    // The record holds what the panel holds, not the burst.
    QStringList record;
    for (const QString& name : QDir(records).entryList(QDir::Files)) {
        if (!LogFile::ownName().match(name).hasMatch())
            continue;
        QFile f(QDir(records).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        record += QString::fromUtf8(f.readAll()).split(u'\n');
    }
    QCOMPARE(
        record.filter(QRegularExpression(QStringLiteral(": (Un)?[Ll]ocked by Scanner"))).size(),
        shown);
}

QTEST_MAIN(tst_LockChurn)
#include "tst_LockChurn.moc"
