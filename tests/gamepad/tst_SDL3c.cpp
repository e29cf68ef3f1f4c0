/*
 * Drives the SDL3c pump with SDL virtual gamepads and checks which controller id a new pad gets,
 * which signals go out and in what order, how raw axis values are scaled and how held elements are
 * let go when a pad leaves. Ticks are given by hand through poll(), except where the pump's own
 * timer is tested, so the signals of one step can be compared exactly with what SignalLog
 * recorded. Events that a virtual pad would not send by itself are pushed straight into SDL's
 * queue. init() makes a new pump for each test, and cleanup() destroys it before its tables.
 */
#include "MetaMethods.h"
#include "TestBindings.h"
#include "VirtualGamepad.h"

#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/SDL3c.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <SDL3/SDL.h>

#include <malloc.h>

#include <memory>

namespace {

// Both lines accept any pad, so the first pad to connect takes CTRL3, the second CTRL4, and a
// third finds nothing left.
const QString twoAnyControllers = QStringLiteral("CONTROLLER CTRL3 \"*\" \"*\"\n"
                                                 "CONTROLLER CTRL4 \"*\" \"*\"\n");

// Masks for a pad with just three buttons and two axes. Tests use it to send events for elements
// the pad does not have, such as the start button or lefty.
const Uint32 someButtons = VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_SOUTH) |
                           VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_EAST) |
                           VirtualGamepad::bit(SDL_GAMEPAD_BUTTON_DPAD_UP);
const Uint32 someAxes =
    VirtualGamepad::bit(SDL_GAMEPAD_AXIS_LEFTX) | VirtualGamepad::bit(SDL_GAMEPAD_AXIS_RIGHTY);

// Every signal of the pump in emission order, with what the receivers saw at that moment.
struct SignalLog
{
    // The lists do not share an index: names grows with every signal, texts and colors with log,
    // frames with padConnected, and statPads and states with statChanged.
    QStringList names;
    QList<Pad*> statPads;
    QStringList texts;
    QList<QColor> colors;
    // Guarded pointers, which turn null when a frame is deleted, so a test can still look at this
    // list after a disconnect.
    QList<QPointer<QFrame>> frames;
    // At each statChanged: "<pressed buttons>|<non-zero axes>" of the pad.
    QStringList states;

    // The receivers run directly inside the emission, as everything is on one thread. What
    // stateOf() reads is thus the pad at that very moment, not its state after the tick.
    explicit SignalLog(SDL3c& pump)
    {
        QObject::connect(&pump, &SDL3c::log, &context, [this](const QString& msg, const QColor& c) {
            names << QStringLiteral("log");
            texts << msg;
            colors << c;
        });
        QObject::connect(&pump, &SDL3c::quitSignalReceived, &context,
                         [this] { names << QStringLiteral("quitSignalReceived"); });
        QObject::connect(&pump, &SDL3c::padConnected, &context, [this](QFrame* f) {
            names << QStringLiteral("padConnected");
            frames << f;
        });
        QObject::connect(&pump, &SDL3c::padDisconnected, &context,
                         [this] { names << QStringLiteral("padDisconnected"); });
        QObject::connect(&pump, &SDL3c::buttonChanged, &context,
                         [this] { names << QStringLiteral("buttonChanged"); });
        QObject::connect(&pump, &SDL3c::axisChanged, &context,
                         [this] { names << QStringLiteral("axisChanged"); });
        QObject::connect(&pump, &SDL3c::statChanged, &context, [this](Pad* p) {
            names << QStringLiteral("statChanged");
            statPads << p;
            states << stateOf(p);
        });
    }

    // Names the held buttons, then the axes that are not at zero, each in the pad's own order:
    // "a|leftx" with button a down and the left stick moved, "|" for a pad at rest, "null" without
    // a pad.
    static QString stateOf(const Pad* p)
    {
        if (!p)
            return QStringLiteral("null");
        QStringList held;
        for (const Button* b : p->buttons()) {
            if (b->value())
                held << b->name();
        }
        QStringList moved;
        for (const Axis* a : p->axes()) {
            if (a->value() != 0.0)
                moved << a->name();
        }
        return held.join(u',') + u'|' + moved.join(u',');
    }

    void clear()
    {
        names.clear();
        statPads.clear();
        texts.clear();
        colors.clear();
        states.clear();
        frames.clear();
    }

    // Declared last, so it is destroyed first: the connections are gone before the lists that the
    // receivers write to.
    QObject context; // ends the connections with the log
};

// Puts one event into SDL's queue, where it waits for the next poll. The type decides which member
// of the event union is filled: value counts for axis motion only, index for axes and buttons, and
// any other type carries just the pad id.
void pushEvent(Uint32 type, SDL_JoystickID which, int index = 0, int value = 0)
{
    SDL_Event e;
    // The event is a union on the stack, so fields not set below would otherwise hold leftover
    // bytes.
    SDL_zero(e);
    e.type = type;
    if (type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        e.gaxis.which = which;
        e.gaxis.axis = static_cast<Uint8>(index);
        e.gaxis.value = static_cast<Sint16>(value);
    } else if (type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || type == SDL_EVENT_GAMEPAD_BUTTON_UP) {
        e.gbutton.which = which;
        e.gbutton.button = static_cast<Uint8>(index);
        e.gbutton.down = type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    } else {
        e.gdevice.which = which;
    }
    SDL_PushEvent(&e);
}

