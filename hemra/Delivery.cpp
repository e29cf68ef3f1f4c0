/*
 * Sends commands and follows each one until it is answered, refused, overdue or lost with the
 * link. command writes a line and enters it in sent and awaited, answer pairs what comes back, and
 * check names what is overdue. A Stop that was not written or not confirmed goes into owed, from
 * which check and loggedIn send it again. linkLost empties awaited and reports what is left. The
 * caller passes in the time as nowMs, so the same clock must serve all the calls.
 */
#include "hemra/Delivery.h"

#include "hemra/HemraConnection.h"

#include <QRegularExpression>

#include <algorithm>

#include <utility>

namespace {

const QColor red(Qt::red);
const QColor orange(230, 120, 0);

// Names the node of a target written as node or node.channel.
QString nodeOf(const QString& to)
{
    const qsizetype dot = to.indexOf(u'.');
    return dot < 0 ? to : to.left(dot);
}

QString secondsLate(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1);
}

} // namespace

const QColor Delivery::confirmedColor(0, 140, 70);

Delivery::Delivery(QObject* parent)
    : QObject(parent)
{}

QString Delivery::excerpt(const QString& text)
{
    return HemraConnection::excerpt(text);
}

// Reads seconds and returns milliseconds: "2.5" gives 25 tenths, so 2500. Zero switches the
// time-out off; otherwise 0.5 to 60 seconds are accepted. "0.3" or "61" sets rejected and gives
// the default, while blank text gives the default without being rejected.
int Delivery::parseAnswerTimeout(const QString& text, bool* rejected)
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

void Delivery::setStopAllCommands(const QList<QPair<QString, QString>>& commands)
{
    owed.setStopAllCommands(commands);
}

// Returns whether the line was written now. False does not mean a Stop is forgotten: it is then
// owed.
bool Delivery::command(const QString& fromCh, const QString& to, const QString& text, bool stop,
                       bool held, qint64 nowMs, QString* line)
{
    const QString wire = link.sender(fromCh) + u'>' + to + u' ' + text;
    if (line)
        *line = wire;
    // The serial goes up even when the write fails. Heartbeat marks and linkLost compare serials
    // to tell which command came first.
    AwaitedAnswers::Command c{
        to, fromCh, text, wire, ++serial, nowMs, nowMs, stop && owed.isStop(to, text), 0, false};
    // A Stop that was due before and has not arrived was due since then.
    if (c.stop)
        c.sinceMs = owed.firstDue(to, text, nowMs);
    if (held || !link.write(wire)) {
        // A Stop not written now goes out as soon as the link carries it.
        if (c.stop)
            owe(c, false, nowMs);
        return false;
    }
    sent.add(to, fromCh, SentRecord::commandWord(text));
    if (owed.written(to, c.serial))
        emit owedChanged();
    awaitAnswer(c, nowMs);
    return true;
}

Delivery::Answer Delivery::answer(const AMsg& m, qint64 nowMs)
{
    const QString result = m.paramText.trimmed();
    const bool failed = result.startsWith(QLatin1String("Er:"));
    // A refusal by the server comes from System and not from the target, so it cannot be paired by
    // sender. If it fits no waiting command, the message is still tried as an ordinary answer.
    if (failed && m.fromName == QLatin1String("System")) {
        const Answer a = serverRefused(m, nowMs);
        if (a != Answer::NotOurs)
            return a;
    }
    // Only answers to what we sent count: anyone can write "Er:" to us. The heartbeat's
    // Hello is not recorded, so its answer stays out too.
    if (!sent.take(m.fromName, m.toCh, m.cmd))
        return Answer::NotOurs;
    AwaitedAnswers::Command c;
    // May find nothing although sent knew the command, as awaited drops its oldest entries at its
    // bound. The message's own names are used then.
    const bool waited = awaited.take(m.fromName, m.toCh, m.cmd, &c);
    // Whatever it says, the device has the command: nothing of it is owed any more, and an
    // Er: is not sent again.
    if (owed.answered(m.fromName, m.cmd))
        emit owedChanged();
    if (failed)
        emit errorAnswer(m.from, m.cmd);
    const QString target = waited ? c.to : m.fromName;
    // A plain Stop counts here even if it was sent without the stop flag and so would not be owed.
    const bool isStop =
        waited ? c.stop || m.cmd == QLatin1String("Stop") : m.cmd == QLatin1String("Stop");
    if (failed && isStop) {
        emit log(QStringLiteral("Hemra: %1 %2 refused: %3; the motor may still be moving")
                     .arg(target, excerpt(waited ? c.text : m.cmd), excerpt(result)),
                 red);
        // A target is listed once, and the list is bounded, but the signals below go out for each
        // refusal.
        if (!refused.contains(target) && refused.size() < OwedStops::maxOwed)
            refused << target;
        emit stopRefused(target, result);
        emit stopsRefusedChanged(refused);
        return Answer::Told;
    }
    // A Stop the target accepts later takes it off the refused list.
    if (!failed && isStop && refused.removeAll(target) > 0)
        emit stopsRefusedChanged(refused);
    // This command was already reported as not confirmed, so the late answer is logged to settle
    // that report.
    if (waited && c.named) {
        confirmed(c, result, nowMs);
        return Answer::Told;
    }
    return failed ? Answer::Failed : Answer::Ok;
}

