// The assign engine driven by a random run of operator and link events: presses, sticks,
// set switches, the dead-man, locks and their ends, Stop all, failed sends, unplugs and
// reloads, and a stick that drives a motor by its deflection. After every step the safety rules are
// checked against a model of the operator's hands and of the motors:
//  - a command that drives (a press) goes out only on a physical change of an element away
//    from rest, while input counts (no lock, no Stop all, the dead-man held and taken since its
//    last let-go), and only from an element that has been at rest since it was last let go or
//    ignored; every other event sends releases only;
//  - a lock, Stop all, a release of everything and the dead-man's let-go leave nothing held;
//  - a motor runs only while the element that started it is physically held, unless a Stop
//    for it could not be sent, which the log shows in red;
//  - every command is logged, a failed one in red as not sent, never as sent;
//  - a drive's speed command reaches only a motor it has started, or comes with its start;
//  - after a Reload, which may move axes between assigns and drives, an axis still held out
//    drives nothing until it has been at rest (exactly 0, a drive's own rest, or both when it
//    went from assigns to a drive).
#include "FuzzSupport.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QApplication>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cmath>
#include <memory>

namespace {

const char* const bindings[] = {
    "CONTROLLER C \"*\" \"*\"",
    "BUTTON B_X x X",
    "BUTTON B_Y y Y",
    "BUTTON B_U dpup U",
    "BUTTON B_LS leftshoulder LS",
    "BUTTON B_ST start ST",
    "BUTTON B_LX leftx LX",
    "BUTTON B_LT lefttrigger LT",
    "BUTTON B_RX rightx RX",
    "ACTION On On m1 on",
    "ACTION Off Off m1 stop",
    "ACTION Dr Dr m2 drive",
    "ACTION Sp Sp m2 Stop",
    "ACTION BOn BOn m3 go",
    "ACTION BOff BOff m3 stop",
    "ACTION BDr BDr m4 drive",
    "ACTION BSp BSp m4 Stop",
    "ACTION Both Both m5 both",
    "ACTION BothOff BothOff m5 stop",
    "ACTION ToA T --Select A",
    "ACTION ToB T --Select B",
    "SET A On Off Dr Sp",
    "SET B BOn BOff BDr BSp",
    "DEFAULT_SET A",
    "ASSIGN on C B_U 0 1 On",
    "ASSIGN off C B_U 0 0 Off",
    "ASSIGN dr C B_LX 1 0.1 Dr",
    "ASSIGN dl C B_LX -1 -0.1 Dr",
    "ASSIGN sp C B_LX 0 0 Sp",
    "ASSIGN bon C B_U 0 1 BOn",
    "ASSIGN boff C B_U 0 0 BOff",
    "ASSIGN bdr C B_LX 1 0.1 BDr",
    "ASSIGN bsp C B_LX 0 0 BSp",
    // A press that switches and then moves: its release stops that move.
    "ASSIGN x C B_X 0 1 ToB BOn",
    "ASSIGN xr C B_X 0 0 BOff",
    // A release that switches sets back.
    "ASSIGN y C B_Y 0 0 ToA",
    "ASSIGN both C B_Y 0 1 + B_U 0 1 Both",
    "ASSIGN bothr C B_Y 0 0 BothOff",
    "ASSIGN bothu C B_U 0 0 BothOff",
    "STOP_ALL Sp BSp BOff",
    "STOP_ALL_BUTTON B_ST",
    "Lock_Lease 30",
    // A drive: dead until back below 0.15 - 0.05 once let go.
    "DRIVE D C B_RX m6 plus minus Stop",
    "DRIVE_BAND D 0.15 slow",
    "DRIVE_BAND D 0.5 mid",
    "DRIVE_BAND D 0.9 fast",
    "DRIVE_Hysteresis 0.05",
};
// The other bindings a Reload may switch to: LX drives m6 in place of its assigns, RX has
// assigns in place of its drive, and LT, bound to nothing before, drives m7.
const QSet<QString> leftOutOfB{"ASSIGN dr",  "ASSIGN dl", "ASSIGN sp",   "ASSIGN bdr",
                               "ASSIGN bsp", "DRIVE D",   "DRIVE_BAND D"};
const char* const bindingsB[] = {
    "ASSIGN rx C B_RX 1 0.1 Dr",
    "ASSIGN rxs C B_RX 0 0 Sp",
    "DRIVE L C B_LX m6 plus minus Stop",
    "DRIVE_BAND L 0.15 slow",
    "DRIVE_BAND L 0.5 mid",
    "DRIVE_BAND L 0.9 fast",
    "DRIVE T C B_LT m7 plus minus Stop",
    "DRIVE_BAND T 0.15 slow",
    "DRIVE_BAND T 0.5 mid",
    "DRIVE_BAND T 0.9 fast",
};
const QStringList elements{"B_X", "B_Y", "B_U", "B_LS", "B_ST", "B_LX", "B_LT", "B_RX"};
const QSet<QString> axisIds{"B_LX", "B_LT", "B_RX"};
const QSet<QString> driveSpeeds{"slow", "mid", "fast"};
const QSet<QString> driveMotors{"m6", "m7"};

bool drives(bool variantB, const QString& id)
{
    return variantB ? id == QLatin1String("B_LX") || id == QLatin1String("B_LT")
                    : id == QLatin1String("B_RX");
}

// A drive's rest, once let go: below its first band's edge minus the hysteresis.
bool driveAtRest(bool variantB, const QString& id, double v)
{
    return drives(variantB, id) && std::abs(v) <= 0.1 + 1e-9;
}

struct Pad : PadState
{
    int number = 0;
    const ButtonTable* table = nullptr;
    QMap<QString, double> model;    // the pump's model
    QMap<QString, double> physical; // the operator's hands
    QString last;

