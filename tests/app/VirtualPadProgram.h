#pragma once

#include "HemraServerProcess.h"
#include "XSession.h"

#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real program with --virtual-pad on a virtual X server of its own, aimed by the sample
// configuration at the real server with the simulated devices Shutter and pm16c04-4.
// The destructor ends the program, the server and the X server, whatever happened before.
class VirtualPadProgram
{
public:
    VirtualPadProgram() = default;
    ~VirtualPadProgram();
    VirtualPadProgram(const VirtualPadProgram&) = delete;
    VirtualPadProgram& operator=(const VirtualPadProgram&) = delete;

    // Starts everything, waits for the window, the login and the virtual pad, and gives the
    // window the focus. extraConfig goes after the sample. False with errorString().
    bool start(const QString& extraConfig = QString(), const QStringList& extraArgs = {});
    // Runs the program that also prints where the pad's rows are, and reads them.
    bool startWithRows(const QString& extraConfig = QString());
    // The middle of an element's row on the screen; (-1, -1) if unknown.
    QPoint rowAt(const QString& name) const { return rows.value(name, QPoint(-1, -1)); }

    XSession x;
    HemraServerProcess server;
    QProcess program;
    qulonglong window = 0;

    QString errorString() const { return m_error; }
    // Device log lines of the server that contain needle, e.g. "pm16c04-4.ch5 got [Stop]".
    int deviceCount(const QString& needle) const
    {
        return server.logCount(QStringLiteral("Device ") + needle);
    }
    bool waitForDevice(const QString& needle, int count = 1, int timeoutMs = 10000) const
    {
        return server.waitForLog(QStringLiteral("Device ") + needle, timeoutMs, count);
    }
    // The device lines of the server's log, for a failure message.
    QString deviceLines() const;
    // xdotool key actions (keydown, keyup, key) with one key name.
    bool key(const char* action, const char* keyName);
    QString programOutput();

private:
    bool startProgram(const QString& path, const QString& extraConfig,
                      const QStringList& extraArgs);

    QTemporaryDir dir;
    QByteArray output;
    QHash<QString, QPoint> rows;
    QString m_error;
};
