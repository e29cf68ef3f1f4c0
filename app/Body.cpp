#include "app/Body.h"

#include <algorithm>
#include <memory>

#include "app/ConfigCheck.h"
#include "app/Learn.h"
#include "app/PathField.h"
#include "app/Rehearsal.h"
#include "binding/LoadBindings.h"
#include "config/Keywords.h"
#include "config/LineTokenizer.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/VirtualPad.h"
#include "hemra/AMsg.h"
#include "hemra/Hemra.h"
#include "log/LogArea.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaType>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>

namespace {
const QColor black(0, 0, 0);
const QColor errorRed(Qt::red);
const QColor warningOrange(255, 140, 0);
// More would bury the log; the command-line check lists them all.
constexpr int maxCheckLines = 20;
// The log's share of a window at its default size, in lines of its text.
constexpr int logLinesAtStart = 10;
// The longest the window's lock display waits while a node changes its lock many times.
constexpr int lockShownMs = 50;
// Set names come from the file: a long list is cut here, whole in the tool tip.
constexpr int maxSetsText = 60;
const QString splitterKey = QStringLiteral("MainWindow/splitter");

// The four settings of the strip as the configuration gives them, with their defaults.
struct ServerFields
{
    QString name, keyFile, host, port;
};

ServerFields serverFields(const ConfigFile& config)
{
    return {config.value(QStringLiteral("Name_On_HEMRA"), QStringLiteral("Wendelor")),
            config.value(QStringLiteral("Key_File_Name"), QStringLiteral("Wendelor.key")),
            config.value(QStringLiteral("HEMRA_Server"), QStringLiteral("localhost")),
            config.value(QStringLiteral("HEMRA_Port"), QStringLiteral("6057"))};
}

// The link's settings that a reload changes too; a rejected value says so in red.
void applyLinkSettings(Body& body, Hemra& client, const ConfigFile& config,
                       const ActionTable& actions)
{
    client.setHeartbeat(Keywords::number(config, QLatin1StringView("HEMRA_Heartbeat")));
    const QString timeout = config.value(QStringLiteral("HEMRA_Answer_Timeout"));
    bool rejected = false;
    client.setAnswerTimeout(Hemra::parseAnswerTimeout(timeout, &rejected));
    if (rejected)
        emit body.log(QStringLiteral("HEMRA_Answer_Timeout [%1] is not a number of seconds from "
                                     "0.5 to 60 in steps of 0.1, nor 0: waiting %2 s for answers.")
                          .arg(timeout.left(40))
                          .arg(Hemra::defaultAnswerTimeoutMs / 1000.0),
                      errorRed);
    // Stop all's commands are owed like Stops when they do not arrive.
    QList<QPair<QString, QString>> stopAll;
    for (const QString& line : config.items(QStringLiteral("STOP_ALL"))) {
        QString rest = line;
        while (!rest.isEmpty()) {
            QString id;
            rest = takeItem(rest, id);
            if (const Action* a = id.isEmpty() ? nullptr : actions.find(id)) {
                if (!a->isInternal())
                    stopAll.append({a->target(), a->command()});
            }
        }
    }
    client.setStopAllCommands(stopAll);
}
} // namespace

