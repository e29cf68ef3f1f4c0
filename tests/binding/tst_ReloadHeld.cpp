// A Reload with elements held: the walk before it sends their Stops under the old bindings,
// and whatever the device still holds out drives nothing under the new ones until it has been
// at rest, whether its binding is new, changed or the same.
#include "EngineRig.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "binding/HeldOverReload.h"
#include "binding/LoadBindings.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

// A pad as the pump keeps it, by element name: the model a walk sets to rest, and where the
// device put each element. An element is linked to the first BUTTON line naming it.
class NamedPad : public PadState
{
public:
    // Set by Engine::up() and not owned. A Reload clears and refills the same table, so the
    // pointer stays good.
    const ButtonTable* table = nullptr;
    QString controller = QStringLiteral("C3");
    // What the engine is shown, against what the device last reported. The two differ after a
    // walk: a stick held at 0.6 has 0 in `model` and still 0.6 in `physical`.
    QMap<QString, double> model;
    QMap<QString, double> physical;
    // The element of the change being passed on; move() sets it before it calls the engine.
    QString last;
    static inline const QSet<QString> axes{QStringLiteral("rightx"), QStringLiteral("leftx")};

    int padId() const override { return 1; }
    QString controllerId() const override { return controller; }
    const ButtonDef* changedButtonDef() const override { return table->findByElementName(last); }
    bool changedIsAxis() const override { return axes.contains(last); }
    // Empty for an unknown id, and for a second BUTTON line on an element that an earlier line
    // already has. The callers turn the empty name into a value of 0 or a condition that does not
    // hold.
    QString nameOf(const QString& buttonId) const
    {
        const ButtonDef* d = table->find(buttonId);
        return d && table->findByElementName(d->elementName()) == d ? d->elementName() : QString();
    }
    double elementValue(const QString& buttonId) const override
    {
        return model.value(nameOf(buttonId));
    }
    double reportedValue(const QString& buttonId) const override
    {
        const QString name = nameOf(buttonId);
        // Only an axis tells where the device really is; a button gives its model value, so a held
        // button looks released after a walk.
        return axes.contains(name) ? physical.value(name) : model.value(name);
    }
    bool conditionHolds(const QString& buttonId, int type, double threshold) const override
    {
        const QString name = nameOf(buttonId);
        // The name is checked first because an unlinked id would read as 0 and could meet a
        // release condition.
        return !name.isEmpty() &&
               AssignCondition(buttonId, type, threshold).holds(model.value(name));
    }
    void showArming(Arming, const QString&) override {}
};

using NamedPads = WalkingPads<NamedPad>;

// Accepts every command and keeps it as "target command", for example "m8 Stop", until
// Engine::take() empties the list.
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

// Engine::read() puts the pad's controller id in place of CTRL. No line here names a stick, so
// each row decides whether rightx has a BUTTON at all.
const char* const common = R"(CONTROLLER CTRL "*" "*"
BUTTON B_A a A
ACTION Go1 Go1 m1 go
ACTION Stop1 Stop1 m1 Stop
ACTION Go2 Go2 m2 go
ACTION Stop2 Stop2 m2 Stop
DRIVE_Hysteresis 0.05
)";

// A drive with three bands. A stick at 0.6 is past 0.50 and short of 0.90, hence SpeedMiddle in
// the expected commands; 0.05 is below the lowest band and counts as the drive's rest.
QString drive(const QString& controller, const QString& element)
{
    return QStringLiteral("DRIVE BX %1 %2 m8 \"SetValue 60000\" \"SetValue -60000\" \"Stop\"\n"
                          "DRIVE_BAND BX 0.15 \"SpeedLow\"\n"
                          "DRIVE_BAND BX 0.50 \"SpeedMiddle\"\n"
                          "DRIVE_BAND BX 0.90 \"SpeedHigh\"\n")
        .arg(controller, element);
}

// A press line and a release line for one element. For B_RX, Go1 and Stop1 they are "ASSIGN pGo1
// C3 B_RX 1 0.1 Go1" and "ASSIGN rGo1 C3 B_RX 0 0 Stop1". The controller is fixed to C3, so rows
// that use this keep that id.
QString assigns(const QString& element, const QString& go, const QString& stop)
{
    return QStringLiteral("ASSIGN p%2 C3 %1 1 0.1 %2\nASSIGN r%2 C3 %1 0 0 %3\n")
        .arg(element, go, stop);
}

