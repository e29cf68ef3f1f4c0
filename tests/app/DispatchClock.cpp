/*
 * Times the outermost event dispatches of the application and keeps their sum, a description of
 * the slowest and, while tallying is on, the cost per kind of dispatch. notify() measures and
 * feeds both records; take() hands out the current span and starts a fresh one, leaving the tally
 * alone.
 */
#include "DispatchClock.h"

#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A timer (interval 0 or more) is told apart from the others by its interval.
QString describe(QEvent::Type type, const QMetaObject* meta, int interval,
                 const QMetaObject* parentMeta)
{
    // valueToKey() returns null for a type without a name in the enum; the number is shown
    // instead.
    const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    QString who = QString::fromLatin1(meta->className());
    if (interval >= 0)
        who += QStringLiteral(" %1 ms").arg(interval);
    return QStringLiteral("%1 -> %2 (%3)")
        .arg(typeName ? QString::fromLatin1(typeName) : QString::number(type), who,
             parentMeta ? QString::fromLatin1(parentMeta->className())
                        : QStringLiteral("no parent"));
}

} // namespace

DispatchClock::DispatchClock(int& argc, char** argv)
    : QApplication(argc, argv)
{
    clock.start();
}

DispatchClock::Span DispatchClock::take()
{
    return std::exchange(span, {});
}

void DispatchClock::setTally(bool on, qint64 minUs)
{
    tallying = on;
    tallyMinUs = minUs;
}

bool DispatchClock::notify(QObject* receiver, QEvent* event)
{
    // An event sent from within a handler passes straight through: its time is already part of the
    // outer dispatch and would be counted twice.
    if (depth > 0 || !receiver || !event)
        return QApplication::notify(receiver, event);
    // Named before the dispatch: a deferred deletion leaves no receiver to name afterwards.
    const QEvent::Type type = event->type();
    const QObject* parent = receiver->parent();
    const QMetaObject* parentMeta = parent ? parent->metaObject() : nullptr;
    const QMetaObject* meta = receiver->metaObject();
    const auto* timer = qobject_cast<const QTimer*>(receiver);
    // -1 marks a receiver that is no timer.
    const int interval = timer ? timer->interval() : -1;
    ++depth;
    const qint64 from = clock.nsecsElapsed();
    const bool result = QApplication::notify(receiver, event);
    const qint64 us = (clock.nsecsElapsed() - from) / 1000;
    --depth;
    span.insideUs += us;
    if (us > span.longestUs) {
        span.longestUs = us;
        span.longest = describe(type, meta, interval, parentMeta);
    }
    if (tallying && us >= tallyMinUs) {
        // Timers with the same class, parent class and interval share one entry.
        Cost& c = costs[describe(type, meta, interval, parentMeta)];
        ++c.count;
        c.totalUs += us;
        c.maxUs = std::max(c.maxUs, us);
    }
    return result;
}
