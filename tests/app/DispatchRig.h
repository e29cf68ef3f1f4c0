#pragma once

#include "HemraServerProcess.h"
#include "TestNode.h"
#include "VirtualGamepad.h"

#include "app/Body.h"
#include "binding/Action.h"
#include "binding/ActionSet.h"
#include "config/ConfigFile.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "hemra/Hemra.h"
#include "log/LogArea.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

inline const QStringList wendelorKeys{QStringLiteral("alpha one"), QStringLiteral("beta"),
                                      QStringLiteral("gamma")};
inline const QStringList deviceKeys{QStringLiteral("device key")};

// The real main window with a configuration (the sample unless given), a real server on
// loopback with two recording nodes in place of the devices, and a virtual gamepad.
class Rig
{
public:
    HemraServerProcess server;
    TestNode shutter{QStringLiteral("Shutter")};
    TestNode motor{QStringLiteral("pm16c04-4")};
    QTemporaryDir dir;
    ConfigFile config;
    std::unique_ptr<Body> body;
    VirtualGamepad pad;
    QList<QPair<QString, QColor>> logged;
    QList<qint64> loggedAt; // milliseconds since up(), one per logged line
    QElapsedTimer clock;
    QHash<const VirtualGamepad*, bool> markerDown; // the marker button as the test set it
    // Set before up(): the pad gets a rumble motor and a light that record into it.
    VirtualGamepad::Feedback* feedback = nullptr;

    // The colour of the last log line with exactly this text; invalid when none.
    QColor colourOf(const QString& text) const
    {
        for (qsizetype i = logged.size() - 1; i >= 0; --i) {
            if (logged.at(i).first == text)
                return logged.at(i).second;
        }
        return QColor();
    }