// Runs what the event loop would: posted events, then deferred deletions, including those
// scheduled by objects deleted in the same pass.
void runDeferredDeletes()
{
    // Deletions posted at the current event loop level are delivered only when asked for by type,
    // hence the second call. The repeats pick up objects whose deletion was posted during an
    // earlier pass.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Answers only for the pump's context, with the placeholders swapped, so that a text looked up
// under another context, or filled in before the lookup, shows in English.
class SwappingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        // A null string tells Qt that there is no translation, so the source text is used instead.
        if (qstrcmp(context, "SDL3c") != 0)
            return QString();
        // The comparison is with the text that still has its placeholders. A text filled in before
        // the lookup would match neither line and come out in English.
        const QString source = QString::fromUtf8(sourceText);
        if (source == QLatin1String("[%1] : Controller [%2] Connected"))
            return QStringLiteral("<%2> joined as %1");
        if (source == QLatin1String("[%1] : Controller Disconnected"))
            return QStringLiteral("%1 left");
        return QString();
    }
    // No messages are loaded, so the base class would call the translator empty, which
    // installTranslator() checks.
    bool isEmpty() const override { return false; }
};

} // namespace

class tst_SDL3c : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectionOrder();
    void controllerChoice_data();
    void controllerChoice();
    void infoText();

    void signalsAndSlots();
    void connectAndDisconnectSignals();
    void logTexts_data();
    void logTexts();
    void changeSignals();
    void axisScaling_data();
    void axisScaling();
    void eventsThatChangeNothing_data();
    void eventsThatChangeNothing();
    void quitEvent();
    void everyTickSeesInputAndHotPlug();
    void eventsQueuedWhileHandledWaitForTheNextTick();

    void removalReleasesHeldElements();
    void detachWhileHeld();
    void detachAfterADeflectedFirstReport_data();
    void detachAfterADeflectedFirstReport();
    void releaseAll();

    void startDrivesPolling();
    void destroyedWithPadsConnected();
    void hotPlugStress();

private:
    void makePump(const QString& configText);
    void poll();
    // Looks at the pump's present list. A poll can add pads or take them out, so a Pad pointer
    // taken from here must not be used after its pad has disconnected.
    const QList<Pad*>& pads() const { return pump->connectedPads().list(); }
    QStringList controllerIds() const;

    // Declared before the pump, so that the tables outlive it however the test object is
    // destroyed.
    std::unique_ptr<TestBindings> bindings;
    std::unique_ptr<SDL3c> pump;
};

void tst_SDL3c::init()
{
    makePump(twoAnyControllers);
}

void tst_SDL3c::cleanup()
{
    pump.reset();
    bindings.reset();
    // Frames of pads that went are deleted later, not at once. Running the deletions here keeps
    // them out of the next test.
    runDeferredDeletes();
}

// Replaces the pump that init() made when a test needs another configuration. The old pump goes
// before its tables do, and the new one has both tables before its first tick.
void tst_SDL3c::makePump(const QString& configText)
{
    pump.reset();
    bindings = std::make_unique<TestBindings>(configText);
    pump = std::make_unique<SDL3c>();
    pump->setControllerTable(bindings->controllers);
    pump->setButtonTable(bindings->buttons);
}

void tst_SDL3c::poll()
{
    // The slot is private, so it is called by name through the meta-object. The direct connection
    // runs the whole tick before this returns, which lets a test check the signals on the next
    // line.
    QMetaObject::invokeMethod(pump.get(), "procSDLEvents", Qt::DirectConnection);
}

QStringList tst_SDL3c::controllerIds() const
{
    QStringList ids;
    for (const Pad* p : pads())
        ids << p->controllerId();
    return ids;
}

void tst_SDL3c::connectionOrder()
{
    VirtualGamepad first("Pad One"), second("Pad Two"), third("Pad Three");
    poll();
    QCOMPARE(controllerIds(), (QStringList{"CTRL3", "CTRL4", "No Match"}));

    first.detach();
    poll();
    // CTRL3 is free now, but the pad without a match stays as it is: an id is chosen once, when a
    // pad connects.
    QCOMPARE(controllerIds(), (QStringList{"CTRL4", "No Match"}));

    VirtualGamepad fourth("Pad Four");
    poll();
    // The freed id goes to the next pad that connects, and that pad joins at the end of the list,
    // not in the gap.
    QCOMPARE(controllerIds(), (QStringList{"CTRL4", "No Match", "CTRL3"}));
    QCOMPARE(pads().last()->instanceId(), int(fourth.instanceId()));
}

