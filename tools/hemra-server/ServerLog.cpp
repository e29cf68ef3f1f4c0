/*
 * Stamps each message with the local time and writes it to a file or to standard output. write()
 * leaves the line in the buffer of m_file and starts a zero-interval timer, whose timeout flushes
 * what one burst gathered; the destructor flushes the rest. open() has to succeed first: until
 * then write() drops what it is given.
 */
#include "ServerLog.h"

#include <QDateTime>

#include <cstdio>

ServerLog::ServerLog()
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { m_file.flush(); });
}

ServerLog::~ServerLog()
{
    m_file.flush();
}

bool ServerLog::open(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        m_stdout = true;
        if (!m_file.open(stdout, QIODevice::WriteOnly)) {
            *error = m_file.errorString();
            return false;
        }
        return true;
    }
    m_stdout = false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = m_file.errorString();
        return false;
    }
    return true;
}

void ServerLog::write(const QString& message)
{
    if (!m_file.isOpen())
        return;
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
        message + QLatin1Char('\n');
    m_file.write(line.toUtf8());
    // Readers (operator, tests) follow the file while the server runs.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

QString ServerLog::printable(QByteArrayView bytes)
{
    // Decoded before the test, so that bytes of a valid character are not taken for C1 controls:
    // C3 A9 stays one letter, while 1B becomes \x1b.
    const QString text = QString::fromUtf8(bytes);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0, DEL and C1: a terminal reading the log would act on any of them.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
