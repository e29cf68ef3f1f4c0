#include "hemra/Hemra.h"

#include "hemra/ConnectStat.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTextStream>

#include <utility>

namespace {

const QString historyFileName = QStringLiteral("DODHistory.dat");
const QColor red(Qt::red);
const QColor orange(230, 120, 0);

enum BuiltIn
{
    HelloCmd = 0,
    HelpCmd = 1,
    IsBusyCmd = 2,
};

// How often the answers' time-outs and the owed Stops are looked at.
constexpr int answerCheckMs = 100;
// Commands named one by one when a link drops; more are summed up in one line.
constexpr qsizetype droppedOneByOne = 5;

} // namespace

Hemra::Hemra(QWidget* parent)
    : QFrame(parent)
{
    setupUi(this);
    qRegisterMetaType<AMsg>("AMsg");
    // A heading as wide as its field would run into the next one and read as one.
    const int headingGap = fontMetrics().horizontalAdvance(QStringLiteral("   "));
    for (QLabel* heading : {L01, L02, L03, L04, L05, L06})
        heading->setContentsMargins(0, 0, headingGap, 0);

    logSendingMsg = false;
    cmdTable.addCmd(HelloCmd, QStringLiteral("Hello"), QStringLiteral("Answer greeting message"));
    cmdTable.addCmd(HelpCmd, QStringLiteral("Help"), QStringLiteral("Show help message"));
    cmdTable.addCmd(IsBusyCmd, QStringLiteral("IsBusy"),
                    QStringLiteral("Answer if Brovek is busy"));
    // Lock and Unlock are answered apart: Help names only the table's commands.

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
        if (link->state() != HemraConnection::Connected) {
            sent.clear();
            if (wasConnected)
                linkLost();
        }
        wasConnected = link->state() == HemraConnection::Connected;
        showState();
    });
    connect(link, &HemraConnection::commandsDropped, this,
            [this](const QStringList& lines) { droppedLines += lines; });
    connect(link, &HemraConnection::lineWritten, this, [this](const QString& line) {
        if (logSendingMsg)
            emit log(tr("---- Snd %1").arg(line), sendColor);
    });
    connect(link, &HemraConnection::reconnectPendingChanged, this, [this] { showState(); });
    connect(link, &HemraConnection::answeringChanged, this, [this](bool answering) {
        showState();
        emit answeringChanged(answering);
    });
    connect(link, &HemraConnection::ready, this, [this] {
        // The Stops owed from before go out first, ahead of anything new.
        owed.loggedIn(clock.elapsed());
        sendOwed();
        emit hemraIsReady();
    });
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
    answerTimer.setInterval(answerCheckMs);
    connect(&answerTimer, &QTimer::timeout, this, &Hemra::checkAnswers);
    throttleTimer.setInterval(1000);
    connect(&throttleTimer, &QTimer::timeout, this, &Hemra::flushThrottled);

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

void Hemra::setAnswerTimeout(int ms)
{
    answerTimeoutMs = qMax(0, ms);
    link->setAnswerWait(answerTimeoutMs);
}

int Hemra::parseAnswerTimeout(const QString& text, bool* rejected)
{
    if (rejected)
        *rejected = false;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return defaultAnswerTimeoutMs;
    // Digits with at most one decimal: the steps are tenths, and no exponent or sign.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,3})(?:\\.([0-9]))?$"));
    const QRegularExpressionMatch m = form.match(t.left(8));
    if (t.size() <= 8 && m.hasMatch()) {
        const int tenths =
            m.captured(1).toInt() * 10 + (m.hasCaptured(2) ? m.captured(2).toInt() : 0);
        if (tenths == 0)
            return 0;
        if (tenths >= 5 && tenths <= 600)
            return tenths * 100;
    }
    if (rejected)
        *rejected = true;
    return defaultAnswerTimeoutMs;
}

void Hemra::setStopAllCommands(const QList<QPair<QString, QString>>& commands)
{
    owed.setStopAllCommands(commands);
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
    const qint64 now = clock.elapsed();
    AwaitedAnswers::Command c{to,
                              fromCh,
                              text,
                              line,
                              command ? ++sendSerial : 0,
                              now,
                              now,
                              command && stop && owed.isStop(to, text),
                              0};
    // A press while the server does not answer would run late, all at once; a late Stop
    // beats none.
    const bool held = command && !stop && !link->answering();
    if (held || !link->write(line, command)) {
        shown = QStringLiteral("Hemra is not ready (") + line + u')';
        // A Stop not written now goes out as soon as the link carries it.
        if (c.stop)
            owe(c, false);
        return false;
    }
    if (command) {
        sent.add(to, fromCh, SentRecord::commandWord(text));
        if (owed.written(to, c.serial))
            showStopsWaiting();
        awaitAnswer(c);
    }
    shown = line;
    return true;
}

QString Hemra::senderName(const QString& fromCh) const
{
    const QString name = loginName().isEmpty() ? nodeName() : loginName();
    return fromCh.isEmpty() ? name : name + u'.' + fromCh;
}

void Hemra::awaitAnswer(const AwaitedAnswers::Command& c)
{
    for (const AwaitedAnswers::Command& old : awaited.add(c)) {
        if (answerTimeoutMs > 0)
            unconfirmed(old, false);
    }
    if (!answerTimer.isActive())
        answerTimer.start();
}

void Hemra::owe(const AwaitedAnswers::Command& c, bool linkUp)
{
    const OwedStops::Stop s{c.to, c.fromCh, c.text, c.sinceMs, 0, c.tries};
    if (owed.owe(s, c.serial, clock.elapsed(), linkUp)) {
        showStopsWaiting();
        if (!answerTimer.isActive())
            answerTimer.start();
    }
}

