/*
 * Runs an X server on a display of its own and drives the windows there with xdotool. start() has
 * to succeed first: it reads the display number that the server prints and keeps it in m_display,
 * which xdotool and the other client then get as DISPLAY. Windows are handed around as numeric
 * ids, where 0 means that none was found.
 */
#include "XSession.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

XSession::~XSession()
{
    stop();
}

bool XSession::toolsPresent(QString* missing)
{
    for (const char* tool : {"Xvfb", "xdotool", "xmessage"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            if (missing)
                *missing = QString::fromLatin1(tool);
            return false;
        }
    }
    return true;
}

void XSession::endWithTest(QProcess& process)
{
    // Gone with the test even when the test itself is killed (a ctest time-out).
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

bool XSession::start(int timeoutMs)
{
    // Has to come before the start, because it sets what the child does before it turns into Xvfb.
    endWithTest(m_xvfb);
    // Xvfb picks a free display number and writes it to the descriptor given: its output.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_xvfb.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray number;
    // The number may arrive in pieces, so only the newline shows that it is complete. A server
    // that ends early breaks off the wait.
    while (!deadline.hasExpired() && !number.contains('\n')) {
        if (m_xvfb.state() != QProcess::Running)
            break;
        m_xvfb.waitForReadyRead(100);
        number += m_xvfb.readAllStandardOutput();
    }
    number = number.trimmed();
    bool ok = false;
    // Output "99" with its newline is trimmed, passes as a number and becomes display ":99". Empty
    // output fails here, which covers both a time-out and an early end.
    number.toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display number: ") +
                  QString::fromLocal8Bit(m_xvfb.readAllStandardError().left(300));
        stop();
        return false;
    }
    m_display = u':' + QString::fromLatin1(number);
    return true;
}

void XSession::stop()
{
    // The client goes before its server, so that it does not lose its display while still running.
    for (QProcess* p : {&m_other, &m_xvfb}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->kill();
        p->waitForFinished(5000);
    }
}

bool XSession::xdotool(const QStringList& args, QByteArray* out, int timeoutMs)
{
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    run.setProcessEnvironment(env);
    run.start(QStringLiteral("xdotool"), args);
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(2000);
        m_error = QStringLiteral("xdotool %1 did not end").arg(args.join(u' '));
        return false;
    }
    if (out)
        *out = run.readAllStandardOutput().trimmed();
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

qulonglong XSession::waitForWindow(const QString& title, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A search without a match is no error here, only a reason to try again. The anchors ask for
    // the whole title.
    while (!deadline.hasExpired()) {
        QByteArray out;
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), u'^' + title + u'$'},
                    &out) &&
            !out.isEmpty())
            return out.split('\n').constFirst().trimmed().toULongLong();
        QThread::msleep(100);
    }
    return 0;
}

bool XSession::focus(qulonglong window)
{
    // With --sync xdotool returns only after the focus has changed; the time limit of xdotool()
    // bounds that wait.
    return xdotool(
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
}

qulonglong XSession::startOtherClient(int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_other.setProcessEnvironment(env);
    endWithTest(m_other);
    // The title has to be the one searched for below. The position puts the window in the lower
    // right part of the 1280x1024 screen.
    m_other.start(QStringLiteral("xmessage"),
                  {QStringLiteral("-geometry"), QStringLiteral("+900+800"),
                   QStringLiteral("-title"), QStringLiteral("OtherClient"),
                   QStringLiteral("another client")});
    if (!m_other.waitForStarted(timeoutMs))
        return 0;
    return waitForWindow(QStringLiteral("OtherClient"), timeoutMs);
}
