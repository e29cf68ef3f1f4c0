#include "hemra/Hemra.h"

#include "hemra/ConnectStat.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTextStream>

namespace {

const QString historyFileName = QStringLiteral("DODHistory.dat");

enum BuiltIn
{
    HelloCmd = 0,
    HelpCmd = 1,
    IsBusyCmd = 2
};

} // namespace

Hemra::Hemra(QWidget* parent)
    : QFrame(parent)
{
    setupUi(this);
    qRegisterMetaType<AMsg>("AMsg");

    logSendingMsg = false;
    cmdTable.addCmd(HelloCmd, QStringLiteral("Hello"), QStringLiteral("Answer greeting message"));
    cmdTable.addCmd(HelpCmd, QStringLiteral("Help"), QStringLiteral("Show help message"));
    cmdTable.addCmd(IsBusyCmd, QStringLiteral("IsBusy"),
                    QStringLiteral("Answer if Brovek is busy"));

    connectStat = new ConnectStat;
    connectStat->setWidgets(statusL, connectB);
    connectStat->setState(ConnectStat::Disconnected);
    // One button both ways: connectToHemra() itself closes a connection that is up.
    connect(connectStat, &ConnectStat::askConnect, this, &Hemra::connectToHemra);
    connect(connectStat, &ConnectStat::askDisconnect, this, &Hemra::connectToHemra);

    socket = new QTcpSocket;
    connect(socket, &QTcpSocket::connected, this, &Hemra::connectedToHemra);
    connect(socket, &QTcpSocket::disconnected, this, &Hemra::disconnectedFromHemra);
    connect(socket, &QTcpSocket::readyRead, this, &Hemra::receive);
    connect(socket, &QTcpSocket::errorOccurred, this, &Hemra::connectionError);
    connect(hostLE, &QLineEdit::editingFinished, this, &Hemra::newHost);
    connect(portLE, &QLineEdit::editingFinished, this, &Hemra::newPort);

    setBusy(false);
}

Hemra::~Hemra()
{
    // The socket must not call back into a panel that is half gone.
    socket->disconnect(this);
    if (connectStat->state == ConnectStat::Connected)
        closeConnection();
    delete socket;
    delete connectStat;
}

QString Hemra::nodeName() const
{
    return nameOnHemraLE->text();
}

void Hemra::connectToHemra()
{
    if (connectStat->state == ConnectStat::Connected) {
        emit disconnecting();
        socket->close();
        return;
    }
    // Already connecting or connected: the request has nothing to do.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;

    const QString host = hostLE->text();
    bool ok = false;
    const int port = portLE->text().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        emit log(tr("Hemra port [%1] is not a number from 1 to 65535: not connecting.")
                     .arg(portLE->text()));
        return;
    }

    attemptHost = host;
    attemptPort = quint16(port);
    socket->connectToHost(host, attemptPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void Hemra::connectedToHemra()
{
    linkOpen = true;
    // Commands are single short lines: send each at once instead of waiting for an ack.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void Hemra::disconnectedFromHemra()
{
    linkOpen = false;
    connectStat->setState(ConnectStat::Disconnected);
    emit hemraIsNotReady();
    emit log(tr("Disconnected from Hemra"));
}

void Hemra::connectionError(QAbstractSocket::SocketError)
{
    // The close of an open connection has its own line in disconnectedFromHemra().
    if (linkOpen)
        return;
    emit log(tr("Can't connect to Hemra at %1 port %2: %3")
                 .arg(attemptHost, QString::number(attemptPort), socket->errorString()));
}

void Hemra::closeConnection()
{
    socket->close();
}

void Hemra::receive()
{
    // A line that closes the connection ends the reading: what follows it belongs to no one.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine());
        emit vlog(tr("msg from hemra[%1]").arg(line.simplified()));

        switch (connectStat->state) {
        case ConnectStat::Disconnected:
            sendKey(line);
            connectStat->setState(ConnectStat::Connecting);
            break;
        case ConnectStat::Connecting:
            if (isLoginOk(line)) {
                connectStat->setState(ConnectStat::Connected);
                emit hemraIsReady();
                emit log(tr("Connected To Hemra"));
            } else {
                socket->disconnectFromHost();
            }
            break;
        case ConnectStat::Connected:
            processMessage(line);
            break;
        default:
            break;
        }
    }

    // Without this limit a server that never ends its line would fill the memory.
    if (socket->state() == QAbstractSocket::ConnectedState && !socket->canReadLine() &&
        socket->bytesAvailable() > maxPendingLine) {
        emit log(tr("Hemra sent more than 1 MiB without a line feed: closing the connection."));
        socket->abort();
    }
}

void Hemra::sendKey(const QString& challenge)
{
    loadKeys();
    if (keys.isEmpty()) {
        emit log(tr("I have no key to exchange with Hemra."));
        return;
    }

    // Not a number or beyond 32 bits counts as 0; a negative number still picks a key.
    const qint64 n = challenge.trimmed().toInt();
    const qint64 count = keys.size();
    qint64 index = n % count;
    if (index < 0)
        index += count;

    // The key is a secret: the log gets a fixed mask that does not even tell its length.
    emit log(tr("sending key [%1][%2]").arg(nodeName(), QStringLiteral("********")));
    writeLine(nodeName() + u' ' + keys.at(index));
}

void Hemra::loadKeys()
{
    keys.clear();
    const QString fileName = keyFileLE->text();
    const QString path = QFileInfo(fileName).absoluteFilePath();
    emit log(tr("opening key file [%1]").arg(path));

    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        emit log(tr("Can't open key file [%1]").arg(path));
        return;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line))
        keys << line.simplified();
}

