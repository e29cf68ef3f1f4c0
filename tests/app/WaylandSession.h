#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A Wayland compositor of a test's own: sway on its headless backend, in a runtime folder of
// its own, with swaymsg for the focus and wtype's virtual keyboards for the keys. Every wait
// is bounded; the destructor kills whatever is still running and removes the folder.
class WaylandSession
{
public:
    WaylandSession() = default;
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // sway, swaymsg, wtype and the toolkit's Wayland plugin are installed (and setpriv, to
    // run sway as another user when the test runs as root: sway refuses to run as root).
    static bool toolsPresent(QString* missing = nullptr);

    bool start(int timeoutMs = 20000);
    void stop();
    QString errorString() const { return m_error; }
    // For a Wayland client: the compositor's socket (as a path), a runtime folder of the
    // client's own, no X display.
    QProcessEnvironment clientEnvironment() const;

    // One swaymsg run with these arguments, ended after timeoutMs; its output.
    bool swaymsg(const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 10000);
    // Gives the keyboard focus to the window with exactly this title.
    bool focus(const QString& title);
    // The title of the window with the keyboard focus; empty if none or unknown.
    QString focusedTitle();
    // Polls the compositor's tree until a window with exactly this title is there.
    bool waitForWindow(const QString& title, int timeoutMs = 20000);

    // One wtype run (a virtual keyboard of its own for the run), ended after timeoutMs.
    bool wtype(const QStringList& args, int timeoutMs = 10000);
    // Presses a key (an xkb key name) on a virtual keyboard that stays until letGo(), which
    // lets the key come up and ends it. The compositor sees one keyboard all along.
    bool hold(const QString& keyName, int timeoutMs = 10000);
    bool letGo(int timeoutMs = 10000);

    // A small window of another client, to take the focus away; killed by stop().
    bool startOtherClient(int timeoutMs = 20000);
    static QString otherTitle() { return QStringLiteral("OtherClient"); }
    // Waits until the other client has printed this line ("press Up", "release Up").
    bool waitForOther(const QByteArray& line, int timeoutMs = 10000);

private:
    void startTool(QProcess& p, const QString& program, const QStringList& args) const;
    bool plugKeyboard(const QDeadlineTimer& deadline);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_swayDir;
    QString m_clientDir;
    QString m_ipcSocket;
    QString m_displaySocket;
    QProcess m_sway;
    QProcess m_other;
    QProcess m_keyboard;
    QProcess m_held;
    QByteArray m_otherOutput;
    QString m_error;
};
