/*
 * Simulates motors whose positions follow from a start point, a speed and a monotonic clock
 * instead of being stepped. answer() parses a command, brings the channel's start up to date with
 * rebase(), changes target or speed, and has scheduleArrival() set the one timer shared by all
 * channels to the earliest arrival. noteArrivals() then ends the moves that are due and sets the
 * timer again. Reads compute from the clock, so they do not depend on the timer having fired.
 */
#include "SimulatedMotor.h"

#include <QTimer>

#include <cmath>
#include <limits>
#include <utility>

SimulatedMotor::SimulatedMotor(QByteArray name, Logger log, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_log(std::move(log))
    , m_arrival(new QTimer(this))
{
    m_clock.start();
    m_arrival->setSingleShot(true);
    // A coarse timer may fire some percent early or late, which would shift the logged arrival.
    m_arrival->setTimerType(Qt::PreciseTimer);
    connect(m_arrival, &QTimer::timeout, this, &SimulatedMotor::noteArrivals);
}

// Held at the target once the distance is covered: from 0 to 10 at 100 steps/s, 0.05 s gives 5 and
// anything from 0.1 s on gives 10.
double SimulatedMotor::positionAt(const Channel& c, qint64 ns)
{
    if (!c.moving)
        return c.from;
    const double distance = std::abs(c.to - c.from);
    const double travelled = c.speed * double(ns - c.startNs) / 1e9;
    if (travelled >= distance)
        return c.to;
    return c.to > c.from ? c.from + travelled : c.from - travelled;
}

qint64 SimulatedMotor::arrivalNs(const Channel& c)
{
    // Speed is above 0 here: it starts at speedMiddle and answer() refuses anything else. From 0
    // to 250 at 1000 steps/s takes 250000000 ns.
    const double ns = std::abs(c.to - c.from) / c.speed * 1e9;
    // The cap keeps the conversion to qint64, and the sum with startNs below, from overflowing on
    // a huge distance.
    if (ns > double(std::numeric_limits<qint64>::max() / 2))
        return std::numeric_limits<qint64>::max() / 2;
    return c.startNs + qint64(std::ceil(ns));
}

void SimulatedMotor::rebase(const QByteArray& name, Channel& c, qint64 ns)
{
    if (c.moving && arrivalNs(c) <= ns) {
        arrive(name, c);
        return;
    }
    // The position has to be taken before startNs changes, as it is measured from the old start.
    c.from = positionAt(c, ns);
    c.startNs = ns;
}

void SimulatedMotor::arrive(const QByteArray& name, Channel& c)
{
    c.moving = false;
    c.from = c.to;
    m_log(QStringLiteral("Motor %1 stops at %2 (target reached)")
              .arg(label(name), QString::fromLatin1(format(c.from))));
}

double SimulatedMotor::position(const QByteArray& channel) const
{
    const auto it = m_channels.constFind(channel);
    return it == m_channels.cend() ? 0 : positionAt(*it, now());
}

QByteArray SimulatedMotor::valueText(const QByteArray& channel) const
{
    const auto it = m_channels.constFind(channel);
    if (it == m_channels.cend())
        return QByteArrayLiteral("0");
    const double p = positionAt(*it, now());
    // Off the target the value is rounded: on the way to 10.5 a position of 3.2 reads 3, and at
    // the end it reads 10.5.
    return format(p == it->to ? p : std::round(p));
}

// Compares the arrival with the clock, since the moving flag stays set until the timer or a
// rebase() clears it.
bool SimulatedMotor::isMoving(const QByteArray& channel) const
{
    const auto it = m_channels.constFind(channel);
    return it != m_channels.cend() && it->moving && arrivalNs(*it) > now();
}

QString SimulatedMotor::label(const QByteArray& channel) const
{
    return QString::fromLatin1(channel.isEmpty() ? m_name : m_name + '.' + channel);
}

QByteArray SimulatedMotor::format(double position)
{
    // Whole steps while under way; a target reached reads as it was given.
    return QByteArray::number(position, 'g', 15);
}

// Finds or creates the channel; null with *error set when the limit is reached. The pointer goes
// into the hash, so it is good only until the next insertion.
SimulatedMotor::Channel* SimulatedMotor::channel(const QByteArray& name, QByteArray* error)
{
    auto it = m_channels.find(name);
    if (it != m_channels.end())
        return &*it;
    if (m_channels.size() >= maxChannels) {
        *error = "Er: More than " + QByteArray::number(maxChannels) + " channels.";
        return nullptr;
    }
    return &*m_channels.insert(name, Channel());
}

QByteArray SimulatedMotor::answer(const QByteArray& channelName, const QByteArray& command,
                                  const QByteArray& params)
{
    // Command names are checked before a channel is looked up, so an unknown command creates none.
    double speed = 0;
    if (command == "SpeedLow")
        speed = speedLow;
    else if (command == "SpeedMiddle")
        speed = speedMiddle;
    else if (command == "SpeedHigh")
        speed = speedHigh;
    else if (command == "SetSpeed") {
        bool number = false;
        speed = params.toDouble(&number);
        // Written as !(speed > 0) so that NaN, which fails every comparison, is refused too.
        if (!number || !(speed > 0) || speed > maxSpeed)
            return "Er: SetSpeed needs a number of steps a second above 0, up to " +
                   QByteArray::number(maxSpeed, 'g', 3) + '.';
    } else if (command != "SetValue" && command != "Stop" && command != "GetValue")
        return {};

    if (command == "SetValue") {
        if (params.isEmpty())
            return QByteArrayLiteral("Er: SetValue needs a value.");
        bool number = false;
        const double target = params.toDouble(&number);
        if (!number || !std::isfinite(target))
            return QByteArrayLiteral("Er: SetValue needs a number.");
        QByteArray error;
        Channel* c = channel(channelName, &error);
        if (!c)
            return error;
        const qint64 ns = now();
        rebase(channelName, *c, ns);
        c->to = target;
        // A target equal to the present position starts no move, so nothing is logged; a timer
        // left from a replaced move finds nothing due.
        c->moving = c->from != target;
        if (c->moving) {
            m_log(QStringLiteral("Motor %1 starts at %2 toward %3 at %4 steps/s")
                      .arg(label(channelName), QString::fromLatin1(format(c->from)),
                           QString::fromLatin1(format(target)),
                           QString::fromLatin1(format(c->speed))));
            scheduleArrival();
        }
        return QByteArrayLiteral("Ok:");
    }
    // Answered before channel() is called, so reading an unknown name does not use up one of the
    // maxChannels entries.
    if (command == "GetValue")
        return valueText(channelName);
    QByteArray error;
    Channel* c = channel(channelName, &error);
    if (!c)
        return error;
    const qint64 ns = now();
    rebase(channelName, *c, ns);
    if (command == "Stop") {
        const bool wasMoving = c->moving;
        c->moving = false;
        // A motor stops on a whole step.
        if (wasMoving) {
            c->from = std::round(c->from);
            // The target follows the stop, since valueText() and a later arrival check compare
            // with it: stopped at 3.4, both become 3.
            c->to = c->from;
            m_log(QStringLiteral("Motor %1 stops at %2")
                      .arg(label(channelName), QString::fromLatin1(format(c->from))));
        }
        scheduleArrival();
        return QByteArrayLiteral("Ok:");
    }
    // Set only after rebase(), which still needs the old speed. Going from 0 to 1000 at 100
    // steps/s, a change to 1000 after 2 s starts again from 200 and needs 0.8 s more.
    c->speed = speed;
    if (c->moving)
        scheduleArrival();
    return QByteArrayLiteral("Ok:");
}

void SimulatedMotor::noteArrivals()
{
    const qint64 ns = now();
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
        Channel& c = *it;
        if (c.moving && arrivalNs(c) <= ns)
            arrive(it.key(), c);
    }
    // The timer is single-shot: it has to be set again for moves still under way, also after a
    // wait cut to a day.
    scheduleArrival();
}

void SimulatedMotor::scheduleArrival()
{
    qint64 next = -1;
    for (const Channel& c : std::as_const(m_channels)) {
        if (c.moving) {
            const qint64 at = arrivalNs(c);
            if (next < 0 || at < next)
                next = at;
        }
    }
    if (next < 0) {
        m_arrival->stop();
        return;
    }
    // Rounded up to whole milliseconds: with 0.4 ms left, rounding down would give 0 and wake the
    // timer again and again before the arrival.
    const qint64 waitMs = (next - now() + 999999) / 1000000;
    // A move for days is looked at again within a day.
    m_arrival->start(int(qBound<qint64>(0, waitMs, qint64(86400000))));
}
