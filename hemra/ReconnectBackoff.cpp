#include "hemra/ReconnectBackoff.h"

#include <QCoreApplication>

namespace {

// The link's lines keep the context they were translated in.
QString linkTr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

ReconnectBackoff::ReconnectBackoff(QObject* parent)
    : QObject(parent)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] {
        emit pendingChanged(false);
        emit due();
    });
}

void ReconnectBackoff::setMax(int seconds)
{
    maxS = qMax(0, seconds);
    if (maxS == 0)
        stop();
}

void ReconnectBackoff::restart()
{
    nextS = 1;
    quickDrops = 0;
    down = false;
}

void ReconnectBackoff::loggedIn(qint64 nowMs)
{
    nextS = 1;
    loginMs = nowMs;
}

bool ReconnectBackoff::droppedAfterLogin(qint64 nowMs)
{
    // Whatever the server says: a link that keeps dropping right after its login only
    // trades the name back and forth, and each time a Stop may fall in the gap.
    quickDrops = nowMs - loginMs < quickDropMs ? quickDrops + 1 : 0;
    if (quickDrops < maxQuickDrops)
        return false;
    down = true;
    emit log(linkTr("The connection to Hemra dropped %1 times within %2 s of the login: not "
                    "connecting again by itself; press Connect to try again.")
                 .arg(quickDrops)
                 .arg(quickDropMs / 1000),
             QColor(Qt::red));
    return true;
}

void ReconnectBackoff::schedule()
{
    if (maxS <= 0)
        return;
    const int delay = qMin(nextS, maxS);
    nextS = qMin(nextS * 2, maxS);
    emit log(linkTr("Connecting to Hemra again in %1 s.").arg(delay));
    timer.start(delay * 1000);
    emit pendingChanged(true);
}

void ReconnectBackoff::cancel()
{
    if (!timer.isActive())
        return;
    timer.stop();
    emit log(linkTr("Reconnecting to Hemra cancelled."));
    emit pendingChanged(false);
}

void ReconnectBackoff::stop()
{
    if (!timer.isActive())
        return;
    timer.stop();
    emit pendingChanged(false);
}
