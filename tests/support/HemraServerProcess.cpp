#include "HemraServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

HemraServerProcess::HemraServerProcess()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

HemraServerProcess::~HemraServerProcess()
{
    if (isRunning())
        stop();
}

QString HemraServerProcess::binaryPath()
{
    return QStringLiteral(HEMRA_SERVER_BINARY);
}

bool HemraServerProcess::addNode(const QString& name, const QStringList& keys)
{
    QFile file(QDir(m_dir.path()).filePath(name + QStringLiteral(".key")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // Keys are secrets: readable by their owner only, as the server expects.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QString& key : keys)
        file.write(key.toUtf8() + '\n');
    return file.error() == QFile::NoError;
}

void HemraServerProcess::addDevice(const QString& name)
{
    m_devices.append(name);
}

QString HemraServerProcess::logPath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("hemra-server.log"));
}

bool HemraServerProcess::start(const QStringList& extraArgs, int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    if (isRunning()) {
        m_error = QStringLiteral("already running");
        return false;
    }
    m_output.clear();
    m_port = 0;
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--keys"), m_dir.path(),
                     QStringLiteral("--log"),  logPath()};
    for (const QString& device : std::as_const(m_devices))
        args << QStringLiteral("--device") << device;
    args << extraArgs;
    m_process.start(binaryPath(), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(binaryPath(), m_process.errorString());
        return false;
    }
    static const QRegularExpression listenLine(QStringLiteral("listening on \\S+ port (\\d+)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning ||
            !m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)))) {
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        m_output += m_process.readAll();
        const QRegularExpressionMatch match = listenLine.match(QString::fromUtf8(m_output));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
    }
    m_output += m_process.readAll();
    m_error = QStringLiteral("no listen line from the server (%1): %2")
                  .arg(m_process.state() == QProcess::NotRunning ? QStringLiteral("ended")
                                                                 : QStringLiteral("time-out"),
                       QString::fromUtf8(m_output));
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
    }
    return false;
}

bool HemraServerProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs)) {
        m_error = QStringLiteral("server did not stop on SIGTERM");
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
        m_output += m_process.readAll();
        return false;
    }
    m_output += m_process.readAll();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool HemraServerProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 HemraServerProcess::pid() const
{
    return m_process.processId();
}

QString HemraServerProcess::logText() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

int HemraServerProcess::logCount(const QString& needle) const
{
    const QStringList lines = logText().split(QLatin1Char('\n'));
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

bool HemraServerProcess::waitForLog(const QString& needle, int timeoutMs, int count) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (logCount(needle) >= count)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}

QString HemraServerProcess::output()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}
