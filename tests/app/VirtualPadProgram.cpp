/*
 * Runs the program in an X session against a local server, so that a test can send it keys and
 * read what the devices got. startProgram() brings the parts up in the order they need each other:
 * X session, server, configuration, program, window, login, focus. A step that fails leaves its
 * reason in m_error and ends the start. The destructor takes the parts down in reverse.
 */
#include "VirtualPadProgram.h"
#include "SampleConfig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

VirtualPadProgram::~VirtualPadProgram()
{
    if (program.state() != QProcess::NotRunning) {
        program.terminate();
        // Asked to end first and killed only after 10 s, while its server and display are still
        // there.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    server.stop(10000);
    x.stop();
}

bool VirtualPadProgram::start(const QString& extraConfig, const QStringList& extraArgs)
{
    return startProgram(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"), extraConfig, extraArgs);
}

bool VirtualPadProgram::startWithRows(const QString& extraConfig)
{
    if (!startProgram(QStringLiteral(WENDELOR_BINARY_DIR "/tests/app/wendelor-padrows"),
                      extraConfig, {}))
        return false;
    const QDeadlineTimer deadline(20000);
    // The end mark can arrive in pieces, so it is looked for in all the output gathered so far.
    // Running out of time is no failure in itself: the rows printed by then still count.
    while (!deadline.hasExpired() && !output.contains("ROWS END")) {
        program.waitForReadyRead(100);
        output += program.readAll();
    }
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        // A line "ROW up 40 120" puts the point (40, 120) under "up"; lines of another shape are
        // passed over.
        if (f.size() == 4 && f.at(0) == "ROW")
            rows.insert(QString::fromLatin1(f.at(1)), QPoint(f.at(2).toInt(), f.at(3).toInt()));
    }
    if (rows.isEmpty()) {
        m_error = QStringLiteral("no rows: ") + programOutput();
        return false;
    }
    return true;
}

bool VirtualPadProgram::startProgram(const QString& path, const QString& extraConfig,
                                     const QStringList& extraArgs)
{
    const QStringList keys{QStringLiteral("virtual-pad-key")};
    server.addNode(QStringLiteral("Wendelor"), keys);
    server.addDevice(QStringLiteral("Shutter"));
    server.addDevice(QStringLiteral("pm16c04-4"));
    if (!x.start()) {
        m_error = x.errorString();
        return false;
    }
    if (!server.start()) {
        m_error = server.errorString();
        return false;
    }
    // Written only now because the port comes from the running server.
    const QString cfg =
        SampleConfig::write(dir.path(), server.port(), keys.first(), extraConfig, &m_error);
    if (cfg.isEmpty())
        return false;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Keeps the user's own settings out of the test, and the test's out of theirs.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    // Error output joins standard output, so programOutput() can show both when a start fails.
    program.setProcessChannelMode(QProcess::MergedChannels);
    XSession::endWithTest(program);
    program.start(path, QStringList{QStringLiteral("-c"), cfg, QStringLiteral("-e"),
                                    QStringLiteral("--virtual-pad")} +
                            extraArgs);
    if (!program.waitForStarted(10000)) {
        m_error = QStringLiteral("Wendelor did not start: ") + program.errorString();
        return false;
    }
    window = x.waitForWindow(QStringLiteral("Wendelor"));
    if (!window) {
        m_error = QStringLiteral("no Wendelor window: ") + programOutput();
        return false;
    }
    if (!server.waitForLog(QStringLiteral("logged in"), 20000)) {
        m_error = QStringLiteral("Wendelor did not log in: ") + programOutput();
        return false;
    }
    if (!x.focus(window)) {
        m_error = QStringLiteral("cannot focus the window: ") + x.errorString();
        return false;
    }
    // The pad is attached before the window shows; give the window time to take the focus.
    QTest::qWait(300);
    return true;
}

bool VirtualPadProgram::key(const char* action, const char* keyName)
{
    // The action is an xdotool command such as "keydown" or "keyup".
    return x.xdotool({QString::fromLatin1(action), QString::fromLatin1(keyName)});
}

QString VirtualPadProgram::programOutput()
{
    // Added to what was read before, so nothing is lost to a later call; only the last 2000 bytes
    // are returned.
    output += program.readAll();
    return QString::fromLocal8Bit(output.right(2000));
}

QString VirtualPadProgram::deviceLines() const
{
    QStringList lines;
    for (const QString& line : server.logText().split(u'\n')) {
        if (line.contains(QStringLiteral("Device ")))
            lines << line;
    }
    return lines.join(u'\n');
}
