#pragma once

#include "AcceptLimiter.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;

// The listening socket. Each new connection is put to the accept limits before any object
// or log line is made for it; one over them is reset at once, and the refusals are logged
// as a count once a second.
class GatedListener : public QTcpServer
{
    Q_OBJECT
public:
    GatedListener(const AcceptLimiter::Limits& limits, std::function<void(const QString&)> log,
                  QObject* parent = nullptr);

    // A connection from address logged in: it does not count against the limits.
    void loggedIn(const QHostAddress& address);
    // Writes the refusals not logged yet.
    void logRefusals();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // The options of a node's link on a socket just taken.
    static void prepare(QTcpSocket* socket);

    AcceptLimiter m_limiter;
    std::function<void(const QString&)> m_log;
    QElapsedTimer m_clock;
    QTimer* m_summary;
};
