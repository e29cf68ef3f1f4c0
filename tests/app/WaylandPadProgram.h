#pragma once

#include "HemraServerProcess.h"
#include "WaylandSession.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real program with --virtual-pad, natively on a Wayland compositor of its own (the
// toolkit's Wayland plugin), aimed by the sample configuration at the real server with the
// simulated devices Shutter and pm16c04-4. The destructor ends the program, the server and
// the compositor, whatever happened before.
class WaylandPadProgram
{
public:
    WaylandPadProgram() = default;
    ~WaylandPadProgram();
    WaylandPadProgram(const WaylandPadProgram&) = delete;
    WaylandPadProgram& operator=(const WaylandPadProgram&) = delete;

    // Starts everything, waits for the window, the login and the virtual pad, and gives the
    // window the focus; withOther also starts the other client first. False with
    // errorString().
    bool start(bool withOther = true, const QString& extraConfig = QString());
    static QString title() { return QStringLiteral("Wendelor"); }

    WaylandSession wl;
    HemraServerProcess server;
    QProcess program;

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
    QString programOutput();
    // The focus to the program's window, and the compositor says it has it.
    bool focusProgram();
    bool focusOther();

private:
    bool focusOn(const QString& title);

    QTemporaryDir dir;
    QByteArray output;
    QString m_error;
};