// Each row gives a configuration, the names of pads in the order they connect, and the id expected
// for each. The name pattern is the first quoted text of a CONTROLLER line and the info pattern
// the second.
void tst_SDL3c::controllerChoice_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QStringList>("ids");

    const QString ps4Snes = QStringLiteral("CONTROLLER CTRL1 \"*PS4*\" \"*\"\n"
                                           "CONTROLLER CTRL2 \"*SNES*\" \"*\"\n");
    // The first line does not fit the name, so the second is taken although no pad holds CTRL1.
    QTest::newRow("SNES pad first")
        << ps4Snes << QByteArrayList{"Retro SNES Pad"} << QStringList{"CTRL2"};
    QTest::newRow("PS4 then SNES")
        << ps4Snes << QByteArrayList{"Wireless PS4 Controller", "SNES Pad"}
        << QStringList{"CTRL1", "CTRL2"};
    QTest::newRow("neither") << ps4Snes << QByteArrayList{"Xbox Pad"} << QStringList{"No Match"};
    // A line serves one pad at a time: "PS4 B" finds CTRL1 taken, and the pattern of CTRL2 does
    // not fit its name.
    QTest::newRow("second of one kind")
        << ps4Snes << QByteArrayList{"PS4 A", "PS4 B"} << QStringList{"CTRL1", "No Match"};
    QTest::newRow("case-sensitive")
        << QStringLiteral("CONTROLLER CTRL1 \"*ps4*\" \"*\"\n")
        << QByteArrayList{"Wireless PS4 Controller"} << QStringList{"No Match"};
    // Without stars the pattern has to cover the whole name, so "PS4 Pad" is refused and "PS4"
    // accepted.
    QTest::newRow("whole name") << QStringLiteral("CONTROLLER CTRL1 \"PS4\" \"*\"\n")
                                << QByteArrayList{"PS4 Pad", "PS4"}
                                << QStringList{"No Match", "CTRL1"};
    // The question mark stands for exactly one character: "Pad 7" fits, while "Pad 12" has one too
    // many.
    QTest::newRow("question mark")
        << QStringLiteral("CONTROLLER CTRL1 \"Pad ?\" \"*\"\n") << QByteArrayList{"Pad 12", "Pad 7"}
        << QStringList{"No Match", "CTRL1"};
    // "Pad" is refused by [!P]* because of its first letter and accepted by [OP]ad. "Qad" passes
    // [!P]* and so gets CTRL1.
    QTest::newRow("character sets")
        << QStringLiteral("CONTROLLER CTRL1 \"[!P]*\" \"*\"\n"
                          "CONTROLLER CTRL2 \"[OP]ad\" \"*\"\n")
        << QByteArrayList{"Pad", "Qad"} << QStringList{"CTRL2", "CTRL1"};
    // A set that is not closed makes the pattern match nothing. Even "Pad[", which would fit if
    // the bracket were plain text, gets no id.
    QTest::newRow("broken pattern")
        << QStringLiteral("CONTROLLER CTRL1 \"[\" \"*\"\n"
                          "CONTROLLER CTRL2 \"*[\" \"*\"\n")
        << QByteArrayList{"Pad", "Pad["} << QStringList{"No Match", "No Match"};
    QTest::newRow("slash in name") << twoAnyControllers << QByteArrayList{"USB/Pad", "Plain Pad"}
                                   << QStringList{"CTRL3", "CTRL4"};
    // The star takes "/2/" in the first name. The second fails because of the s after Pad, not
    // because of its slash.
    QTest::newRow("star inside crosses slashes")
        << QStringLiteral("CONTROLLER CTRL1 \"Bus*Pad\" \"*\"\n")
        << QByteArrayList{"Bus/2/Pad", "Bus/Pads"} << QStringList{"CTRL1", "No Match"};
    QTest::newRow("question mark takes a slash")
        << QStringLiteral("CONTROLLER CTRL1 \"A?B\" \"*\"\n") << QByteArrayList{"A/B"}
        << QStringList{"CTRL1"};
    // The set takes any one character except a slash, so "A-B" fits and "A/B" does not.
    QTest::newRow("set without slash")
        << QStringLiteral("CONTROLLER CTRL1 \"A[!/]B\" \"*\"\n") << QByteArrayList{"A/B", "A-B"}
        << QStringList{"No Match", "CTRL1"};
    // The first line fits the name but not the info text. The second asks for a comma and a space
    // somewhere in the info, which the separators between its fields provide.
    QTest::newRow("info must match too") << QStringLiteral("CONTROLLER CTRL1 \"*\" \"never\"\n"
                                                           "CONTROLLER CTRL2 \"*\" \"*, *\"\n")
                                         << QByteArrayList{"Pad"} << QStringList{"CTRL2"};
    QTest::newRow("no CONTROLLER lines")
        << QString() << QByteArrayList{"Pad A", "Pad B"} << QStringList{"No Match", "No Match"};
}

void tst_SDL3c::controllerChoice()
{
    QFETCH(QString, config);
    QFETCH(QByteArrayList, names);
    QFETCH(QStringList, ids);

    makePump(config);
    // Keeps the gamepads attached until the end of the test, so that ids already given stay taken
    // while later pads connect.
    std::vector<std::unique_ptr<VirtualGamepad>> gamepads;
    for (const QByteArray& name : names) {
        gamepads.push_back(std::make_unique<VirtualGamepad>(name));
        QVERIFY(gamepads.back()->isAttached());
        poll(); // one at a time, so the connection order is the list order
    }
    QCOMPARE(controllerIds(), ids);
    // The name must arrive unchanged, including a slash or a bracket in it.
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(pads().at(i)->name(), QString::fromUtf8(names.at(i)));
}

