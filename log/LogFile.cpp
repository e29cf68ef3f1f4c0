#include "log/LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

LogFile::LogFile() = default;

LogFile::~LogFile() = default;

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

void LogFile::setPath(const QString& path)
{
    if (path == path_)
        return;
    close();
    path_ = path;
    error_.clear();
}

void LogFile::close()
{
    file.close();
    openedOn = QDate();
    size = 0;
}

bool LogFile::write(const QString& line, const QDateTime& now)
{
    if (path_.isEmpty()) {
        error_ = QStringLiteral("no file name");
        return false;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (file.isOpen() && (now.date() != openedOn || (size > 0 && size + bytes.size() > maxBytes_)))
        startNewFile(now);
    if (!file.isOpen() && !open(now))
        return false;

    // Unbuffered: the line is with the system when write returns, whatever happens next.
    if (file.write(bytes) != bytes.size()) {
        error_ = file.errorString();
        // Opened again, at the same name, for the next line.
        close();
        return false;
    }
    size += bytes.size();
    error_.clear();
    return true;
}

bool LogFile::open(const QDateTime& now)
{
    file.setFileName(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                   QIODevice::Unbuffered)) {
        error_ = file.errorString();
        return false;
    }
    openedOn = now.date();
    size = file.size();
    removeOldest();
    return true;
}

void LogFile::startNewFile(const QDateTime& now)
{
    const QString folder = QFileInfo(path_).absolutePath();
    close();
    path_ = freeName(folder, now);
}

void LogFile::removeOldest()
{
    const QFileInfo current(path_);
    if (!ownName().match(current.fileName()).hasMatch())
        return;
    QDir dir = current.absoluteDir();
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
        if (!m.hasMatch() || name == current.fileName())
            continue;
        own.append({m.captured(1), m.hasCaptured(2) ? m.captured(2).toInt() : 1, name});
    }
    // The current file counts as one of those kept.
    const qsizetype excess = own.size() + 1 - keep_;
    if (excess <= 0)
        return;
    std::sort(own.begin(), own.end(), [](const Entry& a, const Entry& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.n < b.n;
    });
    for (qsizetype i = 0; i < excess; ++i)
        dir.remove(own.at(i).name);
}
