#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>

// Time-stamped log lines, to a file or to standard output. Text that came from the wire is
// escaped so that a peer cannot forge or break log lines.
class ServerLog
{
public:
    ServerLog();
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // An empty path means standard output. Returns false with a reason when the file cannot
    // be opened.
    bool open(const QString& path, QString* error);
    bool isStdout() const { return m_stdout; }

    void write(const QString& message);
    void flush() { m_file.flush(); }

    // Wire bytes as printable text: invalid UTF-8 becomes U+FFFD, control characters \xNN.
    static QString printable(QByteArrayView bytes);

private:
    QFile m_file;
    // Lines written in one burst reach the file with one flush, once the loop is idle.
    QTimer m_flushTimer;
    bool m_stdout = true;
};
