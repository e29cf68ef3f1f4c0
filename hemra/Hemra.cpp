/*
 * Ties the link to the server, the record of sent commands and the strip's widgets together.
 * Commands go through sendCommand() to delivery, which awaits their answers; events and answers go
 * through sendLine() straight to the link, and nothing awaits them. Incoming lines reach
 * processMessage(), which drops what is malformed or not addressed to us, lets built-in requests
 * be answered at once and emits the rest as signals. One clock gives the times, and three timers
 * run only while there is something left to check or report.
 */
#include "hemra/Hemra.h"

#include "hemra/ConnectStat.h"
#include "hemra/HemraHistory.h"
#include "hemra/StripFit.h"

#include <QMetaMethod>

#include <utility>

namespace {

const QColor orange(230, 120, 0);

// How often the answers' time-outs and the owed Stops are looked at.
constexpr int answerCheckMs = 100;

} // namespace

Hemra::Hemra(QWidget* parent)
    : QFrame(parent)
{
    setupUi(this);
    // Qt needs the type registered by name before an AMsg can travel through a queued connection.
    qRegisterMetaType<AMsg>("AMsg");
    // A heading as wide as its field would run into the next one and read as one.
    const int headingGap = fontMetrics().horizontalAdvance(QStringLiteral("   "));
    for (QLabel* heading : {L01, L02, L03, L04, L05, L06})
        heading->setContentsMargins(0, 0, headingGap, 0);

    logSendingMsg = false;
    connectStat = new ConnectStat;
    connectStat->setWidgets(statusL, connectB);
    link = new HemraConnection(this);
    // The fields are read afresh at each attempt and each login.
    link->setSettingsSource([this] {
        return HemraConnection::Settings{hostLE->text(), portLE->text(), nodeName(),
                                         keyFileLE->text(),
                                         origin.describe(hostLE->text(), portLE->text())};
    });
    // Delivery knows no socket: it writes, asks whether the link is usable and learns our name
    // through these three calls. A link that is closing counts as down, so no owed Stop is written
    // into it.
    delivery.setLink({[this](const QString& line) { return link->write(line, true); },
                      [this] { return isConnected() && !link->closing(); },
                      [this](const QString& fromCh) { return senderName(fromCh); }});
    connect(&delivery, &Delivery::log, this,
            [this](const QString& text, const QColor& c) { emit log(text, c); });
    connect(&delivery, &Delivery::commandUnconfirmed, this, &Hemra::commandUnconfirmed);
    connect(&delivery, &Delivery::errorAnswer, this, &Hemra::errorAnswer);
    connect(&delivery, &Delivery::owedChanged, this, &Hemra::showStopsWaiting);
    connect(&delivery, &Delivery::stopRefused, this, &Hemra::stopRefused);
    connect(&delivery, &Delivery::stopsRefusedChanged, this, [this](const QStringList& targets) {
        showStopsWaiting();
        emit stopsRefusedChanged(targets);
    });
    connect(link, &HemraConnection::heartbeatWritten, &delivery, &Delivery::heartbeatWritten);
    connect(link, &HemraConnection::heartbeatAnswered, &delivery, &Delivery::heartbeatAnswered);
    // A click on the red line tells that the operator has seen to the refused Stops.
    stopsWaitingL->installEventFilter(this);
    // The timer starts on demand and checkAnswers() stops it once delivery is idle. Without the
    // test, each new command would restart the running timer and put the next check off.
    connect(&delivery, &Delivery::checksWanted, this, [this] {
        if (!answerTimer.isActive())
            answerTimer.start();
    });
    // Lets the link ask whether anyone listens to vlog at all.
    link->setVerboseProbe(
        [this] { return isSignalConnected(QMetaMethod::fromSignal(&Hemra::vlog)); });
    // Called by hand once, as no state change has been reported yet.
    showState();
    connect(connectStat, &ConnectStat::askConnect, this, &Hemra::connectClicked);
    connect(connectStat, &ConnectStat::askDisconnect, this, &Hemra::connectClicked);

    // wasConnected still holds the state before this change, so linkLost() runs only when a
    // logged-in link ends, not when an attempt to connect fails. It must be updated after that
    // test.
    connect(link, &HemraConnection::stateChanged, this, [this] {
        // A new link awaits no answer to what an old one sent.
        if (link->state() != HemraConnection::Connected) {
            delivery.forgetSent();
            if (wasConnected)
                delivery.linkLost(clock.elapsed(), link->closedCleanly(),
                                  std::exchange(droppedLines, QStringList()));
        }
        wasConnected = link->state() == HemraConnection::Connected;
        showState();
    });
    // The lines gather here until the link's end is handled; the exchange above then hands them
    // over and leaves the list empty for the next link.
    connect(link, &HemraConnection::commandsDropped, this,
            [this](const QStringList& lines) { droppedLines += lines; });
    connect(link, &HemraConnection::lineWritten, this, [this](const QString& line) {
        if (logSendingMsg)
            emit log(tr("---- Snd %1").arg(line), sendColor);
    });
    connect(link, &HemraConnection::reconnectPendingChanged, this, [this] { showState(); });
    // The panel is brought up to date before the listeners hear of the change.
    connect(link, &HemraConnection::answeringChanged, this, [this](bool answering) {
        showState();
        emit answeringChanged(answering);
    });
    connect(link, &HemraConnection::ready, this, [this] {
        // The Stops owed from before go out first, ahead of anything new.
        delivery.loggedIn(clock.elapsed());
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

    // Times given to delivery, throttle and panelLimit are milliseconds since this start, so they
    // can be compared with each other.
    clock.start();
    leftOutTimer.setInterval(1000);
    connect(&leftOutTimer, &QTimer::timeout, this, &Hemra::flushLeftOut);
    answerTimer.setInterval(answerCheckMs);
    connect(&answerTimer, &QTimer::timeout, this, &Hemra::checkAnswers);
    throttleTimer.setInterval(1000);
    connect(&throttleTimer, &QTimer::timeout, this, &Hemra::flushThrottled);

    setBusy(false);
    StripFit::fit(*this);
}

Hemra::~Hemra()
{
    // The link must not call back into a panel that is half gone.
    link->disconnect(this);
    link->finish();
    // Deleted here and not left to the parent: QObject deletes its children only after this
    // class's members are gone, and the link's settings source and verbose probe still refer to
    // this panel. Cutting the signals does not remove those two.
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
    delivery.setAnswerTimeout(ms);
    // The link gets the value as delivery has limited it, so -5 reaches it as 0 and both work with
    // the same time.
    link->setAnswerWait(delivery.answerTimeout());
}

int Hemra::parseAnswerTimeout(const QString& text, bool* rejected)
{
    return Delivery::parseAnswerTimeout(text, rejected);
}

void Hemra::setStopAllCommands(const QList<QPair<QString, QString>>& commands)
{
    delivery.setStopAllCommands(commands);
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
    // The texts below must be set after setState(), which works on the same label and button and
    // could otherwise overwrite them.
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

// ConnectStat's requests to connect and to disconnect both end here; the link's state at this
// moment decides what happens, not which of the two was asked.
void Hemra::connectClicked()
{
    // While a reconnection is pending the button cancels it.
    if (link->state() == HemraConnection::Disconnected && link->pendingReconnect() > 0) {
        link->cancelReconnect();
        return;
    }
    connectToHemra();
}

// A toggle: anything but Disconnected is closed, so a call during an attempt to connect ends that
// attempt.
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

// Builds the line as sender, '>', target, space, text: node "Desk", channel "b", target "Lamp" and
// text "On" give "Desk.b>Lamp On". `shown` is always filled: with the line itself or, when the
// link refuses it, with the line inside "Hemra is not ready (...)". Delivery does not see these
// lines, so no answer is awaited.
bool Hemra::sendLine(const QString& node, const QString& fromCh, const QString& to,
                     const QString& text, QString& shown)
{
    const QString sender = fromCh.isEmpty() ? node : node + u'.' + fromCh;
    const QString line = sender + u'>' + to + u' ' + text;
    if (!link->write(line, false)) {
        shown = QStringLiteral("Hemra is not ready (") + line + u')';
        return false;
    }
    shown = line;
    return true;
}

bool Hemra::sendCommand(const QString& fromCh, const QString& to, const QString& text, bool stop,
                        QString& shown)
{
    // A press while the server does not answer would run late, all at once; a late Stop
    // beats none.
    const bool held = !stop && !link->answering();
    QString line;
    const bool written = delivery.command(fromCh, to, text, stop, held, clock.elapsed(), &line);
    // A held press reads the same as a line the link refused; notSentReason() tells the two apart.
    shown = written ? line : QStringLiteral("Hemra is not ready (") + line + u')';
    return written;
}

// The name logged in with goes before the one in the field, which serves only while there is no
// login name.
QString Hemra::senderName(const QString& fromCh) const
{
    const QString name = loginName().isEmpty() ? nodeName() : loginName();
    return fromCh.isEmpty() ? name : name + u'.' + fromCh;
}

void Hemra::checkAnswers()
{
    delivery.check(clock.elapsed());
    if (delivery.idle())
        answerTimer.stop();
}

// Rebuilds the whole text from delivery each time, so it can be called after any change of either
// list. Two owed and one refused Stop read "2 Stops waiting: A, B; 1 Stop refused: C".
void Hemra::showStopsWaiting()
{
    const int n = delivery.stopsWaiting();
    const QStringList refused = delivery.stopsRefused();
    QStringList parts;
    if (n > 0)
        parts << tr("%1 Stops waiting: %2")
                     .arg(n)
                     .arg(delivery.owedTargets().join(QStringLiteral(", ")));
    if (!refused.isEmpty())
        parts << (refused.size() == 1 ? tr("1 Stop refused: %1").arg(refused.at(0))
                                      : tr("%1 Stops refused: %2")
                                            .arg(refused.size())
                                            .arg(refused.join(QStringLiteral(", "))));
    if (!parts.isEmpty()) {
        stopsWaitingL->setText(parts.join(QStringLiteral("; ")));
        stopsWaitingL->setToolTip(refused.isEmpty()
                                      ? stopsWaitingL->text()
                                      : stopsWaitingL->text() + u'\n' +
                                            tr("Click once the refused Stops are seen to."));
    }
    // With nothing to tell, the label keeps its old text and is only hidden.
    stopsWaitingL->setVisible(!parts.isEmpty());
    // Changes of the refused Stops also lead here, so the signal goes out only when the number of
    // owed Stops differs from the one last reported.
    if (n != shownWaiting) {
        shownWaiting = n;
        emit stopsWaitingChanged(n);
    }
}

void Hemra::clearStopsRefused()
{
    delivery.clearStopsRefused();
}

// A release of any mouse button on the label counts as the click. The event is still passed on, so
// the label handles it as usual.
bool Hemra::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stopsWaitingL && event->type() == QEvent::MouseButtonRelease)
        clearStopsRefused();
    return QFrame::eventFilter(watched, event);
}

// Whether the line was written is not returned: a caller sees a failure only in the text, which
// then starts with "Hemra is not ready (".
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
    const bool written = sendCommand(fromCh, to, cmd, stop, shown);
    // Emitted for a command that was not written as well, so listeners must read the text or the
    // return value to know.
    emit sendingAskToHemra(shown);
    return written;
}