void tst_SDL3c::infoText()
{
    VirtualGamepad gamepad("Info Pad");
    poll();
    QCOMPARE(pads().size(), 1);
    // type, player index, vendor, product, product version, firmware version, serial (none)
    const QString info = pads().first()->info();
    const QStringList fields = info.split(QStringLiteral(", "));
    // The serial is empty but its separator is still there, so the split gives six numbers and an
    // empty seventh field.
    QCOMPARE(fields.size(), 7);
    QVERIFY2(info.endsWith(QStringLiteral(", ")), qPrintable(info));
    for (qsizetype i = 0; i < 6; ++i) {
        bool ok = false;
        fields.at(i).toInt(&ok);
        QVERIFY2(ok, qPrintable(info));
    }
}

void tst_SDL3c::connectAndDisconnectSignals()
{
    SignalLog signalLog(*pump);
    VirtualGamepad gamepad("Signal Pad");
    // Taken while the pad is attached, because the text expected after detach() needs it as well.
    const QString id = QString::number(gamepad.instanceId());
    poll();

    // SDL announces a virtual pad twice; one pad, one report.
    QCOMPARE(pads().size(), 1);
    QCOMPARE(signalLog.names, (QStringList{"padConnected", "log"}));
    QCOMPARE(signalLog.frames.first().data(), pads().first()->frame());
    // The frame arrives without a parent: placing it in a window is left to whoever receives the
    // signal.
    QVERIFY(!signalLog.frames.first()->parent());
    QCOMPARE(signalLog.texts, QStringList{"[" + id + "] : Controller [Signal Pad] Connected"});
    QCOMPARE(signalLog.colors.first(), QColor(0, 0, 0));
    QCOMPARE(signalLog.colors.first().alpha(), 255);

    signalLog.clear();
    QSignalSpy disconnected(pump.get(), &SDL3c::padDisconnected);
    gamepad.detach();
    poll();
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(pads().isEmpty());
    // The line is logged after the disconnect has been signalled, as the last thing said about the
    // pad.
    QCOMPARE(signalLog.names.last(), QStringLiteral("log"));
    QCOMPARE(signalLog.texts, QStringList{"[" + id + "] : Controller Disconnected"});
    QCOMPARE(signalLog.colors.first(), QColor(0, 0, 0));

    // A removal SDL repeats finds no pad and says nothing.
    signalLog.clear();
    pushEvent(SDL_EVENT_GAMEPAD_REMOVED, SDL_JoystickID(id.toUInt()));
    poll();
    QVERIFY(signalLog.names.isEmpty());
}

void tst_SDL3c::signalsAndSlots()
{
    // Connections by signature depend on these, in this order, with these argument names.
    const QMetaObject& mo = SDL3c::staticMetaObject;
    QCOMPARE(mo.className(), "SDL3c");
    // log is listed twice because its colour argument has a default, and Qt's meta-object adds a
    // second signature without it. Changing an order, a type or an argument name here shows up as
    // a failed comparison.
    QCOMPARE(ownMethods(mo), (QStringList{
                                 "signal void log(QString,QColor) [msg,c]",
                                 "signal void log(QString) [msg]",
                                 "signal void quitSignalReceived() []",
                                 "signal void padConnected(QFrame*) [f]",
                                 "signal void padDisconnected() []",
                                 "signal void buttonChanged() []",
                                 "signal void axisChanged() []",
                                 "signal void statChanged(Pad*) [p]",
                                 "public slot void start() []",
                                 "private slot void procSDLEvents() []",
                             }));

    // The short form is the same line in opaque black.
    SignalLog signalLog(*pump);
    // Called by its one-argument signature, which the signature-based connections also use. The
    // two-argument receiver in SignalLog still gets the text, with the default colour.
    QVERIFY(QMetaObject::invokeMethod(pump.get(), "log", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("short"))));
    QCOMPARE(signalLog.texts, QStringList{"short"});
    QCOMPARE(signalLog.colors.first(), QColor(0, 0, 0));
    QCOMPARE(signalLog.colors.first().alpha(), 255);
}

void tst_SDL3c::logTexts_data()
{
    // In the expected texts, ID is a marker that logTexts() replaces with the real instance id,
    // which is not known when the rows are made.
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("disconnected");

    QTest::newRow("English") << false << QByteArray("Log Pad")
                             << QStringLiteral("[ID] : Controller [Log Pad] Connected")
                             << QStringLiteral("[ID] : Controller Disconnected");
    // A placeholder inside a device name stays text.
    QTest::newRow("placeholder in name")
        << false << QByteArray("Pad %1 %2")
        << QStringLiteral("[ID] : Controller [Pad %1 %2] Connected")
        << QStringLiteral("[ID] : Controller Disconnected");
    // Looked up under "SDL3c" before the arguments are filled in.
    QTest::newRow("translated") << true << QByteArray("Log Pad")
                                << QStringLiteral("<Log Pad> joined as ID")
                                << QStringLiteral("ID left");
}

