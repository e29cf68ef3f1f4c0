/*
 * Puts new bytes in a file's place in two steps: writeCopy() builds a finished, flushed temporary
 * file in the target's own directory, and commit() renames it over the target. A caller that wants
 * to look at the copy in between runs the steps itself and drops an unwanted copy with discard();
 * replace() runs them back to back. `real` is meant to come from realFile(), since rename()
 * replaces a symbolic link itself and not the file behind it.
 */
#include "app/ConfigWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

QString shortName(const QString& path)
{
    return path.size() > 200 ? QStringLiteral("...") + path.right(200) : path;
}
} // namespace

ConfigWriter::ConfigWriter()
    : writeFn([](int fd, const char* data, qint64 size) -> qint64 {
        return ::write(fd, data, size_t(size));
    })
{}

QString ConfigWriter::realFile(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QFileInfo(path).canonicalFilePath();
}

QString ConfigWriter::writeCopy(const QString& real, const QByteArray& data, const QString& like,
                                QString* reason) const
{
    const QFileInfo info(real);
    // Beside the real file, so the rename stays on one file system and never crosses a link.
    QByteArray name = QFile::encodeName(
        info.absoluteDir().filePath(u'.' + info.fileName() + QStringLiteral(".new-XXXXXX")));
    // mkstemp() overwrites the six X in `name`, so from here on `name` is the path of the created
    // file.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *reason = QStringLiteral("no new copy can be made beside %1: %2")
                      .arg(shortName(real), errnoText(errno));
        return QString();
    }
    const QString copy = QFile::decodeName(name);
    // The error number comes in as an argument, so it is read before close() and unlink() can
    // change errno.
    auto fail = [&](const QString& what, int e) {
        ::close(fd);
        ::unlink(name.constData());
        *reason = QStringLiteral("%1 %2: %3").arg(what, shortName(copy), errnoText(e));
        return QString();
    };

    struct stat old = {};
    if (!like.isEmpty() && ::stat(QFile::encodeName(like).constData(), &old) == 0) {
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail(QStringLiteral("the mode cannot be set on"), errno);
        struct stat now = {};
        if (::fstat(fd, &now) != 0)
            return fail(QStringLiteral("cannot look at"), errno);
        // Skipped when the ids already agree, so an ordinary user's own file needs no fchown()
        // call.
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return fail(QStringLiteral("the file's owner cannot be kept on"), errno);
    } else if (::fchmod(fd, 0644) != 0) {
        return fail(QStringLiteral("the mode cannot be set on"), errno);
    }

    qint64 done = 0;
    while (done < data.size()) {
        // Cleared so that a write function returning -1 without setting errno does not report an
        // older error; ENOSPC is reported then, and for a count of 0, which would otherwise loop
        // forever.
        errno = 0;
        const qint64 n = writeFn(fd, data.constData() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QStringLiteral("cannot write"), n < 0 && errno ? errno : ENOSPC);
        done += n;
    }
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot write"), errno);
    if (::close(fd) != 0) {
        // Not through `fail`, which would close the descriptor a second time.
        const int e = errno;
        ::unlink(name.constData());
        *reason = QStringLiteral("cannot write %1: %2").arg(shortName(copy), errnoText(e));
        return QString();
    }
    return copy;
}

bool ConfigWriter::commit(const QString& copy, const QString& real, QString* reason) const
{
    if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(real).constData()) != 0) {
        const int e = errno;
        discard(copy);
        *reason = QStringLiteral("%1 cannot be replaced: %2").arg(shortName(real), errnoText(e));
        return false;
    }
    // The rename itself on disk too.
    const int dir = ::open(QFile::encodeName(QFileInfo(real).absolutePath()).constData(), O_RDONLY);
    // A failed flush is not reported: the rename has already taken place, so the result stays
    // true.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void ConfigWriter::discard(const QString& copy)
{
    if (!copy.isEmpty())
        ::unlink(QFile::encodeName(copy).constData());
}

bool ConfigWriter::replace(const QString& real, const QByteArray& data, const QString& like,
                           QString* reason) const
{
    const QString copy = writeCopy(real, data, like, reason);
    return !copy.isEmpty() && commit(copy, real, reason);
}
