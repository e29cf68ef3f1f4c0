// The client's receive path: a logged-in Hemra gets the fuzz input as server lines through a
// real loopback socket from an in-process server, which reads back everything the client
// writes. The client must stay quick, answer only as its own node to the real sender, and
// write at most one answer per line it got.

#include "FuzzSupport.h"

#include "hemra/Hemra.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

const QByteArray endMark = "FuzzEnd";

// Plays the server: a challenge and an accepted login for every connection the client makes
// (it may reconnect by itself), then collects the client's lines.
class Peer : public QObject
{
public:
    QTcpServer listener;
    QTcpSocket* link = nullptr;
    QList<QByteArray> written;
    bool loginSeen = false;

    Peer()
    {
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = listener.nextPendingConnection()) {
                if (link)
                    link->deleteLater();
                link = s;
                loginSeen = false;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                s->write("7\n");
            }
        });
    }

    void read(QTcpSocket* s)
    {
        if (s != link)
            return;
        while (s->canReadLine()) {
            QByteArray line = s->readLine();
            line.chop(1);
            if (!loginSeen) {
                loginSeen = true;
                s->write("System>Wendelor Ok: welcome\n");
                continue;
            }
            // The client's own heartbeat, answered as the server does; not an answer to us.
            if (line == "Wendelor>System Hello") {
                s->write("System>Wendelor @Hello Ok:\n");
                continue;
            }
            written << line;
        }
    }
};

struct World
{
    QTemporaryDir dir;
    Peer peer;
    std::unique_ptr<Hemra> client;
};

World& world()
{
    static World w;
    static const bool ready = [] {
        QFile key(w.dir.filePath(QStringLiteral("Wendelor.key")));
        if (!w.dir.isValid() || !key.open(QIODevice::WriteOnly) || key.write("k\n") != 2)
            return false;
        key.close();
        if (!w.peer.listener.listen(QHostAddress::LocalHost))
            return false;
        w.client = std::make_unique<Hemra>();
        w.client->nameOnHemraLE->setText(QStringLiteral("Wendelor"));
        w.client->keyFileLE->setText(key.fileName());
        w.client->hostLE->setText(QStringLiteral("127.0.0.1"));
        w.client->portLE->setText(QString::number(w.peer.listener.serverPort()));
        return true;
    }();
    FUZZ_CHECK(ready, QStringLiteral("the loopback peer did not start"));
    return w;
}

void logIn(World& w)
{
    if (w.client->isConnected())
        return;
    // The client may already be on its way back by itself.
    if (!fuzz::waitUntil([&] { return w.client->isConnected(); }, 200))
        w.client->connectToHemra();
    FUZZ_CHECK(fuzz::waitUntil([&] { return w.client->isConnected(); }, 15000),
               QStringLiteral("the client did not log in"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole process and never destroyed: torn down during exit, after the
    // thread storage of its font cache, it would leave that cache behind as a leak.
    static auto* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    logIn(w);
    w.peer.written.clear();

    fuzz::Diagnostics diagnostics;
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype lines = input.count('\n') + 2;
    // The input as server lines, then a request whose answer shows that all before it is done.
    w.peer.link->write(input + "\nFz>Wendelor Help " + endMark + '\n');
    const bool answered = fuzz::waitUntil(
        [&] {
            return !w.client->isConnected() ||
                   (!w.peer.written.isEmpty() && w.peer.written.last().contains(endMark));
        },
        5000);
    FUZZ_CHECK(answered, QStringLiteral("no answer to the closing request"));

    // Answers only, at most one per line received, each from our own node (with at most a
    // plain channel) to a plain node name.
    static const QRegularExpression answer(
        QStringLiteral("^Wendelor(\\.[A-Za-z0-9_-]+)?>[^\\s\"'>\\x00-\\x1f\\x7f]+ @\\S"));
    FUZZ_CHECK(w.peer.written.size() <= lines, QString::number(w.peer.written.size()));
    for (const QByteArray& line : std::as_const(w.peer.written))
        FUZZ_CHECK(answer.match(QString::fromLatin1(line)).hasMatch(),
                   QString::fromLatin1(line.left(120)));

    // The quote warnings stay few and short, whatever the line.
    FUZZ_CHECK(diagnostics.count <= 6 * lines, QString::number(diagnostics.count));
    FUZZ_CHECK(diagnostics.longest <= 1000, diagnostics.longestText);
    return 0;
}
