#include "gamepad/Pad.h"

#include "binding/AssignCondition.h"
#include "binding/ButtonDef.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

namespace {

QFrame* makeFrame()
{
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

void placeRow(QGridLayout* grid, int row, Elem* e, QLabel* valueLabel)
{
    grid->addWidget(e->nameLabel(), row, 0);
    grid->addWidget(e->displayLabel(), row, 1);
    grid->addWidget(valueLabel, row, 2);
    grid->addWidget(e->ageLabel(), row, 3);
}

} // namespace

Pad::Pad(int instanceId, SDL_Gamepad* gamepad, const QString& name, const QString& info,
         const QString& controllerId, const ButtonTable* buttonTable, QObject* parent)
    : QObject(parent)
    , m_instanceId(instanceId)
    , m_gamepad(gamepad)
    , m_name(name)
    , m_info(info)
    , m_controllerId(controllerId)
    , m_buttonTable(buttonTable)
{
    // One multi-argument call, so that a "%n" inside a name stays text.
    m_title = new QLabel(QStringLiteral("%1 (%2 : %3)").arg(controllerId, name, info));
    m_title->setTextFormat(Qt::PlainText);

    m_frame = makeFrame();
    m_axesFrame = makeFrame();
    m_buttonsFrame = makeFrame();
    m_frameLayout = new QGridLayout(m_frame);
    m_axesLayout = new QGridLayout(m_axesFrame);
    m_buttonsLayout = new QGridLayout(m_buttonsFrame);
    m_frameLayout->addWidget(m_title, 0, 0);
    // Shown only where a dead-man element applies.
    m_arming = new QLabel;
    m_arming->setTextFormat(Qt::PlainText);
    m_arming->setObjectName(QStringLiteral("armingL"));
    m_arming->hide();
    m_frameLayout->addWidget(m_arming, 0, 1);
    m_frameLayout->addWidget(m_axesFrame, 1, 0);
    m_frameLayout->addWidget(m_buttonsFrame, 2, 0);
    // What the pad was told, for pads that have no motor or light to tell it with.
    m_feedback = new QLabel;
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setObjectName(QStringLiteral("feedbackL"));
    m_feedback->hide();
    m_frameLayout->addWidget(m_feedback, 3, 0, 1, 2);

    for (int i = 0; i < SDL_GAMEPAD_AXIS_COUNT; ++i) {
        const auto axis = static_cast<SDL_GamepadAxis>(i);
        if (!SDL_GamepadHasAxis(gamepad, axis))
            continue;
        auto* a = new Axis(i, QString::fromUtf8(SDL_GetGamepadStringForAxis(axis)), buttonTable);
        m_axes.append(a);
        placeRow(m_axesLayout, i, a, a->valueLabel());
    }
    for (int i = 0; i < SDL_GAMEPAD_BUTTON_COUNT; ++i) {
        const auto button = static_cast<SDL_GamepadButton>(i);
        if (!SDL_GamepadHasButton(gamepad, button))
            continue;
        auto* b =
            new Button(i, QString::fromUtf8(SDL_GetGamepadStringForButton(button)), buttonTable);
        m_buttons.append(b);
        placeRow(m_buttonsLayout, i, b, b->valueLabel());
    }
}

Pad::~Pad()
{
    if (m_gamepad)
        SDL_CloseGamepad(m_gamepad);
    // The elements are plain objects; only the widgets wait for the event loop.
    qDeleteAll(m_axes);
    qDeleteAll(m_buttons);
    if (m_frame)
        m_frame->deleteLater();
}

void Pad::setControllerId(const QString& controllerId)
{
    m_controllerId = controllerId;
    if (m_title)
        m_title->setText(QStringLiteral("%1 (%2 : %3)").arg(controllerId, m_name, m_info));
}

void Pad::relink(const ButtonTable* buttonTable)
{
    m_buttonTable = buttonTable;
    for (Axis* a : m_axes)
        a->link(buttonTable);
    for (Button* b : m_buttons)
        b->link(buttonTable);
}

bool Pad::setAxis(int axis, double value)
{
    for (qsizetype i = 0; i < m_axes.size(); ++i) {
        Axis* a = m_axes.at(i);
        if (a->id() != axis)
            continue;
        if (a->value() == value)
            return false;
        a->setValue(value);
        a->touch();
        m_lastIsAxis = true;
        m_lastIndex = static_cast<int>(i);
        return true;
    }
    return false;
}

bool Pad::setButton(int button, bool down)
{
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        Button* b = m_buttons.at(i);
        if (b->id() != button)
            continue;
        if (b->value() == down)
            return false;
        b->setValue(down);
        b->touch();
        m_lastIsAxis = false;
        m_lastIndex = static_cast<int>(i);
        return true;
    }
    return false;
}

