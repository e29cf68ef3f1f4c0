#include "log/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QDateTime At(QDate(2026, 2, 3), QTime(14, 5, 9, 7));

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The record's files in `folder`, oldest first, as the record orders them.
QStringList ownFiles(const QString& folder)
{
    struct Entry
    {
        QString stamp;
        int n;
        QString name;
    };
    QList<Entry> own;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const auto m = LogFile::ownName().match(name);
        if (m.hasMatch())
            own.append({m.captured(1), m.hasCaptured(2) ? m.captured(2).toInt() : 1, name});
    }
    std::sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
    });
    QStringList out;
    for (const Entry& e : own)
        out << e.name;
    return out;
}

void touch(const QString& path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("old\n");
}

} // namespace

// The file side of the record: kept open, new files at the size limit and at midnight, the
// keep limit, and failures.
class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void names_data();
    void names();
    void keptOpenAndAppended();
    void rotationBySize_data();
    void rotationBySize();
    void midnight();
    void keepLimit_data();
    void keepLimit();
    void unwritableFolder();
    void writeFailureReopens();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void LogFileTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void LogFileTest::cleanup()
{
    dir.reset();
}

void LogFileTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("own");
    QTest::newRow("plain") << "log-260203-140509.dat" << true;
    QTest::newRow("second of a second") << "log-260203-140509-2.dat" << true;
    QTest::newRow("many in a second") << "log-260203-140509-1000.dat" << true;
    QTest::newRow("other file") << "other.dat" << false;
    QTest::newRow("words") << "log-notes.dat" << false;
    QTest::newRow("other extension") << "log-260203-140509.txt" << false;
    QTest::newRow("capitals") << "LOG-260203-140509.dat" << false;
    QTest::newRow("short stamp") << "log-26020-140509.dat" << false;
    QTest::newRow("words after") << "log-260203-140509 copy.dat" << false;
    QTest::newRow("backup") << "log-260203-140509.dat~" << false;
}

void LogFileTest::names()
{
    QFETCH(QString, name);
    QTEST(LogFile::ownName().match(name).hasMatch(), "own");
    QCOMPARE(LogFile::nameFor(At), QStringLiteral("log-260203-140509.dat"));
}

void LogFileTest::keptOpenAndAppended()
{
    const QString path = dir->filePath(QStringLiteral("log-260203-140509.dat"));
    touch(path);
    LogFile record;
    record.setPath(path);
    QVERIFY(!record.isOpen());
    QVERIFY(record.write(QStringLiteral("one \u00e9"), At));
    QVERIFY(record.isOpen());
    // Each line is on disk at once, though the file stays open.
    QCOMPARE(contentOf(path), QByteArray("old\none \xc3\xa9\n"));
    QVERIFY(record.write(QStringLiteral("two"), At.addSecs(1)));
    QCOMPARE(contentOf(path), QByteArray("old\none \xc3\xa9\ntwo\n"));
    QCOMPARE(record.path(), path);
    QVERIFY(record.error().isEmpty());
}

void LogFileTest::rotationBySize_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("files");
    // Every line is "line NN" and a line feed: 8 bytes.
    QTest::newRow("three lines a file") << qint64(24) << 10 << 4;
    QTest::newRow("just under three") << qint64(23) << 10 << 5;
    QTest::newRow("a byte: one line each") << qint64(1) << 5 << 5;
    QTest::newRow("large") << qint64(1 << 20) << 10 << 1;
}

void LogFileTest::rotationBySize()
{
    QFETCH(qint64, maxBytes);
    QFETCH(int, lines);
    LogFile record;
    record.setMaxBytes(maxBytes);
    record.setPath(dir->filePath(LogFile::nameFor(At)));
    QByteArray all;
    for (int i = 0; i < lines; ++i) {
        const QString line = QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
        // All in one second: the names must still differ.
        QVERIFY2(record.write(line, At), qPrintable(record.error()));
        all += line.toUtf8() + '\n';
    }
    const QStringList files = ownFiles(dir->path());
    QTEST(int(files.size()), "files");
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), files.size());
    QCOMPARE(files.first(), QStringLiteral("log-260203-140509.dat"));
    if (files.size() > 1)
        QCOMPARE(files.at(1), QStringLiteral("log-260203-140509-2.dat"));
    QCOMPARE(QFileInfo(record.path()).fileName(), files.last());
    // In order and whole; no file beyond the limit unless one line alone is longer.
    QByteArray joined;
    for (const QString& f : files) {
        const QByteArray c = contentOf(dir->filePath(f));
        QVERIFY2(c.size() <= std::max<qint64>(maxBytes, 8), qPrintable(f));
        joined += c;
    }
    QCOMPARE(joined, all);
}