bool Hemra::sendCmdV(const QString& fromCh, const QString& to, const QString& cmd,
                     const QString& val)
{
    QString shown;
    // An empty value adds no trailing space: "Set" with "5" gives "Set 5", with nothing just
    // "Set".
    const QString text = val.isEmpty() ? cmd : cmd + u' ' + val;
    // Sent as no Stop, so it is held while the server does not answer.
    const bool written = sendCommand(fromCh, to, text, false, shown);
    emit sendingAskToHemra(shown);
    return written;
}

// Judges by the link's state at the time of the call, so it should be asked right after the failed
// send.
QString Hemra::notSentReason() const
{
    switch (link->state()) {
    case HemraConnection::Disconnected:
        return tr("not connected");
    case HemraConnection::Connecting:
        // No descriptor means there is no socket connection yet; with one, only the login is still
        // to come.
        return link->socketDescriptor() < 0 ? tr("not connected") : tr("not logged in");
    default:
        if (link->closing())
            return tr("not connected");
        return link->answering() ? tr("not connected") : tr("Hemra not answering");
    }
}

void Hemra::sendEvent(const QString& fromCh, const QString& event)
{
    // The underscore goes before the event's name: "ChangedIsBusy 1" from node "Desk" becomes
    // "Desk>System _ChangedIsBusy 1".
    emit sendingEventToHemra(sendAsNode(fromCh, QStringLiteral("System"), u'_' + event));
}

