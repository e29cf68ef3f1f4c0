#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A minimal node for tests: connects on loopback, answers the challenge with a key from a
// list, sends lines and collects every line it receives (line feed removed).
//
//     TestNode node(QStringLiteral("Wendelor"));
//     QVERIFY(node.login(server.port(), {"k0", "k1"}));
//     node.send("Shutter", "SetValue 1");   // writes "Wendelor>Shutter SetValue 1"
//     QCOMPARE(node.waitForLine("@SetValue"), QByteArray("Shutter>Wendelor @SetValue Ok:"));
class TestNode : public QObject
{
    Q_OBJECT
public:
    explicit TestNode(QString name, QObject* parent = nullptr);

    QString name() const { return m_name; }

    // Opens the TCP connection only; received lines (the challenge first) go to lines().
    bool connectTo(quint16 port, const QString& host = QStringLiteral("127.0.0.1"),
                   int timeoutMs = 10000);
    // Connects, reads the challenge, sends "NAME KEY" with keys[challenge mod count] (the
    // empty key when keys is empty) and reads the verdict. True when it begins with
    // "System>NAME Ok:". Challenge and verdict are taken out of lines().
    bool login(quint16 port, const QStringList& keys, int timeoutMs = 10000);
    qint64 challenge() const { return m_challenge; }
    QByteArray verdict() const { return m_verdict; }

    // Writes bytes as they are / one line with its line feed / "NAME>to text".
    void sendRaw(const QByteArray& bytes);
    void sendLine(const QByteArray& line);
    void send(const QString& to, const QString& text);

    // Lines received so far (after the login when login() was used), in order.
    QList<QByteArray> lines() const { return m_lines; }
    QStringList lineTexts() const;
    void clearLines() { m_lines.clear(); }

    // Waits for at least count lines in lines().
    bool waitForLines(int count, int timeoutMs = 10000);
    // Waits for a line that contains needle; returns it (null when none came in time).
    QByteArray waitForLine(const QByteArray& needle, int timeoutMs = 10000);
    bool waitForDisconnected(int timeoutMs = 10000);
    bool isConnected() const;

    // A node that stops reading leaves the server's output to it piling up.
    void setReading(bool reading);

    QTcpSocket* socket() { return &m_socket; }

private slots:
    void readLines();

private:
    QString m_name;
    QTcpSocket m_socket;
    QList<QByteArray> m_lines;
    QByteArray m_verdict;
    qint64 m_challenge = -1;
    bool m_reading = true;
};