void Delivery::confirmed(const AwaitedAnswers::Command& c, const QString& result, qint64 nowMs)
{
    // Counted from the sending, not from the end of the time-out: sent at 1000 and answered at
    // 4500 gives "3.5".
    const QString late = secondsLate(nowMs - c.sentMs);
    if (result.startsWith(QLatin1String("Er:")))
        emit log(QStringLiteral("Hemra: %1 %2 (answered %3 s late: %4)")
                     .arg(c.to, excerpt(c.text), late, excerpt(result)),
                 red);
    else
        emit log(
            QStringLiteral("Hemra: %1 %2 (confirmed %3 s late)").arg(c.to, excerpt(c.text), late),
            confirmedColor);
}

Delivery::Answer Delivery::serverRefused(const AMsg& m, qint64 nowMs)
{
    // The server's words for a line it did not deliver name the target's node.
    static const QRegularExpression notDelivered(QStringLiteral(
        "^Er: (?:Node (\\S+) is not connected\\.|(\\S+) is not reading: dropped\\.)"));
    const QString result = m.paramText.trimmed();
    const QRegularExpressionMatch hit = notDelivered.match(result.left(maxQuotedServer));
    if (!hit.hasMatch())
        return Answer::NotOurs;
    // Only one side of the alternation can match, so one of the two captures is empty.
    const QString node = hit.captured(1).isEmpty() ? hit.captured(2) : hit.captured(1);
    AwaitedAnswers::Command c;
    // The server names the node without its channel, so no exact key can be built. The oldest
    // command to any channel of that node, with the same word and our channel, is taken.
    if (!awaited.takeFirst(
            m.toCh, m.cmd, [&](const AwaitedAnswers::Command& w) { return nodeOf(w.to) == node; },
            &c))
        return Answer::NotOurs;
    // answer returns before its own sent.take in this case, so the record is removed here.
    sent.take(c.to, m.toCh, m.cmd);
    const QString words = QStringLiteral("Hemra says \"%1\"").arg(excerpt(result));
    // A named command has already been through unconfirmed, which told the listeners and made a
    // Stop owed. Only the log line is new.
    if (c.named)
        emit log(
            QStringLiteral("Hemra: %1 %2 (not delivered: %3)").arg(c.to, excerpt(c.text), words),
            red);
    else
        unconfirmed(c, nowMs, words);
    return Answer::Told;
}

void Delivery::awaitAnswer(const AwaitedAnswers::Command& c, qint64 nowMs)
{
    for (const AwaitedAnswers::Command& old : awaited.add(c)) {
        // Commands pushed out by the bound can no longer be paired, so they are reported now,
        // unless a time-out did so before or the time-out is off.
        if (answerTimeoutMs > 0 && !old.named)
            unconfirmed(old, nowMs, timeoutText());
    }
    emit checksWanted();
}

// sinceMs and tries go along, so a Stop that fails repeatedly keeps its first due time and its
// count.
void Delivery::owe(const AwaitedAnswers::Command& c, bool up, qint64 nowMs)
{
    const OwedStops::Stop s{c.to, c.fromCh, c.text, c.sinceMs, 0, c.tries};
    if (owed.owe(s, c.serial, nowMs, up)) {
        emit owedChanged();
        emit checksWanted();
    }
}

QString Delivery::timeoutText() const
{
    return QStringLiteral("no answer within %1 s").arg(QString::number(answerTimeoutMs / 1000.0));
}

void Delivery::unconfirmed(const AwaitedAnswers::Command& c, qint64 nowMs, const QString& why)
{
    emit log(QStringLiteral("Hemra: %1 %2 (not confirmed: %3)").arg(c.to, excerpt(c.text), why),
             red);
    emit commandUnconfirmed(c.to, c.text);
    if (c.stop)
        owe(c, linkUp(), nowMs);
}

void Delivery::check(qint64 nowMs)
{
    if (answerTimeoutMs > 0) {
        // Runs before sendOwed, so a Stop that times out now is already among the owed ones when
        // they are looked through.
        for (const AwaitedAnswers::Command& c : awaited.expired(nowMs, answerTimeoutMs))
            unconfirmed(c, nowMs, timeoutText());
    }
    sendOwed(nowMs);
}

void Delivery::loggedIn(qint64 nowMs)
{
    // Answers to the Hellos of an earlier link will not come on this one, so the counting starts
    // afresh.
    heartbeats.clear();
    hellosWritten = hellosAnswered = 0;
    owed.loggedIn(nowMs);
    sendOwed(nowMs);
}