bool Hemra::isLoginOk(const QString& line)
{
    return line.startsWith(QStringLiteral("System>") + nodeName() + QStringLiteral(" Ok:"));
}

void Hemra::writeLine(const QString& line)
{
    // Flushed at once, so the line leaves before the rest of the caller's work is done.
    socket->write(line.toLatin1() + '\n');
    socket->flush();
}

QString Hemra::sendLine(const QString& node, const QString& fromCh, const QString& to,
                        const QString& text)
{
    const QString sender = fromCh.isEmpty() ? node : node + u'.' + fromCh;
    const QString line = sender + u'>' + to + u' ' + text;
    if (connectStat->state != ConnectStat::Connected)
        return QStringLiteral("Hemra is not ready (") + line + u')';

    writeLine(line);
    if (logSendingMsg)
        emit log(tr("---- Snd %1").arg(line), sendColor);
    return line;
}

QString Hemra::sendAsNode(const QString& fromCh, const QString& to, const QString& text)
{
    return sendLine(nodeName(), fromCh, to, text);
}

bool Hemra::sendCmd(const QString& fromCh, const QString& to, const QString& cmd)
{
    return sendCmdV(fromCh, to, cmd, QString());
}

bool Hemra::sendCmdV(const QString& fromCh, const QString& to, const QString& cmd,
                     const QString& val)
{
    const QString text = val.isEmpty() ? cmd : cmd + u' ' + val;
    // Read before the line goes out: a receiver of the signal may close the link.
    const bool written = connectStat->state == ConnectStat::Connected;
    emit sendingAskToHemra(sendAsNode(fromCh, to, text));
    return written;
}

QString Hemra::notSentReason() const
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return tr("not connected");
    return tr("not logged in");
}

void Hemra::sendEvent(const QString& fromCh, const QString& event)
{
    emit sendingEventToHemra(sendAsNode(fromCh, QStringLiteral("System"), u'_' + event));
}

void Hemra::sendAns(const AMsg& aMsg, const QString& ans)
{
    // Answer from the node and channel the message was addressed to.
    const QString text = u'@' + aMsg.cmd + u' ' + ans;
    emit sendingAnsToHemra(sendLine(aMsg.toNode, aMsg.toCh, aMsg.from, text));
}

void Hemra::sendOk(const AMsg& aMsg)
{
    sendAns(aMsg, QStringLiteral("Ok:"));
}

void Hemra::setBusy(bool f)
{
    if (f != busyFlag)
        sendEvent(QString(), QStringLiteral("ChangedIsBusy %1").arg(f ? 1 : 0));
    busyFlag = f;
}

bool Hemra::busy()
{
    return busyFlag;
}

void Hemra::setLogSendingMsg(bool f)
{
    logSendingMsg = f;
}

bool Hemra::isConnected()
{
    return connectStat->state == ConnectStat::Connected;
}

void Hemra::processMessage(const QString& line)
{
    AMsg m;
    if (!m.parse(line))
        return;

    // Only requests are answered: answering answers or events could make two nodes
    // answer each other without end.
    if (m.kind == AMsg::Request) {
        switch (cmdTable.cmdId(m.cmd)) {
        case HelloCmd:
            sendAns(m, QStringLiteral("Hello! I am %1. Nice to meet you!").arg(nodeName()));
            return;
        case HelpCmd:
            answerHelp(m);
            return;
        case IsBusyCmd:
            sendAns(m, busyFlag ? QStringLiteral("1") : QStringLiteral("0"));
            return;
        default:
            break;
        }
    }

    switch (m.kind) {
    case AMsg::Request:
        emit anyAsk(m);
        break;
    case AMsg::Event:
        emit anyEvent(m);
        break;
    case AMsg::Answer:
        emit anyAns(m);
        break;
    default:
        break;
    }
}

void Hemra::answerHelp(const AMsg& m)
{
    if (m.params.isEmpty()) {
        sendAns(m, QStringLiteral("Commands : ") + cmdTable.cmdList());
        return;
    }
    if (cmdTable.cmdId(m.param1) == CmdTable::NotFound)
        sendAns(m, QStringLiteral("Er: Command [%1] not found.").arg(m.param1));
    else
        sendAns(m, QStringLiteral(": ") + cmdTable.cmdHelp(m.param1));
}

void Hemra::readHistory(QString& host, QString& port)
{
    QFile file(historyFileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    host.clear();
    port.clear();
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        const QString keyword = words.at(0).toUpper();
        if (keyword == QLatin1String("A:"))
            host = words.at(1);
        else if (keyword == QLatin1String("P:"))
            port = words.at(1);
    }
}

void Hemra::appendHistory(const QString& record)
{
    QFile file(historyFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << record;
}

void Hemra::newHost()
{
    QString host, port;
    readHistory(host, port);
    if (hostLE->text() != host)
        appendHistory(QStringLiteral("A: %1\n").arg(hostLE->text()));
}

void Hemra::newPort()
{
    QString host, port;
    readHistory(host, port);
    if (portLE->text() != port)
        appendHistory(QStringLiteral("P: %1\n").arg(portLE->text()));
}
