/*
 * Runs a headless sway in a temporary folder and drives it with command line tools: swaymsg for
 * the focus and the window tree, wtype for the keys. start() has to succeed first, because the two
 * socket paths it finds go into clientEnvironment(), with which the tools and the other client are
 * started. Besides sway itself, a plugged-in keyboard, a held key and the other client can live on
 * between calls, until stop() ends them. Waiting is done by polling against a deadline.
 */
#include "WaylandSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace {

// sway refuses to run as root; under root it runs as this user.
constexpr uid_t swayUser = 65534;

// Decides three things that have to agree: whether setpriv is required, who owns the compositor's
// folder and how sway is started.
bool runsAsRoot()
{
    return ::geteuid() == 0;
}

QString pluginPath()
{
    return QLibraryInfo::path(QLibraryInfo::PluginsPath) +
           QStringLiteral("/platforms/libqwayland-generic.so");
}

// Has to be called before the process starts, since the modifier runs in the child between fork
// and exec. The child is then killed when the test dies.
void endWithTest(QProcess& process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// The window's node in the compositor's tree, depth first; bounded by the tree's size.
QJsonObject findNode(const QJsonObject& node, const QString& title, bool focusedOnly)
{
    // The ending "con" fits both "con" and "floating_con" but not outputs or workspaces, which can
    // carry the focus themselves when no window has it. With focusedOnly the title is ignored.
    if (node.value(QStringLiteral("type")).toString().endsWith(QLatin1String("con")) &&
        (focusedOnly ? node.value(QStringLiteral("focused")).toBool()
                     : node.value(QStringLiteral("name")).toString() == title))
        return node;
    // Sway lists floating windows apart from tiled ones, so both lists are walked. A missing list
    // reads as an empty array, which ends the recursion.
    for (const char* children : {"nodes", "floating_nodes"}) {
        const QJsonArray list = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue& child : list) {
            const QJsonObject found = findNode(child.toObject(), title, focusedOnly);
            if (!found.isEmpty())
                return found;
        }
    }
    // An empty object means not found; a match has at least its type, so the two cannot be
    // confused.
    return {};
}

} // namespace

WaylandSession::~WaylandSession()
{
    stop();
}

// Stops at the first thing that is missing and names it in missing, which may be null.
bool WaylandSession::toolsPresent(QString* missing)
{
    QStringList tools{QStringLiteral("sway"), QStringLiteral("swaymsg"), QStringLiteral("wtype")};
    if (runsAsRoot())
        tools << QStringLiteral("setpriv");
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            if (missing)
                *missing = tool;
            return false;
        }
    }
    if (!QFile::exists(pluginPath())) {
        if (missing)
            *missing = QStringLiteral("the toolkit's Wayland plugin (qt6-wayland)");
        return false;
    }
    return true;
}

