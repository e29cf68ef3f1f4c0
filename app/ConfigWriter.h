#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces a file with a complete new copy: the copy is written beside the real file (through
// every symbolic link), flushed to disk, given the old file's mode and owner and then renamed
// over it. A reader sees the old file or the new one, never a part; on any failure the old
// file is as it was and no copy is left behind.
class ConfigWriter
{
public:
    // Writes up to `size` bytes to `fd`, as write(2) does: the count written, or -1 with errno.
    using WriteFunction = std::function<qint64(int fd, const char* data, qint64 size)>;

    ConfigWriter();

    // The file `path` leads to through its symbolic links, absolute; empty when it leads to
    // nothing.
    static QString realFile(const QString& path);

    // Tests put a failing write here (a full disk, a quota).
    void setWriteFunction(WriteFunction write) { writeFn = std::move(write); }

    // A new file beside `real` holding `data`, with the mode and owner of `like` (when it
    // exists); its path, or empty with the reason.
    QString writeCopy(const QString& real, const QByteArray& data, const QString& like,
                      QString* reason) const;
    // Renames `copy` over `real`; the copy is removed when that fails.
    bool commit(const QString& copy, const QString& real, QString* reason) const;
    // Removes a copy that is not wanted.
    static void discard(const QString& copy);

    // Both steps: `real` holds `data` afterwards, with the mode and owner of `like`.
    bool replace(const QString& real, const QByteArray& data, const QString& like,
                 QString* reason) const;

private:
    WriteFunction writeFn;
};
