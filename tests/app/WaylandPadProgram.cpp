/*
 * Brings up the compositor, then the server, then the program under test. The server's port goes
 * into the program's configuration and the compositor's sockets into its environment, so both have
 * to run first. A failed step returns at once and leaves what already runs to the destructor.
 * Focus changes are sent to the compositor and count only once its tree shows them.
 */
#include "WaylandPadProgram.h"
#include "SampleConfig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

WaylandPadProgram::~WaylandPadProgram()
{
    // The program ends first, while its server and compositor still run, so that it can shut down
    // in its own way. It gets ten seconds for that before it is killed.
    if (program.state() != QProcess::NotRunning) {
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    server.stop(10000);
    wl.stop();
}

bool WaylandPadProgram::start(bool withOther, const QString& extraConfig)
{
    const QStringList keys{QStringLiteral("virtual-pad-key")};
    server.addNode(QStringLiteral("Wendelor"), keys);
    server.addDevice(QStringLiteral("Shutter"));
    server.addDevice(QStringLiteral("pm16c04-4"));
    if (!wl.start()) {
        m_error = wl.errorString();
        return false;
    }
    if (!server.start()) {
        m_error = server.errorString();
        return false;
    }
    if (withOther && !wl.startOtherClient()) {
        m_error = wl.errorString();
        return false;
    }
    // The key written here is the one registered for the node above; with another one the server
    // would not know the program.
    const QString cfg =
        SampleConfig::write(dir.path(), server.port(), keys.first(), extraConfig, &m_error);
    if (cfg.isEmpty())
        return false;

    QProcessEnvironment env = wl.clientEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program is loaded: the kernel then kills the program when the
    // test dies, even if no destructor runs.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(
        QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"),
        {QStringLiteral("-c"), cfg, QStringLiteral("-e"), QStringLiteral("--virtual-pad")});
    if (!program.waitForStarted(10000)) {
        m_error = QStringLiteral("Wendelor did not start: ") + program.errorString();
        return false;
    }
    if (!wl.waitForWindow(title())) {
        m_error = QStringLiteral("no Wendelor window: ") + programOutput();
        return false;
    }
    // The login is read from the server's log, so it is confirmed by the side that grants it.
    if (!server.waitForLog(QStringLiteral("logged in"), 20000)) {
        m_error = QStringLiteral("Wendelor did not log in: ") + programOutput();
        return false;
    }
    if (!focusProgram()) {
        m_error = QStringLiteral("cannot focus the window: ") + wl.errorString();
        return false;
    }
    // The pad is attached before the window shows; give the window time to take the focus.
    QTest::qWait(300);
    return true;
}

bool WaylandPadProgram::focusOn(const QString& title)
{
    if (!wl.focus(title))
        return false;
    // A successful command is not taken as proof of the focus; the compositor is asked until it
    // names this title or ten seconds are over.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (wl.focusedTitle() == title)
            return true;
        QTest::qWait(20);
    }
    return false;
}

bool WaylandPadProgram::focusProgram()
{
    return focusOn(title());
}

bool WaylandPadProgram::focusOther()
{
    return focusOn(WaylandSession::otherTitle());
}

QString WaylandPadProgram::programOutput()
{
    // readAll() empties the process's buffer, so the text is gathered in output and a later call
    // still shows what an earlier one returned, up to the last 2000 bytes.
    output += program.readAll();
    return QString::fromLocal8Bit(output.right(2000));
}

QString WaylandPadProgram::deviceLines() const
{
    QStringList lines;
    for (const QString& line : server.logText().split(u'\n')) {
        if (line.contains(QStringLiteral("Device ")))
            lines << line;
    }
    return lines.join(u'\n');
}
