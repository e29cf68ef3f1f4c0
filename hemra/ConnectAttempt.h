#pragma once

#include <QColor>
#include <QString>

// One attempt to reach the server: where to, within which times, and the lines the operator
// reads when it fails, which say where the host and port came from.
class ConnectAttempt
{
public:
    static constexpr int defaultTimeoutMs = 10000;
    // A link that fails to open is a warning: the attempts go on by themselves.
    static QColor failedColor() { return QColor(255, 140, 0); }

    void setTimeouts(int connectMs, int loginMs);
    // False, with the line that says why in `refusal`, when `port` is not a number from 1 to
    // 65535. `origin`: where the host and port came from, one sentence.
    bool begin(const QString& host, const QString& port, const QString& origin, QString& refusal);
    const QString& host() const { return hostName; }
    quint16 port() const { return portNumber; }

    // How long the step under way may take: opening the connection, or the login once it is
    // `opened`.
    int timeoutMs(bool opened) const { return opened ? loginMs : connectMs; }
    QString timedOutText(bool opened) const;
    // The connection did not open; `error` as the system tells it.
    QString failedText(const QString& error) const;

private:
    QString hostName;
    quint16 portNumber = 0;
    QString from;
    int connectMs = defaultTimeoutMs;
    int loginMs = defaultTimeoutMs;
};
