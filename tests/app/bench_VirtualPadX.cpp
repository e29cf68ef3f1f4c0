// How fast the virtual pad is, under a virtual X server of its own, in one run:
//  - a key press as a real X event (xdotool keydown) to its command at the device node, and
//    the key's release to its Stop, beside the same for an SDL virtual gamepad's button
//    (the reference) and beside xdotool's own run time; the release against the press (a
//    release that is final goes as fast as a press);
//  - a key held past the repeat delay: the Stops that reached the device while it was held;
//  - the focus moving to another client while a key is held, to the Stop at the device,
//    beside the key's release;
//  - the Escape key (an X event) to the last of ten STOP_ALL lines at the device node, once
//    the build has the Stop all of the engine (otherwise reported as missing).
// Run: bench_VirtualPadX [--rounds N]. It starts Xvfb and runs itself inside it.
#include "DispatchRig.h"
#include "XSession.h"

#include "gamepad/VirtualPad.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QString benchConfig()
{
    QString text = QStringLiteral(
        "CONTROLLER V \"Wendelor virtual pad\" \"*\"\nCONTROLLER T \"Test Pad\" \"*\"\n"
        "BUTTON B_U dpup U\n"
        "ACTION vOn vOn pm16c04-4.ch5 \"SetValue -60000\"\nACTION vOff vOff pm16c04-4.ch5 Stop\n"
        "ACTION tOn tOn pm16c04-4.ch6 \"SetValue -60000\"\nACTION tOff tOff pm16c04-4.ch6 Stop\n"
        "ASSIGN v V B_U 0 1 vOn\nASSIGN vr V B_U 0 0 vOff\n"
        "ASSIGN t T B_U 0 1 tOn\nASSIGN tr T B_U 0 0 tOff\n");
    QString stopAll = QStringLiteral("STOP_ALL");
    for (int i = 0; i < 10; ++i) {
        text += QStringLiteral("ACTION s%1 s%1 pm16c04-4.ch%1 Stop\n").arg(i);
        stopAll += QStringLiteral(" s%1").arg(i);
    }
    return text + stopAll + u'\n';
}

// Waits in a real event loop, looking every millisecond.
template<class Pred>
bool waitUntil(Pred pred, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    if (!pred())
        loop.exec();
    return pred();
}

int linesWith(const TestNode& node, const QByteArray& needle)
{
    const QList<QByteArray> lines = node.lines();
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QByteArray& l) { return l.contains(needle); }));
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// xdotool started without waiting for it; the time it took to end goes to ranMs.
void xdotoolAsync(QProcess& run, const QStringList& args, QElapsedTimer& started)
{
    started.start();
    run.start(QStringLiteral("xdotool"), args);
}

