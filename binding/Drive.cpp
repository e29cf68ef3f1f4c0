#include "binding/Drive.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

using Cause = CommandSender::Cause;

// Edges given in the file as decimals meet their reports exactly: 0.15 - 0.05 is 0.1.
constexpr double slack = 1e-9;

int signOf(double v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

} // namespace

Drive::Drive(const DriveDef& def, const DriveSettings& settings)
    : d(def)
    , s(settings)
{}

int Drive::periodMs() const
{
    return qMax(1, 1000 / qMax(1, s.rate));
}

int Drive::bandsUp(double magnitude) const
{
    int k = 0;
    while (k < d.bands.size() && magnitude >= d.bands.at(k).threshold)
        ++k;
    return k;
}

bool Drive::leavesRest(double magnitude) const
{
    if (d.proportional)
        return magnitude > s.deadzone;
    return !d.bands.isEmpty() && magnitude >= d.bands.first().threshold;
}

bool Drive::restDownward(double magnitude) const
{
    const double edge = d.proportional      ? s.deadzone
                        : d.bands.isEmpty() ? 1
                                            : d.bands.first().threshold;
    return magnitude <= edge - s.hysteresis + slack || magnitude == 0;
}

bool Drive::frees(double magnitude) const
{
    return zeroOnly ? magnitude == 0 : restDownward(magnitude);
}

int Drive::speedFor(double magnitude) const
{
    // Rescaled past the dead zone, so the speed starts at MIN with no jump at its edge.
    const double u = std::clamp((magnitude - s.deadzone) / (1 - s.deadzone), 0.0, 1.0);
    const double f = d.expo * u * u * u + (1 - d.expo) * u;
    return int(std::lround(d.min + (d.max - d.min) * f));
}

Drive::Command Drive::speed(int v, int before, bool start) const
{
    // Slowing down is as safe as a Stop: it goes out also while the link is not answering.
    return {d.speedCommand(v), start || v > before ? Cause::Press : Cause::Release, start};
}

void Drive::rest()
{
    side = 0;
    band = 0;
    sentValue = 0;
    started = false;
    awaiting = false;
    lateSaid = false;
    lateNow = false;
}

double Drive::speedNow() const
{
    return d.proportional ? double(sentValue) : band > 0 ? d.bands.at(band - 1).speed : 0.0;
}

Drive::Command Drive::ask(qint64 nowMs)
{
    awaiting = true;
    askedAt = nowMs;
    return {d.positionQuery, Cause::Press, !started};
}

QList<Drive::Command> Drive::fromRest(double value, qint64 nowMs)
{
    const double a = std::abs(value);
    if (!leavesRest(a))
        return {};
    QList<Command> out;
    side = signOf(value);
    if (d.bounded()) {
        // The speed and the move wait for the position.
        if (d.proportional) {
            sentValue = latestValue = speedFor(a);
            sentAt = changedAt = nowMs;
        } else {
            band = bandsUp(a);
        }
        started = false;
        lateSaid = false;
        return {ask(nowMs)};
    }
    if (d.proportional) {
        sentValue = latestValue = speedFor(a);
        sentAt = changedAt = nowMs;
        out << speed(sentValue, 0, true);
    } else {
        band = bandsUp(a);
        out << Command{d.bands.at(band - 1).command, Cause::Press, true};
    }
    out << Command{side > 0 ? d.plus : d.minus, Cause::Press, true};
    return out;
}

QList<Drive::Command> Drive::report(double value, qint64 nowMs)
{
    const double a = std::abs(value);
    if (dead) {
        dead = !frees(a);
        zeroOnly = zeroOnly && dead;
        return {};
    }
    if (side == 0)
        return fromRest(value, nowMs);

    QList<Command> out;
    const int sign = signOf(value);
    if ((sign != 0 && sign != side) || restDownward(a)) {
        // Through the centre without a report there: stop first, then the new side.
        out << Command{d.stop, Cause::Release, false};
        rest();
        if (sign != 0)
            out << fromRest(value, nowMs);
        return out;
    }
    // A bounded drive not yet started sends its speed with its first move.
    const bool quiet = d.bounded() && !started;
    if (d.proportional) {
        const int v = speedFor(a);
        if (v != latestValue) {
            latestValue = v;
            changedAt = nowMs;
        }
        if (quiet) {
            sentValue = latestValue;
            return out;
        }
        const bool big = std::abs(v - sentValue) * 50 >= d.max - d.min; // 2 % of the range
        if (big && nowMs - sentAt >= periodMs()) {
            out << speed(v, sentValue, false);
            sentValue = v;
            sentAt = nowMs;
            // The move follows the new speed once the position is known.
            if (d.bounded() && !awaiting)
                out << ask(nowMs);
        }
        return out;
    }
    const int up = bandsUp(a);
    if (up > band) {
        band = up;
        if (quiet)
            return out;
        out << Command{d.bands.at(band - 1).command, Cause::Press, false};
        if (d.bounded() && !awaiting)
            out << ask(nowMs);
        return out;
    }
    // Down an edge only below its threshold minus the hysteresis.
    int kept = 0;
    while (kept < band && a > d.bands.at(kept).threshold - s.hysteresis + slack)
        ++kept;
    if (kept == 0)
        kept = 1; // rest was handled above
    if (kept < band) {
        band = kept;
        if (quiet)
            return out;
        out << Command{d.bands.at(band - 1).command, Cause::Release, false};
        if (d.bounded() && !awaiting)
            out << ask(nowMs);
    }
    return out;
}

