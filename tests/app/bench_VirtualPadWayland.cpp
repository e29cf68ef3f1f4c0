// How fast the virtual pad lets go natively on Wayland, under a headless sway of its own,
// with the real program and the real server, in one run:
//  - the focus moving to another client (swaymsg) while a key is held, to the Stop at the
//    device, beside swaymsg's own run time (goal: 30 ms);
//  - a held key's release (a virtual keyboard's, wtype) to its Stop at the device: a release
//    on Wayland is final, so no wait for a repeat goes with it (goal: below the 30 ms grace
//    that a release waits where repeats are not marked).
// Run: bench_VirtualPadWayland [--rounds N]. Exits with 1 when a goal is missed, 2 when the
// rig does not come up or sway, wtype or the toolkit's Wayland plugin are missing.
#include "WaylandPadProgram.h"

#include "gamepad/VirtualPad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

const QString moveUp = QStringLiteral("pm16c04-4.ch5 got [SetValue -60000]");
const QString stopUp = QStringLiteral("pm16c04-4.ch5 got [Stop]");

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}

double worst(const QList<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// Looks at the device's log every millisecond, for ten seconds at most; the time it took.
double msUntilStop(const WaylandPadProgram& rig, int count, const QElapsedTimer& clock)
{
    while (rig.deviceCount(stopUp) < count && clock.elapsed() < 10000)
        QTest::qWait(1);
    return rig.deviceCount(stopUp) >= count ? clock.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 30;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--rounds"));
    if (at > 0 && at + 1 < args.size())
        rounds = qBound(1, args.at(at + 1).toInt(), 1000);
    QString missing;
    if (!WaylandSession::toolsPresent(&missing)) {
        std::fprintf(stderr, "%s is not installed\n", qPrintable(missing));
        return 2;
    }
    WaylandPadProgram rig;
    if (!rig.start()) {
        std::fprintf(stderr, "rig not up: %s\n", qPrintable(rig.errorString()));
        return 2;
    }
    QList<double> focusLoss, focusRun, release;
    for (int round = 1; round <= rounds; ++round) {
        // Held, then the focus goes; the key comes up in the other client.
        if (!rig.wl.hold(QStringLiteral("Up")) || !rig.waitForDevice(moveUp, 2 * round - 1)) {
            std::fprintf(stderr, "no move before the focus loss\n");
            return 2;
        }
        QElapsedTimer clock;
        clock.start();
        rig.wl.focus(WaylandSession::otherTitle());
        const double lost = msUntilStop(rig, 2 * round - 1, clock);
        if (lost < 0) {
            std::fprintf(stderr, "no Stop after the focus loss\n");
            return 1;
        }
        focusLoss << lost;
        rig.wl.letGo();
        clock.restart();
        const bool back = rig.wl.focus(WaylandPadProgram::title());
        focusRun << clock.nsecsElapsed() / 1e6;
        if (!back || !rig.focusProgram()) {
            std::fprintf(stderr, "the window did not take the focus again\n");
            return 2;
        }
        QTest::qWait(50);
        // Held and let go in the window.
        if (!rig.wl.hold(QStringLiteral("Up")) || !rig.waitForDevice(moveUp, 2 * round)) {
            std::fprintf(stderr, "no move after the focus came back\n");
            return 1;
        }
        QTest::qWait(20);
        clock.restart();
        rig.wl.letGo();
        const double stopped = msUntilStop(rig, 2 * round, clock);
        if (stopped < 0) {
            std::fprintf(stderr, "no Stop after the release\n");
            return 1;
        }
        release << stopped;
    }
    std::printf("rounds: %d (Qt %s, Wayland)\n", rounds, qVersion());
    std::printf("focus to another client -> Stop at device: median %.1f ms, worst %.1f ms "
                "(swaymsg focus run alone: median %.1f ms; goal: median at most 30 ms)\n",
                median(focusLoss), worst(focusLoss), median(focusRun));
    std::printf("key release -> Stop at device            : median %.1f ms, worst %.1f ms "
                "(goal: median below the %d ms repeat grace)\n",
                median(release), worst(release), VirtualPad::repeatGraceMs);
    std::printf("ratio focus loss / key release (medians) : %.2f\n",
                median(focusLoss) / median(release));
    const bool met = median(focusLoss) <= 30 && median(release) < VirtualPad::repeatGraceMs;
    std::printf("%s\n", met ? "goals met" : "GOAL MISSED");
    return met ? 0 : 1;
}