void tst_SDL3c::logTexts()
{
    QFETCH(bool, translated);
    QFETCH(QByteArray, name);
    QFETCH(QString, connected);
    QFETCH(QString, disconnected);

    SwappingTranslator translator;
    if (translated)
        QCoreApplication::installTranslator(&translator);
    // The log and the gamepad come after the translator is installed, so both lines are looked up
    // while it is active.
    SignalLog signalLog(*pump);
    VirtualGamepad gamepad(name);
    const QString id = QString::number(gamepad.instanceId());
    poll();
    gamepad.detach();
    poll();
    // Removed before the comparison, since a failing QCOMPARE leaves the function at once.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(signalLog.texts,
             (QStringList{QString(connected).replace(QLatin1String("ID"), id),
                          QString(disconnected).replace(QLatin1String("ID"), id)}));
}

void tst_SDL3c::changeSignals()
{
    VirtualGamepad gamepad("Change Pad");
    poll();
    QCOMPARE(pads().size(), 1);
    Pad* pad = pads().first();
    SignalLog signalLog(*pump);

    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    poll();
    // A change gives its own signal first and then statChanged with the pad. By then the pad
    // already holds the new state, as the recorded "a|" shows.
    QCOMPARE(signalLog.names, (QStringList{"buttonChanged", "statChanged"}));
    QCOMPARE(signalLog.statPads, QList<Pad*>{pad});
    QCOMPARE(signalLog.states, QStringList{"a|"});

    signalLog.clear();
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
    poll();
    QCOMPARE(signalLog.names, (QStringList{"axisChanged", "statChanged"}));
    QCOMPARE(signalLog.statPads, QList<Pad*>{pad});
    // Button a is still down from the step before, so the state lists both elements.
    QCOMPARE(signalLog.states, QStringList{"a|leftx"});

    signalLog.clear();
    QVERIFY(gamepad.release(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 0));
    poll();
    // The button was let go first, but both changes wait for the poll, and there the axis is
    // reported before the button. Each change has its own statChanged, even within one tick.
    QCOMPARE(signalLog.names,
             (QStringList{"axisChanged", "statChanged", "buttonChanged", "statChanged"}));
    QCOMPARE(signalLog.states.last(), QStringLiteral("|"));
}

// The divisor is 32767 for both signs, so a raw -32768 gives slightly less than -1 and is not held
// at the end of the range. Labels show six significant digits: 1 / 32767 appears as 3.05185e-05.
void tst_SDL3c::axisScaling_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");

    // Divided in single precision, then widened.
    QTest::newRow("full negative") << int(SDL_GAMEPAD_AXIS_LEFTX) << -32768
                                   << double(-32768.0f / 32767.0f) << QStringLiteral("-1.00003");
    QTest::newRow("full positive")
        << int(SDL_GAMEPAD_AXIS_LEFTX) << 32767 << 1.0 << QStringLiteral("1");
    QTest::newRow("smallest step") << int(SDL_GAMEPAD_AXIS_LEFTY) << 1 << double(1.0f / 32767.0f)
                                   << QStringLiteral("3.05185e-05");
    QTest::newRow("half") << int(SDL_GAMEPAD_AXIS_RIGHTX) << 16384 << double(16384.0f / 32767.0f)
                          << QStringLiteral("0.500015");
    // A trigger maps the joystick range onto 0..32767: 30000 arrives as 31383.
    QTest::newRow("trigger") << int(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) << 30000
                             << double(31383.0f / 32767.0f) << QStringLiteral("0.957762");
}

void tst_SDL3c::axisScaling()
{
    QFETCH(int, axis);
    QFETCH(int, raw);
    QFETCH(double, value);
    QFETCH(QString, label);

    VirtualGamepad gamepad("Scale Pad");
    poll();
    QVERIFY(gamepad.setAxis(SDL_GamepadAxis(axis), Sint16(raw)));
    poll();
    const Pad* pad = pads().first();
    const Axis* a = nullptr;
    // Found by id, so the test does not depend on the order in which the pad lists its axes.
    for (const Axis* candidate : pad->axes()) {
        if (candidate->id() == axis)
            a = candidate;
    }
    QVERIFY(a);
    QCOMPARE(a->value(), value); // exact: the double division gives other bits
    QCOMPARE(a->valueLabel()->text(), label);
}