void Hemra::unconfirmed(const AwaitedAnswers::Command& c, bool linkDropped)
{
    if (!linkDropped) {
        emit log(QStringLiteral("Hemra: %1 %2 (not confirmed: no answer within %3 s)")
                     .arg(c.to, excerpt(c.text), QString::number(answerTimeoutMs / 1000.0)),
                 red);
        emit commandUnconfirmed(c.to, c.text);
    }
    if (c.stop)
        owe(c, !linkDropped && isConnected() && !link->closing());
}

void Hemra::checkAnswers()
{
    const qint64 now = clock.elapsed();
    if (answerTimeoutMs > 0) {
        for (const AwaitedAnswers::Command& c : awaited.expired(now, answerTimeoutMs))
            unconfirmed(c, false);
    }
    sendOwed();
    if (awaited.size() == 0 && owed.isEmpty())
        answerTimer.stop();
}

void Hemra::sendOwed()
{
    if (owed.isEmpty() || !isConnected() || link->closing())
        return;
    const qint64 now = clock.elapsed();
    const QList<OwedStops::Stop> due = owed.takeDue(now);
    for (const OwedStops::Stop& s : due) {
        const QString line = senderName(s.fromCh) + u'>' + s.to + u' ' + s.command;
        AwaitedAnswers::Command c{s.to, s.fromCh,  s.command, line,       ++sendSerial,
                                  now,  s.sinceMs, true,      s.tries + 1};
        if (!link->write(line, true)) {
            owe(c, false);
            continue;
        }
        sent.add(s.to, s.fromCh, SentRecord::commandWord(s.command));
        owed.written(s.to, c.serial);
        awaitAnswer(c);
        emit log(
            QStringLiteral("Hemra: %1 %2 (sent again, %3 s late)")
                .arg(s.to, excerpt(s.command), QString::number((now - s.sinceMs) / 1000.0, 'f', 1)),
            orange);
    }
    if (!due.isEmpty())
        showStopsWaiting();
}

void Hemra::linkLost()
{
    const QList<AwaitedAnswers::Command> all = awaited.takeAll();
    const QStringList dropped = std::exchange(droppedLines, QStringList());
    if (link->closedCleanly() && dropped.isEmpty())
        return;
    if (answerTimeoutMs > 0 && !all.isEmpty()) {
        const auto name = [](const AwaitedAnswers::Command& c) {
            return QStringLiteral("%1 %2").arg(c.to, excerpt(c.text));
        };
        if (all.size() <= droppedOneByOne) {
            for (const AwaitedAnswers::Command& c : all)
                emit log(QStringLiteral("Hemra: %1 (not confirmed: the link dropped)").arg(name(c)),
                         red);
        } else {
            const qsizetype n = all.size();
            emit log(QStringLiteral("Hemra: %1, %2, %3, ..., %4, %5 (%6 commands not confirmed: "
                                    "the link dropped)")
                         .arg(name(all.at(0)), name(all.at(1)), name(all.at(2)),
                              name(all.at(n - 2)), name(all.at(n - 1)))
                         .arg(n),
                     red);
        }
    }
    for (const AwaitedAnswers::Command& c : all) {
        // Without the answers' check only what the link itself lost is known to be lost.
        if (c.stop && (answerTimeoutMs > 0 || dropped.contains(c.line)))
            owe(c, false);
    }
}

void Hemra::showStopsWaiting()
{
    const int n = owed.count();
    if (n > 0) {
        stopsWaitingL->setText(
            tr("%1 Stops waiting: %2").arg(n).arg(owed.targets().join(QStringLiteral(", "))));
        stopsWaitingL->setToolTip(stopsWaitingL->text());
    }
    stopsWaitingL->setVisible(n > 0);
    if (n != shownWaiting) {
        shownWaiting = n;
        emit stopsWaitingChanged(n);
    }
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
        if (!requestAllowed(m))
            return;
        if (m.cmd == QLatin1String("Lock") || m.cmd == QLatin1String("Unlock")) {
            answerLock(m, m.cmd == QLatin1String("Lock"));
            return;
        }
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

bool Hemra::requestAllowed(const AMsg& m)
{
    const bool within = throttle.allow(m.fromNode, clock.elapsed());
    // Locking is the safe side: always run.
    if (within || m.cmd == QLatin1String("Lock") || link->unsentBytes() <= backedUpBytes)
        return true;
    // Answering would only add to what the server does not take.
    throttle.leftOut(m.fromNode);
    if (!throttleTimer.isActive())
        throttleTimer.start();
    return false;
}

void Hemra::flushThrottled()
{
    for (const RequestThrottle::LeftOut& l : throttle.takeReports(clock.elapsed()))
        emit log(tr("Left %1 requests of %2 unanswered: Wendelor's output is backed up.")
                     .arg(l.count)
                     .arg(l.node),
                 orange);
    if (!throttle.hasLeftOut())
        throttleTimer.stop();
}

void Hemra::reportAnswer(const AMsg& m)
{
    // Only answers to what we sent reach the operator: anyone can write "Er:" to us. The
    // heartbeat's Hello is not recorded, so its answer stays out too.
    if (!sent.take(m.fromName, m.toCh, m.cmd))
        return;
    // Whatever it says, the device has the command.
    if (!awaited.take(m.fromName, m.toCh, m.cmd, nullptr) && owed.answered(m.fromName, m.cmd))
        showStopsWaiting();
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
                       static_cast<QWidget*>(allowLocksB), static_cast<QWidget*>(stopL),
                       static_cast<QWidget*>(stopsWaitingL)}) {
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