Body::Body(QWidget* parent, const ConfigFile& config)
    : QFrame(parent)
    , current(config)
    , dispatcher(assignTable, actionSetTable)
{
    qRegisterMetaType<QFrame*>("QFrame*");
    qRegisterMetaType<Pad*>("Pad*");

    ui.setupUi(this);
    ui.logA_->findChild<QWidget*>(QStringLiteral("LogFileFrame"))->hide();
    ui.logA_->findChild<QWidget*>(QStringLiteral("KeepAtEnd"))->show();
    ui.logA_->findChild<QWidget*>(QStringLiteral("Verbose"))->hide();

    connect(this, &Body::log, ui.logA_, &LogArea::log);
    // Before the first line, so that the log file has them all.
    applyLogSettings(config);

    connect(ui.ShowActions, &QPushButton::clicked, this,
            [this] { actionTable.panel().setVisible(true); });
    connect(ui.ShowActionSets, &QPushButton::clicked, this,
            [this] { actionSetTable.panel().setVisible(true); });
    connect(ui.ShowControllers, &QPushButton::clicked, this,
            [this] { controllerTable.panel().setVisible(true); });
    connect(ui.ShowAButtons, &QPushButton::clicked, this,
            [this] { buttonTable.panel().setVisible(true); });
    connect(ui.ShowAssigns, &QPushButton::clicked, this,
            [this] { assignTable.panel().setVisible(true); });
    connect(ui.ReloadConfig, &QPushButton::clicked, this, &Body::reloadConfig);
    connect(ui.LearnB, &QPushButton::clicked, this, &Body::startLearn);
    wireSplitter();

    loadBindings(config, actionTable, actionSetTable, controllerTable, buttonTable, assignTable);
    showActiveSets();

    client = ui.hemra_;
    const ServerFields server = serverFields(config);
    client->nameOnHemraLE->setText(server.name);
    PathField::show(client->keyFileLE, server.keyFile);
    client->hostLE->setText(server.host);
    client->portLE->setText(server.port);
    client->setServerOrigin(ServerOrigin::fromConfig(config, server.host, server.port));
    // Longest wait between attempts of reconnecting by itself; 0 leaves it to the operator.
    bool reconnectRejected = false;
    const int reconnectMax =
        Keywords::number(config, QLatin1StringView("HEMRA_Reconnect"), &reconnectRejected);
    client->setReconnectMax(reconnectMax);
    applyLinkSettings(*this, *client, config, actionTable);
    if (reconnectRejected) {
        const Keywords::Entry* k = Keywords::find(QLatin1StringView("HEMRA_Reconnect"));
        emit log(QStringLiteral("HEMRA_Reconnect [%1] is not a number of seconds from %2 to %3: "
                                "waiting at most %4 s between attempts.")
                     .arg(config.value(QStringLiteral("HEMRA_Reconnect")).left(40))
                     .arg(k->low)
                     .arg(k->high)
                     .arg(reconnectMax),
                 QColor(Qt::red));
    }
    // The operator sees the client's connection and login lines; verbose lines stay out.
    connect(client, &Hemra::log, this, &Body::log);
    // A disconnect the operator asks for lets go of everything while the link is still up.
    connect(client, &Hemra::disconnecting, this, &Body::releaseAllHeld);

    dispatcher.setPadControl(&pump);
    dispatcher.setCommandSender(this);
    connect(&dispatcher, &Dispatcher::log, this, &Body::log);
    // Every set switch is logged by the engine.
    connect(&dispatcher, &Dispatcher::log, this, &Body::showActiveSets);
    dispatcher.configure(config, buttonTable, &actionTable);

    // The lock-out that other nodes ask for; the engine decides, the strip shows it.
    client->setLockHandlers(
        [this](const QString& node, const QString& reason, QString& refusal) {
            return dispatcher.lock(node, reason, refusal);
        },
        [this](const QString& node, QString& refusal) { return dispatcher.unlock(node, refusal); });
    // A change shows at once; while a node churns, the window shows its latest state at most
    // every lockShownMs, so that it never falls behind the engine.
    auto* lockShown = new QTimer(this);
    lockShown->setSingleShot(true);
    lockShown->setInterval(lockShownMs);
    auto showLock = [this] {
        const QString holder = dispatcher.lockHolder();
        client->lockL->setText(tr("Locked by %1").arg(holder));
        client->lockL->setVisible(!holder.isEmpty());
        client->unlockB->setVisible(!holder.isEmpty());
        for (Pad* p : pump.connectedPads().list())
            p->showLocked(!holder.isEmpty());
    };
    auto lockShowDue = std::make_shared<bool>(false);
    connect(lockShown, &QTimer::timeout, this, [lockShown, lockShowDue, showLock] {
        if (!*lockShowDue)
            return;
        *lockShowDue = false;
        showLock();
        lockShown->start();
    });
    connect(&dispatcher, &Dispatcher::lockChanged, this, [lockShown, lockShowDue, showLock] {
        if (lockShown->isActive()) {
            *lockShowDue = true;
            return;
        }
        showLock();
        lockShown->start();
    });
    // The operator's own Unlock shows at once, whatever came before it.
    connect(client->unlockB, &QPushButton::clicked, this, [this, lockShown, lockShowDue, showLock] {
        dispatcher.operatorUnlock();
        *lockShowDue = false;
        showLock();
        lockShown->start();
    });
    connect(client, &Hemra::hemraIsNotReady, this, [this] { dispatcher.linkDropped(); });
    wireStopAll();

    ui.configProblemFrame->hide();
    connect(ui.driveAnywayB, &QPushButton::clicked, this, [this] {
        dispatcher.driveAnyway();
        ui.driveAnywayB->hide();
        ui.configProblemL->setText(
            tr("The configuration has an error in a safety line: the pads drive anyway, until "
               "the next Reload"));
    });
    // Only a configuration that came from a file has lines to point at.
    if (!config.topFiles().isEmpty())
        logCheck(config, config.topFiles().constFirst());

    pump.setControllerTable(controllerTable);
    pump.setPollInterval(Keywords::number(config, QLatin1StringView("Poll_Interval")));
    pump.setButtonTable(buttonTable);
    connect(&pump, &SDL3c::log, this, &Body::log);
    // A quit request releases every held element first, like a window close.
    connect(&pump, &SDL3c::quitSignalReceived, this, &Body::finish);
    connect(&pump, &SDL3c::padConnected, this, &Body::padConnected);
    connect(&pump, &SDL3c::statChanged, this, &Body::padStatChanged);

    client->connectToHemra();
    pump.start();
    wireVirtualPad(config);
}