    int padId() const override { return number; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table->find(last); }
    bool changedIsAxis() const override { return axisIds.contains(last); }
    double elementValue(const QString& id) const override { return model.value(id); }
    double reportedValue(const QString& id) const override
    {
        return axisIds.contains(id) ? physical.value(id) : model.value(id);
    }
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        return model.contains(id) && AssignCondition(id, type, threshold).holds(model.value(id));
    }
    void showArming(Arming, const QString&) override {}
};

struct Run;

struct Pads : PadControl
{
    Run* run = nullptr;
    QList<Pad*> list;
    void releaseAll() override;
    void releaseAllBut(int padId, const QString& buttonId) override;
    void releasePad(int padId) override;
    PadState* padState(int padId) const override
    {
        for (Pad* p : list) {
            if (p->number == padId)
                return p;
        }
        return nullptr;
    }
};

struct Link : CommandSender
{
    bool up = true;
    QList<QPair<QString, Cause>> sent;
    int refused = 0;
    QStringList refusedLines;
    Result sendCommand(const QString& to, const QString& command, Cause cause) override
    {
        if (!up) {
            ++refused;
            refusedLines << to + u' ' + command;
            return {false, QStringLiteral("not connected")};
        }
        sent.append({to + u' ' + command, cause});
        return {true, QString()};
    }
};

struct Run
{
    ConfigFile config;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    std::unique_ptr<Dispatcher> engine;
    Pads pads;
    Link link;
    std::list<Pad> owned;
    int nextPad = 1;
    int blackLines = 0, redNotSent = 0;

    // The model of the rules.
    QHash<int, QSet<QString>> mustRest; // let go or ignored while held: dead until at rest
    // Held out over a Reload that moved it from assigns to a drive: dead until exactly 0.
    QHash<int, QSet<QString>> zeroOnly;
    bool variantB = false;
    QString locker;
    bool stopped = false;
    bool deadman = false;
    QSet<QString> refusedNodes;
    struct Motor
    {
        int pad = -1;
        QString element;
        bool stopFailed = false;
    };
    QHash<QString, Motor> running;
    // What the step being run is.
    int stepPad = -1;
    QString stepElement;

    Pad* addPad()
    {
        owned.emplace_back();
        Pad* p = &owned.back();
        p->number = nextPad++;
        p->table = &buttons;
        for (const QString& id : elements) {
            p->model[id] = 0;
            p->physical[id] = 0;
        }
        pads.list.append(p);
        engine->padAdded(p);
        return p;
    }

    void walk(Pad* p, const QString& keep)
    {
        for (const QString& id : elements) {
            if (id == keep || p->model.value(id) == 0.0)
                continue;
            if (p->physical.value(id) != 0.0)
                mustRest[p->number].insert(id);
            p->model[id] = 0;
            p->last = id;
            engine->padStatChanged(p);
        }
    }

    bool armed(const Pad* p) const
    {
        return !deadman ||
               (p->physical.value("B_LS") != 0 && !mustRest.value(p->number).contains("B_LS"));
    }
    bool accepting(const Pad* p) const { return locker.isEmpty() && !stopped && armed(p); }

