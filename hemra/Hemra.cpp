#include "hemra/Hemra.h"

#include "hemra/ConnectStat.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QMetaMethod>
#include <QTextStream>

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
    link = new HemraConnection(this);
    // The fields are read afresh at each attempt and each login.
    link->setSettingsSource([this] {
        return HemraConnection::Settings{hostLE->text(), portLE->text(), nodeName(),
                                         keyFileLE->text()};
    });
    link->setVerboseProbe(
        [this] { return isSignalConnected(QMetaMethod::fromSignal(&Hemra::vlog)); });
    showState();
    connect(connectStat, &ConnectStat::askConnect, this, &Hemra::connectClicked);
    connect(connectStat, &ConnectStat::askDisconnect, this, &Hemra::connectClicked);

    connect(link, &HemraConnection::stateChanged, this, [this] {
        // A new link awaits no answer to what an old one sent.
        if (link->state() != HemraConnection::Connected)
            sent.clear();
        showState();
    });
    connect(link, &HemraConnection::reconnectPendingChanged, this, [this] { showState(); });
    connect(link, &HemraConnection::answeringChanged, this, [this](bool answering) {
        showState();
        emit answeringChanged(answering);
    });
    connect(link, &HemraConnection::ready, this, &Hemra::hemraIsReady);
    connect(link, &HemraConnection::notReady, this, &Hemra::hemraIsNotReady);
    connect(link, &HemraConnection::disconnecting, this, &Hemra::disconnecting);
    connect(link, &HemraConnection::message, this, &Hemra::processMessage);
    connect(link, &HemraConnection::log, this,
            [this](const QString& text, const QColor& c) { emit log(text, c); });
    connect(link, &HemraConnection::vlog, this,
            [this](const QString& text, const QColor& c) { emit vlog(text, c); });
    connect(hostLE, &QLineEdit::editingFinished, this, &Hemra::newHost);
    connect(portLE, &QLineEdit::editingFinished, this, &Hemra::newPort);

    clock.start();
    leftOutTimer.setInterval(1000);
    connect(&leftOutTimer, &QTimer::timeout, this, &Hemra::flushLeftOut);

    setBusy(false);
    fitStrip();
}

Hemra::~Hemra()
{
    // The link must not call back into a panel that is half gone.
    link->disconnect(this);
    link->finish();
    delete link;
    delete connectStat;
}

void Hemra::finish()
{
    link->finish();
}

QString Hemra::nodeName() const
{
    return nameOnHemraLE->text();
}

void Hemra::setReconnectMax(int seconds)
{
    link->setReconnectMax(seconds);
}

void Hemra::setTimeouts(int connectMs, int loginMs)
{
    link->setTimeouts(connectMs, loginMs);
}

void Hemra::setHeartbeat(int seconds)
{
    link->setHeartbeat(seconds);
}

qintptr Hemra::socketDescriptor() const
{
    return link->socketDescriptor();
}

int Hemra::pendingReconnect() const
{
    return link->pendingReconnect();
}

void Hemra::showState()
{
    const int state = link->state();
    connectStat->setState(state);
    if (state == HemraConnection::Disconnected && link->pendingReconnect() > 0)
        connectB->setText(tr("Cancel reconnect"));
    if (state == HemraConnection::Connected && !link->answering()) {
        statusL->setText(tr("Not answering"));
        statusL->setStyleSheet(QStringLiteral("background-color: rgb(255, 90, 90);"));
    }
    // The settings of a link under way are not the ones shown once edited: only a
    // disconnected strip may be edited.
    const bool locked = state != HemraConnection::Disconnected;
    for (QLineEdit* field : {nameOnHemraLE, keyFileLE, hostLE, portLE})
        field->setReadOnly(locked);
}

void Hemra::connectClicked()
{
    // While a reconnection is pending the button cancels it.
    if (link->state() == HemraConnection::Disconnected && link->pendingReconnect() > 0) {
        link->cancelReconnect();
        return;
    }
    connectToHemra();
}

void Hemra::connectToHemra()
{
    if (link->state() == HemraConnection::Disconnected)
        link->open();
    else
        link->close();
}