QList<Drive::Command> Drive::position(std::optional<double> at, qint64 nowMs)
{
    if (!d.bounded() || side == 0 || !awaiting)
        return {};
    awaiting = false;
    lateSaid = false;
    nextAsk = nowMs + qMax<qint64>(1, leadMs() / 3);
    if (!at) {
        // No number: no move from it. Leaving rest, the drive stays at rest until the stick
        // does; moving, the motor stops at its last target.
        if (!started)
            startNotSent();
        return {};
    }
    QList<Command> out;
    const bool start = !started;
    if (start) {
        out << (d.proportional ? speed(sentValue, 0, true)
                               : Command{d.bands.at(band - 1).command, Cause::Press, true});
    }
    haveReported = true;
    reported = *at;
    target = *at + side * speedNow() * d.lead;
    ++renewals;
    out << Command{d.moveTo(side, *at, speedNow()), Cause::Press, start};
    started = true;
    return out;
}

void Drive::refuse(double value)
{
    if (frees(std::abs(value))) {
        dead = false;
        zeroOnly = false;
    } else if (side == 0) {
        dead = true;
    }
}

QList<Drive::Command> Drive::letGo()
{
    dead = true;
    if (side == 0)
        return {};
    rest();
    return {Command{d.stop, Cause::Release, false}};
}

void Drive::startNotSent()
{
    rest();
    dead = true;
}

void Drive::holdUntilRest(bool zeroToo)
{
    startNotSent();
    zeroOnly = zeroOnly || zeroToo;
}

qint64 Drive::speedDueAt() const
{
    // A bounded drive not yet started sends its speed with its first move.
    if (side == 0 || !d.proportional || latestValue == sentValue || (d.bounded() && !started))
        return -1;
    const bool big = std::abs(latestValue - sentValue) * 50 >= d.max - d.min;
    // A big change waits only for the rate; a small one until the value has been still.
    const qint64 rateEnd = sentAt + periodMs();
    return big ? rateEnd : qMax(rateEnd, changedAt + periodMs());
}

qint64 Drive::askDueAt() const
{
    if (side == 0 || !d.bounded())
        return -1;
    if (awaiting)
        return askedAt + qMax<qint64>(1, leadMs());
    return started ? nextAsk : -1;
}

qint64 Drive::dueAt() const
{
    const qint64 speedAt = speedDueAt();
    const qint64 askAt = askDueAt();
    return speedAt < 0 ? askAt : askAt < 0 ? speedAt : qMin(speedAt, askAt);
}

QList<Drive::Command> Drive::due(qint64 nowMs)
{
    QList<Command> out;
    const qint64 speedAt = speedDueAt();
    if (speedAt >= 0 && nowMs >= speedAt) {
        out << speed(latestValue, sentValue, false);
        sentValue = latestValue;
        sentAt = nowMs;
        if (d.bounded() && !awaiting)
            out << ask(nowMs);
    }
    const qint64 askAt = askDueAt();
    if (askAt >= 0 && nowMs >= askAt) {
        // No answer within the lead: nothing was renewed, so the motor stops at its last
        // target. Say so once, and ask again.
        if (awaiting && !lateSaid)
            lateNow = true;
        lateSaid = lateSaid || awaiting;
        out << ask(nowMs);
    }
    return out;
}

QString Drive::stateText() const
{
    if (side == 0)
        return QStringLiteral("rest");
    QString text = d.proportional
                       ? QString::number(sentValue)
                       : QStringLiteral("band %1: %2").arg(band).arg(d.bands.at(band - 1).command);
    if (d.bounded() && started && haveReported)
        text += QStringLiteral(" · pos %1 → %2")
                    .arg(DriveDef::positionText(reported), DriveDef::positionText(target));
    return text;
}