void Body::wireVirtualPad(const ConfigFile& config)
{
    // Checked: a keyboard-and-mouse gamepad; cleared: what it holds is let go, then it goes.
    connect(ui.virtualPadB, &QCheckBox::toggled, this, [this](bool on) {
        VirtualPad& pad = pump.virtualPad();
        if (!on) {
            pad.detach();
            return;
        }
        if (!pad.attach()) {
            emit log(tr("The virtual pad could not be attached: %1").arg(pad.error().left(200)),
                     QColor(Qt::red));
            const QSignalBlocker quiet(ui.virtualPadB);
            ui.virtualPadB->setChecked(false);
            return;
        }
        // Off the text fields, so that the first key drives the pad.
        ui.virtualPadB->setFocus(Qt::OtherFocusReason);
    });
    if (config.contains(QStringLiteral("--virtual-pad")))
        ui.virtualPadB->setChecked(true);
}

Body::~Body()
{
    // Nothing may reach the pump or the client once destruction has begun.
    dispatcher.setPadControl(nullptr);
    dispatcher.setCommandSender(nullptr);
}

void Body::closeEvent(QCloseEvent* event)
{
    finish();
    event->accept();
}

void Body::finish()
{
    // Send the release actions (motor stops) while the server connection is still open.
    releaseAllHeld();
    emit finishing();
}

void Body::releaseAllHeld()
{
    dispatcher.releaseAllHeld();
}

CommandSender::Result Body::sendCommand(const QString& to, const QString& command, Cause cause)
{
    if (client->sendCmd(QString(), to, command, cause == Cause::Release))
        return {true, QString()};
    return {false, client->notSentReason()};
}

void Body::reloadConfig()
{
    // The Stops of what is held go out under the bindings it was pressed with; what stays
    // deflected drives nothing after the Reload until it has been at rest.
    dispatcher.prepareReload(buttonTable);

    ConfigFile fresh = current.reread();
    // Assigns and sets refer to actions; pads refer to buttons and are linked again below,
    // before any event can reach them.
    assignTable.clear();
    buttonTable.clear();
    controllerTable.clear();
    actionSetTable.clear();
    actionTable.clear();
    loadBindings(fresh, actionTable, actionSetTable, controllerTable, buttonTable, assignTable);
    pump.rematchPads();
    pump.setPollInterval(Keywords::number(fresh, QLatin1StringView("Poll_Interval")));
    applyLinkSettings(*this, *client, fresh, actionTable);
    dispatcher.configure(fresh, buttonTable, &actionTable);
    for (Pad* p : pump.connectedPads().list()) {
        dispatcher.padAdded(p);
        p->showCaptions(assignTable);
        p->showDriveRings(dispatcher.drives());
    }
    showActiveSets();

    const ServerFields server = serverFields(fresh);
    const bool serverDiffers = server.name != client->nameOnHemraLE->text() ||
                               server.keyFile != client->keyFileLE->text() ||
                               server.host != client->hostLE->text() ||
                               server.port != client->portLE->text();
    // The strip still shows what the file gives: a failing attempt names its lines as they
    // are now.
    if (!serverDiffers)
        client->setServerOrigin(ServerOrigin::fromConfig(fresh, server.host, server.port));
    QString heading = tr("Configuration reloaded");
    if (!fresh.topFiles().isEmpty())
        heading += QStringLiteral(": ") + fresh.topFiles().constFirst();
    if (serverDiffers)
        heading = tr("%1 (the server settings in the file differ from the strip; the "
                     "connection is kept)")
                      .arg(heading);
    current = std::move(fresh);
    applyLogSettings(current);
    logCheck(current, heading);
}