void tst_SDL3c::eventsThatChangeNothing_data()
{
    QTest::addColumn<Uint32>("type");
    // True sends the event with an id that no connected pad has.
    QTest::addColumn<bool>("otherPad");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");

    // The pad holds button a down and leftx at raw 20000.
    QTest::newRow("same button down")
        << Uint32(SDL_EVENT_GAMEPAD_BUTTON_DOWN) << false << int(SDL_GAMEPAD_BUTTON_SOUTH) << 0;
    QTest::newRow("up of a released button")
        << Uint32(SDL_EVENT_GAMEPAD_BUTTON_UP) << false << int(SDL_GAMEPAD_BUTTON_EAST) << 0;
    QTest::newRow("same axis value")
        << Uint32(SDL_EVENT_GAMEPAD_AXIS_MOTION) << false << int(SDL_GAMEPAD_AXIS_LEFTX) << 20000;
    // The pad is built from someButtons and someAxes, which contain neither the start button nor,
    // for the next row, lefty.
    QTest::newRow("missing button")
        << Uint32(SDL_EVENT_GAMEPAD_BUTTON_DOWN) << false << int(SDL_GAMEPAD_BUTTON_START) << 0;
    QTest::newRow("missing axis") << Uint32(SDL_EVENT_GAMEPAD_AXIS_MOTION) << false
                                  << int(SDL_GAMEPAD_AXIS_LEFTY) << 1000;
    // 255 and, below, 200 still fit the event's 8-bit field but lie beyond the buttons and axes
    // SDL defines. They must be ignored and not used as an index.
    QTest::newRow("button out of range")
        << Uint32(SDL_EVENT_GAMEPAD_BUTTON_DOWN) << false << 255 << 0;
    QTest::newRow("axis out of range")
        << Uint32(SDL_EVENT_GAMEPAD_AXIS_MOTION) << false << 200 << 1000;
    QTest::newRow("unknown pad button")
        << Uint32(SDL_EVENT_GAMEPAD_BUTTON_DOWN) << true << int(SDL_GAMEPAD_BUTTON_EAST) << 0;
    QTest::newRow("unknown pad axis")
        << Uint32(SDL_EVENT_GAMEPAD_AXIS_MOTION) << true << int(SDL_GAMEPAD_AXIS_LEFTX) << -5;
    QTest::newRow("unknown pad removed") << Uint32(SDL_EVENT_GAMEPAD_REMOVED) << true << 0 << 0;
    QTest::newRow("remapped") << Uint32(SDL_EVENT_GAMEPAD_REMAPPED) << false << 0 << 0;
    QTest::newRow("user event") << Uint32(SDL_EVENT_USER) << false << 0 << 0;
}

void tst_SDL3c::eventsThatChangeNothing()
{
    QFETCH(Uint32, type);
    QFETCH(bool, otherPad);
    QFETCH(int, index);
    QFETCH(int, value);

    VirtualGamepad gamepad("Quiet Pad", someButtons, someAxes);
    poll();
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 20000));
    poll();
    // Confirms the starting point. Without button a down and leftx out, the rows that repeat a
    // state would not be repeating anything.
    const QString before = SignalLog::stateOf(pads().first());
    QCOMPARE(before, QStringLiteral("a|leftx"));

    SignalLog signalLog(*pump);
    // Pushed straight into the queue, so the pump gets the event even when it tells nothing new.
    pushEvent(type, otherPad ? gamepad.instanceId() + 1000 : gamepad.instanceId(), index, value);
    poll();
    // Not even statChanged may be sent for an event that leaves the pad as it was.
    QCOMPARE(signalLog.names, QStringList());
    QCOMPARE(pads().size(), 1);
    QCOMPARE(SignalLog::stateOf(pads().first()), before);
}

void tst_SDL3c::quitEvent()
{
    SignalLog signalLog(*pump);
    pushEvent(SDL_EVENT_QUIT, 0);
    poll();
    QCOMPARE(signalLog.names, QStringList{"quitSignalReceived"});
}

// Most ticks only update the joysticks, some run SDL's whole pump: a change and a new pad
// must show on the tick that follows them, whichever kind it is.
void tst_SDL3c::everyTickSeesInputAndHotPlug()
{
    VirtualGamepad first("Every Tick Pad");
    poll();
    QCOMPARE(pads().size(), 1);
    // Not attached yet: the loop plugs it in and out at chosen rounds.
    VirtualGamepad second;
    // Each round takes two polls, so the 40 rounds cover more than 80 ticks. The extra poll in
    // round 17 moves the presses onto the ticks that had the releases, until the extra poll in
    // round 29 moves them back.
    for (int tick = 0; tick < 40; ++tick) {
        QVERIFY(first.press(SDL_GAMEPAD_BUTTON_EAST));
        poll();
        QCOMPARE(SignalLog::stateOf(pads().first()), QStringLiteral("b|"));
        QVERIFY(first.release(SDL_GAMEPAD_BUTTON_EAST));
        poll();
        QCOMPARE(SignalLog::stateOf(pads().first()), QStringLiteral("|"));
        if (tick == 17) {
            QVERIFY(second.attach("Late Pad"));
            poll();
            QCOMPARE(pads().size(), 2);
        } else if (tick == 29) {
            QVERIFY(second.detach());
            poll();
            QCOMPARE(pads().size(), 1);
        }
    }
}

// A receiver that queues a new event for every change it sees cannot keep one tick going.
void tst_SDL3c::eventsQueuedWhileHandledWaitForTheNextTick()
{
    VirtualGamepad gamepad("Echo Pad", someButtons, someAxes);
    poll();
    int changes = 0;
    // Declared after the counter and the gamepad, so it goes first and cuts the connection before
    // the things the receiver refers to are gone.
    QObject context;
    connect(pump.get(), &SDL3c::axisChanged, &context, [&] {
        ++changes;
        // The limit lets the test end with a failure, not hang, if a tick did keep handling what
        // is queued during it. The sign changes each time so that every queued event is a real
        // change: 500, then 1000, then -1000.
        if (changes < 1000)
            pushEvent(SDL_EVENT_GAMEPAD_AXIS_MOTION, gamepad.instanceId(), SDL_GAMEPAD_AXIS_LEFTX,
                      changes % 2 ? 1000 : -1000);
    });
    pushEvent(SDL_EVENT_GAMEPAD_AXIS_MOTION, gamepad.instanceId(), SDL_GAMEPAD_AXIS_LEFTX, 500);
    poll();
    // The receiver has queued the next event by now, but this tick handled only what was there
    // when it began.
    QCOMPARE(changes, 1);
    poll();
    // The waiting event is not lost: the second tick handles it, and again only that one.
    QCOMPARE(changes, 2);
}

