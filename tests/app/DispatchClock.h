#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

// An application that times every outermost event dispatch of the main thread, so that a
// pause of the main thread can be put down to the event that took it, or to none: time spent
// outside any dispatch is the event loop itself, code run between loops, or a thread that was
// not running at all.
class DispatchClock : public QApplication
{
public:
    DispatchClock(int& argc, char** argv);

    // The longest dispatch and the time inside dispatches since the last take().
    struct Span
    {
        qint64 longestUs = 0;
        qint64 insideUs = 0;
        QString longest; // "event type -> receiver class (parent class)"
    };
    Span take();

    // While tallying, dispatches of at least minUs are added up by what they were.
    struct Cost
    {
        qint64 count = 0;
        qint64 totalUs = 0;
        qint64 maxUs = 0;
    };
    void setTally(bool on, qint64 minUs = 2000);
    const QHash<QString, Cost>& tally() const { return costs; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QElapsedTimer clock;
    Span span;
    QHash<QString, Cost> costs;
    bool tallying = false;
    qint64 tallyMinUs = 2000;
    int depth = 0;
};
