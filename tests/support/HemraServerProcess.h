#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the real hemra-server binary for a test: keys and log live in a temporary folder,
// the server listens on 127.0.0.1 on a port of its own choosing.
//
//     HemraServerProcess server;
//     server.addNode("Wendelor", {"k0", "k1"});
//     server.addDevice("Shutter");
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     ... connect to 127.0.0.1:server.port() ...
//     QVERIFY(server.waitForLog("Device Shutter got [SetValue 1]"));
//
// The destructor stops a running server.
class HemraServerProcess
{
public:
    HemraServerProcess();
    ~HemraServerProcess();
    HemraServerProcess(const HemraServerProcess&) = delete;
    HemraServerProcess& operator=(const HemraServerProcess&) = delete;

    // Path of the server binary that the tests were built with.
    static QString binaryPath();

    // Writes NODE.key with one key per line; call before or after start (the server reads
    // key files at every login).
    bool addNode(const QString& name, const QStringList& keys);
    // Adds "--device NAME" for the next start.
    void addDevice(const QString& name);

    // Starts the server with "--port 0", the keys folder, the log file, the devices and
    // extraArgs, and waits for its listen line. False with errorString() on failure.
    bool start(const QStringList& extraArgs = {}, int timeoutMs = 30000);
    // SIGTERM, then waits. True when the server ended by itself with exit code 0.
    bool stop(int timeoutMs = 30000);

    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    qint64 pid() const;
    int exitCode() const { return m_process.exitCode(); }

    QString keysFolder() const { return m_dir.path(); }
    QString logPath() const;
    QString logText() const;
    // Number of log lines that contain needle.
    int logCount(const QString& needle) const;
    // Waits (running the event loop) until the log holds at least count lines with needle.
    bool waitForLog(const QString& needle, int timeoutMs = 10000, int count = 1) const;

    // What the server wrote to standard output and standard error.
    QString output();
    QString errorString() const { return m_error; }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QStringList m_devices;
    QByteArray m_output;
    QString m_error;
    quint16 m_port = 0;
};
