// Drives under a stick sweep: the commands a banded drive sends against those of the plain
// axis assigns for the same motion, and the speed commands a second of a proportional drive.
// The stick goes 0 -> 1 -> 0 -> -1 -> 0 in 10 s with a +-0.02 jitter, one report a
// millisecond; time is simulated, so the figures do not depend on the machine's load.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/Drive.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int reports = 10000; // 10 s at one a millisecond

// The stick at millisecond t: a triangle through both sides, and a jitter that a simple
// generator makes the same on every run.
double stick(int t, quint32& seed)
{
    const double phase = double(t) / reports * 4; // 0..4
    double v = phase < 1 ? phase : phase < 2 ? 2 - phase : phase < 3 ? -(phase - 2) : phase - 4;
    seed = seed * 1664525u + 1013904223u;
    const double jitter = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.04;
    if (v != 0)
        v += jitter;
    return std::clamp(v, -1.0, 1.0);
}

class Pad : public PadState
{
public:
    explicit Pad(const ButtonTable& b)
        : buttons(b)
    {}
    int padId() const override { return 1; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override
    {
        return buttons.find(QStringLiteral("B_LX"));
    }
    bool changedIsAxis() const override { return true; }
    double elementValue(const QString&) const override { return value; }
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        return AssignCondition(id, type, threshold).holds(value);
    }
    void showArming(Arming, const QString&) override {}
    const ButtonTable& buttons;
    double value = 0;
};

class Pads : public PadControl
{
public:
    void releaseAll() override {}
    void releaseAllBut(int, const QString&) override {}
    void releasePad(int) override {}
    PadState* padState(int) const override { return pad; }
    Pad* pad = nullptr;
};

class Link : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause) override
    {
        sent << to + u' ' + command;
        return {true, QString()};
    }
    QStringList sent;
};

struct Result
{
    QStringList sent;
    qint64 ns = 0;
};

Result sweep(const QString& bindings)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("b.cfg")));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bindings.toUtf8());
    f.close();
    ConfigFile config;
    config.read(f.fileName());
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(config, actions, sets, controllers, buttons, assigns);
    Dispatcher engine(assigns, sets);
    Pad pad(buttons);
    Pads pads;
    pads.pad = &pad;
    Link link;
    engine.setPadControl(&pads);
    engine.setCommandSender(&link);
    engine.configure(config, buttons, &actions);
    engine.setLinkUp(true);
    engine.padAdded(&pad);
    quint32 seed = 1;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t <= reports; ++t) {
        const double v = stick(t, seed);
        if (v == pad.value)
            continue;
        pad.value = v;
        engine.padStatChanged(&pad);
    }
    return {link.sent, clock.nsecsElapsed()};
}

const char* const head = "CONTROLLER C \"*\" \"*\"\nBUTTON B_LX leftx LX\n";

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Result drive = sweep(QString::fromLatin1(head) +
                               "DRIVE X C B_LX m \"Plus\" \"Minus\" \"Stop\"\n"
                               "DRIVE_BAND X 0.15 \"SpeedLow\"\nDRIVE_BAND X 0.50 \"SpeedMiddle\"\n"
                               "DRIVE_BAND X 0.90 \"SpeedHigh\"\n");
    const Result assigns =
        sweep(QString::fromLatin1(head) + "ACTION P P m Plus\nACTION M M m Minus\n"
                                          "ACTION S S m Stop\nASSIGN p C B_LX 1 0.15 P\n"
                                          "ASSIGN m C B_LX -1 -0.15 M\nASSIGN s C B_LX 0 0 S\n");
    // The transition table for this sweep: up through the bands and back, each side.
    const QStringList table{"m SpeedLow",    "m Plus",        "m SpeedMiddle", "m SpeedHigh",
                            "m SpeedMiddle", "m SpeedLow",    "m Stop",        "m SpeedLow",
                            "m Minus",       "m SpeedMiddle", "m SpeedHigh",   "m SpeedMiddle",
                            "m SpeedLow",    "m Stop"};
    std::printf("bench_Drive: banded drive, %d reports with +-0.02 jitter: %lld commands, %s the "
                "transition table (%lld)\n",
                reports, qint64(drive.sent.size()), drive.sent == table ? "exactly" : "NOT",
                qint64(table.size()));
    if (drive.sent != table)
        std::printf("  sent: %s\n", qPrintable(drive.sent.join(QStringLiteral(", "))));
    std::printf("bench_Drive: the same motion through axis assigns: %lld commands (%.0fx the "
                "drive's)\n",
                qint64(assigns.sent.size()), double(assigns.sent.size()) / drive.sent.size());
    std::printf("bench_Drive: engine time per report, drive / assigns: %.2f (%.0f ns / %.0f ns)\n",
                double(drive.ns) / double(assigns.ns), double(drive.ns) / reports,
                double(assigns.ns) / reports);

    // A proportional drive under the same sweep, its own rate timer run by the simulated clock.
    DriveDef def;
    def.id = QStringLiteral("Y");
    def.controllerId = QStringLiteral("C");
    def.buttonId = QStringLiteral("B_LX");
    def.target = QStringLiteral("m");
    def.plus = QStringLiteral("Plus");
    def.minus = QStringLiteral("Minus");
    def.stop = QStringLiteral("Stop");
    def.proportional = true;
    def.speedTemplate = QStringLiteral("SetSpeed %v");
    def.min = 50;
    def.max = 5000;
    def.expo = 0.5;
    DriveSettings settings;
    Drive y(def, settings);
    quint32 seed = 1;
    QList<int> perSecond(reports / 1000 + 1, 0);
    int speeds = 0;
    for (int t = 0; t <= reports; ++t) {
        QList<Drive::Command> out = y.report(stick(t, seed), t);
        if (y.dueAt() >= 0 && y.dueAt() <= t)
            out += y.due(t);
        for (const Drive::Command& c : out) {
            if (c.text.startsWith(QStringLiteral("SetSpeed"))) {
                ++perSecond[t / 1000];
                ++speeds;
            }
        }
    }
    const int most = *std::max_element(perSecond.begin(), perSecond.end());
    std::printf("bench_Drive: proportional drive, DRIVE_Rate %d: %d speed commands in 10 s, at "
                "most %d in one second (%s)\n",
                settings.rate, speeds, most, most <= settings.rate ? "within the rate" : "OVER");
    std::printf("bench_Drive: overshoot against the simulated motor: not measured here (needs "
                "the server's simulated pm16c04-4 channels)\n");
    return drive.sent == table && most <= settings.rate ? 0 : 1;
}
