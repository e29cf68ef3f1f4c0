// Idle CPU with the drawn pad shown beside the rows, against the rows alone, side by side in
// one run: the phases alternate so that a change in the machine's load hits both. A second
// pair moves a stick 60 times a second, for what drawing costs while something happens.
//
//     bench_PadPicture [--seconds N]     (each phase N seconds, 4 rounds; default 1.5)
#include "VirtualGamepad.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"
#include "gamepad/Pad.h"
#include "gamepad/PadPicture.h"
#include "gamepad/SDL3c.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
double cpuMillis()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    double seconds = 1.5;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::clamp(args.at(at + 1).toDouble(), 0.2, 60.0);

    ConfigFile config;
    if (!config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg")))
        return 1;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(config, actions, sets, controllers, buttons, assigns);
    SDL3c pump;
    pump.setControllerTable(controllers);
    pump.setButtonTable(buttons);
    pump.setPollInterval(10);
    pump.start();
    VirtualGamepad gamepad;
    if (!gamepad.attach("Bench Pad"))
        return 1;
    QTest::qWait(300);
    Pad* pad = pump.connectedPads().findPad(int(gamepad.instanceId()));
    if (!pad)
        return 1;
    pad->showCaptions(assigns);
    pad->frame()->resize(pad->frame()->sizeHint());
    pad->frame()->show();
    if (!QTest::qWaitForWindowExposed(pad->frame()))
        return 1;

    QTimer stick;
    int step = 0;
    QObject::connect(&stick, &QTimer::timeout, [&] {
        gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX,
                        Sint16(std::lround(20000 * std::sin(++step / 9.0))));
    });

    // One phase: the picture shown or not, the stick still or moving; CPU ms per second.
    auto phase = [&](bool shown, bool moving) {
        pad->picture()->setVisible(shown);
        if (moving)
            stick.start(16);
        QTest::qWait(100); // settle
        const double cpu0 = cpuMillis();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(int(seconds * 1000));
        const double rate = (cpuMillis() - cpu0) / (wall.elapsed() / 1000.0);
        stick.stop();
        return rate;
    };
    double idleRows = 0, idlePicture = 0, movingRows = 0, movingPicture = 0;
    const int paintsBefore = pad->picture()->paintCount();
    int idlePaints = 0;
    for (int round = 0; round < 4; ++round) {
        idleRows += phase(false, false);
        const int p0 = pad->picture()->paintCount();
        idlePicture += phase(true, false);
        // Showing it paints it once; any further paint while idle would be waste.
        idlePaints += std::max(0, pad->picture()->paintCount() - p0 - 1);
        movingRows += phase(false, true);
        movingPicture += phase(true, true);
    }
    std::printf("idle:   rows %.2f ms/s, rows and picture %.2f ms/s, ratio %.3f; paints while "
                "idle %d\n",
                idleRows / 4, idlePicture / 4, idlePicture / std::max(1e-6, idleRows), idlePaints);
    std::printf("moving: rows %.2f ms/s, rows and picture %.2f ms/s, ratio %.3f; %d paints\n",
                movingRows / 4, movingPicture / 4, movingPicture / std::max(1e-6, movingRows),
                pad->picture()->paintCount() - paintsBefore);
    return 0;
}
