#include "WaylandPadProgram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

WaylandPadProgram::~WaylandPadProgram()
{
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
    QFile sample(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    QFile key(dir.filePath(QStringLiteral("Wendelor.key")));
    QFile cfg(dir.filePath(QStringLiteral("test.cfg")));
    if (!sample.open(QIODevice::ReadOnly) || !key.open(QIODevice::WriteOnly) ||
        !cfg.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the test configuration");
        return false;
    }
    key.write(keys.first().toUtf8() + '\n');
    key.close();
    cfg.write(sample.readAll());
    cfg.write(QStringLiteral("\nHEMRA_Server 127.0.0.1\nHEMRA_Port %1\nKey_File_Name %2\n")
                  .arg(server.port())
                  .arg(key.fileName())
                  .toUtf8());
    cfg.write(extraConfig.toUtf8() + '\n');
    cfg.close();

    QProcessEnvironment env = wl.clientEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"),
                  {QStringLiteral("-c"), cfg.fileName(), QStringLiteral("-e"),
                   QStringLiteral("--virtual-pad")});
    if (!program.waitForStarted(10000)) {
        m_error = QStringLiteral("Wendelor did not start: ") + program.errorString();
        return false;
    }
    if (!wl.waitForWindow(title())) {
        m_error = QStringLiteral("no Wendelor window: ") + programOutput();
        return false;
    }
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
