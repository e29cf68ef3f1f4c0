#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>

class QRegularExpression;

// The record on disk: one file kept open, each line written through at once, a new file at
// midnight and when the size limit would be passed, and only the newest files of its own
// name kept in the folder.
class LogFile
{
public:
    static constexpr qint64 defaultMaxBytes = 64 * 1024 * 1024;
    static constexpr int defaultKeep = 30;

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
    void setKeep(int files);
    int keep() const { return keep_; }

    // Lines go to `path` from the next one on, appended; an empty path closes the file.
    void setPath(const QString& path);
    QString path() const { return path_; }
    bool isOpen() const { return file.isOpen(); }
    void close();

    // Writes `line` and a line feed. False when it could not be written; error() says why.
    // path() may then name a new file.
    bool write(const QString& line, const QDateTime& now);
    QString error() const { return error_; }

private:
    bool open(const QDateTime& now);
    void startNewFile(const QDateTime& now);
    void removeOldest();

    QFile file;
    QString path_;
    QString error_;
    QDate openedOn;
    qint64 size = 0;
    qint64 maxBytes_ = defaultMaxBytes;
    int keep_ = defaultKeep;
};
