#include "log/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opening a file goes round again when another process holds it or removed it meanwhile;
// a few rounds settle any race between two records.
constexpr int openRounds = 4;

qint64 systemWrite(int fd, const char* data, qint64 size)
{
    return ::write(fd, data, size_t(size));
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// True when some open file description holds a lock on `path`; false also when it cannot
// be opened at all.
bool heldElsewhere(const QString& path, int* lockedFd)
{
    const int f = ::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (f < 0)
        return true;
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
        ::close(f);
        return true;
    }
    if (lockedFd)
        *lockedFd = f;
    else
        ::close(f);
    return false;
}

} // namespace

LogFile::LogFile()
    : writeFn(systemWrite)
{}

LogFile::~LogFile()
{
    close();
    if (firstFd >= 0)
        ::close(firstFd);
}

QString LogFile::nameFor(const QDateTime& t)
{
    return QStringLiteral("log-%1.dat").arg(t.toString(QStringLiteral("yyMMdd-hhmmss")));
}

const QRegularExpression& LogFile::ownName()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^log-(\d{6}-\d{6})(?:-(\d{1,9}))?\.dat$)"));
    return re;
}

QString LogFile::freeName(const QString& folder, const QDateTime& t)
{
    const QDir dir(folder);
    const QString base = nameFor(t);
    const QString stem = base.chopped(4); // without ".dat"
    // After the highest number of that second, so that the names keep the files' order
    // even where older ones were removed.
    int highest = 0;
    const QStringList taken = dir.entryList({stem + QStringLiteral("*.dat")},
                                            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                                QDir::Hidden | QDir::System);
    for (const QString& name : taken) {
        const QRegularExpressionMatch m = ownName().match(name);
        if (m.hasMatch() && name.startsWith(stem))
            highest = std::max(highest, m.hasCaptured(2) ? m.captured(2).toInt() : 1);
    }
    if (highest == 0)
        return dir.absoluteFilePath(base);
    return dir.absoluteFilePath(QStringLiteral("%1-%2.dat").arg(stem).arg(highest + 1));
}

void LogFile::setMaxBytes(qint64 bytes)
{
    maxBytes_ = std::max<qint64>(1, bytes);
}

void LogFile::setKeep(int files)
{
    keep_ = std::max(1, files);
}

void LogFile::setWriteFunction(WriteFunction write)
{
    writeFn = write ? std::move(write) : WriteFunction(systemWrite);
}

void LogFile::setPath(const QString& path)
{
    if (path == path_)
        return;
    close();
    torn = false;
    path_ = path;
    error_.clear();
}

void LogFile::close()
{
    // The session's first file stays open for its lock alone, so that no other record
    // removes it while this one runs.
    if (fd >= 0) {
        if (currentIsFirst && firstFd < 0)
            firstFd = fd;
        else
            ::close(fd);
    }
    fd = -1;
    currentIsFirst = false;
    openedOn = QDate();
    size = 0;
}

QString LogFile::takeWarning()
{
    return std::exchange(warning, QString());
}

bool LogFile::write(const QString& line, const QDateTime& now)
{
    if (path_.isEmpty()) {
        error_ = QStringLiteral("no file name");
        return false;
    }
    QByteArray bytes;
    if (missing > 0)
        bytes =
            QStringLiteral("--- %1 lines missing here (%2 from %3) ---\n")
                .arg(missing)
                .arg(missingForSpace ? QStringLiteral("disk full") : QStringLiteral("not writable"))
                .arg(missingSince.toString(QStringLiteral("hh:mm:ss.zzz")))
                .toUtf8();
    bytes += line.toUtf8() + '\n';

    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            // Whatever removed it, the lines from now on must land in a file that is there.
            const QString gone = path_;
            currentIsFirst = false;
            startNewFile(now);
            // Its name is free again within the same second; the next one tells them apart.
            const QRegularExpressionMatch m = ownName().match(QFileInfo(gone).fileName());
            if (path_ == gone && m.hasMatch())
                path_ = QFileInfo(gone).dir().filePath(
                    QStringLiteral("log-%1-%2.dat")
                        .arg(m.captured(1))
                        .arg((m.hasCaptured(2) ? m.captured(2).toInt() : 1) + 1));
            warning = QStringLiteral("The log file %1 was removed while it was being written; "
                                     "the record goes on in %2.")
                          .arg(gone, path_);
        }
    }
    if (fd >= 0 && (now.date() != openedOn || (size > 0 && size + bytes.size() > maxBytes_)))
        startNewFile(now);
    if (fd < 0 && !open(now)) {
        noteFailure(now, errno);
        return false;
    }
    if (torn)
        bytes.prepend('\n');
    if (!writeAll(bytes)) {
        const int err = errno;
        error_ = errnoText(err);
        // Only whole lines: what went in of this one goes again. Where that fails, the
        // next line starts on a line of its own.
        if (::ftruncate(fd, off_t(size)) != 0)
            torn = true;
        noteFailure(now, err);
        // Opened again, at the same name, for the next line.
        close();
        return false;
    }
    size += bytes.size();
    torn = false;
    missing = 0;
    error_.clear();
    return true;
}

