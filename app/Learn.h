#pragma once

#include "app/ConfigWriter.h"
#include "ui_Learn.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class ActionTable;
class AssignTable;
class ButtonTable;
class ConfigFile;
class Dispatcher;
class Pad;

// Binds an element by pressing it: waits for a press, proposes the configuration lines that
// bind it to an action (with a release that stops) or, for an axis, a whole drive, and writes
// them to the end of the configuration file once the operator confirms. While it waits, the
// pads' changes go to it, not to the engine; the press it learns and that element's release
// are swallowed.
//
// The ids come from the configuration as it is on disk, include files and all; at the
// confirmation it is read again, and a change means new ids and a new question. The new file
// is checked before it replaces the old one, and the reload must hold the new press and its
// release, or the old file comes back: a press never goes in without its release.
class Learn : public QDialog
{
    Q_OBJECT

public:
    // How long it waits for a press.
    static constexpr int waitMs = 5000;
    // The band thresholds a proposed drive gets.
    static constexpr double bandThresholds[] = {0.15, 0.50, 0.90};

    // What the window loaded: read while Learn is open, and looked at again after the reload
    // that follows an append.
    struct Loaded
    {
        const ConfigFile* config = nullptr;
        const ActionTable* actions = nullptr;
        const ButtonTable* buttons = nullptr;
        const AssignTable* assigns = nullptr;
        const Dispatcher* engine = nullptr;
    };

    explicit Learn(QWidget* parent = nullptr);

    Ui_Learn& form() { return ui; }
    ConfigWriter& writer() { return fileWriter; }

    // Starts waiting; `loaded` is the window's and must outlive this dialog.
    void start(const Loaded& loaded, const QList<Pad*>& pads);
    bool isWaiting() const { return state == State::Waiting; }
    bool hasLearned() const { return state == State::Learned; }

    // A pad changed: true when the change is Learn's and must not reach the engine.
    bool takes(Pad* pad);
    // The pad is gone: nothing of it is waited for any more.
    void padGone(Pad* pad);

    // The configuration lines the confirmation would write, without the dated comment line
    // before them, or empty with why in *reason.
    QStringList lines(QString* reason = nullptr) const;
    // The file Learn writes: the configuration file, through its symbolic links.
    QString fileInUse() const { return realPath; }
    // Writes the file anew with the dated comment line and lines() at its end; the file is
    // copied to NAME.bak beside it before the first append of this run. False with the reason
    // (also shown in the dialog), and the file as it was. The configuration having changed
    // since Learn read it is such a case: the ids are chosen anew for the operator to confirm.
    bool append(QString* reason);

signals:
    // The file has the new lines: the window reloads it, at once.
    void appended();

private:
    enum class State
    {
        Idle,
        Waiting,
        Learned
    };
    // What the configuration on disk names, as Learn chooses ids and fills in speeds.
    struct Chain
    {
        struct Button
        {
            QString id, element, display;
        };
        struct ActionLine
        {
            QString id, name, target, command;
        };
        struct DriveLine
        {
            QString id, target, speedTemplate;
            QStringList bands;
        };
        QSet<QString> ids; // action, button and drive ids, folded to lower case
        QList<Button> buttons;
        QList<ActionLine> actions;
        QList<DriveLine> drives;
        QByteArray fingerprint; // of every directive and fault, where it stands

        static Chain of(const ConfigFile& config);
        const Button* buttonOf(const QString& element) const;
        const ActionLine* action(const QString& id) const;
    };
    // The lines to write and what the reload must then hold.
    struct Plan
    {
        QStringList lines;
        QString controller, buttonId, element;
        QString pressId, pressTarget, pressCommand; // pressCommand empty: an existing action
        QString releaseId, releaseTarget, releaseCommand;
        QString driveId, target, plus, minus, stop;
        QStringList bands;     // one per threshold, empty: left out
        QString speedTemplate; // empty: banded
    };

    void gaveUp();
    void learned(Pad* pad, bool isAxis, int index);
    void showLines();
    void fillActions();
    void fillSpeeds();
    void showDriveMode();
    Plan plan(QString* reason) const;
    // Reads the file and its chain as they are now; false with the reason.
    bool readDisk(QByteArray* top, Chain* chain, QString* reason) const;
    QString freeId(const QString& prefix, const QStringList& taken) const;
    // Why the new file would not load `plan` whole, from the checker, or empty.
    QString checkCopy(const QString& copy, int firstLine, const Plan& p) const;
    // Why the loaded tables do not hold `plan`, or empty.
    QString missingFromTables(const Plan& p) const;
    bool refuse(QString* reason, const QString& why);

    Ui_Learn ui;
    State state = State::Idle;
    QTimer timeout;
    Loaded loaded;
    QString shownPath; // as the window's configuration names it
    QString realPath;  // the file behind it
    Chain chain;
    QByteArray topBytes; // the file as Learn read it
    QDateTime stamp;     // of the comment line, as the preview shows it
    // The values each axis rested at when the wait began, by pad.
    QHash<const Pad*, QList<double>> rest;
    QPointer<Pad> pad;
    bool isAxis = false;
    int index = -1;
    // The learned element's release is Learn's too, until it is back at rest.
    bool releasePending = false;
    bool speedsEdited = false;
    QStringList backedUp;
    ConfigWriter fileWriter;
};
