// The engine alone: pads, their release path and the link are plain test objects, so the
// re-entrance of a release inside a set switch is seen step by step.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignCondition.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/Dispatcher.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"
#include "config/ConfigFile.h"

#include <QHash>
#include <QTest>

namespace {

// One pad: element values by BUTTON id, the last changed one, and its controller id "C".
class FakePad : public PadState
{
public:
    FakePad(int id, const ButtonTable& buttons)
        : padNumber(id)
        , table(buttons)
    {}

    int padId() const override { return padNumber; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table.find(last); }
    bool changedIsAxis() const override { return false; }
    double elementValue(const QString& buttonId) const override { return values.value(buttonId); }
    bool conditionHolds(const QString& buttonId, int type, double threshold) const override
    {
        return values.contains(buttonId) &&
               AssignCondition(buttonId, type, threshold).holds(values.value(buttonId));
    }
    void showArming(Arming, const QString&) override {}

    int padNumber;
    const ButtonTable& table;
    QHash<QString, double> values;
    QString last;
};

// The release path as the pump has it: every element away from 0 is set to 0 and reported.
class FakePads : public PadControl
{
public:
    void releaseAll() override
    {
        for (FakePad* p : pads)
            releasePad(p->padId());
    }
    void releasePad(int padId) override
    {
        FakePad* p = find(padId);
        if (!p)
            return;
        for (auto it = p->values.begin(); it != p->values.end(); ++it) {
            if (it.value() == 0.0)
                continue;
            it.value() = 0.0;
            p->last = it.key();
            engine->padStatChanged(p);
        }
    }
    PadState* padState(int padId) const override { return find(padId); }
    FakePad* find(int padId) const
    {
        for (FakePad* p : pads) {
            if (p->padId() == padId)
                return p;
        }
        return nullptr;
    }

    QList<FakePad*> pads;
    Dispatcher* engine = nullptr;
};

class FakeLink : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause) override
    {
        if (!up)
            return {false, QStringLiteral("down")};
        sent << to + u' ' + command;
        return {true, QString()};
    }
    bool up = true;
    QStringList sent;
};

} // namespace

class tst_Dispatcher : public QObject
{
    Q_OBJECT

private slots:
    void releaseInsideSwitch_data();
    void releaseInsideSwitch();
    void unsentIsReportedNotKept();
};

void tst_Dispatcher::releaseInsideSwitch_data()
{
    QTest::addColumn<QString>("assigns");
    QTest::addColumn<bool>("secondPad"); // a second pad holds B_U too
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("active");

    // B_U starts m1 under S1 and stops it on release; B_X switches to S2.
    QTest::newRow("the Stop goes out under the old set")
        << "ASSIGN x C B_X 0 1 ToS2\n"
        << false << QStringList{"m1 on", "m1 stop"} << "S2";
    QTest::newRow("two switches in one assign, one Stop")
        << "ASSIGN x C B_X 0 1 ToS2 ToS1\n"
        << false << QStringList{"m1 on", "m1 stop"} << "S1";
    QTest::newRow("a release that switches sets itself")
        << "ASSIGN x C B_X 0 1 ToS2\nASSIGN u C B_U 0 0 ToS3 Note\n"
        << false << QStringList{"m1 on", "m1 stop", "log note"} << "S2";
    // The first pad's release switches sets in the middle of the walk: the second pad is let
    // go before that switch, under the set its press ran in.
    QTest::newRow("a release that switches sets leaves no motor running")
        << "ASSIGN x C B_X 0 1 ToS2\nASSIGN u C B_U 0 0 ToS3\n"
        << true << QStringList{"m1 on", "m1 on", "m1 stop", "m1 stop"} << "S2";
}

