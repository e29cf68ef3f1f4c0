// Shows the Assigns window of a configuration on a real display and reports what a pointer
// resting on a row shows: prints "CELL X Y" (the global centre of the first row's first cell)
// once the window is up, then "TIP text" (line breaks as "|") when a tool tip appears, and
// ends; exit code 1 when none appeared within 20 s.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    ConfigFile config;
    if (!config.read(QString::fromLocal8Bit(argv[1]), QStringLiteral("t.cfg")))
        return 2;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(config, actions, sets, controllers, buttons, assigns);

    QWidget& panel = assigns.panel();
    panel.setVisible(true);
    panel.activateWindow();
    if (!QTest::qWaitForWindowExposed(&panel, 10000))
        return 3;
    // Without a window manager the test gives the focus; tool tips need an active window.
    const bool active = QTest::qWaitForWindowActive(&panel, 3000);
    Q_UNUSED(active);
    QLayoutItem* item = assigns.grid().itemAtPosition(1, 0);
    QWidget* cell = item ? item->widget() : nullptr;
    if (!cell)
        return 4;
    const QPoint centre = cell->mapToGlobal(cell->rect().center());
    std::printf("CELL %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QToolTip::isVisible()) {
            QString text = QToolTip::text();
            text.replace(u'\n', u'|');
            std::printf("TIP %s\n", text.toUtf8().constData());
            std::fflush(stdout);
            app.exit(0);
        }
    });
    poll.start(20);
    QTimer::singleShot(20000, &app, [&] { app.exit(1); });
    return app.exec();
}
