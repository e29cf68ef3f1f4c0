#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

// When the link tries again by itself: after 1 s, then twice as long each time up to the
// longest wait; a login starts again at 1 s. A link that keeps dropping right after its login,
// or one that was taken over, stays down until the operator's next Connect. Times of logins
// and drops come from the caller; the wait itself is a timer.
class ReconnectBackoff : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultMax = 30;
    // A drop this soon after the login counts as quick; this many quick drops in a row end
    // reconnecting by itself.
    static constexpr int quickDropMs = 10000;
    static constexpr int maxQuickDrops = 3;

    explicit ReconnectBackoff(QObject* parent = nullptr);

    // 0 turns reconnecting by itself off, and a pending wait goes; negative counts as 0.
    void setMax(int seconds);
    int max() const { return maxS; }

    // The operator's Connect: the wait and the quick drops count afresh, staying down ends.
    void restart();
    // A login went through at `nowMs`: the next wait is 1 s again.
    void loggedIn(qint64 nowMs);
    // A logged-in link ended by itself at `nowMs`. True, with one red line, when this was one
    // quick drop too many: from now on it stays down.
    bool droppedAfterLogin(qint64 nowMs);
    // Nothing more by itself until restart().
    void stayDown() { down = true; }
    bool staysDown() const { return down; }

    // The wait for the next attempt begins, with its line; nothing when turned off.
    void schedule();
    // A pending wait ends with a line that says so.
    void cancel();
    // A pending wait ends without a line.
    void stop();
    // The pending wait in seconds; 0 when none is pending.
    int pendingSeconds() const { return timer.isActive() ? timer.interval() / 1000 : 0; }

signals:
    void pendingChanged(bool pending);
    // The wait is over: time for the next attempt.
    void due();
    void log(QString msg, QColor c = QColor(Qt::black));

private:
    QTimer timer;
    int maxS = defaultMax;
    int nextS = 1;
    int quickDrops = 0;
    bool down = false;
    qint64 loginMs = 0;
};
