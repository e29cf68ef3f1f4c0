#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// An in-process relay between the client and a server on loopback that can stop forwarding
// in both directions: to the client it looks like a server that has stalled.
class StallRelay : public QObject
{
    Q_OBJECT
public:
    explicit StallRelay(quint16 targetPort, QObject* parent = nullptr);
    ~StallRelay() override;

    bool listen();
    quint16 port() const { return server.serverPort(); }
    int connections() const { return accepted; }
    void setStalled(bool stalled);

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
    };
    void takeConnection();
    void forward(Pair& pair);

    QTcpServer server;
    quint16 target;
    QList<Pair*> pairs;
    bool stalled = false;
    int accepted = 0;
};