void Hemra::sendAns(const AMsg& aMsg, const QString& ans)
{
    // Always as ourselves: a header from the wire must never choose who speaks. Only plain
    // channel names are taken over, so no text of the sender can reach the header.
    const QString fromCh = AMsg::isPlainName(aMsg.toCh) ? aMsg.toCh : QString();
    const QString to =
        AMsg::isPlainName(aMsg.fromCh) ? aMsg.fromNode + u'.' + aMsg.fromCh : aMsg.fromNode;
    // The '@' and the repeated command tell the asker which request this answers: "Lock" sent by
    // Desk.b to our channel "c", with our name "Lamp", is answered with "Lamp.c>Desk.b @Lock Ok:".
    const QString text = u'@' + aMsg.cmd + u' ' + ans;
    emit sendingAnsToHemra(sendAsNode(fromCh, to, text));
}

void Hemra::sendOk(const AMsg& aMsg)
{
    sendAns(aMsg, QStringLiteral("Ok:"));
}

void Hemra::setBusy(bool f)
{
    // Only a change is announced, so setting the same value again sends nothing. The flag changes
    // even when the event could not be written.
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

// The order of the checks matters: the sender's name is known to be plain before it is used as an
// answer's target or as the key of the limits, and the address is checked before anything is
// answered or emitted.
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
        // Stands before the built-in requests, so a request left out is neither answered nor
        // emitted.
        if (!requestAllowed(m))
            return;
        QString answer;
        // A request answered here ends here: listeners of anyAsk do not see it.
        if (builtIns.answer(m, loginName(), busyFlag, answer)) {
            sendAns(m, answer);
            return;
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
        // Delivery takes in the answer before the listeners of anyAns hear of it.
        reportAnswer(m);
        emit anyAns(m);
        break;
    default:
        break;
    }
}

