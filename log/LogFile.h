#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>

class QRegularExpression;

// The record on disk: one file kept open, each line written through at once and only ever
// whole, a new file at midnight and when the size limit would be passed, and only the newest
// files of its own name kept in the folder. Files another process holds are never removed:
// each record holds a lock on its current file and on its session's first.
class LogFile
{
public:
    static constexpr qint64 defaultMaxBytes = 64 * 1024 * 1024;
    static constexpr int defaultKeep = 30;
    // What write() hands a line to: ::write by default. Returns the bytes taken, or -1 with
    // errno set.
    using WriteFunction = std::function<qint64(int fd, const char* data, qint64 size)>;

    LogFile();
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // "log-yyMMdd-hhmmss.dat" for `t`.
    static QString nameFor(const QDateTime& t);
    // The names this class makes, and the only ones it ever removes.
    static const QRegularExpression& ownName();
    // nameFor(t) in `folder` when that second has no file yet, otherwise with "-2", "-3", ...
    // before ".dat", after the highest number there.
    static QString freeName(const QString& folder, const QDateTime& t);

    // Below 1 counts as 1 byte: every line then gets a file of its own.
    void setMaxBytes(qint64 bytes);
    qint64 maxBytes() const { return maxBytes_; }
    // Files kept besides this session's first, which stays while the session runs.
    void setKeep(int files);
    int keep() const { return keep_; }

    // Lines go to `path` from the next one on, appended; an empty path closes the file.
    void setPath(const QString& path);
    QString path() const { return path_; }
    bool isOpen() const { return fd >= 0; }
    void close();
    // The first file this record wrote to; empty before the first line.
    QString firstPath() const { return firstPath_; }

    // Writes `line` and a line feed, or nothing of it: a short write is cut back. False when
    // it could not be written; error() says why. path() may then name a new file. After
    // failures, the first line written is preceded by a note of how many are missing.
    bool write(const QString& line, const QDateTime& now);
    QString error() const { return error_; }
    // Something the last write() found that the operator should know (the file was removed
    // under the record), once; empty if nothing.
    QString takeWarning();
    // Lines not written since the last one that was.
    qint64 missingLines() const { return missing; }

    // For tests: a disk that fills up.
    void setWriteFunction(WriteFunction write);

private:
    bool open(const QDateTime& now);
    bool openOnce();
    void startNewFile(const QDateTime& now);
    void removeOldest();
    bool writeAll(const QByteArray& bytes);
    void noteFailure(const QDateTime& now, int err);

    int fd = -1;
    // The session's first file while another is written, for its lock alone.
    int firstFd = -1;
    bool currentIsFirst = false;
    QString firstPath_;
    QString path_;
    QString error_;
    QString warning;
    QDate openedOn;
    qint64 size = 0;
    qint64 maxBytes_ = defaultMaxBytes;
    int keep_ = defaultKeep;
    // Lines lost, since when and why; and a fragment that could not be cut back.
    qint64 missing = 0;
    QDateTime missingSince;
    bool missingForSpace = false;
    bool torn = false;
    WriteFunction writeFn;
};
