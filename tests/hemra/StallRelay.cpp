/*
 * Pairs each connection accepted on loopback with one of its own to the target port and copies
 * bytes both ways. Arriving data and the finished upstream connection both lead to forward(),
 * which leaves everything in the sockets while stalled. Ending the stall runs it over all pairs,
 * since data that already waits may raise no new signal. A pair outlives its sockets, with null
 * pointers that forward() checks.
 */
#include "StallRelay.h"

StallRelay::StallRelay(quint16 targetPort, QObject* parent)
    : QObject(parent)
    , target(targetPort)
{
    connect(&server, &QTcpServer::newConnection, this, &StallRelay::takeConnection);
}

StallRelay::~StallRelay()
{
    qDeleteAll(pairs);
}

bool StallRelay::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

void StallRelay::setStalled(bool s)
{
    stalled = s;
    if (!stalled) {
        for (Pair* p : pairs)
            forward(*p);
    }
}

void StallRelay::takeConnection()
{
    // One newConnection signal may stand for several waiting clients.
    while (QTcpSocket* c = server.nextPendingConnection()) {
        ++accepted;
        auto* pair = new Pair;
        pairs.append(pair);
        pair->client = c;
        pair->upstream = new QTcpSocket(this);
        c->setParent(this);
        for (QTcpSocket* s : {pair->client.data(), pair->upstream.data()}) {
            connect(s, &QTcpSocket::readyRead, this, [this, pair] { forward(*pair); });
            // Either side gone ends both: the other learns it as a reset.
            connect(s, &QTcpSocket::disconnected, this, [pair] {
                // Aborting a connected end raises its own disconnected signal and enters this
                // again; a repeated deleteLater() still deletes only once.
                for (QTcpSocket* end : {pair->client.data(), pair->upstream.data()}) {
                    if (end) {
                        end->abort();
                        end->deleteLater();
                    }
                }
            });
        }
        // Bytes the client sent before this point were held back by the state check in forward().
        connect(pair->upstream, &QTcpSocket::connected, this, [this, pair] { forward(*pair); });
        pair->upstream->connectToHost(QHostAddress::LocalHost, target);
    }
}

void StallRelay::forward(Pair& pair)
{
    if (stalled || !pair.client || !pair.upstream ||
        pair.upstream->state() != QAbstractSocket::ConnectedState)
        return;
    if (pair.client->bytesAvailable() > 0)
        pair.upstream->write(pair.client->readAll());
    if (pair.upstream->bytesAvailable() > 0)
        pair.client->write(pair.upstream->readAll());
}
