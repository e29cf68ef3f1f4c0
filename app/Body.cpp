#include "app/Body.h"

#include <algorithm>

#include "binding/LoadBindings.h"
#include "gamepad/Pad.h"
#include "hemra/Hemra.h"
#include "log/LogArea.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QMetaType>
#include <QPushButton>

namespace {
const QColor black(0, 0, 0);
} // namespace

Body::Body(QWidget* parent, const ConfigFile& config)
    : QFrame(parent)
{
    qRegisterMetaType<QFrame*>("QFrame*");
    qRegisterMetaType<Pad*>("Pad*");

    ui.setupUi(this);
    ui.logA_->findChild<QWidget*>(QStringLiteral("LogFileFrame"))->hide();
    ui.logA_->findChild<QWidget*>(QStringLiteral("KeepAtEnd"))->show();
    ui.logA_->findChild<QWidget*>(QStringLiteral("Verbose"))->hide();

    connect(this, &Body::log, ui.logA_, &LogArea::log);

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

    loadBindings(config, actionTable, actionSetTable, controllerTable, buttonTable, assignTable);

    client = ui.hemra_;
    client->nameOnHemraLE->setText(
        config.value(QStringLiteral("Name_On_HEMRA"), QStringLiteral("Wendelor")));
    client->keyFileLE->setText(
        config.value(QStringLiteral("Key_File_Name"), QStringLiteral("Wendelor.key")));
    client->hostLE->setText(
        config.value(QStringLiteral("HEMRA_Server"), QStringLiteral("localhost")));
    client->portLE->setText(config.value(QStringLiteral("HEMRA_Port"), QStringLiteral("6057")));
    // Longest wait between attempts of reconnecting by itself; 0 leaves it to the operator.
    const QString reconnect = config.value(QStringLiteral("HEMRA_Reconnect"),
                                           QString::number(Hemra::defaultReconnectMax));
    bool reconnectOk = false;
    const int reconnectMax = reconnect.trimmed().toInt(&reconnectOk);
    if (reconnectOk && reconnectMax >= 0)
        client->setReconnectMax(reconnectMax);
    else
        emit log(QStringLiteral("HEMRA_Reconnect [%1] is not a number of seconds from 0: "
                                "waiting at most %2 s between attempts.")
                     .arg(reconnect.left(40))
                     .arg(Hemra::defaultReconnectMax),
                 QColor(Qt::red));
    // The operator sees the client's connection and login lines; verbose lines stay out.
    connect(client, &Hemra::log, this, &Body::log);

    pump.setControllerTable(controllerTable);
    pump.setButtonTable(buttonTable);
    connect(&pump, &SDL3c::log, this, &Body::log);
    // A quit request releases every held element first, like a window close.
    connect(&pump, &SDL3c::quitSignalReceived, this, &Body::finish);
    connect(&pump, &SDL3c::padConnected, this, &Body::padConnected);
    connect(&pump, &SDL3c::statChanged, this, &Body::padStatChanged);

    client->connectToHemra();
    pump.start();
}

Body::~Body() = default;

void Body::closeEvent(QCloseEvent* event)
{
    finish();
    event->accept();
}

void Body::finish()
{
    // Send the release actions (motor stops) while the server connection is still open.
    pump.releaseAll();
    emit finishing();
}

void Body::padConnected(QFrame* f)
{
    // Below the last occupied row, so every display stays visible after a removal.
    int row = 0;
    for (int i = 0; i < ui.padsLayout_->count(); ++i) {
        int r = 0, c = 0, rs = 0, cs = 0;
        ui.padsLayout_->getItemPosition(i, &r, &c, &rs, &cs);
        row = std::max(row, r + rs);
    }
    ui.padsLayout_->addWidget(f, row, 0);
}

void Body::padStatChanged(Pad* p)
{
    if (!p)
        return;
    const ButtonDef* d = p->changedButtonDef();
    if (!d)
        return;

    // Every condition is tested against the same pad state before anything runs.
    const QList<const Assign*> fire =
        assignTable.triggered(p->controllerId(), d->id(), [p](const AssignCondition& c) {
            return p->conditionHolds(c.buttonId(), c.type(), c.threshold());
        });
    for (const Assign* a : fire) {
        for (const Action* action : a->actions()) {
            // Read now: an internal command earlier in this event already counts.
            if (!action->active())
                continue;
            if (action->isInternal()) {
                execInternalCmd(action->target(), action->command());
                continue;
            }
            client->sendCmd(QString(), action->target(), action->command());
            emit log(QStringLiteral("Hemra: %1 %2").arg(action->target(), action->command()),
                     black);
        }
    }
}

void Body::execInternalCmd(QString cmd, QString prm)
{
    for (const QString& line : actionSetTable.execInternalCmd(cmd, prm))
        emit log(line, black);
}
