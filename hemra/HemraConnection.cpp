#include "hemra/HemraConnection.h"

#include "hemra/AMsg.h"
#include "hemra/LinkSocket.h"
#include "hemra/SliceReader.h"

#include <QTcpSocket>

HemraConnection::HemraConnection(QObject* parent)
    : QObject(parent)
{
    socket = new QTcpSocket;
    // Bounded, so a flood stops at the server's send buffer instead of our memory; large
    // enough for the longest line that is still taken.
    socket->setReadBufferSize(maxPendingLine + sliceBytes);
    connect(socket, &QTcpSocket::connected, this, &HemraConnection::connected);
    connect(socket, &QTcpSocket::disconnected, this, &HemraConnection::linkEnded);
    connect(socket, &QTcpSocket::readyRead, this, &HemraConnection::receive);
    connect(socket, &QTcpSocket::errorOccurred, this, &HemraConnection::connectionError);

    attemptTimer.setSingleShot(true);
    connect(&attemptTimer, &QTimer::timeout, this, &HemraConnection::attemptTimedOut);
    connect(&backoff, &ReconnectBackoff::log, this, &HemraConnection::log);
    connect(&backoff, &ReconnectBackoff::pendingChanged, this,
            &HemraConnection::reconnectPendingChanged);
    connect(&backoff, &ReconnectBackoff::due, this, &HemraConnection::reconnectNow);
    login.setLog([this](const QString& text, const QColor& color) { emit log(text, color); });
    connect(&heartbeatTimer, &QTimer::timeout, this, &HemraConnection::heartbeatTick);
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &HemraConnection::flushTimedOut);
    closeTimer.setInterval(closeStepMs);
    connect(&closeTimer, &QTimer::timeout, this, &HemraConnection::closeStep);
    // A zero timer, not a posted call: the gamepad poll's timer is served between slices.
    clock.start();
    sliceTimer.setSingleShot(true);
    sliceTimer.setInterval(0);
    connect(&sliceTimer, &QTimer::timeout, this, &HemraConnection::receive);
}

HemraConnection::~HemraConnection()
{
    finish();
    socket->disconnect(this);
    delete socket;
}

void HemraConnection::setHeartbeat(int seconds)
{
    judge.setInterval(seconds);
    if (judge.interval() == 0)
        setAnswering(true);
    if (st == Connected && !closingNow)
        startHeartbeatTimer();
}

qint64 HemraConnection::unsentBytes() const
{
    // Sent but not acknowledged still counts: a reset would throw it away.
    return socket->bytesToWrite() + LinkSocket::unacknowledged(socket->socketDescriptor());
}

qintptr HemraConnection::socketDescriptor() const
{
    return socket->socketDescriptor();
}

void HemraConnection::setState(State state)
{
    if (st == state)
        return;
    st = state;
    emit stateChanged(st);
}

void HemraConnection::setAnswering(bool answering)
{
    if (answeringNow == answering)
        return;
    answeringNow = answering;
    if (answering && st == Connected)
        emit log(tr("Hemra answers again."));
    emit answeringChanged(answering);
}

void HemraConnection::open()
{
    if (st != Disconnected || attemptActive)
        return;
    cancelReconnect();
    backoff.restart();
    login.reset();
    unaskedDrop = false;
    operatorClosed = false;
    startAttempt();
}

void HemraConnection::close()
{
    if (!attemptActive)
        return;
    operatorClosed = true;
    retryAfterClose = Retry::No;
    if (closingNow) {
        // A second press does not wait any longer.
        emit log(tr("Disconnecting at once."));
        dropLink(Retry::No);
        return;
    }
    if (st != Connected) {
        emit log(tr("Connecting to Hemra aborted."));
        dropLink(Retry::No);
        return;
    }
    // Everything held is let go while the link is still up, so the Stops go out.
    emit disconnecting();
    if (!attemptActive)
        return;
    closingNow = true;
    heartbeatTimer.stop();
    sliceTimer.stop();
    flushTimer.start(flushMs);
    // Not closed yet: the system may still hold our Stops, which a reset would discard.
    closeStep();
    if (attemptActive && closingNow)
        closeTimer.start();
}

