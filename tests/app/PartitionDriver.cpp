#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/Startup.h"
#include "gamepad/SDL3c.h"
#include "hemra/Hemra.h"

#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <memory>

// The program's own start-up with one virtual gamepad whose up button is pressed and released
// again every 300 ms (150 ms down, 150 ms up), link up or not, and a line on standard output for
// every change of the link, so that a script can cut the network under it and time what the program
// sees. Every line of the program's log goes to standard output too, with the wall clock and its
// colour, so that the script can hold what was logged black against what the devices got.
int main(int argc, char** argv)
{
    // Outlives SDL; a pad still attached at SDL's shut-down goes with it.
    VirtualGamepad pad;
    return Startup::run(argc, argv, Startup::Folder::ProgramDirectory, [&pad](Body& body) {
        if (!pad.attach("Partition Pad"))
            qFatal("cannot attach a virtual gamepad");
        auto say = [](const char* what) {
            std::printf("partition-driver: %s\n", what);
            std::fflush(stdout);
        };
        QObject::connect(&body.hemraClient(), &Hemra::hemraIsReady, &body, [say] {
            say("Connected");
            std::printf("partition-driver: login %lld\n", QDateTime::currentMSecsSinceEpoch());
            std::fflush(stdout);
        });
        QObject::connect(&body.hemraClient(), &Hemra::hemraIsNotReady, &body,
                         [say] { say("Disconnected"); });
        QObject::connect(&body, &Body::log, &body, [](const QString& text, const QColor& c) {
            std::printf("partition-driver: log %lld %s %s\n", QDateTime::currentMSecsSinceEpoch(),
                        qPrintable(c.name()), qPrintable(QString(text).replace(u'\n', u' ')));
            std::fflush(stdout);
        });
        auto* timer = new QTimer(&body);
        timer->setInterval(150);
        auto down = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, &body, [&pad, &body, down] {
            if (body.gamepadPump().connectedPads().isEmpty())
                return;
            if (*down)
                pad.release(SDL_GAMEPAD_BUTTON_DPAD_UP);
            else
                pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP);
            *down = !*down;
        });
        timer->start();
    });
}