    // configFile empty: the sample configuration. port 0: the rig's server.
    bool up(const QString& configText = QString(), quint16 port = 0)
    {
        if (configText.isEmpty()) {
            config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
        } else {
            QFile f(dir.filePath(QStringLiteral("test.cfg")));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(configText.toUtf8());
            f.close();
            config.read(f.fileName());
        }
        const QString keyFile = dir.filePath(QStringLiteral("Wendelor.key"));
        QFile k(keyFile);
        if (!k.open(QIODevice::WriteOnly))
            return false;
        k.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
        k.close();

        if (port == 0) {
            server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
            server.addNode(shutter.name(), deviceKeys);
            server.addNode(motor.name(), deviceKeys);
            if (!server.start())
                return false;
            port = server.port();
            if (!shutter.login(port, deviceKeys) || !motor.login(port, deviceKeys))
                return false;
        }
        set(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"));
        set(QStringLiteral("HEMRA_Port"), QString::number(port));
        set(QStringLiteral("Key_File_Name"), keyFile);

        body = std::make_unique<Body>(nullptr, config);
        clock.start();
        QObject::connect(body.get(), &Body::log, body.get(),
                         [this](const QString& msg, const QColor& c) {
                             logged.append({msg, c});
                             loggedAt.append(clock.elapsed());
                         });
        return (feedback ? pad.attachWithFeedback("Test Pad", feedback) : pad.attach("Test Pad")) &&
               QTest::qWaitFor([&] { return firstPad() != nullptr; }, 10000);
    }

    // One more recording node on the rig's server.
    bool join(TestNode& node)
    {
        return server.addNode(node.name(), deviceKeys) && node.login(server.port(), deviceKeys);
    }

    bool loggedIn()
    {
        return QTest::qWaitFor([&] { return body->hemraClient().isConnected(); }, 10000);
    }

    void set(const QString& keyword, const QString& value)
    {
        config.add(keyword, value, u' ' + value);
    }

    Pad* firstPad() const
    {
        const auto& pads = body->gamepadPump().connectedPads().list();
        return pads.isEmpty() ? nullptr : pads.first();
    }

    // Changes one element and waits until the pump has seen it, so that every change
    // reaches its own poll. A press that the engine lets go of at once (a set switch) still
    // counts as seen by its change signal.
    bool press(SDL_GamepadButton b, bool down = true, VirtualGamepad* on = nullptr)
    {
        VirtualGamepad& vp = on ? *on : pad;
        const QString name = QString::fromUtf8(SDL_GetGamepadStringForButton(b));
        // Already so for the program (the engine let it go): the change reports nothing, so
        // wait for a poll that has seen it.
        const bool unchanged = buttonValue(vp, name) == (down ? 1 : 0);
        QSignalSpy changes(&body->gamepadPump(), &SDL3c::buttonChanged);
        if (!vp.setButton(b, down))
            return false;
        if (unchanged)
            return polled(vp);
        return QTest::qWaitFor(
            [&] { return buttonValue(vp, name) == down || (down && changes.count() > 0); }, 10000);
    }
    // Flips an element that no configuration names and waits until the program has seen it:
    // every change made before has then reached a poll too.
    bool polled(VirtualGamepad& vp)
    {
        const QString marker =
            QString::fromUtf8(SDL_GetGamepadStringForButton(SDL_GAMEPAD_BUTTON_TOUCHPAD));
        // The marker's physical state is ours; the model may differ from it after a walk let
        // go of the marker, and then a change to what the model shows reports nothing.
        bool& physical = markerDown[&vp];
        bool next = !physical;
        if (buttonValue(vp, marker) == (next ? 1 : 0)) {
            // First to what the model shows, seen by SDL in a poll of the pump, then back.
            if (!vp.setButton(SDL_GAMEPAD_BUTTON_TOUCHPAD, next))
                return false;
            physical = next;
            SDL_Gamepad* g = SDL_GetGamepadFromID(vp.instanceId());
            if (!g ||
                !QTest::qWaitFor(
                    [&] { return SDL_GetGamepadButton(g, SDL_GAMEPAD_BUTTON_TOUCHPAD) == next; },
                    10000))
                return false;
            next = !next;
        }
        if (!vp.setButton(SDL_GAMEPAD_BUTTON_TOUCHPAD, next))
            return false;
        physical = next;
        return QTest::qWaitFor([&] { return buttonValue(vp, marker) == (next ? 1 : 0); }, 10000);
    }
    bool release(SDL_GamepadButton b, VirtualGamepad* on = nullptr) { return press(b, false, on); }
    bool moveAxis(SDL_GamepadAxis a, Sint16 raw)
    {
        if (!pad.setAxis(a, raw))
            return false;
        const QString name = QString::fromUtf8(SDL_GetGamepadStringForAxis(a));
        const double want = double(float(raw) / 32767.0f);
        return QTest::qWaitFor([&] { return axisValue(name) == want; }, 10000);
    }

    int buttonValue(const VirtualGamepad& vp, const QString& name) const
    {
        for (Pad* p : body->gamepadPump().connectedPads().list()) {
            if (p->instanceId() != int(vp.instanceId()))
                continue;
            for (const Button* b : p->buttons()) {
                if (b->name() == name)
                    return b->value() ? 1 : 0;
            }
        }
        return -1;
    }
    double axisValue(const QString& name) const
    {
        for (const Axis* a : firstPad()->axes()) {
            if (a->name() == name)
                return a->value();
        }
        return -99;
    }

    QString logText() const
    {
        return body->form().logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"))->toPlainText();
    }
    // The engine's lines, without time stamps, in order.
    QStringList engineLines() const
    {
        static const QRegularExpression engine(
            QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: "
                           "((Hemra: |Activate |Deactivate |Select ).*)$"));
        QStringList out;
        for (const QString& line : logText().split(u'\n')) {
            const auto m = engine.match(line);
            if (m.hasMatch())
                out << m.captured(1);
        }
        return out;
    }
};

inline QByteArray line(const char* text)
{
    return QByteArray(text);
}