// Marks the latest command serial at the time of this Hello. Its answer then shows that the server
// has read up to there.
void Delivery::heartbeatWritten()
{
    // When full, this one teaches nothing: its answer must not pair with a later mark.
    if (qsizetype(heartbeats.size()) < maxHeartbeats)
        heartbeats.push_back({hellosWritten, serial});
    // Counted even without a mark, so that the numbers of Hellos and answers stay in step.
    ++hellosWritten;
}

// Answers carry no id, so the nth answer belongs to the nth Hello. If marks 0 and 2 exist and 1
// found no room, the second answer has index 1, meets mark 2 and changes nothing.
void Delivery::heartbeatAnswered()
{
    const quint64 index = hellosAnswered++;
    while (!heartbeats.empty() && heartbeats.front().first < index)
        heartbeats.pop_front();
    if (heartbeats.empty() || heartbeats.front().first != index)
        return;
    reachedUpTo = std::max(reachedUpTo, heartbeats.front().second);
    // What it shows is used when the link drops: the commands stay, since a line the link
    // itself lost unsent weighs more than an answer that may have come ahead of its reading.
    heartbeats.pop_front();
}

void Delivery::clearStopsRefused()
{
    if (refused.isEmpty())
        return;
    refused.clear();
    emit stopsRefusedChanged(refused);
}

void Delivery::sendOwed(qint64 nowMs)
{
    if (owed.isEmpty() || !linkUp())
        return;
    const QList<OwedStops::Stop> due = owed.takeDue(nowMs);
    for (const OwedStops::Stop& s : due) {
        const QString line = link.sender(s.fromCh) + u'>' + s.to + u' ' + s.command;
        // A resent Stop gets a new serial and sending time, so it has its own time-out, but keeps
        // sinceMs, from which its lateness is counted.
        AwaitedAnswers::Command c{s.to,  s.fromCh,  s.command, line,        ++serial,
                                  nowMs, s.sinceMs, true,      s.tries + 1, false};
        if (!link.write(line)) {
            // takeDue has handed this Stop over, so it must be put back or it would be lost. The
            // remaining ones are still tried.
            owe(c, false, nowMs);
            continue;
        }
        sent.add(s.to, s.fromCh, SentRecord::commandWord(s.command));
        owed.written(s.to, c.serial);
        awaitAnswer(c, nowMs);
        emit log(QStringLiteral("Hemra: %1 %2 (sent again, %3 s late)")
                     .arg(s.to, excerpt(s.command), secondsLate(nowMs - s.sinceMs)),
                 orange);
    }
    if (!due.isEmpty())
        emit owedChanged();
}

// Nothing sent on this link can be answered any more, so awaited is emptied even after a clean
// close. If that close also dropped no line, nothing is reported and no Stop becomes owed.
void Delivery::linkLost(qint64 nowMs, bool cleanly, const QStringList& dropped)
{
    QList<AwaitedAnswers::Command> all = awaited.takeAll();
    // Raised to the current serial, since commands up to here belong to the lost link; the old
    // value is what that link had proved.
    const quint64 reached = std::exchange(reachedUpTo, serial);
    heartbeats.clear();
    hellosWritten = hellosAnswered = 0;
    if (cleanly && dropped.isEmpty())
        return;
    // Named already, by a time-out; without the answers' check, what was written before the
    // last answered heartbeat reached the server.
    all.removeIf([&](const AwaitedAnswers::Command& c) {
        // With time-outs off, an answered mark at 40 removes commands up to 40 and leaves 41
        // onwards to be reported. A line in dropped is reported whatever its serial. With
        // time-outs on, named commands go, as unconfirmed has dealt with them.
        return answerTimeoutMs > 0 ? c.named : c.serial <= reached && !dropped.contains(c.line);
    });
    if (!all.isEmpty()) {
        const auto name = [](const AwaitedAnswers::Command& c) {
            return QStringLiteral("%1 %2").arg(c.to, excerpt(c.text));
        };
        if (all.size() <= droppedOneByOne) {
            for (const AwaitedAnswers::Command& c : all)
                emit log(QStringLiteral("Hemra: %1 (not confirmed: the link dropped)").arg(name(c)),
                         red);
        } else {
            // Shows the first three and the last two. These are five different commands only if
            // droppedOneByOne is at least 4.
            const qsizetype n = all.size();
            emit log(QStringLiteral("Hemra: %1, %2, %3, ..., %4, %5 (%6 commands not confirmed: "
                                    "the link dropped)")
                         .arg(name(all.at(0)), name(all.at(1)), name(all.at(2)),
                              name(all.at(n - 2)), name(all.at(n - 1)))
                         .arg(n),
                     red);
        }
    }
    // Each lost Stop is owed with the link marked as down, and waits for a later sendOwed.
    for (const AwaitedAnswers::Command& c : all) {
        if (c.stop)
            owe(c, false, nowMs);
    }
}