const ButtonDef* Pad::changedButtonDef() const
{
    if (m_lastIsAxis)
        return m_lastIndex < m_axes.size() ? m_axes.at(m_lastIndex)->buttonDef() : nullptr;
    return m_lastIndex < m_buttons.size() ? m_buttons.at(m_lastIndex)->buttonDef() : nullptr;
}

double Pad::elementValue(const QString& buttonId) const
{
    auto linked = [&buttonId](const Elem* e) {
        return e->buttonDef() && e->buttonDef()->id() == buttonId;
    };
    for (const Axis* a : m_axes) {
        if (linked(a))
            return a->value();
    }
    for (const Button* b : m_buttons) {
        if (linked(b))
            return b->value() ? 1.0 : 0.0;
    }
    return 0.0;
}

void Pad::showArming(Arming arming, const QString& deadmanName)
{
    m_armingNow = arming;
    m_deadmanName = deadmanName;
    showBar();
}

void Pad::showStopped(bool stopped)
{
    if (m_stopped == stopped)
        return;
    m_stopped = stopped;
    showBar();
}

void Pad::showBar()
{
    if (!m_arming)
        return;
    if (m_stopped) {
        m_arming->setText(tr("Stopped: press Resume (Ctrl+R)"));
        m_arming->setStyleSheet(
            QStringLiteral("background-color: rgb(200, 0, 0); color: white; font-weight: bold;"));
        m_arming->show();
        return;
    }
    switch (m_armingNow) {
    case Arming::NoDeadman:
        m_arming->hide();
        return;
    case Arming::Armed:
        m_arming->setText(tr("Armed"));
        m_arming->setStyleSheet(QStringLiteral("background-color: rgb(120, 230, 120);"));
        break;
    case Arming::NotArmed:
        m_arming->setText(tr("Not armed: hold %1").arg(m_deadmanName));
        m_arming->setStyleSheet(QStringLiteral("background-color: rgb(255, 170, 170);"));
        break;
    }
    m_arming->show();
}

void Pad::showFeedback(const QString& text)
{
    if (!m_feedback)
        return;
    m_feedback->setText(text);
    m_feedback->setVisible(!text.isEmpty());
}

void Pad::showVirtual(const QString& text)
{
    if (!m_frameLayout)
        return;
    if (!m_virtual) {
        m_virtual = new QLabel;
        m_virtual->setTextFormat(Qt::PlainText);
        m_virtual->setWordWrap(true);
        m_virtual->setObjectName(QStringLiteral("virtualL"));
        m_virtual->setStyleSheet(QStringLiteral("background-color: rgb(255, 240, 190);"));
        m_frameLayout->addWidget(m_virtual, 4, 0, 1, 2);
    }
    m_virtual->setText(text);
}

int Pad::elementAt(const QPoint& globalPos, bool* isAxis) const
{
    // A row reaches across its frame and halfway into the spacing on either side.
    auto rowHolds = [&globalPos](const QFrame* frame, const QGridLayout* grid, const Elem* e) {
        const QLabel* name = e->nameLabel();
        if (!frame || !grid || !name || !frame->isVisible())
            return false;
        const QPoint at = frame->mapFromGlobal(globalPos);
        if (at.x() < 0 || at.x() >= frame->width())
            return false;
        const int half = (qMax(0, grid->verticalSpacing()) + 1) / 2;
        const QRect r = name->geometry();
        return at.y() >= r.top() - half && at.y() <= r.bottom() + half;
    };
    for (const Axis* a : m_axes) {
        if (rowHolds(m_axesFrame, m_axesLayout, a)) {
            if (isAxis)
                *isAxis = true;
            return a->id();
        }
    }
    for (const Button* b : m_buttons) {
        if (rowHolds(m_buttonsFrame, m_buttonsLayout, b)) {
            if (isAxis)
                *isAxis = false;
            return b->id();
        }
    }
    return -1;
}

bool Pad::conditionHolds(const QString& buttonId, int type, double threshold) const
{
    const AssignCondition condition(buttonId, type, threshold);
    auto linked = [&buttonId](const Elem* e) {
        return e->buttonDef() && e->buttonDef()->id() == buttonId;
    };
    for (const Axis* a : m_axes) {
        if (linked(a) && condition.holds(a->value()))
            return true;
    }
    for (const Button* b : m_buttons) {
        if (linked(b) && condition.holds(b->value() ? 1.0 : 0.0))
            return true;
    }
    return false;
}