void tst_SDL3c::removalReleasesHeldElements()
{
    VirtualGamepad gamepad("Held Pad");
    poll();
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_DPAD_UP));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_RIGHTY, -30000));
    poll();
    Pad* pad = pads().first();
    QCOMPARE(SignalLog::stateOf(pad), QStringLiteral("dpup|righty"));

    // A removal that reaches the pump while the pad still holds its state.
    SignalLog signalLog(*pump);
    pushEvent(SDL_EVENT_GAMEPAD_REMOVED, gamepad.instanceId());
    poll();
    // Held elements are let go before the pad is reported gone, buttons first and then axes.
    // Receivers thus see each element return to rest while the pad is still there to be asked.
    QCOMPARE(signalLog.names, (QStringList{"buttonChanged", "statChanged", "axisChanged",
                                           "statChanged", "padDisconnected", "log"}));
    QCOMPARE(signalLog.statPads, (QList<Pad*>{pad, pad}));
    // One step at a time: after the button only righty is still out, and after the axis the pad is
    // at rest.
    QCOMPARE(signalLog.states, (QStringList{"|righty", "|"}));
    QVERIFY(pads().isEmpty());
}

void tst_SDL3c::detachWhileHeld()
{
    VirtualGamepad gamepad("Unplugged Pad");
    poll();
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_WEST));
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTY, 25000));
    poll();

    SignalLog signalLog(*pump);
    // Here SDL makes the removal itself and may report releases of its own before it. The test
    // therefore counts the signals and checks the end, but leaves open whether the button or the
    // axis comes first.
    gamepad.detach();
    poll();
    // Whoever reports it, each element is let go exactly once, before the pad goes.
    QCOMPARE(signalLog.names.count(QStringLiteral("buttonChanged")), 1);
    QCOMPARE(signalLog.names.count(QStringLiteral("axisChanged")), 1);
    QCOMPARE(signalLog.names.mid(signalLog.names.size() - 2),
             (QStringList{"padDisconnected", "log"}));
    QCOMPARE(signalLog.states.last(), QStringLiteral("|"));
}

// SDL puts an axis of a pad that goes back to the first value it reported. When the stick was
// already out then, that is a deflection the operator never made.
void tst_SDL3c::detachAfterADeflectedFirstReport_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("held");
    QTest::newRow("first out, held the other way") << 20000 << -25000;
    QTest::newRow("first out, held further") << 20000 << 30000;
    QTest::newRow("first out, back at rest") << 20000 << 0;
    QTest::newRow("first full, held the other way") << 32767 << -32768;
}

// In the first row the stick starts at 20000 and is held at -25000. On removal SDL moves the axis
// back to 20000; the pump must not pass that on, but report a single change to rest. With a held
// value of 0 there is nothing to let go and no report at all.
void tst_SDL3c::detachAfterADeflectedFirstReport()
{
    QFETCH(int, first);
    QFETCH(int, held);
    VirtualGamepad gamepad("Plugged In Held");
    // Out before SDL has read the pad once.
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, static_cast<Sint16>(first)));
    poll();
    QCOMPARE(pads().size(), 1);
    QVERIFY(gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, static_cast<Sint16>(held)));
    poll();
    QCOMPARE(SignalLog::stateOf(pads().first()),
             held ? QStringLiteral("|leftx") : QStringLiteral("|"));

    SignalLog signalLog(*pump);
    gamepad.detach();
    // More ticks than the removal needs, so that a late extra report would be counted too.
    for (int i = 0; i < 3; ++i)
        poll();
    // Let go once if held, and nothing else reported on the way out.
    QCOMPARE(signalLog.names.count(QStringLiteral("axisChanged")), held ? 1 : 0);
    QCOMPARE(signalLog.states, held ? QStringList{QStringLiteral("|")} : QStringList());
    QVERIFY(pads().isEmpty());
}

void tst_SDL3c::releaseAll()
{
    // The third pad stays at rest throughout, so it must add no signal to the list below.
    VirtualGamepad one("Pad One"), two("Pad Two"), idle("Pad Idle");
    poll();
    QVERIFY(one.press(SDL_GAMEPAD_BUTTON_SOUTH));
    QVERIFY(one.press(SDL_GAMEPAD_BUTTON_START));
    QVERIFY(two.setAxis(SDL_GAMEPAD_AXIS_LEFTX, -32768));
    QVERIFY(two.setAxis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767));
    poll();
    QCOMPARE(pads().size(), 3);
    Pad* p1 = pads().at(0);
    Pad* p2 = pads().at(1);

    SignalLog signalLog(*pump);
    pump->releaseAll();
    // The signals come from the call itself, with no poll in between: pad by pad in connection
    // order, one pair for each held element.
    QCOMPARE(signalLog.names,
             (QStringList{"buttonChanged", "statChanged", "buttonChanged", "statChanged",
                          "axisChanged", "statChanged", "axisChanged", "statChanged"}));
    QCOMPARE(signalLog.statPads, (QList<Pad*>{p1, p1, p2, p2}));
    // Each state is taken after one release: with a let go, start is still held, and only the
    // second signal shows the first pad at rest. The second pad goes the same way with its two
    // axes.
    QCOMPARE(signalLog.states, (QStringList{"start|", "|", "|righttrigger", "|"}));
    // Releasing does not disconnect: all three pads are still listed.
    QCOMPARE(pads().size(), 3);

    signalLog.clear();
    // The elements are already at rest, so a second call has nothing to report.
    pump->releaseAll();
    QCOMPARE(signalLog.names, QStringList());
}

