#pragma once

#include "AcceptLimiter.h"
#include "KeyStore.h"
#include "ServerLog.h"
#include "SimulatedDevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>

class ClientConnection;
class MessageLine;
class GatedListener;
class QTimer;

// Accepts connections, checks logins and routes lines between the connected nodes, the
// "System" node and the simulated devices.
class HemraServer : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 6057;
        QString keysFolder;
        QStringList devices;
        int loginTimeoutMs = 5000;
        int maxConnections = 256;
        // Connections not logged in yet, in all and per peer address: a newer one makes
        // the oldest give way, so a fresh login always finds room.
        int maxPending = 16;
        int maxPendingPerAddress = 4;
        // New connections a second, per address and in all; logins give theirs back.
        AcceptLimiter::Limits accepts;
        // A correctly keyed login takes the name from an older connection that has sent
        // nothing for takeOverAfterMs (0: at once); a live one keeps it.
        bool takeOver = true;
        int takeOverAfterMs = 6000;
    };

    HemraServer(Settings settings, ServerLog* log, QObject* parent = nullptr);
    ~HemraServer() override;

    bool listen(QString* error);
    QHostAddress address() const;
    quint16 port() const;
    // Closes every connection; used when the server stops.
    void closeAll();

    void log(const QString& message);

    // Called by a connection for its first line and for every line after the login.
    void handleLogin(ClientConnection* connection, const QByteArray& line);
    // False when the sender was paused and must offer the line again later.
    bool handleMessage(ClientConnection* connection, const QByteArray& line);

    // Lines written while one connection's input is being handled are handed to the kernel
    // together when it is done: each destination once per batch, not once per line.
    void beginBatch() { ++m_batchDepth; }
    void endBatch();
    bool inBatch() const { return m_batchDepth > 0; }
    void flushLater(ClientConnection* connection);

    // Device names and node names in use by devices or "System" cannot log in.
    static bool isValidDeviceName(const QString& name);

    // Routed lines logged: a burst, then so many a second; the rest are counted.
    static constexpr int routeLogBurst = 1000;
    static constexpr int maxRoutesLoggedPerSecond = 50;

private slots:
    void acceptConnections();
    void writeUnloggedRoutes();
    void connectionClosed(ClientConnection* connection);

private:
    void handleSystem(ClientConnection* sender, const MessageLine& message);
    void handleDevice(ClientConnection* sender, SimulatedDevice& device,
                      const MessageLine& message);
    static QByteArray answerLine(const QByteArray& from, const QByteArray& to,
                                 const QByteArray& command, const QByteArray& text);
    QByteArray nodeList() const;
    void logRoute(const QByteArray& line);
    // For lines written per routed line: a flood of them is counted, not written.
    void logLimited(const QString& message);
    // Closes the oldest connection still logging in, from address or (empty) from anywhere.
    void makeRoomForLogin(const QString& address);

    Settings m_settings;
    ServerLog* m_log;
    KeyStore m_keys;
    GatedListener* m_server;
    QHash<QByteArray, ClientConnection*> m_nodes;
    std::map<QByteArray, std::unique_ptr<SimulatedDevice>> m_devices;
    int m_nextId = 1;
    int m_open = 0;
    int m_batchDepth = 0;
    QList<QPointer<ClientConnection>> m_toFlush;
    QElapsedTimer m_routeWindow;
    double m_routeCredit = 0;
    qint64 m_routesUnlogged = 0;
    QTimer* m_routeSummary = nullptr;
};
