#include "log/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A file system of `bytes` mounted on `path` while it lives (root only).
struct SmallDisk
{
    QString path;
    bool mounted = false;
    int err = 0;
    SmallDisk(const QString& at, int bytes)
        : path(at)
    {
        mounted =
            ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    QStringLiteral("size=%1,mode=0700").arg(bytes).toLatin1().constData()) == 0;
        err = errno;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
};

const QRegularExpression
    MissingNote(QStringLiteral(R"(^--- (\d+) lines missing here \((disk full|not writable) from )"
                               R"((\d\d:\d\d:\d\d\.\d\d\d)\) ---$)"));

// Every line of `content` is whole: it ends with a line feed and is one of `written`, or a
// missing-lines note.
QString tornLine(const QByteArray& content, const QSet<QByteArray>& written)
{
    if (!content.isEmpty() && !content.endsWith('\n'))
        return QStringLiteral("no line feed at the end");
    for (const QByteArray& l : content.split('\n')) {
        if (!l.isEmpty() && !written.contains(l) &&
            !MissingNote.match(QString::fromUtf8(l)).hasMatch())
            return QString::fromUtf8(l.left(80));
    }
    return QString();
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
    void firstFileIsNotCounted_data();
    void firstFileIsNotCounted();
    void unwritableFolder();
    void writeFailureReopens();
    void shortWritesKeepWholeLines_data();
    void shortWritesKeepWholeLines();
    void fullDiskKeepsWholeLines();
    void lockedFilesAreNotRemoved();
    void firstFileOfSessionIsKept();
    void removedFileIsFoundAndLeft();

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
    // The session's first file, -10, is kept besides those counted.
    QTest::newRow("three") << 3
                           << QStringList{now + "-2.dat", now + "-9.dat", now + "-10.dat",
                                          now + "-11.dat"};
    QTest::newRow("one: the first and the current")
        << 1 << QStringList{now + "-10.dat", now + "-11.dat"};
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

void LogFileTest::firstFileIsNotCounted_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("left");
    const QString first = QStringLiteral("log-260203-140509.dat");
    QTest::newRow("one") << 1 << QStringList{"log-200101-000002.dat", first};
    QTest::newRow("two") << 2
                         << QStringList{"log-200101-000001.dat", "log-200101-000002.dat", first};
}

void LogFileTest::firstFileIsNotCounted()
{
    QFETCH(int, keep);
    for (const char* name :
         {"log-200101-000000.dat", "log-200101-000001.dat", "log-200101-000002.dat"})
        touch(dir->filePath(QLatin1String(name)));
    LogFile record;
    record.setKeep(keep);
    record.setPath(dir->filePath(LogFile::nameFor(At)));
    QVERIFY(record.write(QStringLiteral("a"), At));
    QTEST(ownFiles(dir->path()), "left");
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
    QCOMPARE(contentOf(record.path()),
             QByteArray("--- 3 lines missing here (not writable from 14:05:09.007) ---\nin\n"));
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

void LogFileTest::shortWritesKeepWholeLines_data()
{
    // Per call: bytes taken (0 all offered), -1 full, -2 interrupted, -3 none taken.
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<QList<bool>>("results"); // of the writes of "line N"
    // Every line is "line N" and a line feed: 7 bytes.
    QTest::newRow("all taken") << QList<int>{} << QList<bool>{true, true, true};
    QTest::newRow("taken in pieces") << QList<int>{3, 2, 2} << QList<bool>{true, true};
    QTest::newRow("interrupted, then taken") << QList<int>{-2, 1} << QList<bool>{true, true};
    QTest::newRow("half, then full") << QList<int>{3, -1} << QList<bool>{false, true, true};
    QTest::newRow("full twice, then room")
        << QList<int>{-1, -1, 0, 0} << QList<bool>{false, false, true, true};
    QTest::newRow("nothing taken is full") << QList<int>{-3} << QList<bool>{false, true};
    QTest::newRow("a part of the note, then full")
        << QList<int>{-1, 10, -1} << QList<bool>{false, false, true};
}

void LogFileTest::shortWritesKeepWholeLines()
{
    QFETCH(QList<int>, script);
    QFETCH(QList<bool>, results);
    // 0 in the script takes everything offered, as does every call after it.
    qsizetype call = 0;
    LogFile record;
    record.setWriteFunction([&](int fd, const char* data, qint64 size) -> qint64 {
        const int step = call < script.size() ? script.at(call) : 0;
        ++call;
        if (step == -1) {
            errno = ENOSPC;
            return -1;
        }
        if (step == -2) {
            errno = EINTR;
            return -1;
        }
        if (step == -3)
            return 0;
        return ::write(fd, data, size_t(step == 0 ? size : std::min<qint64>(step, size)));
    });
    record.setPath(dir->filePath(LogFile::nameFor(At)));
    QByteArray want;
    int lost = 0;
    QDateTime firstLost;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QDateTime t = At.addMSecs(i * 250);
        const QString line = QStringLiteral("line %1").arg(i);
        QCOMPARE(record.write(line, t), results.at(i));
        if (!results.at(i)) {
            if (lost++ == 0)
                firstLost = t;
            QCOMPARE(record.missingLines(), qint64(lost));
            QVERIFY(!record.error().isEmpty());
            continue;
        }
        if (lost > 0)
            want += QStringLiteral("--- %1 lines missing here (disk full from %2) ---\n")
                        .arg(lost)
                        .arg(firstLost.toString(QStringLiteral("hh:mm:ss.zzz")))
                        .toUtf8();
        lost = 0;
        want += line.toUtf8() + '\n';
        QCOMPARE(record.missingLines(), qint64(0));
    }
    QCOMPARE(contentOf(record.path()), want);
}

