/*
 * Tracks written lines by their end position in the byte stream, so that the unsent byte count
 * alone tells which are still queued. written and taken must count the same bytes, so clear
 * belongs to the start of a new stream.
 */
#include "hemra/OutputQueue.h"

#include "hemra/HemraConnection.h"

#include <QCoreApplication>

void OutputQueue::clear()
{
    lines.clear();
    total = 0;
}

void OutputQueue::written(const QString& line, qint64 bytes, bool command)
{
    total += bytes;
    lines.push_back({total, line, command});
}

void OutputQueue::taken(qint64 unsent)
{
    // After lines of 10, 20 and 30 bytes the ends are 10, 30 and 60; with 35 unsent, 25 are done
    // and only the first line goes.
    const qint64 done = total - unsent;
    while (!lines.empty() && lines.front().end <= done)
        lines.pop_front();
}

QStringList OutputQueue::commands() const
{
    QStringList commands;
    for (const Queued& q : lines) {
        if (q.command)
            commands << q.line;
    }
    return commands;
}

QStringList OutputQueue::takeCommands()
{
    QStringList all = commands();
    lines.clear();
    return all;
}

QString OutputQueue::takeReport()
{
    const QStringList all = takeCommands();
    const qsizetype count = all.size();
    if (count == 0)
        return QString();
    // The first and the last few: the last are the newest, often the Stops of a release.
    QStringList shown;
    for (qsizetype i = 0; i < count; ++i) {
        // Of 7 commands, numbers 1 to 3, "(2 more)", 6 and 7 are shown; up to 5 are listed in
        // full.
        if (i < 3 || i >= count - 2)
            shown << HemraConnection::excerpt(all.at(i));
        else if (i == 3)
            shown << QCoreApplication::translate("HemraConnection", "(%1 more)").arg(count - 5);
    }
    return QCoreApplication::translate("HemraConnection",
                                       "%1 queued command(s) dropped, not sent: %2")
        .arg(count)
        .arg(shown.join(QStringLiteral(", ")));
}
