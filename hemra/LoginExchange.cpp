/*
 * Steps through one login attempt, fed line by line by the caller. start awaits the challenge; the
 * first line then yields the answer to send, and the next is taken as the verdict. Acceptance ends
 * the exchange and arms takenOver, while anything else goes to LoginRefusals. start leaves the
 * refusal counts alone, so they add up over attempts until a login or reset.
 */
#include "hemra/LoginExchange.h"

#include "hemra/HemraConnection.h"
#include "hemra/HemraKeys.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

void LoginExchange::start(const QString& loginName)
{
    name = loginName;
    phase = Phase::Challenge;
    takenOverHead.clear();
}

void LoginExchange::log(const QString& text, const QColor& color) const
{
    // Calling an empty std::function would throw, so without a receiver the text is dropped.
    if (logTo)
        logTo(text, color);
}

LoginExchange::Outcome LoginExchange::line(const QString& line, const QString& keyFile,
                                           bool unaskedDrop)
{
    Outcome o;
    if (phase == Phase::Done)
        return o;
    if (phase == Phase::Challenge) {
        // Moved on before the keys are read: even after NoKey a further line would count as a
        // verdict, so a new attempt needs start.
        phase = Phase::Verdict;
        const QStringList keys = HemraKeys::read(
            keyFile, [this](const QString& text, const QColor& color) { log(text, color); });
        if (keys.isEmpty()) {
            o.step = Step::NoKey;
            return o;
        }
        // The key is a secret: the log gets a fixed mask that does not even tell its length.
        log(tr("sending key [%1][%2]").arg(name, QStringLiteral("********")), QColor(Qt::black));
        o.step = Step::Answer;
        o.answer = name + u' ' + HemraKeys::choose(keys, line);
        return o;
    }
    if (line.startsWith(QStringLiteral("System>") + name + QStringLiteral(" Ok:"))) {
        phase = Phase::Done;
        refusals.reset();
        // Kept as UTF-8 bytes, since takenOver compares it with the raw line before decoding; for
        // N1 it is "System>N1 _TakenOver ".
        takenOverHead = "System>" + name.toUtf8() + " _TakenOver ";
        o.step = Step::LoggedIn;
        return o;
    }
    const LoginRefusals::Decision d =
        refusals.refused(line, name, QFileInfo(keyFile).absoluteFilePath(), unaskedDrop);
    for (const QString& text : d.logs)
        log(text, QColor(Qt::red));
    o.step = Step::Refused;
    o.retry = d.retry;
    return o;
}

QString LoginExchange::takenOver(const QByteArray& raw) const
{
    // Only System writes lines that come from System.
    if (takenOverHead.isEmpty() || !raw.startsWith(takenOverHead))
        return QString();
    const QString from = QString::fromUtf8(raw.mid(takenOverHead.size())).simplified();
    return tr("Taken over by a login from %1: not connecting again by itself.")
        .arg(HemraConnection::excerpt(from));
}