// A request is left out only when three things come together: its node is over the limit, it is
// not a Lock, and more than backedUpBytes wait unsent. A node that asks too often is thus still
// served while the output flows.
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
    // The timer goes on while something is still to be reported, and the next request left out
    // starts it again.
    if (!throttle.hasLeftOut())
        throttleTimer.stop();
}

void Hemra::reportAnswer(const AMsg& m)
{
    // Asked first and for every answer, since this is what settles the awaited command; the
    // returns below only keep a line out of the log.
    const Delivery::Answer a = delivery.answer(m, clock.elapsed());
    // The device's own words for a failure reach the operator; an Ok only when asked for.
    if (a == Delivery::Answer::NotOurs || a == Delivery::Answer::Told ||
        (a == Delivery::Answer::Ok && !logSendingMsg))
        return;
    if (!panelLimit.allow(m.fromNode, clock.elapsed())) {
        if (!leftOutTimer.isActive())
            leftOutTimer.start();
        return;
    }
    const bool failed = a == Delivery::Answer::Failed;
    // The three texts go in with a single arg() call. Chained calls would replace a "%2" that a
    // device wrote in its own answer.
    const QString text =
        excerpt(QStringLiteral("%1: %2 %3").arg(m.fromName, m.cmd, m.paramText.trimmed()));
    emit log(text, failed ? QColor(Qt::red) : QColor(Qt::black));
}

void Hemra::flushLeftOut()
{
    for (const PanelLimit::LeftOut& l : panelLimit.takeLeftOut(clock.elapsed()))
        emit log(tr("%1 more answers from %2 left out of the log.").arg(l.count).arg(l.node));
    // Stops only when no node has a count left; reportAnswer() starts the timer again at the next
    // answer left out.
    if (!panelLimit.hasLeftOut())
        leftOutTimer.stop();
}

void Hemra::setLockHandlers(LockHandler lock, UnlockHandler unlock)
{
    builtIns.setLockHandlers(std::move(lock), std::move(unlock));
}

void Hemra::readHistory(QString& host, QString& port)
{
    HemraHistory::read(host, port);
}

void Hemra::appendHistory(const QString& record)
{
    HemraHistory::append(record);
}

// editingFinished also comes when the field merely loses the focus, so the text is compared with
// the history first and an unchanged host adds no record.
void Hemra::newHost()
{
    QString host, port;
    readHistory(host, port);
    if (hostLE->text() != host)
        appendHistory(QStringLiteral("A: %1\n").arg(hostLE->text()));
}

// Works like newHost(), with "P: " marking the record as a port: 5000 is appended as "P: 5000" and
// a line end.
void Hemra::newPort()
{
    QString host, port;
    readHistory(host, port);
    if (portLE->text() != port)
        appendHistory(QStringLiteral("P: %1\n").arg(portLE->text()));
}
