/*
 * Takes sockets from the listener, wraps each in a ClientConnection and moves lines between them.
 * A connection's first line goes through handleLogin, which checks the key and enters the
 * connection in m_nodes under its node name; later lines go through handleMessage, which delivers
 * them to another node, the System node or a simulated device. That map decides who owns a name,
 * so closing, takeover and routing all work on it. Input is handled in batches whose output is
 * flushed at the end, and log lines caused by routing pass through a rate limit.
 */
#include "HemraServer.h"

#include "ClientConnection.h"
#include "GatedListener.h"
#include "MessageLine.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Reserved: handleLogin refuses it as a login and isValidDeviceName as a device name, so
// handleMessage can test for it before it looks at devices.
const QByteArray systemNode = QByteArrayLiteral("System");

// A flooding client must not fill the disk: lines from the wire are shown in part.
QString show(QByteArrayView bytes)
{
    // A line of 5000 bytes is shown as its first 200 and "... (5000 bytes)"; one of exactly 200 is
    // shown whole.
    constexpr qsizetype shown = 200;
    if (bytes.size() <= shown)
        return ServerLog::printable(bytes);
    return ServerLog::printable(bytes.first(shown)) +
           QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

} // namespace

// The settings parameter is moved from first, so the initialisers after it must read m_settings,
// which has to stay declared before m_keys and m_server. The lambdas say this->log because the log
// parameter hides the method.
HemraServer::HemraServer(Settings settings, ServerLog* log, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_log(log)
    , m_keys(m_settings.keysFolder)
    , m_server(new GatedListener(
          m_settings.accepts, [this](const QString& line) { this->log(line); }, this))
{
    // emplace keeps the first device when a name is listed twice.
    for (const QString& name : std::as_const(m_settings.devices)) {
        const QByteArray key = name.toLatin1();
        m_devices.emplace(key, std::make_unique<SimulatedDevice>(
                                   key, [this](const QString& line) { this->log(line); }));
    }
    connect(m_server, &QTcpServer::newConnection, this, &HemraServer::acceptConnections);
    // Single shot: writeUnloggedRoutes starts it again only after it wrote a count, so an idle
    // server has no timer running.
    m_routeSummary = new QTimer(this);
    m_routeSummary->setSingleShot(true);
    connect(m_routeSummary, &QTimer::timeout, this, &HemraServer::writeUnloggedRoutes);
}

HemraServer::~HemraServer() = default;

// error must not be null; it is written only when false is returned.
bool HemraServer::listen(QString* error)
{
    if (!m_server->listen(m_settings.address, m_settings.port)) {
        *error = m_server->errorString();
        return false;
    }
    // Segments of at most 16 KiB (loopback's would be 64 KiB): a peer that reads slowly
    // then opens its window, and so shows that it reads, several times a second.
    if (const qintptr fd = m_server->socketDescriptor(); fd >= 0) {
        // Set on the listening socket because accepted connections inherit it. The result is not
        // checked, so a failure leaves the default segment size and the server still starts.
        const int segment = 16 * 1024;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    for (const auto& [name, device] : m_devices)
        log(QStringLiteral("Device %1 ready").arg(QString::fromLatin1(name)));
    return true;
}

QHostAddress HemraServer::address() const
{
    return m_server->serverAddress();
}

// The port really bound, which differs from the setting when that is 0 and the system chooses one.
quint16 HemraServer::port() const
{
    return m_server->serverPort();
}

// The held-back counts are written first, then the listener is closed so that no new connection
// arrives while the existing ones are closed. The loop runs over a list of its own, so a change to
// the children during close does not disturb it.
void HemraServer::closeAll()
{
    writeUnloggedRoutes();
    m_server->logRefusals();
    m_server->close();
    const QList<ClientConnection*> all = findChildren<ClientConnection*>();
    for (ClientConnection* c : all)
        c->close(QStringLiteral("server stopping"));
}

// A connection is listed once however many lines it got in the batch, so endBatch flushes it once.
void HemraServer::flushLater(ClientConnection* connection)
{
    if (!m_toFlush.contains(connection))
        m_toFlush.append(connection);
}

void HemraServer::endBatch()
{
    // Batches may nest; only the outermost end flushes. Each beginBatch needs its endBatch, or the
    // queued output stays unflushed.
    if (--m_batchDepth > 0)
        return;
    // The list is emptied before the loop, so a flushLater called during a flush adds to a new
    // list and not to the one being walked.
    const QList<QPointer<ClientConnection>> pending = std::exchange(m_toFlush, {});
    for (const QPointer<ClientConnection>& connection : pending) {
        // The QPointer is null if the connection was deleted after it was queued.
        if (connection)
            connection->flush();
    }
}

void HemraServer::log(const QString& message)
{
    m_log->write(message);
}

// The Latin-1 and UTF-8 forms are equal only for plain ASCII: an accented letter is one byte in
// the first and two in the second. This matters because the constructor turns names into Latin-1
// keys, while names on the wire are compared byte by byte.
bool HemraServer::isValidDeviceName(const QString& name)
{
    return name != QString::fromLatin1(systemNode) && KeyStore::isSafeName(name.toLatin1()) &&
           name.toLatin1() == name.toUtf8();
}

void HemraServer::acceptConnections()
{
    // Drains the queue, since more than one connection may be waiting when the signal is handled.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Counts all open connections, logged in or not. At this limit the newcomer is turned away
        // and no pending login is closed for it.
        if (m_open >= m_settings.maxConnections) {
            log(QStringLiteral("Connection from %1:%2 refused: %3 connections open")
                    .arg(socket->peerAddress().toString())
                    .arg(socket->peerPort())
                    .arg(m_open));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Must run before the new ClientConnection exists, or the newcomer would be counted and
        // could be chosen to give way itself.
        makeRoomForLogin(socket->peerAddress().toString());
        // Paired with the decrement in connectionClosed, so closed must be connected before start
        // and emitted once per connection.
        ++m_open;
        auto* connection = new ClientConnection(socket, m_nextId++, this);
        connect(connection, &ClientConnection::closed, this, &HemraServer::connectionClosed);
        log(QStringLiteral("%1 from %2").arg(connection->label(), connection->peer()));
        // The number lies between 0 and 2147483647, so it also fits a signed 32-bit integer.
        connection->start(QRandomGenerator::system()->bounded(0x80000000u),
                          m_settings.loginTimeoutMs);
    }
}

void HemraServer::makeRoomForLogin(const QString& address)
{
    // Connections are few (bounded by maxConnections), so a scan per new one is cheap.
    const QList<ClientConnection*> all = findChildren<ClientConnection*>();
    // Pending logins per address. The newcomer is not among them, hence the >= below: with a limit
    // of 4 and four pending, the oldest closes and the new one makes four again.
    QHash<QString, int> perAddress;
    ClientConnection* oldestHere = nullptr;
    int pending = 0;
    for (ClientConnection* c : all) {
        if (!c->isPendingLogin())
            continue;
        ++pending;
        ++perAddress[c->peerAddress()];
        // Ids come from m_nextId, which only rises, so the lowest id is the oldest connection.
        if (c->peerAddress() == address && (!oldestHere || c->id() < oldestHere->id()))
            oldestHere = c;
    }
    if (oldestHere && perAddress.value(address) >= m_settings.maxPendingPerAddress) {
        oldestHere->close(QStringLiteral("gives way to a newer connection from %1 (%2 not "
                                         "logged in from there)")
                              .arg(address)
                              .arg(perAddress.value(address)));
        // One closed here already makes up for the newcomer in the total, so the overall limit
        // needs no second victim.
        return;
    }
    if (pending < m_settings.maxPending)
        return;
    // The address holding the most slots gives up its oldest one.
    QString busiest;
    // With 16 pending, four from one address and fewer from each other, that address loses its
    // oldest. On a tie the first in hash order is taken, which is not a fixed order.
    for (auto it = perAddress.cbegin(); it != perAddress.cend(); ++it) {
        if (busiest.isEmpty() || it.value() > perAddress.value(busiest))
            busiest = it.key();
    }
    ClientConnection* oldest = nullptr;
    for (ClientConnection* c : all) {
        if (c->isPendingLogin() && c->peerAddress() == busiest &&
            (!oldest || c->id() < oldest->id()))
            oldest = c;
    }
    // Null when maxPending is 0 and nothing is pending.
    if (oldest)
        oldest->close(QStringLiteral("gives way to a newer connection (%1 not logged in, %2 "
                                     "from %3)")
                          .arg(pending)
                          .arg(perAddress.value(busiest))
                          .arg(busiest));
}

void HemraServer::connectionClosed(ClientConnection* connection)
{
    --m_open;
    // The name may already belong to a newer connection after a takeover; the comparison keeps a
    // late close of the old one from removing it.
    const auto it = m_nodes.find(connection->node());
    if (it != m_nodes.end() && it.value() == connection)
        m_nodes.erase(it);
    for (ClientConnection* node : std::as_const(m_nodes))
        node->forgetSender(connection->id());
}

// The line is the node name, a blank and the key text: "Pad1 abc" gives node "Pad1" and key text
// "abc". Each refusal returns before m_nodes is changed for the new connection.
void HemraServer::handleLogin(ClientConnection* connection, const QByteArray& line)
{
    QByteArray text = line;
    // A client ending lines with CR LF would otherwise have the CR counted as part of its key
    // text.
    while (text.endsWith('\r'))
        text.chop(1);
    const qsizetype blank = text.indexOf(' ');
    const QByteArray node = blank < 0 ? text : text.left(blank);
    // The key part never reaches the log.
    log(QStringLiteral("%1 login as [%2]").arg(connection->label(), show(node)));
    // Until the key is checked every fault gets the wrong-key text, so names cannot be
    // probed; the reason is only logged.
    const QByteArray wrongKey = "System>" + node + " Er: Login refused: wrong key.";

    if (blank < 0) {
        connection->refuse(wrongKey, QStringLiteral("login line without a key"));
        return;
    }
    // Checked before the key store is asked, so only a safe name is looked up there.
    if (!KeyStore::isSafeName(node)) {
        connection->refuse(wrongKey, QStringLiteral("invalid node name [%1]").arg(show(node)));
        return;
    }
    const KeyStore::Result result =
        m_keys.check(node, connection->challenge(), text.mid(blank + 1));
    if (result != KeyStore::Result::Accepted) {
        connection->refuse(
            wrongKey, QStringLiteral("node %1: %2").arg(show(node), KeyStore::resultText(result)));
        return;
    }
    // The key is accepted by now, so the answer may tell that the name is in use.
    const QByteArray inUse =
        "System>" + node + " Er: Login refused: " + node + " is already connected.";
    // The server's own nodes are never taken over.
    if (node == systemNode || m_devices.count(node) > 0) {
        connection->refuse(inUse, QStringLiteral("node %1 is the server's own").arg(show(node)));
        return;
    }
    // An older connection its node has reset (seen here before its own events) is gone.
    if (ClientConnection* old = m_nodes.value(node); old && old->isReset()) {
        old->close(QStringLiteral("reset by the peer, found at a new login for its name"));
        // Removed here whether or not close has already led to connectionClosed, so the lookup
        // below cannot find it again.
        m_nodes.remove(node);
    }
    if (ClientConnection* old = m_nodes.value(node)) {
        if (!m_settings.takeOver) {
            connection->refuse(inUse,
                               QStringLiteral("node %1 is already connected").arg(show(node)));
            return;
        }
        // Two live instances of one node would take the name from each other for ever: only
        // a connection gone quiet (a new start after a link that broke unseen) gives way.
        const qint64 silentMs = old->silentMs();
        // With 6000, a silence of 5999 ms is refused and 6000 ms gives way. With 0 the test is
        // never true, so the takeover is immediate.
        if (silentMs < m_settings.takeOverAfterMs) {
            connection->refuse("System>" + node + " Er: Login refused: " + node +
                                   " is in use by a live connection from " +
                                   old->peerAddress().toUtf8() + '.',
                               QStringLiteral("node %1 is in use by %2 from %3, which sent a line "
                                              "%4 ms ago")
                                   .arg(show(node), old->label(), old->peer())
                                   .arg(silentMs));
            return;
        }
        // The old entry goes first, so whenever the old connection's closed signal comes, it finds
        // no entry of its own to erase.
        m_nodes.remove(node);
        old->handOver("System>" + node + " _TakenOver " + connection->peerAddress().toUtf8(),
                      QStringLiteral("taken over by %1 from %2 after %3 ms of silence")
                          .arg(connection->label(), connection->peer())
                          .arg(silentMs));
    }
    m_nodes.insert(node, connection);
    m_server->loggedIn(QHostAddress(connection->peerAddress()));
    connection->acceptLogin(node);
    log(QStringLiteral("%1 logged in").arg(connection->label()));
}

// Gives, for example, "System>Pad1 @listnodes Lamp Pad1". An empty command leaves a bare "@", used
// where the line gave no usable command.
QByteArray HemraServer::answerLine(const QByteArray& from, const QByteArray& to,
                                   const QByteArray& command, const QByteArray& text)
{
    QByteArray header = from + '>' + to;
    // A name from a quoted header may hold blanks; quoted again, it stays one header item
    // for the receiver (it cannot hold a quote, which would have ended it).
    if (std::any_of(header.cbegin(), header.cend(), MessageLine::isBlank))
        header = '"' + header + '"';
    return header + " @" + command + ' ' + text;
}

// Returning false means the same line comes again, so every admit stands before the logging and
// sending for that line; otherwise a retry would repeat them.
bool HemraServer::handleMessage(ClientConnection* sender, const QByteArray& line)
{
    MessageLine message;
    const bool parsed = message.parse(line);
    // Back-pressure: a routed line is charged to the target's queue, everything else
    // (answers of the server and its devices, refusals) to the sender's own.
    ClientConnection* target = nullptr;
    // Set only when the sender uses its own name, so a line with a false sender is never charged
    // to another node's queue.
    if (parsed && message.plainHeader && message.fromNode == sender->node())
        target = m_nodes.value(message.toNode);
    // A target that does not read holds nobody back: its lines are dropped, and a request
    // gets an answer saying so.
    if (target && target->takesNothing() && target != sender) {
        // Only a request puts an answer into the sender's queue, so only a request needs admission
        // here.
        if (message.kind == MessageLine::Kind::Request && !sender->admit(sender, 128))
            return false;
        // Called for its effect alone: the answer is dropped, but the request noted for it is
        // settled.
        if (message.kind == MessageLine::Kind::Answer)
            target->takeAnswerFrom(sender->id());
        target->dropForNotReading();
        if (message.kind == MessageLine::Kind::Request)
            sender->sendLine(answerLine(systemNode, message.from, message.command,
                                        "Er: " + message.toNode + " is not reading: dropped."));
        return true;
    }
    // An answer to the target's own request is the target's doing: it waits, if anyone.
    if (target && target != sender && message.kind == MessageLine::Kind::Answer &&
        target->takeAnswerFrom(sender->id())) {
        // No admit on this path: the answering node is not paused for output that the target asked
        // for. The request was recorded by noteRequestTo further down when the target sent it.
        target->chargeOwnAnswer();
        logRoute(line);
        target->sendLine(line);
        return true;
    }
    if (!(target ? target : sender)->admit(sender, line.size() + 1))
        return false;
    if (!parsed && message.badHeader) {
        log(QStringLiteral("%1 refused, header holds a control character or invalid UTF-8: %2")
                .arg(sender->label(), show(line)));
        // Addressed to the login name, because the names in a line that failed to parse cannot be
        // relied on.
        sender->sendLine(answerLine(systemNode, sender->node(), QByteArray(),
                                    "Er: Names must be letters, digits, _ or -."));
        return true;
    }
    if (!parsed) {
        log(QStringLiteral("%1 sent a line that is not FROM>TO TEXT: %2")
                .arg(sender->label(), show(line)));
        sender->sendLine(
            answerLine(systemNode, sender->node(), QByteArray(), "Er: Line must be FROM>TO TEXT."));
        return true;
    }
    if (!message.plainHeader) {
        log(QStringLiteral("%1 refused, header is not NODE[.CHANNEL]>NODE[.CHANNEL] with plain "
                           "names: %2")
                .arg(sender->label(), show(line)));
        if (message.kind == MessageLine::Kind::Request)
            sender->sendLine(answerLine(systemNode, sender->node(), QByteArray(),
                                        "Er: Names must be letters, digits, _ or -."));
        return true;
    }
    // Only the node part is compared, so a node may send from any of its channels.
    if (message.fromNode != sender->node()) {
        log(QStringLiteral("%1 refused, sender is not this node: %2")
                .arg(sender->label(), show(line)));
        // Never an answer to an answer or an event, so two nodes cannot ping-pong.
        if (message.kind == MessageLine::Kind::Request)
            sender->sendLine(
                answerLine(systemNode, sender->node(), message.command,
                           "Er: Sender " + message.from + " is not node " + sender->node() + "."));
        return true;
    }

    if (message.toNode == systemNode) {
        handleSystem(sender, message);
        return true;
    }
    if (target) {
        // Lets the later answer pass through takeAnswerFrom above. A node writing to itself needs
        // no note, as that path excludes it.
        if (message.kind == MessageLine::Kind::Request && target != sender)
            sender->noteRequestTo(target->id());
        logRoute(line);
        target->sendLine(line);
        return true;
    }
    // No connected node can hide a device, since handleLogin refuses device names.
    const auto device = m_devices.find(message.toNode);
    if (device != m_devices.end()) {
        handleDevice(sender, *device->second, message);
        return true;
    }
    // Events and answers get no reply, only a log line, and that through the limit because a
    // client can send them without end.
    if (message.kind != MessageLine::Kind::Request) {
        logLimited(QStringLiteral("Dropped, %1 is not connected: %2")
                       .arg(show(message.toNode), show(line)));
        return true;
    }
    logLimited(QStringLiteral("Not delivered, %1 is not connected: %2")
                   .arg(show(message.toNode), show(line)));
    sender->sendLine(answerLine(systemNode, message.from, message.command,
                                "Er: Node " + message.toNode + " is not connected."));
    return true;
}

void HemraServer::handleSystem(ClientConnection* sender, const MessageLine& message)
{
    const QString who = show(message.from);
    switch (message.kind) {
    case MessageLine::Kind::Event:
        log(QStringLiteral("Event from %1: %2").arg(who, show(message.text)));
        return;
    case MessageLine::Kind::Answer:
        log(QStringLiteral("Answer to System from %1 ignored: %2").arg(who, show(message.text)));
        return;
    case MessageLine::Kind::Request:
        break;
    }
    QByteArray text;
    if (message.command == "Hello")
        text = "Hello! I am " + systemNode + ". Nice to meet you!";
    else if (message.command == "listnodes")
        text = nodeList();
    else
        text = "Er: Unknown command [" + message.command + "].";
    log(QStringLiteral("System request from %1: %2, answered %3")
            .arg(who, show(message.text), show(text)));
    // The answer swaps the request's two addresses, so any channel named in them is kept.
    sender->sendLine(answerLine(message.to, message.from, message.command, text));
}

void HemraServer::handleDevice(ClientConnection* sender, SimulatedDevice& device,
                               const MessageLine& message)
{
    const QString where = show(message.to);
    const QString who = show(message.from);
    // Only requests reach the device itself; events and answers end in the log.
    if (message.kind != MessageLine::Kind::Request) {
        log(QStringLiteral("Device %1 got [%2] from %3, no answer")
                .arg(where, show(message.text), who));
        return;
    }
    const QByteArray text = device.answer(message.toChannel, message.command, message.params);
    log(QStringLiteral("Device %1 got [%2] from %3, answered [%4]")
            .arg(where, show(message.text.trimmed()), who, show(text)));
    sender->sendLine(answerLine(message.to, message.from, message.command, text));
}

void HemraServer::logRoute(const QByteArray& line)
{
    logLimited(QStringLiteral("Route %1").arg(show(line)));
}

void HemraServer::logLimited(const QString& message)
{
    // A flood of routed lines must not flood the log: a burst is written in full, then
    // maxRoutesLoggedPerSecond at most, and the rest counted.
    if (!m_routeWindow.isValid()) {
        m_routeWindow.start();
        m_routeCredit = routeLogBurst;
    }
    const qint64 elapsed = m_routeWindow.restart();
    // Credit grows by 50 a second up to 1000: 200 ms add 10 lines, and an empty credit is full
    // again after 20 seconds. It is a double so that calls 1 ms apart still add 0.05 each.
    m_routeCredit =
        qMin<double>(routeLogBurst, m_routeCredit + elapsed * maxRoutesLoggedPerSecond / 1000.0);
    if (m_routeCredit >= 1) {
        m_routeCredit -= 1;
        // The outstanding count is written before the new line to keep the log in order, unless
        // the timer is running and will write it.
        if (m_routesUnlogged > 0 && !m_routeSummary->isActive())
            writeUnloggedRoutes();
        log(message);
        return;
    }
    // Only the first uncounted line starts the timer. If every one did, a steady flood would keep
    // pushing the timeout away and no count would be written.
    if (m_routesUnlogged++ == 0)
        m_routeSummary->start(1000);
}

void HemraServer::writeUnloggedRoutes()
{
    // closeAll and logLimited call this directly, so a timer may still be running.
    m_routeSummary->stop();
    if (m_routesUnlogged == 0)
        return;
    log(QStringLiteral("%1 routed lines not logged").arg(m_routesUnlogged));
    m_routesUnlogged = 0;
    // Under a lasting flood the count comes once a second.
    m_routeSummary->start(1000);
}

QByteArray HemraServer::nodeList() const
{
    QList<QByteArray> names = m_nodes.keys();
    for (const auto& [name, device] : m_devices)
        names.append(name);
    // The hash has no fixed order, so sorting keeps the answer stable. System itself is not in the
    // list.
    std::sort(names.begin(), names.end());
    return names.join(' ');
}