void HemraConnection::closeStep()
{
    if (!attemptActive || !closingNow) {
        closeTimer.stop();
        return;
    }
    socket->flush();
    trimQueue();
    discardInput();
    if (!drained())
        return;
    closeTimer.stop();
    cleanClose = true;
    socket->disconnectFromHost();
}

bool HemraConnection::drained() const
{
    if (socket->bytesToWrite() > 0)
        return false;
    const qintptr fd = socket->socketDescriptor();
    // Without an answer from the system there is nothing more to wait for.
    return !LinkSocket::knowsQueue(fd) || LinkSocket::unacknowledged(fd) <= 0;
}

void HemraConnection::discardInput()
{
    // Also asks the socket to read from the system again once its bounded buffer is empty.
    socket->readAll();
}

void HemraConnection::flushTimedOut()
{
    if (!attemptActive || !closingNow)
        return;
    emit log(tr("Hemra did not take our last lines within %1 s: closing the connection at once.")
                 .arg(flushMs / 1000.0),
             QColor(Qt::red));
    dropLink(Retry::No);
}

void HemraConnection::finish()
{
    attemptTimer.stop();
    heartbeatTimer.stop();
    sliceTimer.stop();
    backoff.stop();
    operatorClosed = true;
    retryAfterClose = Retry::No;
    if (!attemptActive)
        return;
    if (linkOpen) {
        // Blocking is fine here, and bounded: the program is ending.
        QElapsedTimer spent;
        spent.start();
        socket->flush();
        while (socket->bytesToWrite() > 0 && spent.elapsed() < flushMs &&
               socket->waitForBytesWritten(int(flushMs - spent.elapsed())))
            ;
        // Read the input away until the server has taken our lines.
        while (socket->bytesToWrite() == 0 && !drained() && spent.elapsed() < flushMs) {
            socket->waitForReadyRead(closeStepMs);
            discardInput();
        }
        trimQueue();
        if (drained()) {
            // A close, not a reset: the server still handles what its system has taken.
            discardInput();
            cleanClose = true;
            socket->disconnectFromHost();
            if (!attemptActive)
                return;
        }
    }
    dropLink(Retry::No);
}

void HemraConnection::reconnectNow()
{
    if (st == Disconnected && !attemptActive && !operatorClosed)
        startAttempt();
}

