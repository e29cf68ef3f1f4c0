/*
 * Plays a node against a server under test, driven by the Qt event loop. The socket's readyRead
 * signal leads to readLines, which moves complete lines into one shared list. The waiting methods
 * look at that list or at the socket state and run the event loop in steps of 5 ms between looks.
 * login takes its two lines off the front of the list, so what stays there came after the verdict.
 */
#include "TestNode.h"

#include <QDeadlineTimer>
#include <QTest>

#include <utility>

TestNode::TestNode(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &TestNode::readLines);
}

bool TestNode::connectTo(quint16 port, const QString& host, int timeoutMs)
{
    m_socket.connectToHost(host, port);
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Back in this state the attempt has failed, as on a refused port, so the rest of the
        // time-out is not waited for.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return false;
        QTest::qWait(5);
    }
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TestNode::login(quint16 port, const QStringList& keys, int timeoutMs)
{
    if (!connectTo(port, QStringLiteral("127.0.0.1"), timeoutMs) || !waitForLines(1, timeoutMs))
        return false;
    bool ok = false;
    m_challenge = m_lines.takeFirst().trimmed().toLongLong(&ok);
    if (!ok || m_challenge < 0)
        return false;
    // With 3 keys, challenge 7 picks index 1; a negative challenge was turned away above, so the
    // index stays in range.
    const QString key = keys.isEmpty() ? QString() : keys.at(m_challenge % keys.size());
    sendLine(m_name.toUtf8() + ' ' + key.toUtf8());
    if (!waitForLines(1, timeoutMs))
        return false;
    m_verdict = m_lines.takeFirst();
    return m_verdict.startsWith("System>" + m_name.toUtf8() + " Ok:");
}

void TestNode::sendRaw(const QByteArray& bytes)
{
    m_socket.write(bytes);
}

void TestNode::sendLine(const QByteArray& line)
{
    m_socket.write(line + '\n');
}

void TestNode::send(const QString& to, const QString& text)
{
    sendLine(m_name.toUtf8() + '>' + to.toUtf8() + ' ' + text.toUtf8());
}

QStringList TestNode::lineTexts() const
{
    QStringList texts;
    for (const QByteArray& line : m_lines)
        texts.append(QString::fromUtf8(line));
    return texts;
}

bool TestNode::waitForLines(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_lines.size() < count) {
        if (deadline.hasExpired())
            return false;
        // Lines that came before a disconnect still count, because the list is checked first.
        if (m_socket.state() == QAbstractSocket::UnconnectedState && m_socket.bytesAvailable() == 0)
            return false;
        QTest::qWait(5);
    }
    return true;
}

QByteArray TestNode::waitForLine(const QByteArray& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Looks at lines received before the call too, and leaves the match in the list: the same
        // needle finds it again until clearLines.
        for (const QByteArray& line : std::as_const(m_lines)) {
            if (line.contains(needle))
                return line;
        }
        if (deadline.hasExpired())
            return {};
        QTest::qWait(5);
    }
}

bool TestNode::waitForDisconnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool TestNode::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void TestNode::setReading(bool reading)
{
    m_reading = reading;
    // With a small read buffer the socket stops taking data from the kernel, so the
    // server's side fills up.
    m_socket.setReadBufferSize(reading ? 0 : 1024);
    // What is already buffered raises no new readyRead, so it is collected here.
    if (reading)
        readLines();
}

void TestNode::readLines()
{
    if (!m_reading)
        return;
    // A partial line stays in the socket until its line feed arrives, so chop removes just that.
    while (m_socket.canReadLine()) {
        QByteArray line = m_socket.readLine();
        line.chop(1);
        m_lines.append(line);
    }
}