    // A physical change: reported when it differs from the pump's model.
    void move(Pad* p, const QString& id, double v)
    {
        const bool wasDead = mustRest.value(p->number).contains(id);
        const bool counted = accepting(p) && !wasDead;
        p->physical[id] = v;
        if (v == 0.0 || (driveAtRest(variantB, id, v) && !zeroOnly.value(p->number).contains(id))) {
            mustRest[p->number].remove(id);
            zeroOnly[p->number].remove(id);
        } else if (!counted && id != "B_ST" && id != "B_LS")
            mustRest[p->number].insert(id);
        stepPad = p->number;
        stepElement = counted && v != 0.0 ? id : QString();
        if (p->model.value(id) != v) {
            p->model[id] = v;
            p->last = id;
            engine->padStatChanged(p);
        }
    }

    void checkNothingHeld(const char* what)
    {
        for (const Pad* p : pads.list) {
            for (const QString& id : elements)
                FUZZ_CHECK(p->model.value(id) == 0.0, QStringLiteral("%1: %2 still held on %3")
                                                          .arg(QLatin1String(what), id)
                                                          .arg(p->number));
        }
    }

    // The commands of one step, against the rules; then the motors.
    void account(qsizetype from, bool pressAllowed)
    {
        for (qsizetype i = from; i < link.sent.size(); ++i) {
            const QString& line = link.sent.at(i).first;
            const bool press = link.sent.at(i).second == CommandSender::Cause::Press;
            FUZZ_CHECK(!press || pressAllowed, QStringLiteral("press command %1").arg(line));
            const QString motor = line.section(u' ', 0, 0);
            // Both needs B_U held and alive on the pad as well.
            if (line == QLatin1String("m5 both")) {
                const Pad* p = static_cast<const Pad*>(pads.padState(stepPad));
                FUZZ_CHECK(p && p->physical.value("B_U") != 0.0 &&
                               !mustRest.value(stepPad).contains("B_U"),
                           "a dead B_U counted as held");
            }
            const QString word = line.section(u' ', 1);
            if (driveMotors.contains(motor) && driveSpeeds.contains(word)) {
                // Slowing down goes to a running motor; a speed-up to a running one, or as the
                // start, with its move next.
                const bool startsNow =
                    i + 1 < link.sent.size() &&
                    (link.sent.at(i + 1).first == motor + QLatin1String(" plus") ||
                     link.sent.at(i + 1).first == motor + QLatin1String(" minus"));
                FUZZ_CHECK(running.contains(motor) || (press && startsNow),
                           QStringLiteral("a lone speed command: %1").arg(line));
                continue;
            }
            if (word == "stop" || word == "Stop") {
                running.remove(motor);
            } else {
                FUZZ_CHECK(press, QStringLiteral("a release that drives: %1").arg(line));
                running[motor] = {stepPad, stepElement, false};
            }
        }
    }
};

void Pads::releaseAll()
{
    for (Pad* p : QList<Pad*>(list))
        run->walk(p, QString());
}
void Pads::releaseAllBut(int padId, const QString& buttonId)
{
    for (Pad* p : QList<Pad*>(list))
        run->walk(p, p->number == padId ? buttonId : QString());
}
void Pads::releasePad(int padId)
{
    if (auto* p = static_cast<Pad*>(padState(padId)))
        run->walk(p, QString());
}

void addLine(ConfigFile& store, const QString& line)
{
    QString keyword, firstItem;
    const QString itemText = takeItem(line, keyword);
    takeItem(itemText, firstItem);
    store.add(keyword, firstItem, itemText);
}

ConfigFile makeConfig(bool variantB, bool deadman)
{
    ConfigFile c;
    for (const char* line : bindings) {
        const QString text = QString::fromLatin1(line);
        if (variantB && leftOutOfB.contains(text.section(u' ', 0, 1)))
            continue;
        addLine(c, text);
    }
    if (variantB) {
        for (const char* line : bindingsB)
            addLine(c, QString::fromLatin1(line));
    }
    if (deadman)
        addLine(c, QStringLiteral("DEADMAN B_LS"));
    return c;
}

bool hasAssigns(bool variantB, const QString& id)
{
    return variantB ? id == QLatin1String("B_RX") : id == QLatin1String("B_LX");
}

