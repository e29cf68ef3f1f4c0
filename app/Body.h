#pragma once

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/CommandSender.h"
#include "binding/ControllerTable.h"
#include "binding/Dispatcher.h"
#include "config/ConfigFile.h"
#include "gamepad/SDL3c.h"
#include "ui_Body.h"

#include <QColor>
#include <QFrame>
#include <QString>

class ConfigCheck;
class Hemra;
class Learn;
class Pad;
class QCloseEvent;
class QEvent;
class QShowEvent;

// The main window: creates every long-lived part of the program and wires them together.
class Body : public QFrame, private CommandSender
{
    Q_OBJECT

public:
    explicit Body(QWidget* parent = nullptr, const ConfigFile& config = theConfig);
    ~Body() override;

    // Access for the tests and the benchmarks.
    Ui_Body& form() { return ui; }
    Hemra& hemraClient() { return *client; }
    SDL3c& gamepadPump() { return pump; }
    ActionTable& actions() { return actionTable; }
    ActionSetTable& actionSets() { return actionSetTable; }
    ControllerTable& controllers() { return controllerTable; }
    ButtonTable& buttons() { return buttonTable; }
    AssignTable& assigns() { return assignTable; }
    Dispatcher& engine() { return dispatcher; }
    // Made at the first press of the Learn button.
    Learn* learner() { return learn; }

    // Lets go of every held button and axis of every gamepad, running their release actions
    // (the motor stops) while the server link is still there.
    void releaseAllHeld();
    // The program should end: releases everything held, then emits finishing().
    void finish();

    // The configuration the tables were last built from.
    const ConfigFile& configuration() const { return current; }

    // Releases everything held, reads the same configuration again, rebuilds the tables and
    // re-matches the gamepads; the server settings and the connection stay as they are.
    void reloadConfig();

signals:
    void finishing();
    void log(QString msg, QColor c = QColor(0, 0, 0));

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first show places the splitter, unless the settings file has its place.
    void showEvent(QShowEvent* event) override;
    // Escape (Stop all) and Ctrl+R (Resume) in every window of the program.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void padConnected(QFrame* f);
    void padStatChanged(Pad* p);
    void execInternalCmd(QString cmd, QString prm);

private:
    Result sendCommand(const QString& to, const QString& command, Cause cause) override;
    void wireStopAll();
    // The check of `config` in the log panel, after one black line starting with `heading`.
    void logCheck(const ConfigFile& config, const QString& heading);
    void showConfigProblems(const ConfigCheck& check);
    // Log_File, Log_Sent, Log_File_Max and Log_File_Keep, at start and on Reload.
    void applyLogSettings(const ConfigFile& config);
    // The "Virtual pad" check box; --virtual-pad checks it at start.
    void wireVirtualPad(const ConfigFile& config);
    // The splitter between the pads and the log, and its place in the settings file.
    void wireSplitter();
    // The names of the active sets beside the Reload button; only a change is shown.
    void showActiveSets();
    // The window's own settings, in the program's folder beside DODHistory.dat.
    static QString settingsPath();
    // Stops what is held, then lets Learn wait for a press.
    void startLearn();

    Ui_Body ui;
    bool splitterPlaced = false;
    Learn* learn = nullptr;
    QString stopAllStyle;
    // The active sets as last shown; null before the first.
    QString activeSetsNow;
    Hemra* client = nullptr;
    ConfigFile current;
    // The tables outlive the pump, whose pads and elements point into them, and the engine.
    ActionTable actionTable;
    ActionSetTable actionSetTable;
    ControllerTable controllerTable;
    ButtonTable buttonTable;
    AssignTable assignTable;
    SDL3c pump;
    Dispatcher dispatcher;
};
