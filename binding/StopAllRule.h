#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ActionTable;
class ConfigFile;

// Stop all: the STOP_ALL actions, the element that stops all, and whether input is held off
// until Resume.
class StopAllRule
{
public:
    struct StopAction
    {
        QString id, target, command;
        bool internal = false;
    };

    // STOP_ALL (its ids looked up in `actions`, copied: the tables are rebuilt on a reload)
    // and STOP_ALL_BUTTON. Whether it is stopped is kept.
    void configure(const ConfigFile& config, const ActionTable* actions);

    const QList<StopAction>& actions() const { return stopActions; }
    const QString& buttonId() const { return stopButtonId; }
    bool isStopped() const { return stopped; }
    void setStopped(bool on) { stopped = on; }

    // The line that says what a Stop all did; red when anything could not go out.
    struct Summary
    {
        QString line;
        bool red = false;
    };
    static Summary summary(const QStringList& sent, const QStringList& notSent,
                           const QStringList& notRun);

private:
    QList<StopAction> stopActions;
    QString stopButtonId;
    bool stopped = false;
};