// The real tables and Dispatcher around a modelled pad and link. Call up() once, then move() and
// reload() as often as needed, with take() after each. The Dispatcher itself lives on over a
// reload, so what it noted before the tables were cleared is there when they are filled again.
class Engine
{
public:
    QTemporaryDir dir;
    ConfigFile cfg;
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    std::unique_ptr<Dispatcher> engine;
    NamedPads pads;
    Link link;
    NamedPad pad;

    // Writes the shared lines and `text` to one file, and reads it into a fresh ConfigFile so that
    // `cfg` changes only on success. The CONTROLLER line takes the id the pad has now, so a new id
    // must be set before the call.
    bool read(const QString& text)
    {
        QFile f(dir.filePath(QStringLiteral("held.cfg")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(QByteArray(common).replace("CTRL", pad.controller.toUtf8()) + text.toUtf8());
        // Closed first, so that the whole text is on disk when it is read back.
        f.close();
        ConfigFile fresh;
        if (!fresh.read(f.fileName()))
            return false;
        cfg = std::move(fresh);
        return true;
    }
    bool up(const QString& text)
    {
        if (!read(text))
            return false;
        loadBindings(cfg, actions, sets, controllers, buttons, assigns);
        engine = std::make_unique<Dispatcher>(assigns, sets);
        pad.table = &buttons;
        // Both maps start at rest, so the first value other than 0 counts as a change.
        for (const char* name : {"a", "rightx", "leftx"}) {
            pad.model[QString::fromLatin1(name)] = 0.0;
            pad.physical[QString::fromLatin1(name)] = 0.0;
        }
        pads.pad = &pad;
        pads.engine = engine.get();
        engine->setPadControl(&pads);
        engine->setCommandSender(&link);
        engine->configure(cfg, buttons, &actions);
        engine->setLinkUp(true);
        engine->padAdded(&pad);
        return true;
    }
    // As the window's Reload does it.
    bool reload(const QString& text, const QString& controller)
    {
        // The walk needs the old bindings to find the Stops, so it must come before the tables are
        // cleared.
        engine->prepareReload(buttons);
        assigns.clear();
        buttons.clear();
        controllers.clear();
        sets.clear();
        actions.clear();
        // Changed after the walk, whose bindings name the old id, and before read(), which writes
        // the new one into the file.
        pad.controller = controller;
        if (!read(text))
            return false;
        loadBindings(cfg, actions, sets, controllers, buttons, assigns);
        engine->configure(cfg, buttons, &actions);
        // The pad is presented again under the new bindings. `physical` was left alone, so a stick
        // held out still reports its place.
        engine->padAdded(&pad);
        return true;
    }
    // The device reports a change; the pump passes it on when the model differs.
    void move(const QString& name, double v)
    {
        // Stored even when nothing is passed on, so that reportedValue() knows of a stick that
        // went back to 0 while the model was already there.
        pad.physical[name] = v;
        if (pad.model.value(name) == v)
            return;
        // The engine asks the pad for the element and its value during the call, so both are set
        // first.
        pad.model[name] = v;
        pad.last = name;
        engine->padStatChanged(&pad);
    }
    QString take() { return std::exchange(link.sent, {}).join(u','); }
};

} // namespace

class tst_ReloadHeld : public QObject
{
    Q_OBJECT

private slots:
    void needs_data();
    void needs();
    void heldAcrossReload_data();
    void heldAcrossReload();
};

// What an element held out over a Reload waits for, by what it was and is bound to.
void tst_ReloadHeld::needs_data()
{
    using Kind = HeldOverReload::Kind;
    // `zero` means the element must reach exactly 0, `driveRest` that it must come to the drive's
    // own rest. In these rows `zero` is wanted when either side has assigns, and `driveRest` when
    // the new binding is a drive.
    QTest::addColumn<bool>("noted");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("now");
    QTest::addColumn<bool>("zero");
    QTest::addColumn<bool>("driveRest");
    QTest::newRow("assigns kept") << true << int(Kind::Assigns) << int(Kind::Assigns) << true
                                  << false;
    QTest::newRow("drive kept") << true << int(Kind::Drive) << int(Kind::Drive) << false << true;
    QTest::newRow("unbound gains a drive")
        << true << int(Kind::None) << int(Kind::Drive) << false << true;
    QTest::newRow("assigns become a drive: both")
        << true << int(Kind::Assigns) << int(Kind::Drive) << true << true;
    QTest::newRow("a drive becomes assigns")
        << true << int(Kind::Drive) << int(Kind::Assigns) << true << false;
    QTest::newRow("unbound gains assigns")
        << true << int(Kind::None) << int(Kind::Assigns) << true << false;
    // The `before` given here is not passed to the rule, since nothing is noted; that is why a
    // drive on both sides still needs `zero`.
    QTest::newRow("no Reload noted: taken as assigns before")
        << false << int(Kind::Drive) << int(Kind::Drive) << true << true;
}

void tst_ReloadHeld::needs()
{
    QFETCH(bool, noted);
    QFETCH(int, before);
    QFETCH(int, now);
    QFETCH(bool, zero);
    QFETCH(bool, driveRest);
    HeldOverReload rule;
    if (noted) {
        rule.begin();
        // Only rightx of pad 1 is noted; the query for pad 2 below checks that the note stays with
        // its pad.
        rule.note(1, QStringLiteral("rightx"), HeldOverReload::Kind(before));
    }
    const HeldOverReload::Needs n =
        rule.needs(1, QStringLiteral("rightx"), HeldOverReload::Kind(now));
    QCOMPARE(n.zero, zero);
    QCOMPARE(n.driveRest, driveRest);
    // Another pad's element was not noted: unbound before.
    const HeldOverReload::Needs other =
        rule.needs(2, QStringLiteral("rightx"), HeldOverReload::Kind(now));
    // With a Reload noted, pad 2 counts as unbound before: `zero` is true for new assigns and
    // false for a new drive. With none noted it is true for either.
    QCOMPARE(other.zero, noted ? now != int(HeldOverReload::Kind::Drive) : true);
}

// Each step is "element=value"; its commands are listed in order, steps apart by "|". The
// first steps run before the Reload, up to "reload"; what the Reload's walk sends is its step.
void tst_ReloadHeld::heldAcrossReload_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("controllerAfter");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("commands");