void Body::applyLogSettings(const ConfigFile& config)
{
    const auto isOn = [](const QString& v) {
        return v.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0;
    };
    const QString file = config.value(QStringLiteral("Log_File"), QStringLiteral("off"));
    QString folder; // empty: no log file
    if (isOn(file))
        folder = QDir::currentPath(); // the program's folder, or the per-user one
    else if (!file.isEmpty() && file.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0)
        folder = file;
    // A rehearsal keeps its record in its own folder: the operator's records are neither
    // written nor trimmed by it.
    const QString rehearsalFolder = Rehearsal::recordFolder(config);
    if (!folder.isEmpty() && !rehearsalFolder.isEmpty())
        folder = rehearsalFolder;
    constexpr qint64 mebibyte = 1024 * 1024;
    ui.logA_->setLogFileLimits(Keywords::number(config, QLatin1StringView("Log_File_Max")) *
                                   mebibyte,
                               Keywords::number(config, QLatin1StringView("Log_File_Keep")));
    ui.logA_->setRecordFolder(folder);
    // The key line of the login is never among these.
    ui.hemra_->setLogSendingMsg(
        isOn(config.value(QStringLiteral("Log_Sent"), QStringLiteral("off"))));
}

void Body::showConfigProblems(const ConfigCheck& check)
{
    // An error where a safety rule may be missing holds every pad; any other error stays in
    // sight above the pads, so that it has not scrolled away when the operator presses.
    const QString safety = check.safetyFault();
    dispatcher.holdForConfiguration(safety);
    const int errors = check.errorCount();
    QString text;
    if (!safety.isEmpty())
        text = tr("The configuration has an error in a safety line (%1): no pad drives until a "
                  "Reload without it")
                   .arg(safety);
    else if (errors > 0)
        text = errors == 1 ? tr("The configuration has an error at %1; Reload once it is mended")
                                 .arg(check.firstError())
                           : tr("The configuration has %1 errors, the first at %2; Reload once "
                                "they are mended")
                                 .arg(errors)
                                 .arg(check.firstError());
    ui.configProblemL->setText(text);
    ui.configProblemFrame->setVisible(!text.isEmpty());
    ui.driveAnywayB->setVisible(!safety.isEmpty());
}

void Body::logCheck(const ConfigFile& config, const QString& heading)
{
    const ConfigCheck check(config);
    showConfigProblems(check);
    QString line = QStringLiteral("%1: %2").arg(heading, check.countsText());
    if (!check.problems().isEmpty())
        line += QStringLiteral("; ") + check.problemCounts();
    emit log(line, black);
    const QList<ConfigCheck::Problem>& problems = check.problems();
    for (qsizetype i = 0; i < problems.size() && i < maxCheckLines; ++i) {
        const ConfigCheck::Problem& p = problems.at(i);
        emit log(p.toString(), p.error ? errorRed : warningOrange);
    }
    if (problems.size() > maxCheckLines)
        emit log(tr("... and %1 more: run Wendelor --check").arg(problems.size() - maxCheckLines),
                 black);
}

