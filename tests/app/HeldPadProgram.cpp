#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/Startup.h"
#include "gamepad/SDL3c.h"
#include "hemra/Hemra.h"

#include <QTimer>

// The program's own start-up with one virtual gamepad whose up button is held from the moment
// the pad is seen and the link is up, so that tests can stop a program that is driving a motor.
int main(int argc, char** argv)
{
    // Outlives SDL; a pad still attached at SDL's shut-down goes with it.
    VirtualGamepad pad;
    return Startup::run(argc, argv, Startup::Folder::ProgramDirectory, [&pad](Body& body) {
        if (!pad.attach("Held Pad"))
            qFatal("cannot attach a virtual gamepad");
        auto* timer = new QTimer(&body);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, &body, [&pad, &body, timer] {
            // Pressed once the pad is seen and the program has logged in, so the motor runs.
            if (body.gamepadPump().connectedPads().isEmpty() || !body.hemraClient().isConnected())
                return;
            pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
            timer->stop();
        });
        timer->start();
    });
}