void tst_Dispatcher::releaseInsideSwitch()
{
    QFETCH(QString, assigns);
    QFETCH(bool, secondPad);
    QFETCH(QStringList, sent);
    QFETCH(QString, active);

    ActionTable actions;
    ActionSetTable sets;
    AssignTable assignTable;
    ButtonTable buttons;
    for (const char* a : {" On On m1 on", " Off Off m1 stop", " Note Note log note",
                          " ToS1 T --Select S1", " ToS2 T --Select S2", " ToS3 T --Select S3"})
        actions.add(QString::fromLatin1(a));
    sets.add(QStringLiteral(" S1 On Off"), actions);
    sets.add(QStringLiteral(" S2"), actions);
    sets.add(QStringLiteral(" S3"), actions);
    sets.select(QStringLiteral("S1"));
    buttons.add(QStringLiteral(" B_U dpup U"));
    buttons.add(QStringLiteral(" B_X x X"));
    assignTable.add(QStringLiteral(" on C B_U 0 1 On"), actions);
    assignTable.add(QStringLiteral(" off C B_U 0 0 Off"), actions);
    for (const QString& line : assigns.split(u'\n', Qt::SkipEmptyParts))
        assignTable.add(line.mid(int(qstrlen("ASSIGN"))), actions);

    Dispatcher engine(assignTable, sets);
    FakePads pads;
    FakeLink link;
    FakePad pad(1, buttons);
    FakePad other(2, buttons);
    pads.pads << &pad << &other;
    pads.engine = &engine;
    engine.setPadControl(&pads);
    engine.setCommandSender(&link);

    auto change = [&](const char* id, double v) {
        pad.values[QString::fromLatin1(id)] = v;
        pad.last = QString::fromLatin1(id);
        engine.padStatChanged(&pad);
    };
    change("B_U", 1);
    if (secondPad) {
        other.values[QStringLiteral("B_U")] = 1;
        other.last = QStringLiteral("B_U");
        engine.padStatChanged(&other);
    }
    change("B_X", 1);
    QCOMPARE(link.sent, sent);
    QVERIFY(!engine.isReleasing());
    // Nothing is held any more; the physical releases come as no change.
    QCOMPARE(pad.values.value(QStringLiteral("B_U")), 0.0);
    QCOMPARE(pad.values.value(QStringLiteral("B_X")), 0.0);
    QCOMPARE(other.values.value(QStringLiteral("B_U")), 0.0);
    QStringList on;
    for (const ActionSet* s : sets.records()) {
        if (s->active())
            on << s->id();
    }
    QCOMPARE(on.join(u' '), active);
}

void tst_Dispatcher::unsentIsReportedNotKept()
{
    ActionTable actions;
    ActionSetTable sets;
    AssignTable assignTable;
    ButtonTable buttons;
    actions.add(QStringLiteral(" Go Go m1 go"));
    buttons.add(QStringLiteral(" B_A a A"));
    assignTable.add(QStringLiteral(" go C B_A 0 1 Go"), actions);
    Dispatcher engine(assignTable, sets);
    FakeLink link;
    engine.setCommandSender(&link);
    QList<QPair<QString, QColor>> lines;
    connect(&engine, &Dispatcher::log, this, [&](const QString& m, const QColor& c) {
        lines.append({m, c});
    });

    FakePad pad(1, buttons);
    pad.last = QStringLiteral("B_A");
    link.up = false;
    pad.values[pad.last] = 1;
    engine.padStatChanged(&pad);
    link.up = true;
    pad.values[pad.last] = 0;
    engine.padStatChanged(&pad);
    pad.values[pad.last] = 1;
    engine.padStatChanged(&pad);

    QCOMPARE(link.sent, QStringList{"m1 go"});
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).first, QStringLiteral("Hemra: m1 go (not sent: down)"));
    QCOMPARE(lines.at(0).second, QColor(255, 0, 0));
    QCOMPARE(lines.at(1).first, QStringLiteral("Hemra: m1 go"));
    QCOMPARE(lines.at(1).second, QColor(0, 0, 0));
}

QTEST_MAIN(tst_Dispatcher)
#include "tst_Dispatcher.moc"