QString Hemra::excerpt(const QString& text)
{
    return HemraConnection::excerpt(text);
}

bool Hemra::sendLine(const QString& node, const QString& fromCh, const QString& to,
                     const QString& text, QString& shown, bool command, bool stop)
{
    const QString sender = fromCh.isEmpty() ? node : node + u'.' + fromCh;
    const QString line = sender + u'>' + to + u' ' + text;
    // A press while the server does not answer would run late, all at once; a late Stop
    // beats none.
    const bool held = command && !stop && !link->answering();
    if (held || !link->write(line, command)) {
        shown = QStringLiteral("Hemra is not ready (") + line + u')';
        return false;
    }
    if (command)
        sent.add(to, fromCh, SentRecord::commandWord(text));
    if (logSendingMsg)
        emit log(tr("---- Snd %1").arg(line), sendColor);
    shown = line;
    return true;
}

QString Hemra::sendAsNode(const QString& fromCh, const QString& to, const QString& text)
{
    QString shown;
    const QString name = loginName().isEmpty() ? nodeName() : loginName();
    sendLine(name, fromCh, to, text, shown);
    return shown;
}

bool Hemra::sendCmd(const QString& fromCh, const QString& to, const QString& cmd, bool stop)
{
    QString shown;
    const QString name = loginName().isEmpty() ? nodeName() : loginName();
    const bool written = sendLine(name, fromCh, to, cmd, shown, true, stop);
    emit sendingAskToHemra(shown);
    return written;
}

bool Hemra::sendCmdV(const QString& fromCh, const QString& to, const QString& cmd,
                     const QString& val)
{
    QString shown;
    const QString name = loginName().isEmpty() ? nodeName() : loginName();
    const QString text = val.isEmpty() ? cmd : cmd + u' ' + val;
    const bool written = sendLine(name, fromCh, to, text, shown, true);
    emit sendingAskToHemra(shown);
    return written;
}

QString Hemra::notSentReason() const
{
    switch (link->state()) {
    case HemraConnection::Disconnected:
        return tr("not connected");
    case HemraConnection::Connecting:
        return link->socketDescriptor() < 0 ? tr("not connected") : tr("not logged in");
    default:
        if (link->closing())
            return tr("not connected");
        return link->answering() ? tr("not connected") : tr("Hemra not answering");
    }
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
    return link->state() == HemraConnection::Connected;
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
    if (m.toNode != loginName()) {
        emit vlog(tr("dropped, not addressed to %1: [%2]").arg(loginName(), excerpt(m.header)));
        return;
    }

    // Only requests are answered: answering answers or events could make two nodes
    // answer each other without end.
    if (m.kind == AMsg::Request) {
        switch (cmdTable.cmdId(m.cmd)) {
        case HelloCmd:
            sendAns(m, QStringLiteral("Hello! I am %1. Nice to meet you!").arg(loginName()));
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
    // Only answers to what we sent reach the operator: anyone can write "Er:" to us. The
    // heartbeat's Hello is not recorded, so its answer stays out too.
    if (!sent.take(m.fromName, m.toCh, m.cmd))
        return;
    // The device's own words for a failure reach the operator; an Ok only when asked for.
    const QString result = m.paramText.trimmed();
    const bool failed = result.startsWith(QLatin1String("Er:"));
    if (failed)
        emit errorAnswer(m.from, m.cmd);
    if (!failed && !logSendingMsg)
        return;
    if (!panelLimit.allow(m.fromNode, clock.elapsed())) {
        if (!leftOutTimer.isActive())
            leftOutTimer.start();
        return;
    }
    const QString text = excerpt(QStringLiteral("%1: %2 %3").arg(m.fromName, m.cmd, result));
    emit log(text, failed ? QColor(Qt::red) : QColor(Qt::black));
}

void Hemra::flushLeftOut()
{
    for (const PanelLimit::LeftOut& l : panelLimit.takeLeftOut(clock.elapsed()))
        emit log(tr("%1 more answers from %2 left out of the log.").arg(l.count).arg(l.node));
    if (!panelLimit.hasLeftOut())
        leftOutTimer.stop();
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