bool WaylandSession::start(int timeoutMs)
{
    // Each start gets a new folder; assigning it removes the folder of an earlier start.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // The compositor's folder must be its user's own; the client's folder is the test's.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ExeGroup | QFile::ExeOther);
    m_swayDir = m_dir->filePath(QStringLiteral("sway"));
    m_clientDir = m_dir->filePath(QStringLiteral("client"));
    QDir().mkdir(m_swayDir);
    QDir().mkdir(m_clientDir);
    // Both folders are open to their owner only. The folder above lets others pass through without
    // listing it, which sway needs when it runs as another user.
    const auto own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(m_swayDir, own);
    QFile::setPermissions(m_clientDir, own);
    QFile config(m_swayDir + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the compositor's configuration");
        return false;
    }
    // Neither the pointer nor a client asking for activation moves the focus, so that the tests
    // can set it by command. Without Xwayland a client has to speak Wayland to show a window here.
    config.write("output HEADLESS-1 resolution 1280x1024 position 0 0\n"
                 "xwayland disable\n"
                 "focus_follows_mouse no\n"
                 "focus_on_window_activation none\n"
                 "default_border normal\n");
    // Closing writes out the buffered text before sway reads the file.
    config.close();
    if (runsAsRoot()) {
        // The folder admits its owner only, so without the change of owner sway could not reach
        // its configuration or create its sockets.
        for (const QString& path : {m_swayDir, config.fileName()}) {
            if (::chown(QFile::encodeName(path).constData(), swayUser, swayUser) != 0) {
                m_error = QStringLiteral("cannot hand the folder to the compositor's user");
                return false;
            }
        }
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_swayDir);
    env.insert(QStringLiteral("HOME"), m_swayDir);
    // Outputs exist only in memory, a start without input devices is accepted, and pixman draws in
    // software, so neither a screen nor a graphics card is needed.
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    // These would point to a desktop session that the test itself may have been started from.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK"})
        env.remove(QLatin1String(name));
    m_sway.setProcessEnvironment(env);
    // Its messages go to a file, so that nothing fills a pipe no one reads.
    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    m_sway.setStandardOutputFile(m_dir->filePath(QStringLiteral("sway.log")));
    m_sway.setWorkingDirectory(m_swayDir);
    QStringList args{QStringLiteral("-c"), config.fileName()};
    if (runsAsRoot()) {
        // The user change clears the parent-death signal; setpriv sets it again after it.
        m_sway.start(QStringLiteral("setpriv"),
                     QStringList{QStringLiteral("--reuid=%1").arg(swayUser),
                                 QStringLiteral("--regid=%1").arg(swayUser),
                                 QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig"),
                                 QStringLiteral("KILL"), QStringLiteral("sway")} +
                         args);
    } else {
        endWithTest(m_sway);
        m_sway.start(QStringLiteral("sway"), args);
    }
    // Under root this confirms only that setpriv started. It then turns into sway within the same
    // process, so a sway that fails early shows up in the loop below as a process no longer
    // running.
    if (!m_sway.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("sway did not start: ") + m_sway.errorString();
        return false;
    }
    // Starts anew after the wait above and is shared with plugKeyboard(): time spent on the
    // sockets is no longer there for the keyboard.
    const QDeadlineTimer deadline(timeoutMs);
    const QDir dir(m_swayDir);
    while (!deadline.hasExpired() && m_sway.state() == QProcess::Running) {
        // Sockets are neither regular files nor folders, so the listing has to ask for system
        // entries.
        const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        QStringList display = dir.entryList({QStringLiteral("wayland-*")}, QDir::System);
        // Next to a socket such as wayland-1 lies wayland-1.lock, which fits the same pattern but
        // cannot be connected to.
        display.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".lock")); });
        if (!ipc.isEmpty() && !display.isEmpty()) {
            // Both paths are set before the first swaymsg call, which takes one as an argument and
            // the other from its environment. If sway does not answer yet, the next round tries
            // again.
            m_ipcSocket = dir.filePath(ipc.constFirst());
            m_displaySocket = dir.filePath(display.constFirst());
            // Answers once it has set itself up.
            if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_version")}))
                return plugKeyboard(deadline);
        }
        QThread::msleep(50);
    }
    // Reached when the time is over or sway has ended early; the last 600 bytes of its log give
    // the reason.
    QFile log(m_dir->filePath(QStringLiteral("sway.log")));
    log.open(QIODevice::ReadOnly);
    m_error =
        QStringLiteral("sway gave no sockets: ") + QString::fromLocal8Bit(log.readAll().right(600));
    stop();
    return false;
}

// On failure sway is left running, until stop() or the destructor ends it.
bool WaylandSession::plugKeyboard(const QDeadlineTimer& deadline)
{
    // Without a keyboard the seat has none to offer, and a client binds one only when the
    // first virtual keyboard appears, with its key already down: the toolkit then takes that
    // key as held before it came. A keyboard that stays (wtype waiting for its input's end)
    // is the one a desk has plugged in.
    m_keyboard.setProcessChannelMode(QProcess::MergedChannels);
    startTool(m_keyboard, QStringLiteral("wtype"), {QStringLiteral("-")});
    if (!m_keyboard.waitForStarted(5000)) {
        m_error = QStringLiteral("wtype did not start: ") + m_keyboard.errorString();
        return false;
    }
    // A started wtype is not yet a keyboard in the seat, so sway is asked for its inputs. The
    // quoted word is looked for in the raw JSON, where it stands as the type of a device.
    while (!deadline.hasExpired() && m_keyboard.state() == QProcess::Running) {
        QByteArray inputs;
        if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_inputs")}, &inputs) &&
            inputs.contains("\"keyboard\""))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("no keyboard in the compositor's seat: ") +
              QString::fromLocal8Bit(m_keyboard.readAll().left(300));
    return false;
}

void WaylandSession::stop()
{
    // A held key is first let go in the regular way, so that its release is still sent while sway
    // and the clients run.
    if (m_held.state() != QProcess::NotRunning)
        letGo(2000);
    // The compositor comes last, so that its clients do not lose their connection first. Processes
    // that are not running are skipped, so a second call does no harm.
    for (QProcess* p : {&m_held, &m_other, &m_keyboard, &m_sway}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->kill();
        p->waitForFinished(5000);
    }
}

QProcessEnvironment WaylandSession::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A path: the compositor's folder is not the client's runtime folder.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_displaySocket);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_clientDir);
    env.insert(QStringLiteral("SWAYSOCK"), m_ipcSocket);
    // With only this platform named, a Qt client fails to start when the connection fails, instead
    // of falling back to another platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// Returns before the tool has started: the caller sets the channel mode beforehand and does the
// waiting afterwards.
void WaylandSession::startTool(QProcess& p, const QString& program, const QStringList& args) const
{
    p.setProcessEnvironment(clientEnvironment());
    endWithTest(p);
    p.start(program, args);
}

