#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

class Action;
class ActionSetTable;
class Assign;
class AssignTable;
class ButtonDef;
class CommandSender;
class PadControl;
class PadState;

// The assign engine and its safety rules: collects and fires the assigns a pad change
// triggers, lets go of everything held before a set switch, and reports every command as
// sent or not sent.
class Dispatcher : public QObject
{
    Q_OBJECT

public:
    Dispatcher(const AssignTable& assigns, ActionSetTable& sets, QObject* parent = nullptr);

    // Both must outlive the engine, or be reset to null first.
    void setPadControl(PadControl* control) { pads = control; }
    void setCommandSender(CommandSender* sender) { link = sender; }

    // One reported change of pad p.
    void padStatChanged(PadState* p);
    // One internal command ("--Active", "--Deactive", "--Select" with set names).
    void execInternalCmd(const QString& cmd, const QString& prm);
    // Releases every held element of every pad through the release path.
    void releaseAllHeld();

    bool isReleasing() const { return releasing; }

signals:
    void log(QString msg, QColor c);

private:
    void fire(const QList<const Assign*>& fireList);
    void send(const Action& action);

    const AssignTable& assignTable;
    ActionSetTable& actionSetTable;
    PadControl* pads = nullptr;
    CommandSender* link = nullptr;
    bool releasing = false;
};
