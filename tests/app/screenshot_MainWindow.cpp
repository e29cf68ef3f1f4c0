// Makes the README's picture of the main window: the real window with the sample
// configuration, logged in to the local server with its simulated devices, one virtual
// gamepad, one press of X (Shutter In). Run by scripts/screenshot.sh under Xvfb.
//
//     screenshot_MainWindow OUTPUT.png [FOLDER]
//
// FOLDER (made if missing; a temporary one when not given) stands for the user's own folder:
// the configuration and its key file are copied there, so that the log's lines show it and
// not the source tree.
#include "HemraServerProcess.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "app/Startup.h"
#include "config/ConfigFile.h"
#include "hemra/Hemra.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cstdio>

namespace {
int fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "screenshot: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return fail("usage", QStringLiteral("screenshot_MainWindow OUTPUT.png [FOLDER]"));
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

    const QStringList keys{QStringLiteral("screenshot key one"), QStringLiteral("two")};
    HemraServerProcess server;
    server.addNode(QStringLiteral("Wendelor"), keys);
    server.addDevice(QStringLiteral("Shutter"));
    server.addDevice(QStringLiteral("pm16c04-4"));
    if (!server.start())
        return fail("the local server did not start", server.errorString());

    // The configuration and its key file side by side, as in a user's folder.
    QTemporaryDir temporary;
    const QString folder =
        argc == 3 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : temporary.path();
    if (!QDir().mkpath(folder))
        return fail("cannot make the folder", folder);
    const QString configPath = QDir(folder).filePath(QStringLiteral("config.cfg"));
    QFile::remove(configPath);
    if (!QFile::copy(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"), configPath))
        return fail("cannot copy the sample configuration to", folder);
    QFile keyFile(QDir(folder).filePath(QStringLiteral("Wendelor.key")));
    if (!keyFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail("cannot write the key file in", folder);
    keyFile.write(keys.join(u'\n').toUtf8() + '\n');
    keyFile.close();
    QDir::setCurrent(folder);

    ConfigFile config;
    if (!config.read(configPath))
        return fail("cannot read the sample configuration");
    for (const auto& [keyword, value] :
         {std::pair{QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1")},
          std::pair{QStringLiteral("HEMRA_Port"), QString::number(server.port())}})
        config.add(keyword, value, u' ' + value);

    // The default language, as a new user sees it.
    QTranslator translator;
    if (Startup::wantsJapanese(config, QStringLiteral("Wendelor")) &&
        translator.load(QStringLiteral(":Wendelor_ja_JP")))
        QCoreApplication::installTranslator(&translator);

    Body body(nullptr, config);
    body.show();
    if (!QTest::qWaitForWindowExposed(&body, 30000))
        return fail("the window was not shown");
    if (!QTest::qWaitFor([&] { return body.hemraClient().isConnected(); }, 30000))
        return fail("no login to the local server", server.logText());

    // The buttons of a common pad, not every one SDL knows.
    using VG = VirtualGamepad;
    Uint32 buttons = 0;
    for (SDL_GamepadButton b :
         {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_WEST,
          SDL_GAMEPAD_BUTTON_NORTH, SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_GUIDE,
          SDL_GAMEPAD_BUTTON_START, SDL_GAMEPAD_BUTTON_LEFT_STICK, SDL_GAMEPAD_BUTTON_RIGHT_STICK,
          SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
          SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
          SDL_GAMEPAD_BUTTON_DPAD_RIGHT})
        buttons |= VG::bit(b);
    VirtualGamepad pad("Wendelor demo gamepad", buttons, VG::allAxes);
    if (!pad.isAttached() ||
        !QTest::qWaitFor([&] { return !body.gamepadPump().connectedPads().list().isEmpty(); },
                         30000))
        return fail("the virtual gamepad did not arrive");
    // Held while the picture is taken, so the pad's panel shows it pressed.
    pad.press(SDL_GAMEPAD_BUTTON_WEST);
    if (!server.waitForLog(QStringLiteral("Device Shutter got [SetValue 1]"), 30000))
        return fail("the press did not reach the shutter", server.logText());
    QTest::qWait(500); // let the answer's log line and the pad's value paint

    const QPixmap picture = body.grab();
    pad.release(SDL_GAMEPAD_BUTTON_WEST);
    if (!picture.save(output, "PNG"))
        return fail("cannot write", output);
    std::printf("%s\n", qPrintable(output));
    return 0;
}
