/*
 * Limits how often each axis of each pad is evaluated, with one slot per pad and button that holds
 * the last evaluation time and a single-shot timer. allows() either lets a change through and
 * stops the timer, or leaves the timer to emit due() at the end of the interval. The signal
 * carries no value, so its receiver has to look up the axis's value at that moment.
 */
#include "binding/RateCap.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

QString slotKey(int padId, const QString& buttonId)
{
    return QString::number(padId) + u'/' + buttonId;
}

} // namespace

RateCap::RateCap(QObject* parent)
    : QObject(parent)
{
    // The lambda shares ownership of the timer, which therefore lives as long as a copy of the
    // clock does.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
}

RateCap::~RateCap()
{
    clear();
}

void RateCap::clear()
{
    for (Slot& slot : axes)
        delete slot.timer;
    axes.clear();
}

void RateCap::setInterval(int ms)
{
    rateMs = ms;
    clear();
}

void RateCap::setClock(std::function<qint64()> now)
{
    clock = std::move(now);
}

bool RateCap::allows(int padId, const QString& buttonId, bool atRest)
{
    if (rateMs <= 0)
        return true;
    const QString key = slotKey(padId, buttonId);
    Slot& slot = axes[key];
    const qint64 now = clock();
    // A lastEvaluation of -1 means never evaluated, so an axis's first change passes at once.
    if (atRest || slot.lastEvaluation < 0 || now - slot.lastEvaluation >= rateMs) {
        if (slot.timer)
            slot.timer->stop();
        slot.lastEvaluation = now;
        return true;
    }
    // With an interval of 50 ms and the last evaluation at 100, a change at 120 starts the timer
    // for 30 ms. Further changes before 150 leave it running.
    if (!slot.timer) {
        slot.timer = new QTimer(this);
        slot.timer->setSingleShot(true);
        slot.timer->setTimerType(Qt::PreciseTimer);
        // The slot is looked up by key at the timeout, not captured by reference, because QHash
        // may move its entries when it grows.
        connect(slot.timer, &QTimer::timeout, this, [this, key, padId, buttonId] {
            auto it = axes.find(key);
            if (it == axes.end())
                return;
            it->lastEvaluation = clock();
            emit due(padId, buttonId);
        });
    }
    // The interval runs from the last evaluation, not from this change: a value held back
    // comes no later than one interval after the one before it.
    if (!slot.timer->isActive())
        slot.timer->start(int(qMax<qint64>(1, rateMs - (now - slot.lastEvaluation))));
    return false;
}

void RateCap::endInterval(int padId, const QString& buttonId)
{
    if (axes.isEmpty())
        return;
    auto it = axes.find(slotKey(padId, buttonId));
    if (it != axes.end() && it->timer)
        it->timer->stop();
}

int RateCap::pendingMs(int padId, const QString& buttonId) const
{
    auto it = axes.constFind(slotKey(padId, buttonId));
    if (it == axes.constEnd() || !it->timer || !it->timer->isActive())
        return -1;
    return it->timer->interval();
}

void RateCap::forget(const std::function<bool(int)>& gone)
{
    for (auto it = axes.begin(); it != axes.end();) {
        // The pad id stands before the first slash of the key, so a slash inside a button id does
        // no harm.
        if (gone(it.key().section(u'/', 0, 0).toInt())) {
            delete it->timer;
            it = axes.erase(it);
        } else {
            ++it;
        }
    }
}
