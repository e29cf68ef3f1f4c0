#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class Hemra;

// A hand-driven server on loopback for byte-exact cases: it accepts one client at a time,
// sends exactly the bytes a test gives it and keeps every line the client writes.
class ScriptedPeer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedPeer(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return server.serverPort(); }

    // Points the client's host and port fields at this peer.
    void aim(Hemra& hemra) const;

    // Waits for the next client connection (counting those already accepted).
    bool waitForClient(int timeoutMs = 20000);
    int connections() const { return accepted; }

    void send(const QByteArray& bytes);
    void closeClient();

    // Complete lines the current client wrote, line feed removed; partial bytes excluded.
    QList<QByteArray> lines() const { return received; }
    bool waitForLines(int count, int timeoutMs = 20000);
    bool waitForClientGone(int timeoutMs = 20000);
    // Blocks on the socket alone, without running the event loop, until bytes arrive: the
    // client's side gets no chance to send anything it has not already handed to the system.
    bool readWithoutEventLoop(int timeoutMs = 20000);
    bool clientConnected() const;

    // Connects the client to this peer, answers the challenge and accepts the key: the
    // client ends in the Connected state and lines() is emptied.
    bool logIn(Hemra& hemra, const QByteArray& challenge = "0");

private slots:
    void takeConnection();
    void readClient();

private:
    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray pending;
    QList<QByteArray> received;
    int accepted = 0;
};
