#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A virtual X server of a test's own (Xvfb on a display number it picks itself) and xdotool
// runs against it. Every wait is bounded; the destructor kills whatever is still running.
class XSession
{
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Xvfb, xdotool and xmessage are installed.
    static bool toolsPresent(QString* missing = nullptr);

    bool start(int timeoutMs = 15000);
    // Works on a display someone else started (and leaves it running).
    void useDisplay(const QString& display) { m_display = display; }
    void stop();
    QString display() const { return m_display; }
    QString errorString() const { return m_error; }

    // One xdotool run with these arguments, ended after timeoutMs; its output trimmed.
    bool xdotool(const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 10000);
    // The first visible window whose title is exactly title, polled for up to timeoutMs; 0 if
    // none appeared.
    qulonglong waitForWindow(const QString& title, int timeoutMs = 20000);
    // Gives the window the keyboard focus (no window manager runs on this server).
    bool focus(qulonglong window);

    // Makes the process end when the test process does, however that ends.
    static void endWithTest(QProcess& process);

    // A small window of another client, to take the focus away; killed by stop().
    qulonglong startOtherClient(int timeoutMs = 10000);

private:
    QProcess m_xvfb;
    QProcess m_other;
    QString m_display;
    QString m_error;
};