void LogFileTest::midnight()
{
    const QDateTime late(QDate(2026, 2, 3), QTime(23, 59, 59, 998));
    LogFile record;
    record.setPath(dir->filePath(LogFile::nameFor(late)));
    QVERIFY(record.write(QStringLiteral("before"), late));
    QVERIFY(record.write(QStringLiteral("still before"), late.addMSecs(1)));
    QVERIFY(record.write(QStringLiteral("after"), late.addMSecs(3)));
    QVERIFY(record.write(QStringLiteral("later"), late.addSecs(3600)));
    QCOMPARE(ownFiles(dir->path()),
             (QStringList{"log-260203-235959.dat", "log-260204-000000.dat"}));
    QCOMPARE(contentOf(dir->filePath(QStringLiteral("log-260203-235959.dat"))),
             QByteArray("before\nstill before\n"));
    QCOMPARE(contentOf(dir->filePath(QStringLiteral("log-260204-000000.dat"))),
             QByteArray("after\nlater\n"));
    QCOMPARE(record.path(), dir->filePath(QStringLiteral("log-260204-000000.dat")));
}

void LogFileTest::keepLimit_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("left"); // own files left, oldest first
    const QString now = QStringLiteral("log-260203-140509");
    QTest::newRow("three") << 3 << QStringList{now + "-9.dat", now + "-10.dat", now + "-11.dat"};
    QTest::newRow("one: only the current") << 1 << QStringList{now + "-11.dat"};
    QTest::newRow("more than there are")
        << 100 << QStringList{"log-251231-235959.dat", "log-260101-000000.dat", now + ".dat",
                              now + "-2.dat",          now + "-9.dat",          now + "-10.dat",
                              now + "-11.dat"};
}

void LogFileTest::keepLimit()
{
    QFETCH(int, keep);
    const QString stem = QStringLiteral("log-260203-140509");
    // Older files of the record, and files that only look alike, which are never touched.
    for (const char* name :
         {"log-251231-235959.dat", "log-260101-000000.dat", "log-260203-140509.dat",
          "log-260203-140509-2.dat", "log-260203-140509-9.dat"})
        touch(dir->filePath(QLatin1String(name)));
    const QStringList foreign{"other.dat",
                              "log-notes.dat",
                              "log-260203-140509.txt",
                              "LOG-200101-000000.dat",
                              "log-20010-000000.dat",
                              "log-200101-000000.dat.bak"};
    for (const QString& name : foreign)
        touch(dir->filePath(name));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("log-200101-000000.dat")));

    LogFile record;
    record.setKeep(keep);
    record.setMaxBytes(1);
    // After the highest of that second, though -3 to -8 are free.
    record.setPath(LogFile::freeName(dir->path(), At));
    QCOMPARE(QFileInfo(record.path()).fileName(), stem + QStringLiteral("-10.dat"));
    QVERIFY(record.write(QStringLiteral("a"), At));
    QVERIFY(record.write(QStringLiteral("b"), At));
    QCOMPARE(QFileInfo(record.path()).fileName(), stem + QStringLiteral("-11.dat"));

    QTEST(ownFiles(dir->path()), "left");
    for (const QString& name : foreign)
        QVERIFY2(QFile::exists(dir->filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(dir->filePath(QStringLiteral("log-200101-000000.dat"))).isDir());
}

void LogFileTest::unwritableFolder()
{
    // A file where the folder should be: no one may write there, root included.
    const QString blocked = dir->filePath(QStringLiteral("folder"));
    touch(blocked);
    LogFile record;
    record.setPath(blocked + QStringLiteral("/log-260203-140509.dat"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!record.write(QStringLiteral("lost"), At));
        QVERIFY(!record.error().isEmpty());
        QVERIFY(!record.isOpen());
    }
    QCOMPARE(contentOf(blocked), QByteArray("old\n"));

    // Mended: the next line goes in.
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(record.write(QStringLiteral("in"), At));
    QCOMPARE(contentOf(record.path()), QByteArray("in\n"));
    QVERIFY(record.error().isEmpty());

    LogFile unnamed;
    QVERIFY(!unnamed.write(QStringLiteral("x"), At));
    QVERIFY(!unnamed.error().isEmpty());
}

void LogFileTest::writeFailureReopens()
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("no /dev/full here");
    LogFile record;
    record.setPath(QStringLiteral("/dev/full"));
    QVERIFY(!record.write(QStringLiteral("no room"), At));
    QVERIFY2(!record.error().isEmpty(), "a full disk is a failure");
    QVERIFY(!record.isOpen());
    QVERIFY(!record.write(QStringLiteral("still no room"), At));
    QCOMPARE(record.path(), QStringLiteral("/dev/full"));
}

QTEST_GUILESS_MAIN(LogFileTest)
#include "LogFileTest.moc"
