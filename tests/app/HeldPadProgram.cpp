#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/Startup.h"
#include "gamepad/SDL3c.h"
#include "hemra/Hemra.h"

#include <QTimer>

#include <cmath>

// The program's own start-up with one virtual gamepad whose up button is held from the moment
// the pad is seen and the link is up, so that tests can stop a program that is driving a motor.
// With WENDELOR_HELD_AXIS=rightx:0.95 it holds that stick out instead.
int main(int argc, char** argv)
{
    // Outlives SDL; a pad still attached at SDL's shut-down goes with it.
    VirtualGamepad pad;
    const QString held = qEnvironmentVariable("WENDELOR_HELD_AXIS");
    const SDL_GamepadAxis axis =
        SDL_GetGamepadAxisFromString(held.section(u':', 0, 0).toUtf8().constData());
    const double deflection = held.section(u':', 1).toDouble();
    return Startup::run(argc, argv, Startup::Folder::ProgramDirectory, [&](Body& body) {
        if (!pad.attach("Held Pad"))
            qFatal("cannot attach a virtual gamepad");
        auto* timer = new QTimer(&body);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, &body, [&, timer] {
            // Pressed once the pad is seen and the program has logged in, so the motor runs.
            if (body.gamepadPump().connectedPads().isEmpty() || !body.hemraClient().isConnected())
                return;
            if (axis != SDL_GAMEPAD_AXIS_INVALID)
                pad.setAxis(axis, Sint16(std::lround(deflection * 32767)));
            else
                pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
            timer->stop();
        });
        timer->start();
    });
}
