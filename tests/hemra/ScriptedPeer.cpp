/*
 * Plays the server side on Qt sockets in the test's own thread, so its slots run while the event
 * loop does, which the waiting methods keep turning. takeConnection() installs the current client,
 * readClient() cuts its bytes into lines, and the waits watch the results. listen() comes before
 * aim() or logIn(), which need the port.
 */
#include "ScriptedPeer.h"

#include "hemra/Hemra.h"

#include <QHostAddress>
#include <QTest>

ScriptedPeer::ScriptedPeer(QObject* parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &ScriptedPeer::takeConnection);
}

bool ScriptedPeer::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

void ScriptedPeer::aim(Hemra& hemra) const
{
    hemra.hostLE->setText(QStringLiteral("127.0.0.1"));
    hemra.portLE->setText(QString::number(port()));
}

void ScriptedPeer::takeConnection()
{
    // With several connections pending, the last one taken stays current. The buffers are emptied
    // for each, so lines of an earlier client never mix with its own.
    while (QTcpSocket* s = server.nextPendingConnection()) {
        if (client)
            client->deleteLater();
        client = s;
        pending.clear();
        received.clear();
        ++accepted;
        connect(s, &QTcpSocket::readyRead, this, &ScriptedPeer::readClient);
    }
}

void ScriptedPeer::readClient()
{
    if (!client)
        return;
    pending += client->readAll();
    qsizetype end;
    // Bytes after the last line feed wait for the next read: "ab\ncd" yields "ab" and keeps "cd"
    // in pending.
    while ((end = pending.indexOf('\n')) >= 0) {
        received << pending.left(end);
        pending.remove(0, end + 1);
    }
}

bool ScriptedPeer::waitForClient(int timeoutMs)
{
    // Only a connection taken after this point ends the wait; one accepted earlier does not.
    const int before = accepted;
    return QTest::qWaitFor([&] { return accepted > before; }, timeoutMs);
}

void ScriptedPeer::send(const QByteArray& bytes)
{
    if (!client)
        return;
    client->write(bytes);
    client->flush();
}

void ScriptedPeer::closeClient()
{
    if (client)
        client->disconnectFromHost();
}

bool ScriptedPeer::waitForLines(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return received.size() >= count; }, timeoutMs);
}

bool ScriptedPeer::clientConnected() const
{
    return client && client->state() == QAbstractSocket::ConnectedState;
}

bool ScriptedPeer::waitForClientGone(int timeoutMs)
{
    return QTest::qWaitFor([&] { return !clientConnected(); }, timeoutMs);
}

bool ScriptedPeer::readWithoutEventLoop(int timeoutMs)
{
    if (!client || !client->waitForReadyRead(timeoutMs))
        return false;
    // The wait may already have run this slot through readyRead; a second run then finds nothing
    // new to add.
    readClient();
    return true;
}

bool ScriptedPeer::logIn(Hemra& hemra, const QByteArray& challenge)
{
    aim(hemra);
    // Noted before connecting, so that a connection from an earlier login is not mistaken for this
    // one.
    const int before = accepted;
    hemra.connectToHemra();
    if (!QTest::qWaitFor([&] { return accepted > before; }, 20000))
        return false;
    send(challenge + '\n');
    if (!waitForLines(1))
        return false;
    send("System>" + hemra.nameOnHemraLE->text().toLatin1() + " Ok: welcome\n");
    if (!QTest::qWaitFor([&] { return hemra.isConnected(); }, 20000))
        return false;
    // Drops the client's answer to the challenge, so a test counts its lines from zero.
    received.clear();
    return true;
}
