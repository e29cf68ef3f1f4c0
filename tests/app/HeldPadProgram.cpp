#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/Startup.h"
#include "gamepad/SDL3c.h"

#include <QTimer>

// The program's own start-up with one virtual gamepad whose up button is held from the moment
// the pad is seen, so that tests can stop a program that is driving a motor.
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
            if (body.gamepadPump().connectedPads().isEmpty())
                return;
            pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
            timer->stop();
        });
        timer->start();
    });
}
