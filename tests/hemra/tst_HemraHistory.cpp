/*
 * Checks that Hemra trims DODHistory.dat to its newest 100 entries when it appends one, and that
 * the host and port read back are the latest ones. Each test runs in a temporary folder of its
 * own, made current by init(), because the file is opened by a bare name. One test appends to
 * prepared files directly, the other goes through the client's edit fields.
 */
#include "hemra/Hemra.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The history file of the settings strip keeps only its newest entries.
class tst_HemraHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newestKept_data();
    void newestKept();
    void editsThroughTheStrip();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString startDir;
};

namespace {

QStringList historyLines()
{
    QFile f(QStringLiteral("DODHistory.dat"));
    // A marker line keeps a missing file apart from an empty one, which gives an empty list.
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Builds entries from up to from + count - 1: an odd number gives a port, an even one a host. So
// records(150, 100) ends with A: host248 and P: 6249.
QStringList records(int from, int count)
{
    QStringList out;
    for (int i = from; i < from + count; ++i)
        out << (i % 2 ? QStringLiteral("P: %1").arg(6000 + i) : QStringLiteral("A: host%1").arg(i));
    return out;
}

} // namespace

void tst_HemraHistory::init()
{
    startDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void tst_HemraHistory::cleanup()
{
    // The folder is left before it is deleted; otherwise the next init() would note a removed
    // folder as its start.
    QDir::setCurrent(startDir);
    dir.reset();
}

void tst_HemraHistory::newestKept_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    const QString added = QStringLiteral("A: new");
    QTest::newRow("none") << QStringList{} << QStringList{added};
    QTest::newRow("99: appended") << records(0, 99) << records(0, 99) + QStringList{added};
    QTest::newRow("100: the oldest goes") << records(0, 100) << records(1, 99) + QStringList{added};
    QTest::newRow("1000: the last 99 stay")
        << records(0, 1000) << records(901, 99) + QStringList{added};
    // Blank lines are no entries and do not count.
    QStringList spaced;
    for (const QString& r : records(0, 99))
        spaced << r << QString() << QStringLiteral("   ");
    QTest::newRow("99 with blank lines: appended") << spaced << spaced + QStringList{added};
    QStringList spaced100 = spaced;
    spaced100 << QStringLiteral("P: 1");
    // 99 entries and P: 1 make 100, so only the last 99 stay: entry 0 goes, and the blank lines go
    // with it.
    QTest::newRow("100 with blank lines")
        << spaced100 << records(1, 98) + QStringList{QStringLiteral("P: 1"), added};
}

void tst_HemraHistory::newestKept()
{
    QFETCH(QStringList, before);
    if (!before.isEmpty()) {
        QFile f(QStringLiteral("DODHistory.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((before.join(u'\n') + u'\n').toUtf8());
    }
    Hemra h;
    h.appendHistory(QStringLiteral("A: new\n"));
    QTEST(historyLines(), "after");

    QString host, port;
    h.readHistory(host, port);
    QCOMPARE(host, QStringLiteral("new"));
}

void tst_HemraHistory::editsThroughTheStrip()
{
    Hemra h;
    for (int i = 0; i < 250; ++i) {
        QLineEdit* field = i % 2 ? h.portLE : h.hostLE;
        field->setText(i % 2 ? QString::number(6000 + i) : QStringLiteral("host%1").arg(i));
        // setText() does not emit editingFinished, so the test emits it as if the user had left
        // the field.
        emit field->editingFinished();
    }
    const QStringList lines = historyLines();
    QCOMPARE(lines, records(150, 100));
    QString host, port;
    h.readHistory(host, port);
    QCOMPARE(host, QStringLiteral("host248"));
    QCOMPARE(port, QStringLiteral("6249"));
}

QTEST_MAIN(tst_HemraHistory)
#include "tst_HemraHistory.moc"