bool WaylandSession::swaymsg(const QStringList& args, QByteArray* out, int timeoutMs)
{
    QProcess run;
    startTool(run, QStringLiteral("swaymsg"),
              QStringList{QStringLiteral("-s"), m_ipcSocket} + args);
    // False also when the tool could not be started at all, not just when the time ran out.
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(2000);
        m_error = QStringLiteral("swaymsg %1 did not end").arg(args.join(u' '));
        return false;
    }
    if (out)
        *out = run.readAllStandardOutput();
    // A non-zero exit gives false but leaves m_error as it was; out has been filled by then.
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Sway reads the title as a regular expression. The anchors keep "Wendelor" from matching a longer
// title that contains it, and the title must hold no characters with a special meaning there.
bool WaylandSession::focus(const QString& title)
{
    return swaymsg({QStringLiteral("[title=\"^%1$\"] focus").arg(title)});
}

// The result is also empty when the focused window has no title or swaymsg fails.
QString WaylandSession::focusedTitle()
{
    QByteArray tree;
    if (!swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree))
        return {};
    return findNode(QJsonDocument::fromJson(tree).object(), QString(), true)
        .value(QStringLiteral("name"))
        .toString();
}

bool WaylandSession::waitForWindow(const QString& title, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Titles are compared literally here, unlike in focus(). A failed swaymsg run counts as not
    // there yet. A run begun just before the deadline still has its own time limit, so the wait
    // can last longer than timeoutMs.
    while (!deadline.hasExpired()) {
        QByteArray tree;
        if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree) &&
            !findNode(QJsonDocument::fromJson(tree).object(), title, false).isEmpty())
            return true;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("no window \"%1\"").arg(title);
    return false;
}

bool WaylandSession::wtype(const QStringList& args, int timeoutMs)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    startTool(run, QStringLiteral("wtype"), args);
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(2000);
        m_error = QStringLiteral("wtype %1 did not end").arg(args.join(u' '));
        return false;
    }
    // Unlike swaymsg(), a non-zero exit sets m_error too, with the start of what wtype printed;
    // the merged channels bring its error messages into that text.
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        m_error = QStringLiteral("wtype %1: %2")
                      .arg(args.join(u' '), QString::fromLocal8Bit(run.readAll().left(300)));
        return false;
    }
    return true;
}

bool WaylandSession::hold(const QString& keyName, int timeoutMs)
{
    // There is a single process for held keys, so a second key can be held only after letGo().
    if (m_held.state() != QProcess::NotRunning) {
        m_error = QStringLiteral("a key is held already");
        return false;
    }
    // wtype reads its standard input to its end between the press and the release.
    m_held.setProcessChannelMode(QProcess::MergedChannels);
    // For "Up" this runs wtype -P Up - -p Up: press, wait for the input's end, release.
    startTool(m_held, QStringLiteral("wtype"),
              {QStringLiteral("-P"), keyName, QStringLiteral("-"), QStringLiteral("-p"), keyName});
    if (!m_held.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("wtype did not start: ") + m_held.errorString();
        return false;
    }
    // True means that wtype runs, not that the press has reached a window; a caller has to wait
    // for its effect.
    return true;
}

bool WaylandSession::letGo(int timeoutMs)
{
    if (m_held.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("no key held");
        return false;
    }
    // The end of its input is what wtype waits for: it goes on to the release and then exits.
    m_held.closeWriteChannel();
    if (!m_held.waitForFinished(timeoutMs)) {
        m_held.kill();
        m_held.waitForFinished(2000);
        m_error = QStringLiteral("wtype did not end after its input did");
        return false;
    }
    return m_held.exitStatus() == QProcess::NormalExit && m_held.exitCode() == 0;
}

bool WaylandSession::startOtherClient(int timeoutMs)
{
    m_other.setProcessChannelMode(QProcess::MergedChannels);
    startTool(m_other, QStringLiteral(WENDELOR_BINARY_DIR "/tests/app/wendelor-otherwindow"),
              {otherTitle()});
    if (!m_other.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("the other client did not start: ") + m_other.errorString();
        return false;
    }
    // The client got the same title as its argument, so its window can be found by it. Whether it
    // has the focus is not checked.
    return waitForWindow(otherTitle(), timeoutMs);
}

bool WaylandSession::waitForOther(const QByteArray& line, int timeoutMs)
{
    // Whole lines only; the output read so far begins at a line's start.
    const QByteArray wanted = '\n' + line + '\n';
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype at = -1;
    // The newline in front lets the first line match like the others, and "press Up" does not
    // match inside a longer line. It is not part of m_otherOutput, hence the minus one below: with
    // "press Up" and "release Up" read, the first is found at 0, wanted has 10 bytes, and removing
    // 9 leaves "release Up" with its newline.
    while ((at = ('\n' + m_otherOutput).indexOf(wanted)) < 0) {
        // Checked only after the search, so a line that was read earlier is found even when no
        // time is left.
        if (deadline.hasExpired() || m_other.state() != QProcess::Running) {
            m_error = QStringLiteral("the other client did not print \"%1\"")
                          .arg(QString::fromLatin1(line));
            return false;
        }
        m_other.waitForReadyRead(50);
        m_otherOutput += m_other.readAll();
    }
    // The lines up to this one are used up.
    m_otherOutput.remove(0, at + wanted.size() - 1);
    return true;
}
