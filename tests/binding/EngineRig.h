#pragma once

// A pad as the pump keeps it (a model that a walk sets to rest; a change is reported when it
// differs from the model), its release path, and a link that refuses a press's command while
// not answering: what the engine tests of drives and steps drive it with.
#include "binding/AssignCondition.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/Dispatcher.h"
#include "binding/PadControl.h"
#include "binding/PadState.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class ModelPad : public PadState
{
public:
    ModelPad(const ButtonTable& buttons, QSet<QString> axisIds)
        : table(buttons)
        , axes(std::move(axisIds))
    {}
    int padId() const override { return 1; }
    QString controllerId() const override { return QStringLiteral("C"); }
    const ButtonDef* changedButtonDef() const override { return table.find(last); }
    bool changedIsAxis() const override { return axes.contains(last); }
    double elementValue(const QString& id) const override { return model.value(id); }
    bool conditionHolds(const QString& id, int type, double threshold) const override
    {
        return model.contains(id) && AssignCondition(id, type, threshold).holds(model.value(id));
    }
    void showArming(Arming, const QString&) override {}

    const ButtonTable& table;
    const QSet<QString> axes;
    QMap<QString, double> model;
    QString last;
};

// Releases as the real pads do: every element the model holds away from rest goes back to it,
// one change at a time, each told to the engine.
template<class Pad>
class WalkingPads : public PadControl
{
public:
    void releaseAll() override { walk(); }
    void releaseAllBut(int, const QString&) override { walk(); }
    void releasePad(int) override { walk(); }
    PadState* padState(int id) const override { return id == 1 ? pad : nullptr; }
    void walk()
    {
        for (auto it = pad->model.begin(); it != pad->model.end(); ++it) {
            if (it.value() == 0.0)
                continue;
            it.value() = 0.0;
            pad->last = it.key();
            engine->padStatChanged(pad);
        }
    }
    Pad* pad = nullptr;
    Dispatcher* engine = nullptr;
};
using ModelPads = WalkingPads<ModelPad>;

// Records "TARGET COMMAND", with " R" for a release's command.
class RefusingLink : public CommandSender
{
public:
    Result sendCommand(const QString& to, const QString& command, Cause cause) override
    {
        if (!answering && cause == Cause::Press)
            return {false, QStringLiteral("Hemra not answering")};
        sent << to + u' ' + command + (cause == Cause::Release ? " R" : "");
        return {true, QString()};
    }
    bool answering = true;
    QStringList sent;
};