void HemraConnection::startAttempt()
{
    // A socket still closing from an earlier link must not answer for this one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();

    const Settings s = settings ? settings() : Settings();
    QString refusal;
    if (!attempt.begin(s.host, s.port, s.origin, refusal)) {
        emit log(refusal);
        return;
    }
    wireName = s.name;
    wireNameUtf8 = s.name.toUtf8();
    attemptActive = true;
    login.start(wireName);
    linkOpen = false;
    closingNow = false;
    cleanClose = false;
    retryAfterClose = Retry::Allowed;
    queue.clear();
    setState(Connecting);
    attemptTimer.start(attempt.timeoutMs(false));
    socket->connectToHost(s.host, attempt.port(), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void HemraConnection::connected()
{
    linkOpen = true;
    // Commands are single short lines: send each at once instead of waiting for an ack.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setKeepAlive();
    attemptTimer.start(attempt.timeoutMs(true));
}

void HemraConnection::setKeepAlive()
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    LinkSocket::setKeepAlive(socket->socketDescriptor(), userTimeoutMs);
}

void HemraConnection::attemptTimedOut()
{
    if (!attemptActive || st != Connecting)
        return;
    emit log(attempt.timedOutText(linkOpen), ConnectAttempt::failedColor());
    dropLink(Retry::Allowed);
}

void HemraConnection::heartbeatTick()
{
    if (st != Connected || closingNow)
        return;
    trimQueue();
    const qint64 now = clock.elapsed();
    // The heartbeat goes out whatever the check: the answers to it are what tells a server
    // that still answers us from one that only lets other nodes' lines through.
    if (judge.helloDue(now)) {
        judge.helloWritten(now);
        if (!writeRaw(wireName + QStringLiteral(">System Hello"), false) || st != Connected)
            return;
        emit heartbeatWritten();
    }
    const HeartbeatJudge::Judgement j = judge.judge(now, answeringNow);
    if (j.fallbackStarted)
        emit log(tr("Hemra did not answer our heartbeat within %1 s: until it does, any line "
                    "from it counts as an answer, but no other node's line.")
                     .arg(judge.answerWait() / 1000.0),
                 QColor(255, 140, 0));
    if (j.verdict == HeartbeatJudge::Verdict::Keep)
        return;
    emit log(HeartbeatJudge::verdictText(j), QColor(Qt::red));
    if (j.verdict == HeartbeatJudge::Verdict::Drop)
        dropLink(Retry::Allowed);
    else
        setAnswering(false);
}

void HemraConnection::dropLink(Retry retry)
{
    retryAfterClose = operatorClosed ? Retry::No : retry;
    if (attemptActive && linkOpen) {
        trimQueue();
        reportDropped();
        // A reset, not a close: the server drops what it has not read instead of running
        // stale commands later.
        LinkSocket::resetOnClose(socket->socketDescriptor());
    }
    // An open connection reports its close through disconnected(); one not yet open does not.
    socket->abort();
    linkEnded();
}

void HemraConnection::linkEnded()
{
    if (!attemptActive)
        return;
    attemptActive = false;
    closingNow = false;
    attemptTimer.stop();
    flushTimer.stop();
    closeTimer.stop();
    heartbeatTimer.stop();
    sliceTimer.stop();
    // What the peer closed on: only what the socket still held was lost.
    if (socket->bytesToWrite() > 0) {
        trimQueue();
        reportDropped();
    }
    queue.clear();
    const bool wasOpen = linkOpen;
    const bool wasLoggedIn = st == Connected;
    linkOpen = false;
    setState(Disconnected);
    setAnswering(true);
    if (wasOpen) {
        emit notReady();
        emit log(tr("Disconnected from Hemra"));
    }
    if (retryAfterClose != Retry::Allowed || operatorClosed || backoff.staysDown())
        return;
    if (wasLoggedIn && backoff.droppedAfterLogin(clock.elapsed()))
        return;
    if (wasLoggedIn)
        unaskedDrop = true;
    backoff.schedule();
}

void HemraConnection::connectionError(QAbstractSocket::SocketError)
{
    // The close of an open connection has its own line in linkEnded().
    if (linkOpen || !attemptActive)
        return;
    emit log(attempt.failedText(socket->errorString()), ConnectAttempt::failedColor());
    linkEnded();
}

void HemraConnection::receive()
{
    // After the operator's Disconnect nothing more is handled; the input only goes.
    if (closingNow) {
        discardInput();
        return;
    }
    // A slice at a time: the rest waits for the next turn of the event loop.
    const auto open = [this] {
        return attemptActive && socket->state() == QAbstractSocket::ConnectedState;
    };
    if (SliceReader::read(
            *socket, open, [this](const QByteArray& raw) { handleLine(raw); },
            [this] { return clock.nsecsElapsed(); })) {
        sliceTimer.start();
        return;
    }
    trimQueue();

    // Without this limit a server that never ends its line would fill the memory.
    if (open() && !socket->canReadLine() && socket->bytesAvailable() > maxPendingLine) {
        emit log(tr("Hemra sent more than 1 MiB without a line feed: closing the connection."));
        dropLink(Retry::Allowed);
    }
}

void HemraConnection::handleLine(const QByteArray& raw)
{
    if (st != Connected) {
        handleLogin(raw);
        return;
    }
    // Another node's line goes no further than its header: nothing of it is split or copied.
    const bool forUs = AMsg::addressedTo(raw, wireNameUtf8);
    if (judge.lineArrived(clock.elapsed(), !raw.startsWith("System>")))
        setAnswering(true);
    if (!forUs) {
        if (verbose()) {
            const qsizetype head = raw.indexOf(' ');
            emit vlog(tr("dropped, not addressed to %1: [%2]")
                          .arg(wireName, excerpt(QString::fromUtf8(
                                                     raw.left(head < 0 ? maxQuoted + 1
                                                                       : qMin(head, maxQuoted + 1)))
                                                     .simplified())));
        }
        return;
    }
    const QString line = QString::fromUtf8(raw);
    if (verbose())
        emit vlog(tr("msg from hemra[%1]").arg(excerpt(line.simplified())));
    // Only System writes lines that come from System.
    if (raw.startsWith(heartbeatAnswerHead)) {
        if (judge.heartbeatAnswered(clock.elapsed()))
            emit log(tr("Hemra answers our heartbeat: only its answers to it count again."),
                     QColor(255, 140, 0));
        setAnswering(true);
        emit heartbeatAnswered();
    }
    if (const QString taken = login.takenOver(raw); !taken.isEmpty()) {
        emit log(taken, QColor(Qt::red));
        backoff.stayDown();
        // Nothing more of ours is handled there: what follows is not written, and says so.
        dropLink(Retry::No);
        return;
    }
    emit message(line);
}

void HemraConnection::handleLogin(const QByteArray& raw)
{
    const QString line = QString::fromUtf8(raw);
    emit vlog(tr("msg from hemra[%1]").arg(excerpt(line.simplified())));
    if (st != Connecting)
        return;
    const QString keyFile = settings ? settings().keyFile : QString();
    const LoginExchange::Outcome o = login.line(line, keyFile, unaskedDrop);
    switch (o.step) {
    case LoginExchange::Step::None:
        return;
    case LoginExchange::Step::Answer:
        writeRaw(o.answer, false);
        return;
    case LoginExchange::Step::NoKey:
        // Waiting for the server's own time-out would only keep the operator looking at
        // "Connecting"; the key file will not fill itself.
        dropLink(Retry::No);
        return;
    case LoginExchange::Step::Refused:
        retryAfterClose = o.retry ? Retry::Allowed : Retry::No;
        socket->disconnectFromHost();
        return;
    case LoginExchange::Step::LoggedIn:
        break;
    }
    attemptTimer.stop();
    backoff.loggedIn(clock.elapsed());
    unaskedDrop = false;
    judge.loggedIn(clock.elapsed());
    heartbeatAnswerHead = "System>" + wireNameUtf8 + " @Hello ";
    answeringNow = true;
    setState(Connected);
    startHeartbeatTimer();
    emit ready();
    emit log(tr("Connected To Hemra"));
}

bool HemraConnection::write(const QString& line, bool command)
{
    if (st != Connected || closingNow || !attemptActive)
        return false;
    return writeRaw(line, command);
}

bool HemraConnection::writeRaw(const QString& line, bool command)
{
    const QByteArray bytes = line.toLatin1() + '\n';
    if (socket->write(bytes) != bytes.size())
        return false;
    queue.written(line, bytes.size(), command);
    if (st == Connected)
        emit lineWritten(line);
    // Flushed at once, so the line leaves before the rest of the caller's work is done.
    socket->flush();
    trimQueue();
    // A server that stops reading would otherwise grow this program without end, and every
    // Stop would wait behind the backlog.
    if (socket->bytesToWrite() > maxPendingOutput) {
        emit log(tr("Hemra has not taken more than 1 MiB of our lines: closing the connection."),
                 QColor(Qt::red));
        dropLink(Retry::Allowed);
        return false;
    }
    return true;
}

void HemraConnection::trimQueue()
{
    queue.taken(unsentBytes());
}

void HemraConnection::reportDropped()
{
    const QStringList lost = queue.commands();
    const QString report = queue.takeReport();
    if (!report.isEmpty())
        emit log(report, QColor(Qt::red));
    if (!lost.isEmpty())
        emit commandsDropped(lost);
}

QString HemraConnection::excerpt(const QString& text)
{
    if (text.size() <= maxQuoted)
        return text;
    return tr("%1... (%2 characters)").arg(text.left(maxQuoted)).arg(text.size());
}
