#include "hemra/Delivery.h"

#include "hemra/HemraConnection.h"

#include <QRegularExpression>

#include <utility>

namespace {

const QColor red(Qt::red);
const QColor orange(230, 120, 0);

} // namespace

Delivery::Delivery(QObject* parent)
    : QObject(parent)
{}

QString Delivery::excerpt(const QString& text)
{
    return HemraConnection::excerpt(text);
}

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

bool Delivery::command(const QString& fromCh, const QString& to, const QString& text, bool stop,
                       bool held, qint64 nowMs, QString* line)
{
    const QString wire = link.sender(fromCh) + u'>' + to + u' ' + text;
    if (line)
        *line = wire;
    AwaitedAnswers::Command c{
        to, fromCh, text, wire, ++serial, nowMs, nowMs, stop && owed.isStop(to, text), 0};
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

Delivery::Answer Delivery::answer(const AMsg& m, qint64)
{
    // Only answers to what we sent count: anyone can write "Er:" to us. The heartbeat's
    // Hello is not recorded, so its answer stays out too.
    if (!sent.take(m.fromName, m.toCh, m.cmd))
        return Answer::NotOurs;
    // Whatever it says, the device has the command.
    if (!awaited.take(m.fromName, m.toCh, m.cmd, nullptr) && owed.answered(m.fromName, m.cmd))
        emit owedChanged();
    const bool failed = m.paramText.trimmed().startsWith(QLatin1String("Er:"));
    if (failed)
        emit errorAnswer(m.from, m.cmd);
    return failed ? Answer::Failed : Answer::Ok;
}

void Delivery::awaitAnswer(const AwaitedAnswers::Command& c, qint64 nowMs)
{
    for (const AwaitedAnswers::Command& old : awaited.add(c)) {
        if (answerTimeoutMs > 0)
            unconfirmed(old, nowMs);
    }
    emit checksWanted();
}

void Delivery::owe(const AwaitedAnswers::Command& c, bool up, qint64 nowMs)
{
    const OwedStops::Stop s{c.to, c.fromCh, c.text, c.sinceMs, 0, c.tries};
    if (owed.owe(s, c.serial, nowMs, up)) {
        emit owedChanged();
        emit checksWanted();
    }
}

void Delivery::unconfirmed(const AwaitedAnswers::Command& c, qint64 nowMs)
{
    emit log(QStringLiteral("Hemra: %1 %2 (not confirmed: no answer within %3 s)")
                 .arg(c.to, excerpt(c.text), QString::number(answerTimeoutMs / 1000.0)),
             red);
    emit commandUnconfirmed(c.to, c.text);
    if (c.stop)
        owe(c, linkUp(), nowMs);
}

void Delivery::check(qint64 nowMs)
{
    if (answerTimeoutMs > 0) {
        for (const AwaitedAnswers::Command& c : awaited.expired(nowMs, answerTimeoutMs))
            unconfirmed(c, nowMs);
    }
    sendOwed(nowMs);
}

void Delivery::loggedIn(qint64 nowMs)
{
    owed.loggedIn(nowMs);
    sendOwed(nowMs);
}

void Delivery::sendOwed(qint64 nowMs)
{
    if (owed.isEmpty() || !linkUp())
        return;
    const QList<OwedStops::Stop> due = owed.takeDue(nowMs);
    for (const OwedStops::Stop& s : due) {
        const QString line = link.sender(s.fromCh) + u'>' + s.to + u' ' + s.command;
        AwaitedAnswers::Command c{s.to,  s.fromCh,  s.command, line,       ++serial,
                                  nowMs, s.sinceMs, true,      s.tries + 1};
        if (!link.write(line)) {
            owe(c, false, nowMs);
            continue;
        }
        sent.add(s.to, s.fromCh, SentRecord::commandWord(s.command));
        owed.written(s.to, c.serial);
        awaitAnswer(c, nowMs);
        emit log(QStringLiteral("Hemra: %1 %2 (sent again, %3 s late)")
                     .arg(s.to, excerpt(s.command),
                          QString::number((nowMs - s.sinceMs) / 1000.0, 'f', 1)),
                 orange);
    }
    if (!due.isEmpty())
        emit owedChanged();
}

void Delivery::linkLost(qint64 nowMs, bool cleanly, const QStringList& dropped)
{
    const QList<AwaitedAnswers::Command> all = awaited.takeAll();
    if (cleanly && dropped.isEmpty())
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
            owe(c, false, nowMs);
    }
}