void LogFileTest::fullDiskKeepsWholeLines()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    const QString mountPoint = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(mountPoint));
    SmallDisk disk(mountPoint, 64 * 1024);
    if (!disk.mounted)
        QSKIP(qPrintable(QStringLiteral("no tmpfs here: ") +
                         QString::fromLocal8Bit(std::strerror(disk.err))));
    // A file that takes most of the room, to be given back later.
    const QString filler = QDir(mountPoint).filePath(QStringLiteral("filler"));
    {
        QFile f(filler);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(40 * 1024, 'f')) == 40 * 1024);
    }
    LogFile record;
    record.setPath(QDir(mountPoint).filePath(LogFile::nameFor(At)));
    QSet<QByteArray> written;
    int failed = 0;
    QDateTime firstFailed;
    // Lines of 97 bytes do not end at a page: the disk fills in the middle of one.
    for (int i = 0; i < 2000 && failed < 5; ++i) {
        const QDateTime t = At.addMSecs(i);
        const QString line = QStringLiteral("%1 %2").arg(i, 6).arg(QString(90, u'r'));
        if (record.write(line, t)) {
            QCOMPARE(failed, 0);
            written.insert(line.toUtf8());
        } else if (failed++ == 0) {
            firstFailed = t;
        }
    }
    QCOMPARE(failed, 5);
    QVERIFY(written.size() > 10);
    QString torn = tornLine(contentOf(record.path()), written);
    QVERIFY2(torn.isEmpty(), qPrintable(torn));

    // Room again: the first line is the note, then the line.
    QVERIFY(QFile::remove(filler));
    QVERIFY(record.write(QStringLiteral("back"), At.addSecs(10)));
    written.insert("back");
    const QByteArray content = contentOf(record.path());
    torn = tornLine(content, written);
    QVERIFY2(torn.isEmpty(), qPrintable(torn));
    const QList<QByteArray> lines = content.trimmed().split('\n');
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.last(), QByteArray("back"));
    QCOMPARE(QString::fromUtf8(lines.at(lines.size() - 2)),
             QStringLiteral("--- 5 lines missing here (disk full from %1) ---")
                 .arg(firstFailed.toString(QStringLiteral("hh:mm:ss.zzz"))));
}

