#include "hemra/Hemra.h"

#include "hemra/ConnectStat.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTextStream>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString historyFileName = QStringLiteral("DODHistory.dat");

enum BuiltIn
{
    HelloCmd = 0,
    HelpCmd = 1,
    IsBusyCmd = 2,
    LockCmd = 3,
    // 4 is the table's answer for a name it does not hold.
    UnlockCmd = 5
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
    cmdTable.addCmd(LockCmd, QStringLiteral("Lock"),
                    QStringLiteral("Lock [reason]: stop and ignore the gamepads until Unlock"));
    cmdTable.addCmd(UnlockCmd, QStringLiteral("Unlock"),
                    QStringLiteral("Let the gamepads drive again (only the locking node)"));

    connectStat = new ConnectStat;
    connectStat->setWidgets(statusL, connectB);
    setState(ConnectStat::Disconnected);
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

    attemptTimer.setSingleShot(true);
    connect(&attemptTimer, &QTimer::timeout, this, [this] { attemptTimedOut(); });
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] { reconnectNow(); });

    setBusy(false);
    fitStrip();
}

Hemra::~Hemra()
{
    // The socket must not call back into a panel that is half gone.
    socket->disconnect(this);
    attemptTimer.stop();
    reconnectTimer.stop();
    if (connectStat->state == ConnectStat::Connected)
        closeConnection();
    delete socket;
    delete connectStat;
}

QString Hemra::nodeName() const
{
    return nameOnHemraLE->text();
}

void Hemra::setReconnectMax(int seconds)
{
    reconnectMaxS = qMax(0, seconds);
    if (reconnectMaxS == 0)
        reconnectTimer.stop();
}

void Hemra::setTimeouts(int connectMs, int loginMs)
{
    connectTimeoutMs = qMax(1, connectMs);
    loginTimeoutMs = qMax(1, loginMs);
}

qintptr Hemra::socketDescriptor() const
{
    return socket->socketDescriptor();
}

int Hemra::pendingReconnect() const
{
    return reconnectTimer.isActive() ? reconnectTimer.interval() / 1000 : 0;
}

void Hemra::setState(int state)
{
    connectStat->setState(state);
    // The settings of a link under way are not the ones shown once edited: only a
    // disconnected strip may be edited.
    const bool locked = state != ConnectStat::Disconnected;
    for (QLineEdit* field : {nameOnHemraLE, keyFileLE, hostLE, portLE})
        field->setReadOnly(locked);
}

void Hemra::connectToHemra()
{
    switch (connectStat->state) {
    case ConnectStat::Connected:
        // The operator's own close: no reconnection follows.
        retryAfterClose = Retry::No;
        // Everything held is let go while the link is still up, so the Stops go out.
        emit disconnecting();
        socket->close();
        return;
    case ConnectStat::Connecting:
        emit log(tr("Connecting to Hemra aborted."));
        dropLink(Retry::No);
        return;
    default:
        break;
    }
    // The operator's Connect (or the start-up's) starts the back-off afresh.
    reconnectTimer.stop();
    nextDelayS = 1;
    startAttempt();
}

void Hemra::reconnectNow()
{
    if (connectStat->state == ConnectStat::Disconnected && !attemptActive)
        startAttempt();
}