int inside(int rounds)
{
    Rig rig;
    rig.set(QStringLiteral("--virtual-pad"), QString());
    if (!rig.up(benchConfig()) || !rig.loggedIn()) {
        std::fprintf(stderr, "rig not up: %s\n", qPrintable(rig.server.errorString()));
        return 1;
    }
    rig.body->show();
    XSession x;
    x.useDisplay(qEnvironmentVariable("DISPLAY"));
    if (!QTest::qWaitForWindowExposed(rig.body.get()) || !x.focus(rig.body->winId()) ||
        !waitUntil([&] { return rig.body->isActiveWindow(); }, 5000)) {
        std::fprintf(stderr, "the window did not take the focus\n");
        return 1;
    }
    VirtualPad& vpad = rig.body->gamepadPump().virtualPad();
    if (!vpad.isAttached()) {
        std::fprintf(stderr, "no virtual pad\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    QList<double> keyPress, keyRelease, xdotoolRun, sdlPress, sdlRelease;
    for (int r = 0; r < rounds; ++r) {
        for (const char* action : {"keydown", "keyup"}) {
            const bool down = action[3] == 'd';
            const QByteArray want = down ? "pm16c04-4.ch5 SetValue" : "pm16c04-4.ch5 Stop";
            const int before = linesWith(rig.motor, want);
            QProcess run;
            run.setProcessEnvironment(env);
            QElapsedTimer clock;
            double ranMs = -1;
            QObject::connect(&run, &QProcess::finished, &run,
                             [&] { ranMs = clock.nsecsElapsed() / 1e6; });
            xdotoolAsync(run, {QString::fromLatin1(action), QStringLiteral("Up")}, clock);
            if (!waitUntil([&] { return linesWith(rig.motor, want) > before; }, 5000)) {
                std::fprintf(stderr, "no %s line after %s\n", want.constData(), action);
                return 1;
            }
            (down ? keyPress : keyRelease).append(clock.nsecsElapsed() / 1e6);
            waitUntil([&] { return ranMs >= 0; }, 5000);
            xdotoolRun.append(ranMs);
        }
        for (const bool down : {true, false}) {
            const QByteArray want = down ? "pm16c04-4.ch6 SetValue" : "pm16c04-4.ch6 Stop";
            const int before = linesWith(rig.motor, want);
            QElapsedTimer clock;
            clock.start();
            rig.pad.setButton(SDL_GAMEPAD_BUTTON_DPAD_UP, down);
            if (!waitUntil([&] { return linesWith(rig.motor, want) > before; }, 5000)) {
                std::fprintf(stderr, "no %s line from the SDL pad\n", want.constData());
                return 1;
            }
            (down ? sdlPress : sdlRelease).append(clock.nsecsElapsed() / 1e6);
        }
        // Out of step with the poll ticks from one round to the next.
        QTest::qWait(7 + r % 10);
    }
    std::printf("rounds: %d\n", rounds);
    std::printf("X key press -> command at device   : median %.1f ms\n", median(keyPress));
    if (vpad.releaseIsFinal())
        std::printf("X key release -> Stop at device    : median %.1f ms (the release is final: "
                    "the server sends repeats as presses alone)\n",
                    median(keyRelease));
    else
        std::printf("X key release -> Stop at device    : median %.1f ms (includes the %d ms "
                    "repeat grace: the server sends no repeats as presses alone)\n",
                    median(keyRelease), VirtualPad::repeatGraceMs);
    std::printf("key release - key press (medians)  : %+.1f ms (goal: at most +5 ms)\n",
                median(keyRelease) - median(keyPress));
    std::printf("xdotool run alone (spawn to exit)  : median %.1f ms\n", median(xdotoolRun));
    std::printf("SDL pad press -> command (reference): median %.1f ms\n", median(sdlPress));
    std::printf("SDL pad release -> Stop (reference) : median %.1f ms\n", median(sdlRelease));
    std::printf("ratio key press / SDL press        : %.2f\n", median(keyPress) / median(sdlPress));

    // Held for a second, well past the repeat delay: X repeats it all the while.
    {
        const int moves = linesWith(rig.motor, "pm16c04-4.ch5 SetValue");
        const int stops = linesWith(rig.motor, "pm16c04-4.ch5 Stop");
        if (!x.xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}) ||
            !waitUntil([&] { return linesWith(rig.motor, "pm16c04-4.ch5 SetValue") > moves; },
                       5000)) {
            std::fprintf(stderr, "no move for the held key\n");
            return 1;
        }
        QTest::qWait(1000);
        const int stopsHeld = linesWith(rig.motor, "pm16c04-4.ch5 Stop") - stops;
        const int movesHeld = linesWith(rig.motor, "pm16c04-4.ch5 SetValue") - moves;
        x.xdotool({QStringLiteral("keyup"), QStringLiteral("Up")});
        waitUntil([&] { return linesWith(rig.motor, "pm16c04-4.ch5 Stop") > stops; }, 5000);
        std::printf("key held 1 s: %d Stop(s) and %d move(s) at the device while held (want 0 "
                    "and 1)\n",
                    stopsHeld, movesHeld);
        QTest::qWait(50);
    }

    // The focus leaving for another client while a key is held, to the Stop at the device.
    const qulonglong other = x.startOtherClient();
    if (!other) {
        std::fprintf(stderr, "no other client\n");
        return 1;
    }
    QList<double> focusLoss, focusRun;
    for (int r = 0; r < rounds; ++r) {
        const int moves = linesWith(rig.motor, "pm16c04-4.ch5 SetValue");
        const int stops = linesWith(rig.motor, "pm16c04-4.ch5 Stop");
        if (!x.xdotool({QStringLiteral("keydown"), QStringLiteral("Up")}) ||
            !waitUntil([&] { return linesWith(rig.motor, "pm16c04-4.ch5 SetValue") > moves; },
                       5000)) {
            std::fprintf(stderr, "no move before the focus loss\n");
            return 1;
        }
        QProcess run;
        run.setProcessEnvironment(env);
        QElapsedTimer clock;
        double ranMs = -1;
        QObject::connect(&run, &QProcess::finished, &run,
                         [&] { ranMs = clock.nsecsElapsed() / 1e6; });
        xdotoolAsync(run, {QStringLiteral("windowfocus"), QString::number(other)}, clock);
        if (!waitUntil([&] { return linesWith(rig.motor, "pm16c04-4.ch5 Stop") > stops; }, 5000)) {
            std::fprintf(stderr, "no Stop after the focus loss\n");
            return 1;
        }
        focusLoss.append(clock.nsecsElapsed() / 1e6);
        waitUntil([&] { return ranMs >= 0; }, 5000);
        focusRun.append(ranMs);
        // Back, and the key let go in the window, so that the next press counts.
        if (!x.focus(rig.body->winId()) ||
            !waitUntil([&] { return rig.body->isActiveWindow(); }, 5000) ||
            !x.xdotool({QStringLiteral("keyup"), QStringLiteral("Up")})) {
            std::fprintf(stderr, "the window did not take the focus again\n");
            return 1;
        }
        QTest::qWait(20 + r % 10);
    }
    std::printf("focus to another client -> Stop    : median %.1f ms (xdotool windowfocus "
                "alone %.1f ms)\n",
                median(focusLoss), median(focusRun));
    std::printf("ratio focus loss / key release     : %.2f\n",
                median(focusLoss) / median(keyRelease));

    // Escape: the engine's Stop all, ten STOP_ALL actions.
    QList<double> escape;
    for (int r = 0; r < rounds; ++r) {
        rig.motor.clearLines();
        QProcess run;
        run.setProcessEnvironment(env);
        QElapsedTimer clock;
        xdotoolAsync(run, {QStringLiteral("key"), QStringLiteral("Escape")}, clock);
        const bool all = waitUntil(
            [&] {
                for (int i = 0; i < 10; ++i) {
                    if (linesWith(rig.motor,
                                  QStringLiteral("pm16c04-4.ch%1 Stop").arg(i).toUtf8()) < 1)
                        return false;
                }
                return true;
            },
            3000);
        run.waitForFinished(5000);
        if (!all) {
            std::printf("Escape -> last of ten STOP_ALL lines: not measured (no Stop all "
                        "lines arrived: this build has no Stop all on Escape)\n");
            return 0;
        }
        escape.append(clock.nsecsElapsed() / 1e6);
        // Resume for the next round, as the operator would (the button says "Resume").
        QTest::qWait(100);
        if (QPushButton* resume = rig.body->findChild<QPushButton*>(QStringLiteral("stopAllB")))
            resume->click();
        QTest::qWait(100);
    }
    std::printf("Escape -> last of ten STOP_ALL lines: median %.1f ms (xdotool run alone "
                "%.1f ms)\n",
                median(escape), median(xdotoolRun));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 30;
    bool isInside = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--inside")
            isInside = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = qBound(1, QByteArray(argv[++i]).toInt(), 1000);
    }
    if (isInside) {
        QApplication app(argc, argv);
        return inside(rounds);
    }
    QCoreApplication app(argc, argv);
    QString missing;
    if (!XSession::toolsPresent(&missing)) {
        std::fprintf(stderr, "%s is not installed\n", qPrintable(missing));
        return 1;
    }
    XSession x;
    if (!x.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(x.errorString()));
        return 1;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SDL_VIDEODRIVER"), QStringLiteral("dummy"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--inside"), QStringLiteral("--rounds"), QString::number(rounds)});
    if (!child.waitForFinished(10 * 60 * 1000)) {
        child.kill();
        child.waitForFinished(5000);
        return 1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}