void LogFileTest::lockedFilesAreNotRemoved()
{
    // Another process's current file: it holds the lock as long as it writes there. A child
    // process, so that the lock is another's indeed.
    const QString others = dir->filePath(QStringLiteral("log-200101-000000.dat"));
    touch(others);
    touch(dir->filePath(QStringLiteral("log-200101-000001.dat")));
    int ready[2];
    int done[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(done) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        const int f = ::open(QFile::encodeName(others).constData(), O_RDONLY);
        char c = f >= 0 && ::flock(f, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        // Until the test is done, or gone.
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    ::close(done[0]);
    struct Reap
    {
        pid_t pid;
        int fd;
        ~Reap()
        {
            ::close(fd);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child, done[1]};
    char c = 0;
    QVERIFY(::read(ready[0], &c, 1) == 1);
    ::close(ready[0]);
    QCOMPARE(c, 'y');

    LogFile record;
    record.setKeep(1);
    record.setMaxBytes(1);
    record.setPath(dir->filePath(LogFile::nameFor(At)));
    QVERIFY(record.write(QStringLiteral("a"), At));
    QVERIFY(record.write(QStringLiteral("b"), At));
    QVERIFY(record.write(QStringLiteral("c"), At));
    // Kept: the other's, this session's first and its current; the unheld old one went.
    QCOMPARE(ownFiles(dir->path()), (QStringList{"log-200101-000000.dat", "log-260203-140509.dat",
                                                 "log-260203-140509-3.dat"}));
    QCOMPARE(contentOf(others), QByteArray("old\n"));
}

void LogFileTest::firstFileOfSessionIsKept()
{
    // Two records in one folder, as two instances would be: the second's start and
    // rotations remove neither the first's current file nor its first.
    const QString folder = dir->path();
    LogFile one;
    one.setKeep(1);
    one.setMaxBytes(1);
    one.setPath(LogFile::freeName(folder, At));
    QVERIFY(one.write(QStringLiteral("one a"), At));
    QVERIFY(one.write(QStringLiteral("one b"), At));
    QVERIFY(one.write(QStringLiteral("one c"), At));
    const QString oneFirst = one.firstPath();
    const QString oneNow = one.path();
    QCOMPARE(QFileInfo(oneFirst).fileName(), QStringLiteral("log-260203-140509.dat"));
    // One's middle file is none of its own to keep any more.
    QCOMPARE(ownFiles(folder), (QStringList{"log-260203-140509.dat", "log-260203-140509-3.dat"}));

    LogFile two;
    two.setKeep(1);
    two.setMaxBytes(1);
    two.setPath(LogFile::freeName(folder, At.addSecs(1)));
    for (int i = 0; i < 5; ++i)
        QVERIFY(two.write(QStringLiteral("two %1").arg(i), At.addSecs(1)));
    QVERIFY(QFile::exists(oneFirst));
    QVERIFY(QFile::exists(oneNow));
    QVERIFY(QFile::exists(two.firstPath()));
    QVERIFY(QFile::exists(two.path()));
    QCOMPARE(ownFiles(folder).size(), 4);
    QCOMPARE(contentOf(oneFirst), QByteArray("one a\n"));
    QCOMPARE(contentOf(oneNow), QByteArray("one c\n"));
    // And one goes on where it was.
    QVERIFY(one.write(QStringLiteral("one d"), At.addSecs(2)));
    QVERIFY(QFile::exists(oneFirst));
    QVERIFY(one.takeWarning().isEmpty());
}

void LogFileTest::removedFileIsFoundAndLeft()
{
    LogFile record;
    record.setPath(dir->filePath(LogFile::nameFor(At)));
    QVERIFY(record.write(QStringLiteral("before"), At));
    const QString gone = record.path();
    QVERIFY(QFile::remove(gone));
    QVERIFY(record.write(QStringLiteral("after"), At.addSecs(1)));
    const QString warning = record.takeWarning();
    QVERIFY2(warning.contains(gone), qPrintable(warning));
    QVERIFY(record.takeWarning().isEmpty());
    // The line is in a file that is there.
    QVERIFY(record.path() != gone);
    QCOMPARE(contentOf(record.path()), QByteArray("after\n"));
    QVERIFY(warning.contains(record.path()));
    QVERIFY(record.write(QStringLiteral("later"), At.addSecs(2)));
    QVERIFY(record.takeWarning().isEmpty());
}

QTEST_GUILESS_MAIN(LogFileTest)
#include "LogFileTest.moc"
