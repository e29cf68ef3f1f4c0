/*
 * Keeps the host and port last entered in a small text file, opened by a relative name and so
 * looked up in the current folder. read scans to the end and lets later lines overwrite earlier
 * ones. append adds the record at the end while the total stays within maxEntries, and otherwise
 * rewrites the file with only the newest lines.
 */
#include "hemra/HemraHistory.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <utility>

namespace {

const QString historyFileName = QStringLiteral("DODHistory.dat");

} // namespace

void HemraHistory::read(QString& host, QString& port)
{
    QFile file(historyFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    host.clear();
    port.clear();
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        const QString keyword = words.at(0).toUpper();
        if (keyword == QLatin1String("A:"))
            host = words.at(1);
        else if (keyword == QLatin1String("P:"))
            port = words.at(1);
    }
}

void HemraHistory::append(const QString& record)
{
    // The newest entries only: the file would otherwise grow with every edit for ever.
    const QStringList added = record.split(u'\n', Qt::SkipEmptyParts);
    QStringList kept;
    qsizetype entries = 0;
    {
        QFile in(historyFileName);
        if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream lines(&in);
            lines.setEncoding(QStringConverter::Utf8);
            QString line;
            while (lines.readLineInto(&line)) {
                if (line.trimmed().isEmpty())
                    continue;
                ++entries;
                kept.append(line);
                if (kept.size() > maxEntries)
                    kept.removeFirst();
            }
        }
    }

    if (entries + added.size() <= maxEntries) {
        QFile file(historyFileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        // The record goes out as it stands, so it has to bring its own line feed, or the next one
        // joins its line.
        out << record;
        return;
    }

    kept.append(added);
    // With 99 entries and 2 added, kept holds 101 and mid(1) drops the oldest.
    kept = kept.mid(std::max<qsizetype>(0, kept.size() - maxEntries));
    // All or nothing: an interrupted rewrite leaves the old file.
    QSaveFile file(historyFileName);
    // Where the folder takes no new file, the old one is overwritten in place, without that
    // guarantee.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString& line : std::as_const(kept))
        out << line << '\n';
    // The stream buffers: the lines must reach the file before commit puts it in place.
    out.flush();
    file.commit();
}