void Body::padConnected(QFrame* f)
{
    ui.noGamepadHint->hide();
    // Below the last occupied row, so every display stays visible after a removal.
    int row = 0;
    for (int i = 0; i < ui.padsLayout_->count(); ++i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        ui.padsLayout_->getItemPosition(i, &r, &c, &rs, &cs);
        row = std::max(row, r + rs);
    }
    ui.padsLayout_->addWidget(f, row, 0);
    for (Pad* p : pump.connectedPads().list()) {
        if (p->frame() != f)
            continue;
        p->showStopped(dispatcher.isStopped());
        p->showLocked(!dispatcher.lockHolder().isEmpty());
        if (p->instanceId() == pump.virtualPad().instanceId()) {
            for (Axis* a : p->axes())
                a->setKeyName(VirtualPad::keyName(true, a->id()));
            for (Button* b : p->buttons())
                b->setKeyName(VirtualPad::keyName(false, b->id()));
        }
        p->showCaptions(assignTable);
        p->showDriveRings(dispatcher.drives());
        dispatcher.padAdded(p);
    }
}

void Body::padStatChanged(Pad* p)
{
    if (learn && learn->takes(p))
        return;
    dispatcher.padStatChanged(p);
    showActiveSets();
}

void Body::execInternalCmd(QString cmd, QString prm)
{
    dispatcher.execInternalCmd(cmd, prm);
    showActiveSets();
}

void Body::showActiveSets()
{
    QStringList names;
    for (const ActionSet* set : actionSetTable.records()) {
        if (set->active() && !names.contains(set->id()))
            names.append(set->id());
    }
    ui.activeSetsL->setVisible(actionSetTable.size() > 0);
    const QString all = names.isEmpty() ? tr("none") : names.join(QStringLiteral(", "));
    if (all == activeSetsNow)
        return;
    activeSetsNow = all;
    // What a press sends follows the sets.
    for (Pad* p : pump.connectedPads().list())
        p->showCaptions(assignTable);
    QString text = tr("Sets: %1").arg(all);
    if (text.size() > maxSetsText)
        text = text.left(maxSetsText - 1) + QChar(0x2026);
    ui.activeSetsL->setText(text);
    ui.activeSetsL->setToolTip(tr("Active sets: %1").arg(all.left(2000)));
}

void Body::startLearn()
{
    if (current.topFiles().isEmpty()) {
        emit log(tr("Learn appends to the configuration file: this one came from none."), errorRed);
        return;
    }
    // Nothing may keep moving while the pads' changes go to Learn.
    releaseAllHeld();
    if (!learn) {
        learn = new Learn(this);
        learn->setWindowFlag(Qt::Window);
        // At once: Learn looks in the reloaded tables right after it emits.
        connect(learn, &Learn::appended, this, &Body::reloadConfig, Qt::DirectConnection);
    }
    learn->start({&current, &actionTable, &buttonTable, &assignTable, &dispatcher},
                 pump.connectedPads().list());
}

QString Body::settingsPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("Wendelor.ini"));
}

void Body::wireSplitter()
{
    // The pads take what the window gains; the log keeps its height.
    ui.splitter_->setStretchFactor(0, 1);
    ui.splitter_->setStretchFactor(1, 0);
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    const QByteArray state = settings.value(splitterKey).toByteArray();
    splitterPlaced = !state.isEmpty() && ui.splitter_->restoreState(state);
    // Only the operator's own moves are kept: a window that was just looked at writes nothing.
    connect(ui.splitter_, &QSplitter::splitterMoved, this, [this] {
        QSettings out(settingsPath(), QSettings::IniFormat);
        out.setValue(splitterKey, ui.splitter_->saveState());
    });
}

void Body::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (splitterPlaced)
        return;
    splitterPlaced = true;
    layout()->activate();
    auto* text = ui.logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"));
    auto* controls = ui.logA_->findChild<QWidget*>(QStringLiteral("CtrlFrame"));
    const int textHeight = text->fontMetrics().lineSpacing() * logLinesAtStart +
                           2 * text->frameWidth() + 2 * int(text->document()->documentMargin()) + 2;
    const int logHeight = textHeight + (controls ? controls->sizeHint().height() : 0) +
                          std::max(0, ui.logA_->layout()->spacing());
    const int total = ui.splitter_->height() - ui.splitter_->handleWidth();
    const int log = std::min(logHeight, total * 2 / 3);
    ui.splitter_->setSizes({total - log, log});
}