void Hemra::startAttempt()
{
    // A socket still closing from an earlier link must not answer for this one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();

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
    wireName = nodeName();
    attemptActive = true;
    challengeSeen = false;
    linkOpen = false;
    retryAfterClose = Retry::Allowed;
    setState(ConnectStat::Connecting);
    attemptTimer.start(connectTimeoutMs);
    socket->connectToHost(host, attemptPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void Hemra::connectedToHemra()
{
    linkOpen = true;
    // Commands are single short lines: send each at once instead of waiting for an ack.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setKeepAlive();
    attemptTimer.start(loginTimeoutMs);
}

void Hemra::setKeepAlive()
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A pulled cable shows within about 20 s instead of the system's two hours.
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const int idle = 10, interval = 2, count = 3;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void Hemra::attemptTimedOut()
{
    if (!attemptActive || connectStat->state != ConnectStat::Connecting)
        return;
    const QString seconds =
        QString::number((linkOpen ? loginTimeoutMs : connectTimeoutMs) / 1000.0);
    emit log(linkOpen ? tr("Hemra at %1 port %2 did not finish the login within %3 s: giving up "
                           "this attempt.")
                            .arg(attemptHost, QString::number(attemptPort))
                            .arg(seconds)
                      : tr("Hemra at %1 port %2 did not answer within %3 s: giving up this "
                           "attempt.")
                            .arg(attemptHost, QString::number(attemptPort))
                            .arg(seconds));
    dropLink(Retry::Allowed);
}

void Hemra::dropLink(Retry retry)
{
    retryAfterClose = retry;
    // An open connection reports its close through disconnected(); one not yet open does not.
    socket->abort();
    linkEnded();
}

void Hemra::disconnectedFromHemra()
{
    linkEnded();
}

void Hemra::linkEnded()
{
    if (!attemptActive)
        return;
    attemptActive = false;
    attemptTimer.stop();
    const bool wasOpen = linkOpen;
    linkOpen = false;
    setState(ConnectStat::Disconnected);
    if (wasOpen) {
        emit hemraIsNotReady();
        emit log(tr("Disconnected from Hemra"));
    }
    if (retryAfterClose == Retry::Allowed)
        scheduleReconnect();
}

void Hemra::scheduleReconnect()
{
    if (reconnectMaxS <= 0)
        return;
    const int delay = qMin(nextDelayS, reconnectMaxS);
    nextDelayS = qMin(nextDelayS * 2, reconnectMaxS);
    emit log(tr("Connecting to Hemra again in %1 s.").arg(delay));
    reconnectTimer.start(delay * 1000);
}

void Hemra::connectionError(QAbstractSocket::SocketError)
{
    // The close of an open connection has its own line in linkEnded().
    if (linkOpen || !attemptActive)
        return;
    emit log(tr("Can't connect to Hemra at %1 port %2: %3")
                 .arg(attemptHost, QString::number(attemptPort), socket->errorString()));
    linkEnded();
}

void Hemra::closeConnection()
{
    retryAfterClose = Retry::No;
    socket->close();
}

void Hemra::receive()
{
    // A line that closes the connection ends the reading: what follows it belongs to no one.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine());
        emit vlog(tr("msg from hemra[%1]").arg(line.simplified()));

        switch (connectStat->state) {
        case ConnectStat::Connecting:
            if (!challengeSeen) {
                challengeSeen = true;
                if (!sendKey(line)) {
                    // Waiting for the server's own time-out would only keep the operator
                    // looking at "Connecting"; the key file will not fill itself.
                    dropLink(Retry::No);
                    return;
                }
            } else if (isLoginOk(line)) {
                attemptTimer.stop();
                nextDelayS = 1;
                setState(ConnectStat::Connected);
                emit hemraIsReady();
                emit log(tr("Connected To Hemra"));
            } else {
                // The key will not change by itself: the operator's Connect tries again.
                emit log(tr("Hemra refused the login: %1").arg(excerpt(line.simplified())),
                         QColor(Qt::red));
                retryAfterClose = Retry::No;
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
        dropLink(Retry::Allowed);
    }
}

bool Hemra::sendKey(const QString& challenge)
{
    loadKeys();
    if (keys.isEmpty()) {
        emit log(tr("I have no key to exchange with Hemra."));
        return false;
    }

    // Not a number or beyond 32 bits counts as 0; a negative number still picks a key.
    const qint64 n = challenge.trimmed().toInt();
    const qint64 count = keys.size();
    qint64 index = n % count;
    if (index < 0)
        index += count;

    // The key is a secret: the log gets a fixed mask that does not even tell its length.
    emit log(tr("sending key [%1][%2]").arg(wireName, QStringLiteral("********")));
    writeLine(wireName + u' ' + keys.at(index));
    return true;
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
    return line.startsWith(QStringLiteral("System>") + wireName + QStringLiteral(" Ok:"));
}

void Hemra::writeLine(const QString& line)
{
    // Flushed at once, so the line leaves before the rest of the caller's work is done.
    socket->write(line.toLatin1() + '\n');
    socket->flush();
    // A server that stops reading would otherwise grow this program without end, and every
    // Stop would wait behind the backlog.
    if (socket->bytesToWrite() > maxPendingOutput) {
        emit log(tr("Hemra has not taken more than 1 MiB of our lines: closing the connection."),
                 QColor(Qt::red));
        dropLink(Retry::Allowed);
    }
}

QString Hemra::excerpt(const QString& text)
{
    if (text.size() <= maxQuoted)
        return text;
    return tr("%1... (%2 characters)").arg(text.left(maxQuoted)).arg(text.size());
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
    return sendLine(wireName.isEmpty() ? nodeName() : wireName, fromCh, to, text);
}

bool Hemra::sendCmd(const QString& fromCh, const QString& to, const QString& cmd, bool stop)
{
    Q_UNUSED(stop)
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
    // Always as ourselves: a header from the wire must never choose who speaks. Only plain
    // channel names are taken over, so no text of the sender can reach the header.
    const QString fromCh = AMsg::isPlainName(aMsg.toCh) ? aMsg.toCh : QString();
    const QString to =
        AMsg::isPlainName(aMsg.fromCh) ? aMsg.fromNode + u'.' + aMsg.fromCh : aMsg.fromNode;
    const QString text = u'@' + aMsg.cmd + u' ' + ans;
    emit sendingAnsToHemra(sendAsNode(fromCh, to, text));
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
    // What cannot be answered exactly as routed is not a message: answering it could make
    // this node speak text another node chose.
    if (!m.hasPlainHeader() || m.fromNode.isEmpty() || !AMsg::isPlainName(m.fromNode)) {
        emit vlog(tr("dropped, header is not plain: [%1]").arg(excerpt(m.header)));
        return;
    }
    if (m.toNode != wireName) {
        emit vlog(tr("dropped, not addressed to %1: [%2]").arg(wireName, excerpt(m.header)));
        return;
    }

    // Only requests are answered: answering answers or events could make two nodes
    // answer each other without end.
    if (m.kind == AMsg::Request) {
        switch (cmdTable.cmdId(m.cmd)) {
        case HelloCmd:
            sendAns(m, QStringLiteral("Hello! I am %1. Nice to meet you!").arg(wireName));
            return;
        case HelpCmd:
            answerHelp(m);
            return;
        case IsBusyCmd:
            sendAns(m, busyFlag ? QStringLiteral("1") : QStringLiteral("0"));
            return;
        case LockCmd:
        case UnlockCmd:
            answerLock(m, cmdTable.cmdId(m.cmd) == LockCmd);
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
        reportAnswer(m);
        emit anyAns(m);
        break;
    default:
        break;
    }
}

void Hemra::reportAnswer(const AMsg& m)
{
    // The device's own words for a failure reach the operator; an Ok only when asked for.
    const QString result = m.paramText.trimmed();
    const QString text = excerpt(QStringLiteral("%1: %2 %3").arg(m.fromName, m.cmd, result));
    if (result.startsWith(QLatin1String("Er:")))
        emit log(text, QColor(Qt::red));
    else if (logSendingMsg)
        emit log(text);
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

void Hemra::setLockHandlers(LockHandler lock, UnlockHandler unlock)
{
    lockHandler = std::move(lock);
    unlockHandler = std::move(unlock);
}

void Hemra::answerLock(const AMsg& m, bool lock)
{
    QString refusal = tr("Lock is not available here.");
    bool granted = false;
    if (lock && lockHandler)
        granted = lockHandler(m.fromNode, m.paramText.trimmed(), refusal);
    else if (!lock && unlockHandler)
        granted = unlockHandler(m.fromNode, refusal);
    if (granted)
        sendOk(m);
    else
        sendAns(m, QStringLiteral("Er: ") + refusal);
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
    // The newest entries only: the file would otherwise grow with every edit for ever.
    const QStringList added = record.split(u'\n', Qt::SkipEmptyParts);
    QStringList kept;
    qsizetype entries = 0;
    {
        QFile in(historyFileName);
        if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream lines(&in);
            lines.setEncoding(QStringConverter::Utf8);
            QString line;
            while (lines.readLineInto(&line)) {
                if (line.trimmed().isEmpty())
                    continue;
                ++entries;
                kept.append(line);
                if (kept.size() > maxHistory)
                    kept.removeFirst();
            }
        }
    }

    if (entries + added.size() <= maxHistory) {
        QFile file(historyFileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        QTextStream out(&file);
        out.setEncoding(QStringConverter::Utf8);
        out << record;
        return;
    }

    kept.append(added);
    kept = kept.mid(std::max<qsizetype>(0, kept.size() - maxHistory));
    // All or nothing: an interrupted rewrite leaves the old file.
    QSaveFile file(historyFileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString& line : std::as_const(kept))
        out << line << '\n';
    out.flush();
    file.commit();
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

namespace {

// The widest size hint of a button or label over texts; its own text is put back.
template<class W>
int widestHint(W* w, const QStringList& texts)
{
    w->ensurePolished();
    const QString was = w->text();
    int widest = 0;
    for (const QString& text : texts) {
        w->setText(text);
        widest = qMax(widest, w->sizeHint().width());
    }
    w->setText(was);
    return widest;
}

// A line edit never narrower than sample.
void fitLineEdit(QLineEdit* field, const QString& sample)
{
    field->ensurePolished();
    const QFontMetrics fm = field->fontMetrics();
    // The size hint is 17 'x' wide plus the frame and the margins.
    const int frame = field->sizeHint().width() - 17 * fm.horizontalAdvance(u'x');
    field->setMinimumWidth(frame + fm.horizontalAdvance(sample));
}

} // namespace

void Hemra::fitStrip()
{
    // The strip keeps one geometry in every state: a click lands where it was aimed. Widgets
    // that come and go keep their room while hidden ...
    for (QWidget* w : {static_cast<QWidget*>(lockL), static_cast<QWidget*>(unlockB),
                       static_cast<QWidget*>(allowLocksB), static_cast<QWidget*>(stopL)}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }
    // ... and widgets whose text changes are as wide as their widest text.
    connectB->setFixedWidth(widestHint(connectB, ConnectStat::buttonTexts()));
    statusL->setFixedWidth(widestHint(statusL, ConnectStat::labelTexts()));
    stopAllB->setFixedWidth(
        widestHint(stopAllB, {stopAllB->text(), QCoreApplication::translate("Body", "Resume")}));
    // A node name of up to 24 characters shows whole; a longer one is cut, never pushes.
    lockL->setFixedWidth(widestHint(
        lockL, {QCoreApplication::translate("Body", "Locked by %1").arg(QString(24, u'n'))}));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(unlockB), static_cast<QAbstractButton*>(allowLocksB)})
        b->setFixedWidth(widestHint(b, {b->text()}));

    // The fields hold a node name, a key file, a host name of about 20 characters and a
    // port of up to 5 digits, whatever the window's width.
    fitLineEdit(nameOnHemraLE, QString(12, u'n'));
    fitLineEdit(keyFileLE, QString(16, u'n'));
    fitLineEdit(hostLE, QString(20, u'n'));
    fitLineEdit(portLE, QStringLiteral("65535"));
}