    const QString rx = QStringLiteral("BUTTON B_RX rightx RX\n");
    // Out under both kinds of binding: past the 0.1 of the press line and inside the drive's
    // middle band.
    const QString held = QStringLiteral("rightx=0.6");
    // Going on to 0.95 enters a higher band but is no rest, so it sends nothing; only after 0.05
    // does 0.6 drive.
    QTest::newRow("a BUTTON line only, then a banded drive")
        << rx << rx + drive("C3", "B_RX") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0.95", "rightx=0.05", "rightx=0.6"}
        << "|||||m8 SpeedMiddle,m8 SetValue 60000";
    // The Stop in the second place is the walk's, sent under the old C3 binding. The new one stays
    // silent at 0.61 and is freed by 0.05.
    QTest::newRow("a drive's controller renamed")
        << rx + drive("C3", "B_RX") << rx + drive("C4", "B_RX") << "C4"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0.05", "rightx=0.6"}
        << "m8 SpeedMiddle,m8 SetValue 60000|m8 Stop|||m8 SpeedMiddle,m8 SetValue 60000";
    QTest::newRow("a drive kept as it was")
        << rx + drive("C3", "B_RX") << rx + drive("C3", "B_RX") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0.05", "rightx=0.6"}
        << "m8 SpeedMiddle,m8 SetValue 60000|m8 Stop|||m8 SpeedMiddle,m8 SetValue 60000";
    // Both ids name the element rightx, so the stick is still held back under the new id.
    QTest::newRow("a drive's BUTTON id renamed")
        << rx + drive("C3", "B_RX")
        << QStringLiteral("BUTTON B_R2 rightx RX\n") + drive("C3", "B_R2") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0.05", "rightx=0.6"}
        << "m8 SpeedMiddle,m8 SetValue 60000|m8 Stop|||m8 SpeedMiddle,m8 SetValue 60000";
    // For assigns 0.05 is not rest. Reaching 0 frees the stick without sending m2 Stop, as m2 go
    // was never sent.
    QTest::newRow("an assign changed")
        << rx + assigns("B_RX", "Go1", "Stop1") << rx + assigns("B_RX", "Go2", "Stop2") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0.05", "rightx=0", "rightx=0.6"}
        << "m1 go|m1 Stop||||m2 go";
    QTest::newRow("an assign kept as it was")
        << rx + assigns("B_RX", "Go1", "Stop1") << rx + assigns("B_RX", "Go1", "Stop1") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0", "rightx=0.6"}
        << "m1 go|m1 Stop|||m1 go";
    // Before the Reload no BUTTON line names rightx, yet its 0.6 must be noticed as held once the
    // assigns appear.
    QTest::newRow("no BUTTON line, then one with assigns")
        << QString() << rx + assigns("B_RX", "Go2", "Stop2") << "C3"
        << QStringList{held, "reload", "rightx=0.61", "rightx=0", "rightx=0.6"} << "||||m2 go";
    // Both needs apply: 0.05 satisfies the drive's rest but not the zero, so the next 0.6 is still
    // silent. Only the one after 0 drives.
    QTest::newRow("assigns become a drive: its rest and exactly 0")
        << rx + assigns("B_RX", "Go1", "Stop1") << rx + drive("C3", "B_RX") << "C3"
        << QStringList{held,         "reload",   "rightx=0.61", "rightx=0.05",
                       "rightx=0.6", "rightx=0", "rightx=0.6"}
        << "m1 go|m1 Stop|||||m8 SpeedMiddle,m8 SetValue 60000";
    // The old drive's rest no longer counts: after 0.05 the 0.6 sends nothing, and m1 go comes
    // only once 0 was reached.
    QTest::newRow("a drive becomes assigns: exactly 0")
        << rx + drive("C3", "B_RX") << rx + assigns("B_RX", "Go1", "Stop1") << "C3"
        << QStringList{held,         "reload",   "rightx=0.61", "rightx=0.05",
                       "rightx=0.6", "rightx=0", "rightx=0.6"}
        << "m8 SpeedMiddle,m8 SetValue 60000|m8 Stop|||||m1 go";
    // The walk already put the button's model at 0, so the real release is no change and sends
    // nothing. The next press works at once under the new assigns.
    QTest::newRow("a held button, its assigns changed")
        << assigns("B_A", "Go1", "Stop1") << assigns("B_A", "Go2", "Stop2") << "C3"
        << QStringList{"a=1", "reload", "a=0", "a=1", "a=0"} << "m1 go|m1 Stop||m2 go|m2 Stop";
    QTest::newRow("a stick at rest at the Reload drives at once")
        << rx << rx + drive("C3", "B_RX") << "C3" << QStringList{"reload", "rightx=0.6"}
        << "|m8 SpeedMiddle,m8 SetValue 60000";
    // Holding back goes by element: leftx stays out the whole time while rightx, at rest over the
    // Reload, drives on its first move.
    QTest::newRow("another stick held does not hold this one back")
        << rx + QStringLiteral("BUTTON B_LX leftx LX\n")
        << rx + QStringLiteral("BUTTON B_LX leftx LX\n") + drive("C3", "B_RX") << "C3"
        << QStringList{"leftx=0.7", "reload", "leftx=0.71", "rightx=0.6"}
        << "|||m8 SpeedMiddle,m8 SetValue 60000";
}

// Runs a row's steps on one Engine and compares all commands as a single string, so a command sent
// one step early or late fails as well as a missing one.
void tst_ReloadHeld::heldAcrossReload()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, controllerAfter);
    QFETCH(QStringList, steps);
    QFETCH(QString, commands);
    Engine e;
    QVERIFY(e.up(before));
    QStringList got;
    for (const QString& step : std::as_const(steps)) {
        if (step == QLatin1String("reload")) {
            QVERIFY(e.reload(after, controllerAfter));
        } else {
            const QString name = step.section(u'=', 0, 0);
            e.move(name, step.section(u'=', 1).toDouble());
        }
        // A step without commands adds an empty entry, which keeps the places between the "|" in
        // line with the steps.
        got << e.take();
    }
    QCOMPARE(got.join(u'|'), commands);
}

QTEST_MAIN(tst_ReloadHeld)
#include "tst_ReloadHeld.moc"
