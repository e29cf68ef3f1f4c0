#pragma once

#include <QString>
#include <QStringList>

#include <deque>

// The lines written to the socket that the peer has not acknowledged yet, so that a link cut
// with them still queued can say which commands were lost: a reset throws away what the
// system still holds. Holds no more than the socket's and the system's unsent bytes, which
// the output cap and the system's send buffer bound.
class OutputQueue
{
public:
    void clear();
    // A line of `bytes` bytes (line feed included) handed to the socket.
    void written(const QString& line, qint64 bytes, bool command);
    // Forgets the lines the peer has acknowledged: `unsent` bytes are still in the socket
    // or unacknowledged in the system.
    void taken(qint64 unsent);
    // The queued commands, then forgets everything.
    QStringList takeCommands();
    // The queued commands.
    QStringList commands() const;
    // "N queued command(s) dropped, not sent: ..." with the first and the last few, or
    // empty without commands; forgets everything.
    QString takeReport();

private:
    struct Queued
    {
        qint64 end; // position after the line in the stream of written bytes
        QString line;
        bool command;
    };
    std::deque<Queued> lines;
    qint64 total = 0;
};