void tst_SDL3c::startDrivesPolling()
{
    SignalLog signalLog(*pump);
    VirtualGamepad gamepad("Timer Pad");
    pump->start();
    pump->start(); // a second start replaces the timer, it does not add one
    // Waits on the event loop, since the ticks come from the timer here and not from poll().
    QTRY_COMPARE(pads().size(), 1);
    QVERIFY(gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH));
    QTRY_COMPARE(signalLog.names.count(QStringLiteral("statChanged")), 1);
    // Leaves time for more ticks, so that a pad or a press reported twice would show up in the
    // exact list below.
    QTest::qWait(50);
    QCOMPARE(signalLog.names, (QStringList{"padConnected", "log", "buttonChanged", "statChanged"}));
}

void tst_SDL3c::destroyedWithPadsConnected()
{
    VirtualGamepad one("Left Connected"), two("Also Left Connected");
    poll();
    QCOMPARE(pads().size(), 2);
    // Guarded pointers, so the test can ask whether the objects still exist without touching freed
    // memory.
    const QPointer<Pad> first = pads().at(0), second = pads().at(1);
    const QPointer<QFrame> frame = first->frame();
    // No poll follows the two detach calls, so the pump still has both pads in its list when it is
    // destroyed.
    one.detach(); // virtual gamepads need SDL, which goes with the pump
    two.detach();

    // After shut-down no event loop may run the deferred deletions: the pads go with the pump.
    pump.reset();
    // Checked before any deferred deletion is run: the pads must already be gone when the pump's
    // destructor returns.
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    runDeferredDeletes();
    // The frame may take longer than its pad: it has to be gone only once the deferred deletions
    // have run.
    QVERIFY(frame.isNull());
}

void tst_SDL3c::hotPlugStress()
{
    // The frames sit in a window, as the main window places them.
    QWidget window;
    auto* grid = new QGridLayout(&window);
    // Turns null when the frame is deleted. In each cycle it therefore tells whether a new frame
    // came, whether it outlived the removal and whether it went afterwards.
    QPointer<QFrame> frame;
    connect(pump.get(), &SDL3c::padConnected, &window, [grid, &frame](QFrame* f) {
        frame = f;
        grid->addWidget(f, grid->count(), 0);
    });
    int connected = 0;
    int framesGoneTooEarly = 0;
    int framesLeft = 0;

    // One pass plugs a pad in, holds a button and an axis, unplugs it and runs the deferred
    // deletions. The frame must exist right after the removal and be gone after the deletions; the
    // counters collect what went otherwise, so they are checked once at the end.
    auto cycle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            VirtualGamepad gamepad("Hot Plug Pad");
            poll();
            connected += frame ? 1 : 0;
            // Held when the pad goes, so each cycle also runs through the release of held
            // elements.
            gamepad.press(SDL_GAMEPAD_BUTTON_SOUTH);
            gamepad.setAxis(SDL_GAMEPAD_AXIS_LEFTX, 12345);
            poll();
            gamepad.detach();
            poll();
            framesGoneTooEarly += frame ? 0 : 1; // deleted later, not inside the pump
            runDeferredDeletes();
            framesLeft += frame ? 1 : 0;
        }
    };

    cycle(100); // SDL and Qt settle their caches
    const qsizetype widgets = QApplication::allWidgets().size();
    // The bytes in use in glibc's main heap, taken after the first 100 cycles so that memory
    // allocated once and kept is not counted as growth.
    const size_t heap = mallinfo2().uordblks;
    cycle(200);
    const size_t now = mallinfo2().uordblks;
    // Both values are unsigned, so a heap that shrank would wrap to a huge number; it counts as no
    // growth instead. The limit of 131072 bytes below comes to about 655 bytes for each of the 200
    // cycles.
    const size_t grown = now > heap ? now - heap : 0;

    QCOMPARE(connected, 300);
    QCOMPARE(framesGoneTooEarly, 0);
    QCOMPARE(framesLeft, 0);
    QVERIFY(pads().isEmpty());
    // A deleted widget leaves its layout, so an item still in the grid would mean that a frame
    // stayed behind.
    QCOMPARE(grid->count(), 0);
    QCOMPARE(QApplication::allWidgets().size(), widgets);
    // One leaked pad alone is far more than this (zero under the sanitizers' allocator).
    QVERIFY2(grown < 128 * 1024, qPrintable(QString::number(grown)));

    // Every controller id is free again.
    VirtualGamepad a("After A"), b("After B");
    poll();
    // If one of the 300 removals had kept its id, one of these two pads would get No Match.
    QCOMPARE(controllerIds(), (QStringList{"CTRL3", "CTRL4"}));
}

QTEST_MAIN(tst_SDL3c)
#include "tst_SDL3c.moc"
