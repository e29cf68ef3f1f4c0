// The local server's line handling: each line of the input is taken apart by the server's
// parser and by the client's, which must agree on who sent it to whom; then the input goes
// to a real in-process server over loopback as one session (its first line is the login),
// while a second node receives whatever the server routes.

#include "FuzzSupport.h"

#include "ClientConnection.h"
#include "HemraServer.h"
#include "MessageLine.h"
#include "ServerLog.h"
#include "hemra/AMsg.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Both sides must see the same sender and addressee, or a node could pass the server's
// sender check and still speak for another.
void compareParsers(const QByteArray& line)
{
    MessageLine server;
    AMsg client;
    const bool serverOk = server.parse(line);
    const bool clientOk = client.parse(QString::fromUtf8(line));
    const QString shown = QString::fromUtf8(line.left(80));
    FUZZ_CHECK(serverOk == clientOk, shown);
    if (!serverOk)
        return;
    FUZZ_CHECK(QString::fromUtf8(server.from) == client.from, shown);
    FUZZ_CHECK(QString::fromUtf8(server.fromNode) == client.fromNode, shown);
    FUZZ_CHECK(QString::fromUtf8(server.toNode) == client.toNode, shown);
    FUZZ_CHECK(QString::fromUtf8(server.toChannel) == client.toCh, shown);
    FUZZ_CHECK(QString::fromUtf8(server.command) == client.cmd, shown);
    FUZZ_CHECK(int(server.kind) == client.kind, shown);
}

struct Line
{
    QTcpSocket socket;
    QList<QByteArray> lines;
    bool closed = false;

    Line()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            while (socket.canReadLine()) {
                QByteArray l = socket.readLine();
                l.chop(1);
                lines << l;
            }
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    }

    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return fuzz::waitUntil([this] { return !lines.isEmpty() || closed; });
    }
};

struct World
{
    QTemporaryDir keys;
    ServerLog log;
    std::unique_ptr<HemraServer> server;
    std::unique_ptr<Line> peer;
};

bool writeKey(const QString& folder, const char* node, const QByteArray& keys)
{
    QFile file(QDir(folder).filePath(QLatin1String(node) + QStringLiteral(".key")));
    return file.open(QIODevice::WriteOnly) && file.write(keys) == keys.size();
}

World& world()
{
    static World w;
    static const bool ready = [] {
        QString error;
        if (!w.keys.isValid() || !writeKey(w.keys.path(), "Fz", "k\n") ||
            !writeKey(w.keys.path(), "Peer", "p\n") ||
            !w.log.open(QStringLiteral("/dev/null"), &error))
            return false;
        HemraServer::Settings settings;
        settings.port = 0;
        settings.keysFolder = w.keys.path();
        settings.devices = {QStringLiteral("Motor"), QStringLiteral("pm16c04-4")};
        // The input may know Peer's key: it must not take Peer's connection over, so that
        // whatever Peer gets was routed from the input's own node.
        settings.takeOver = false;
        // A connection an input from one address, thousands a minute: the accept limits are
        // for floods, which this is not.
        settings.accepts.perAddressBurst = settings.accepts.overallBurst = 1e9;
        settings.accepts.perAddressPerSecond = settings.accepts.overallPerSecond = 1e9;
        w.server = std::make_unique<HemraServer>(settings, &w.log);
        if (!w.server->listen(&error))
            return false;
        w.peer = std::make_unique<Line>();
        if (!w.peer->open(w.server->port()))
            return false;
        w.peer->lines.clear();
        w.peer->socket.write("Peer p\n");
        return fuzz::waitUntil([] { return !w.peer->lines.isEmpty(); }) &&
               w.peer->lines.takeFirst().startsWith("System>Peer Ok:");
    }();
    FUZZ_CHECK(ready, QStringLiteral("the in-process server did not start"));
    return w;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Diagnostics diagnostics;
    const QByteArray input = fuzz::bytes(data, size);
    for (const QByteArray& line : input.split('\n'))
        compareParsers(line);

    World& w = world();
    w.peer->lines.clear();

    Line session;
    FUZZ_CHECK(session.open(w.server->port()), QStringLiteral("no challenge"));
    FUZZ_CHECK(!session.closed, QStringLiteral("closed before the challenge"));
    session.lines.clear();

    // The input, then a request that only a finished session leaves unanswered: its answer
    // (or the close after a refusal or an overlong line) ends the run.
    session.socket.write(input);
    session.socket.write("\nFz>System FuzzEnd\n");
    FUZZ_CHECK(fuzz::waitUntil([&] {
                   return session.closed ||
                          (!session.lines.isEmpty() && session.lines.last().contains("@FuzzEnd"));
               }),
               QStringLiteral("the server neither answered nor closed"));
    session.socket.abort();
    FUZZ_CHECK(
        fuzz::waitUntil([&] { return w.server->findChildren<ClientConnection*>().size() == 1; }),
        QStringLiteral("the session's connection was not let go"));

    // The only node the input can log in as is Fz (Peer is taken): everything the peer got
    // was routed from Fz, whatever the header looked like.
    FUZZ_CHECK(w.peer->socket.state() == QAbstractSocket::ConnectedState,
               QStringLiteral("the peer lost its connection"));
    for (const QByteArray& line : std::as_const(w.peer->lines)) {
        AMsg m;
        FUZZ_CHECK(m.parse(QString::fromUtf8(line)), QString::fromUtf8(line.left(80)));
        FUZZ_CHECK(m.fromNode == QLatin1String("Fz"), QString::fromUtf8(line.left(80)));
        FUZZ_CHECK(m.toNode == QLatin1String("Peer"), QString::fromUtf8(line.left(80)));
        // Only bare headers with one ">" are routed.
        FUZZ_CHECK(!line.startsWith('"') && m.header.count(u'>') == 1,
                   QString::fromUtf8(line.left(80)));
    }
    return 0;
}
