/*
 * Checks and keeps the target of a connection attempt and words its failures. It opens nothing and
 * runs no timer: begin must succeed first, since the texts quote the host and port it stored.
 */
#include "hemra/ConnectAttempt.h"

#include "hemra/HemraConnection.h"

#include <QCoreApplication>

namespace {

// The class is no QObject, so the texts are looked up in the HemraConnection context.
QString tr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

void ConnectAttempt::setTimeouts(int connect, int login)
{
    // Zero or a negative time becomes 1 ms.
    connectMs = qMax(1, connect);
    loginMs = qMax(1, login);
}

bool ConnectAttempt::begin(const QString& host, const QString& port, const QString& origin,
                           QString& refusal)
{
    bool ok = false;
    const int number = port.toInt(&ok);
    // Checked as an int before narrowing: 70000 cast to quint16 would become port 4464. A refusal
    // leaves the earlier target untouched.
    if (!ok || number < 1 || number > 65535) {
        refusal = tr("Hemra port [%1] is not a number from 1 to 65535: not connecting.")
                      .arg(HemraConnection::excerpt(port));
        return false;
    }
    hostName = host;
    portNumber = quint16(number);
    from = origin;
    return true;
}

QString ConnectAttempt::timedOutText(bool opened) const
{
    // 10000 ms reads "10" and 2500 ms reads "2.5".
    const QString seconds = QString::number(timeoutMs(opened) / 1000.0);
    return opened ? tr("Hemra at %1 port %2 did not finish the login within %3 s: giving up this "
                       "attempt.")
                        .arg(hostName, QString::number(portNumber))
                        .arg(seconds)
                  : tr("Hemra at %1 port %2 did not answer within %3 s: giving up this attempt.")
                        .arg(hostName, QString::number(portNumber))
                        .arg(seconds);
}

QString ConnectAttempt::failedText(const QString& error) const
{
    // The first sentence is what people search the log for; the rest tells where to look.
    QString text = tr("Can't connect to Hemra at %1 port %2: %3")
                       .arg(hostName, QString::number(portNumber), error);
    if (!from.isEmpty())
        text += tr(". %1 Is the server running there?").arg(from);
    return text;
}