void Body::wireStopAll()
{
    // The strip's controls by object name: the form may come without them.
    auto* stopButton = client->findChild<QPushButton*>(QStringLiteral("stopAllB"));
    auto* stoppedLabel = client->findChild<QLabel*>(QStringLiteral("stopL"));
    auto* allowButton = client->findChild<QPushButton*>(QStringLiteral("allowLocksB"));
    if (stopButton) {
        connect(stopButton, &QPushButton::clicked, this, [this] {
            if (dispatcher.isStopped())
                dispatcher.resume();
            else
                dispatcher.stopAll();
        });
    }
    if (stoppedLabel)
        stoppedLabel->hide();
    if (stopButton)
        stopAllStyle = stopButton->styleSheet();
    connect(&dispatcher, &Dispatcher::stoppedChanged, this,
            [this, stopButton, stoppedLabel](bool stopped) {
                if (stopButton) {
                    stopButton->setText(stopped ? tr("Resume") : tr("Stop all"));
                    // Resume must not look like the red button that stopped everything.
                    stopButton->setStyleSheet(
                        stopped ? QStringLiteral("background-color: rgb(30, 130, 60); color: "
                                                 "white; font-weight: bold;")
                                : stopAllStyle);
                }
                if (stoppedLabel)
                    stoppedLabel->setVisible(stopped);
                for (Pad* p : pump.connectedPads().list())
                    p->showStopped(stopped);
            });
    if (allowButton) {
        allowButton->hide();
        connect(allowButton, &QPushButton::clicked, this, [this] { dispatcher.allowLocks(); });
        connect(&dispatcher, &Dispatcher::locksRefusedChanged, allowButton,
                &QPushButton::setVisible);
    }
    // Before any widget sees the key, so a focused line edit or a binding window cannot keep
    // Escape from stopping everything.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);

    // The pads' lights follow the link; Er: answers rumble the pad that sent the command.
    connect(client, &Hemra::hemraIsReady, &dispatcher, [this] { dispatcher.setLinkUp(true); });
    connect(client, &Hemra::hemraIsNotReady, &dispatcher, [this] { dispatcher.setLinkUp(false); });
    connect(client, &Hemra::answeringChanged, &dispatcher, &Dispatcher::setLinkAnswering);
    connect(client, &Hemra::errorAnswer, &dispatcher, &Dispatcher::commandFailed);
    // A bounded drive renews its move from each position its target reports.
    connect(client, &Hemra::anyAns, &dispatcher, [this](const AMsg& m) {
        if (m.toCh.isEmpty())
            dispatcher.answered(m.fromName, m.cmd, m.paramText);
    });
    // A command without an answer in time rumbles the pad that sent it, like an Er:.
    connect(client, &Hemra::commandUnconfirmed, &dispatcher, &Dispatcher::commandUnconfirmed);
    // While a Stop waits for the link, every pad's light is red: motors may be running.
    connect(client, &Hemra::stopsWaitingChanged, &dispatcher,
            [this](int count) { dispatcher.setStopsWaiting(count > 0); });
    // A refused Stop keeps every light red until a later Stop to it is confirmed or cleared.
    connect(client, &Hemra::stopsRefusedChanged, &dispatcher,
            [this](const QStringList& targets) { dispatcher.setStopsRefused(!targets.isEmpty()); });
    connect(&dispatcher, &Dispatcher::driveStateChanged, this,
            [this](int padId, const QString& buttonId, const QString& state) {
                // A bounded drive's or a step's last position stays in the Assigns window.
                const qsizetype pos = state.indexOf(QLatin1String("pos "));
                for (Pad* p : pump.connectedPads().list()) {
                    if (p->padId() != padId)
                        continue;
                    p->showDriveState(buttonId, state);
                    if (pos >= 0)
                        assignTable.showPosition(p->controllerId(), buttonId, state.mid(pos));
                }
            });
}

bool Body::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods =
            key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        // A held Escape repeats: one Stop all per press is enough.
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                dispatcher.stopAll();
            return true;
        }
        if (key->key() == Qt::Key_R && mods == Qt::ControlModifier) {
            if (!key->isAutoRepeat())
                dispatcher.resume();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
