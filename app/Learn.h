#pragma once

#include "ui_Learn.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class ActionTable;
class ButtonTable;
class Pad;

// Binds an element by pressing it: waits for a press, proposes the configuration lines that
// bind it to an action (with a release that stops), and appends them to the configuration
// file once the operator confirms. While it waits, the pads' changes go to it, not to the
// engine; the press it learns and that element's release are swallowed.
class Learn : public QDialog
{
    Q_OBJECT

public:
    // How long it waits for a press.
    static constexpr int waitMs = 5000;

    explicit Learn(QWidget* parent = nullptr);

    Ui_Learn& form() { return ui; }

    // Starts waiting; the tables and pads are the window's, read until the next start.
    void start(const QString& configPath, const ActionTable& actions, const ButtonTable& buttons,
               const QList<Pad*>& pads);
    bool isWaiting() const { return state == State::Waiting; }
    bool hasLearned() const { return state == State::Learned; }

    // A pad changed: true when the change is Learn's and must not reach the engine.
    bool takes(Pad* pad);
    // The pad is gone: nothing of it is waited for any more.
    void padGone(Pad* pad);

    // The lines the confirmation would append, or empty with why in *reason.
    QStringList lines(QString* reason = nullptr) const;
    // Appends lines() to the configuration file, after a dated comment line; the file is
    // copied to NAME.bak before the first append of this run. False with the reason, and
    // nothing changed.
    bool append(QString* reason);

signals:
    // The file has the new lines: the window checks and reloads it.
    void appended();

private:
    enum class State
    {
        Idle,
        Waiting,
        Learned
    };
    void gaveUp();
    void learned(Pad* pad, bool isAxis, int index);
    void showLines();
    QString freeId(const QString& prefix, const QStringList& taken) const;

    Ui_Learn ui;
    State state = State::Idle;
    QTimer timeout;
    QString path;
    const ActionTable* actionTable = nullptr;
    const ButtonTable* buttonTable = nullptr;
    // The values each axis rested at when the wait began, by pad.
    QHash<const Pad*, QList<double>> rest;
    QPointer<Pad> pad;
    bool isAxis = false;
    int index = -1;
    // The learned element's release is Learn's too, until it is back at rest.
    bool releasePending = false;
    QStringList backedUp;
};