// The window's Reload: the walk, new tables, the pads linked again.
void reload(Run& r, bool toB)
{
    r.engine->prepareReload(r.buttons);
    r.checkNothingHeld("Reload");
    const bool fromB = r.variantB;
    r.variantB = toB;
    r.config = makeConfig(toB, r.deadman);
    r.assigns.clear();
    r.buttons.clear();
    r.controllers.clear();
    r.sets.clear();
    r.actions.clear();
    loadBindings(r.config, r.actions, r.sets, r.controllers, r.buttons, r.assigns);
    r.engine->configure(r.config, r.buttons, &r.actions);
    for (Pad* p : r.pads.list) {
        r.engine->padAdded(p);
        for (const QString& id : axisIds) {
            if (p->physical.value(id) == 0.0)
                continue;
            r.mustRest[p->number].insert(id);
            if (drives(toB, id) && hasAssigns(fromB, id))
                r.zeroOnly[p->number].insert(id);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole process, as in the other targets that build tables with panels.
    static auto* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::Diagnostics diagnostics;
    Run r;
    r.deadman = data[0] & 1;
    r.config = makeConfig(false, r.deadman);
    loadBindings(r.config, r.actions, r.sets, r.controllers, r.buttons, r.assigns);
    r.engine = std::make_unique<Dispatcher>(r.assigns, r.sets);
    QObject::connect(r.engine.get(), &Dispatcher::log, r.engine.get(),
                     [&r](const QString& m, const QColor& c) {
                         if (!m.startsWith(QLatin1String("Hemra: ")))
                             return;
                         if (m.contains(QLatin1String("(not sent: "))) {
                             FUZZ_CHECK(c == QColor(255, 0, 0), m);
                             ++r.redNotSent;
                         } else {
                             FUZZ_CHECK(c == QColor(0, 0, 0), m);
                             ++r.blackLines;
                         }
                     });
    r.pads.run = &r;
    r.engine->setPadControl(&r.pads);
    r.engine->setCommandSender(&r.link);
    r.engine->configure(r.config, r.buttons, &r.actions);
    r.addPad();
    r.addPad();

    const std::size_t steps = qMin<std::size_t>(size, 3000);
    for (std::size_t i = 1; i < steps; ++i) {
        const std::uint8_t b = data[i];
        const qsizetype before = r.link.sent.size();
        const int refusedBefore = r.link.refused;
        bool pressAllowed = false;
        r.stepPad = -1;
        r.stepElement.clear();
        const QString node = (b & 0x10) ? QStringLiteral("N") : QStringLiteral("M");
        QString refusal;
        Pad* pad = r.pads.list.isEmpty() ? nullptr : r.pads.list.at((b >> 5) % r.pads.list.size());
        switch (b & 0x0f) {
        case 0:
        case 1:
        case 2: {
            // A button flips.
            if (!pad)
                break;
            static const char* const names[] = {"B_X", "B_Y", "B_U",  "B_LS",
                                                "B_U", "B_X", "B_ST", "B_U"};
            const QString id = QString::fromLatin1(names[((b >> 5) ^ ((b & 3) << 1)) & 7]);
            const bool toRest = pad->physical.value(id) != 0.0;
            const bool wasArmed = r.armed(pad);
            r.move(pad, id, toRest ? 0.0 : 1.0);
            pressAllowed = !r.stepElement.isEmpty();
            if (id == "B_ST" && !toRest) {
                r.stopped = true;
                r.checkNothingHeld("Stop-all element");
            }
            if (id == "B_LS" && toRest && r.deadman && wasArmed) {
                for (const QString& e : elements)
                    FUZZ_CHECK(pad->model.value(e) == 0.0, "dead-man let go: " + e + " held");
            }
            break;
        }
        case 3:
        case 4: {
            // A stick or trigger moves; often back to rest, often a small jitter.
            if (!pad)
                break;
            const QString id = (b & 1)      ? QStringLiteral("B_LX")
                               : (b & 0x10) ? QStringLiteral("B_RX")
                                            : QStringLiteral("B_LT");
            const int pick = (b >> 5) & 7;
            double v = 0.0;
            if (id == "B_RX") {
                // Across the bands, their edges and the centre, both sides.
                static const double at[] = {0, 0.08, 0.13, 0.3, 0.47, 0.55, 0.95, -0.6};
                const double now = pad->physical.value(id);
                v = at[pick];
                if (pick == 2 && now != 0.0)
                    v = now + 0.01; // a jitter
            } else if (pick >= 3) {
                const double now = pad->physical.value(id);
                v = now == 0.0 ? 0.9 : now + (pick - 5) * 0.01;
                if (id == "B_LX" && pick == 7)
                    v = -0.5;
                if (id == "B_LT")
                    v = qBound(0.0, v, 1.0);
            }
            r.move(pad, id, v);
            pressAllowed = !r.stepElement.isEmpty();
            break;
        }
        case 5: {
            const bool granted = r.engine->lock(node, QStringLiteral("scan"), refusal);
            const bool expected =
                !r.refusedNodes.contains(node) && (r.locker.isEmpty() || r.locker == node);
            FUZZ_CHECK(granted == expected, QStringLiteral("lock by %1: %2").arg(node, refusal));
            if (granted && r.locker.isEmpty()) {
                r.locker = node;
                r.checkNothingHeld("lock");
            }
            break;
        }
        case 6:
            if (r.engine->unlock(node, refusal) && r.locker == node)
                r.locker.clear();
            break;
        case 7:
            if (!r.locker.isEmpty())
                r.refusedNodes.insert(r.locker);
            r.engine->operatorUnlock();
            r.locker.clear();
            break;
        case 8:
            if (b & 0x80) {
                r.engine->allowLocks();
                r.refusedNodes.clear();
            } else {
                r.engine->leaseEnded();
                r.locker.clear();
            }
            break;
        case 9:
            r.stopped = true;
            r.engine->stopAll();
            r.checkNothingHeld("Stop all");
            break;
        case 10:
            r.stopped = false;
            r.engine->resume();
            break;
        case 11:
            r.link.up = !r.link.up;
            r.engine->setLinkUp(r.link.up);
            break;
        case 12:
            // Unplugged: the pump lets go of it outside any walk, then it is gone.
            if (pad && r.pads.list.size() > 1) {
                for (const QString& id : elements) {
                    if (pad->model.value(id) == 0.0)
                        continue;
                    pad->model[id] = 0;
                    pad->last = id;
                    r.engine->padStatChanged(pad);
                }
                r.pads.list.removeOne(pad);
                r.mustRest.remove(pad->number);
                r.zeroOnly.remove(pad->number);
                for (auto it = r.running.begin(); it != r.running.end(); ++it) {
                    if (it->pad == pad->number)
                        it->element.clear(); // its hands are gone
                }
            } else if (r.pads.list.size() < 3) {
                r.addPad();
            }
            break;
        case 13:
            // Reload, to the same bindings or the others, or Disconnect: everything held is let
            // go first.
            if (b & 0x80) {
                reload(r, (b & 0x40) ? !r.variantB : r.variantB);
            } else {
                r.engine->releaseAllHeld();
                r.checkNothingHeld("release all");
            }
            break;
        case 14:
            r.engine->commandFailed(QStringLiteral("m%1").arg((b >> 4) % 6),
                                    (b & 0x80) ? QStringLiteral("drive") : QStringLiteral("go"));
            break;
        default:
            r.engine->execInternalCmd(QStringLiteral("--Select"),
                                      (b & 0x80) ? QStringLiteral("A") : QStringLiteral("B"));
            r.checkNothingHeld("set switch");
            break;
        }
        FUZZ_CHECK(r.engine->isStopped() == r.stopped, "stopped");
        FUZZ_CHECK(r.engine->lockHolder() == r.locker, r.engine->lockHolder());
        FUZZ_CHECK(!r.engine->isReleasing(), "a walk left open");
        // Stops that could not go out leave their motors running; the log said so.
        for (int k = refusedBefore; k < r.link.refused; ++k) {
            const QString& line = r.link.refusedLines.at(k);
            auto it = r.running.find(line.section(u' ', 0, 0));
            const QString word = line.section(u' ', 1);
            if (it != r.running.end() && (word == "stop" || word == "Stop"))
                it->stopFailed = true;
        }
        r.account(before, pressAllowed);
        for (auto it = r.running.cbegin(); it != r.running.cend(); ++it) {
            const Pad* holder = static_cast<const Pad*>(r.pads.padState(it->pad));
            const bool held = holder && !it->element.isEmpty() &&
                              holder->physical.value(it->element) != 0.0 &&
                              holder->model.value(it->element) != 0.0;
            FUZZ_CHECK(held || it->stopFailed,
                       QStringLiteral("%1 runs, started by %2 on pad %3 that is not held")
                           .arg(it.key(), it->element)
                           .arg(it->pad));
        }
        FUZZ_CHECK(r.blackLines == r.link.sent.size(), "a sent command not logged");
        FUZZ_CHECK(r.redNotSent == r.link.refused, "a failed command not logged in red");
    }
    r.engine->setPadControl(nullptr);
    return 0;
}
