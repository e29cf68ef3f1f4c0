#include "app/Body.h"
#include "app/Startup.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"
#include "gamepad/VirtualPad.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

// The program's own start-up, which once the window is laid out prints where on the screen
// each row of the virtual pad's frame is ("ROW name x y", the middle of its name), and the
// "ShowActions" button, so that a test can press there with real X mouse events.
int main(int argc, char** argv)
{
    return Startup::run(argc, argv, Startup::Folder::ProgramDirectory, [](Body& body) {
        // Tall enough for every row of the pad above the log (the X server is 1024 high).
        body.resize(body.width(), 980);
        QTimer::singleShot(500, &body, [&body] {
            SDL3c& pump = body.gamepadPump();
            const Pad* p = pump.connectedPads().findPad(pump.virtualPad().instanceId());
            if (!p) {
                std::printf("NO PAD\n");
            } else {
                auto print = [](const Elem* e) {
                    const QPoint at = e->nameLabel()->mapToGlobal(e->nameLabel()->rect().center());
                    std::printf("ROW %s %d %d\n", qPrintable(e->name()), at.x(), at.y());
                };
                for (const Axis* a : p->axes())
                    print(a);
                for (const Button* b : p->buttons())
                    print(b);
            }
            // And the button that shows another window of the program.
            const QWidget* show = body.form().ShowActions;
            const QPoint at = show->mapToGlobal(show->rect().center());
            std::printf("ROW ShowActions %d %d\n", at.x(), at.y());
            std::printf("ROWS END\n");
            std::fflush(stdout);
        });
    });
}