bool LogFile::writeAll(const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qint64 left = bytes.size();
    // Each round either takes bytes or ends: a file takes at least one byte or fails.
    while (left > 0) {
        const qint64 n = writeFn(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        at += n;
        left -= n;
    }
    return true;
}

void LogFile::noteFailure(const QDateTime& now, int err)
{
    if (missing++ == 0) {
        missingSince = now;
        missingForSpace = err == ENOSPC || err == EDQUOT;
    }
}

bool LogFile::open(const QDateTime& now)
{
    for (int round = 0; round < openRounds; ++round) {
        if (openOnce())
            break;
        if (fd >= 0 || errno != EAGAIN)
            return false;
        // Another record writes to that name, or removed it before we held it: a new name.
        startNewFile(now);
    }
    if (fd < 0) {
        error_ = QStringLiteral("the file is held by another process");
        errno = EAGAIN;
        return false;
    }
    openedOn = now.date();
    if (firstPath_.isEmpty()) {
        firstPath_ = QFileInfo(path_).absoluteFilePath();
        currentIsFirst = true;
    }
    removeOldest();
    return true;
}

// False with fd < 0 and errno EAGAIN when another process holds the file or removed it
// before the lock was taken; false with another errno when it cannot be opened.
bool LogFile::openOnce()
{
    struct stat st;
    // Back to the session's first file: its descriptor holds the lock already.
    if (firstFd >= 0 && QFileInfo(path_).absoluteFilePath() == firstPath_) {
        const int f = std::exchange(firstFd, -1);
        if (::fstat(f, &st) != 0 || st.st_nlink == 0) {
            ::close(f);
            errno = EAGAIN;
            return false;
        }
        fd = f;
        currentIsFirst = true;
        size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
        return true;
    }
    const int f = ::open(QFile::encodeName(path_).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (f < 0) {
        const int err = errno;
        error_ = errnoText(err);
        errno = err;
        return false;
    }
    // Not every file system locks; a file there is written unlocked. So is a name of the
    // operator's own that another process holds: that name is never removed, and appends
    // of whole lines do not mix.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
        ownName().match(QFileInfo(path_).fileName()).hasMatch()) {
        ::close(f);
        errno = EAGAIN;
        return false;
    }
    if (::fstat(f, &st) != 0) {
        const int err = errno;
        ::close(f);
        error_ = errnoText(err);
        errno = err;
        return false;
    }
    if (st.st_nlink == 0) {
        ::close(f);
        errno = EAGAIN;
        return false;
    }
    fd = f;
    size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
    return true;
}

void LogFile::startNewFile(const QDateTime& now)
{
    const QString folder = QFileInfo(path_).absolutePath();
    close();
    torn = false;
    path_ = freeName(folder, now);
}

void LogFile::removeOldest()
{
    const QFileInfo current(path_);
    if (!ownName().match(current.fileName()).hasMatch())
        return;
    QDir dir = current.absoluteDir();
    const QFileInfo first(firstPath_);
    const bool firstHere = first.absolutePath() == current.absolutePath();
    const QStringList names = dir.entryList({QStringLiteral("log-*.dat")}, QDir::Files);

    struct Entry
    {
        QString stamp;
        int n = 1;
        QString name;
    };
    QList<Entry> own;
    for (const QString& name : names) {
        const QRegularExpressionMatch m = ownName().match(name);
        if (!m.hasMatch() || name == current.fileName() || (firstHere && name == first.fileName()))
            continue;
        // Another record's current or first file: not ours to count or to remove.
        if (heldElsewhere(dir.filePath(name), nullptr))
            continue;
        own.append({m.captured(1), m.hasCaptured(2) ? m.captured(2).toInt() : 1, name});
    }
    // The current file counts as one of those kept, unless it is the session's first.
    const bool currentCounts = !(firstHere && current.fileName() == first.fileName());
    const qsizetype excess = own.size() + (currentCounts ? 1 : 0) - keep_;
    if (excess <= 0)
        return;
    std::sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
    });
    for (qsizetype i = 0; i < excess; ++i) {
        // Held while it goes, so that no record takes it up in between.
        int held = -1;
        const QString path = dir.filePath(own.at(i).name);
        if (heldElsewhere(path, &held))
            continue;
        dir.remove(own.at(i).name);
        ::close(held);
    }
}
