/*
 * Keeps the live values of one open gamepad and builds and updates the panel that shows them.
 * Input enters through setAxis and setButton, which store the value in its element, restart that
 * element's clock, have the picture repaint it and remember it as the last change for
 * changedButtonDef. Questions and displays addressed by button id reach an element through the
 * definition that link gave it, so an unlinked element never matches. Stop, lock and arming are
 * stored separately and merged in showBar. Widgets are held by QPointer and can vanish before the
 * pad, hence the null checks.
 */
#include "gamepad/Pad.h"

#include "binding/AssignCondition.h"
#include "binding/ButtonDef.h"
#include "binding/DriveDef.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/PadPicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace {

QFrame* makeFrame()
{
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

// The column order here must match the headings made in the constructor, because alignColumns
// gives column c one width in all three grids.
void placeRow(QGridLayout* grid, int row, Elem* e, QLabel* valueLabel)
{
    grid->addWidget(e->nameLabel(), row, 0);
    grid->addWidget(e->displayLabel(), row, 1);
    grid->addWidget(valueLabel, row, 2);
    grid->addWidget(e->ageLabel(), row, 3);
    grid->addWidget(e->keyLabel(), row, 4);
}

// "type 1, player 0, vendor 045e, product 028e" from the decimal fields of the title.
QString readableInfo(const QString& info)
{
    // An info of "1, 0, 1118, 654" splits into four fields and gives vendor 045e and product 028e;
    // fields beyond the fourth are dropped, and missing ones leave the result shorter.
    const QStringList f = info.split(QStringLiteral(", "));
    QStringList parts;
    const char* names[] = {"type", "player", "vendor", "product"};
    for (int i = 0; i < 4 && i < f.size(); ++i) {
        QString v = f.at(i).left(20);
        bool ok = false;
        const uint n = v.toUInt(&ok);
        // Only the vendor and product fields turn into hexadecimal, padded to four digits; one
        // that is not a number stays as written, cut to 20 characters.
        if (i >= 2 && ok)
            v = QStringLiteral("%1").arg(n, 4, 16, QLatin1Char('0'));
        parts.append(QLatin1String(names[i]) + u' ' + v);
    }
    return parts.join(QStringLiteral(", "));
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
    m_title->setToolTip(readableInfo(info));
    // The number columns say what they are; the grids below keep their rows.
    m_headings = new QFrame;
    m_headings->setObjectName(QStringLiteral("headingsFrame"));
    m_headingsLayout = new QGridLayout(m_headings);
    const QStringList headings{tr("Element"), tr("Name"), tr("Value"), tr("ms since"), tr("Key")};
    for (int c = 0; c < int(headings.size()); ++c) {
        auto* heading = new QLabel(headings.at(c));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        m_headingsLayout->addWidget(heading, 0, c);
    }
    m_frameLayout->addWidget(m_headings, 1, 0);
    m_frameLayout->addWidget(m_axesFrame, 2, 0);
    m_frameLayout->addWidget(m_buttonsFrame, 3, 0);
    m_picture = new PadPicture(*this);
    m_frameLayout->addWidget(m_picture, 1, 1, 3, 1, Qt::AlignTop);
    // What the pad was told, for pads that have no motor or light to tell it with.
    m_feedback = new QLabel;
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setObjectName(QStringLiteral("feedbackL"));
    m_feedback->hide();
    m_frameLayout->addWidget(m_feedback, 4, 0, 1, 2);

    for (int i = 0; i < SDL_GAMEPAD_AXIS_COUNT; ++i) {
        const auto axis = static_cast<SDL_GamepadAxis>(i);
        if (!SDL_GamepadHasAxis(gamepad, axis))
            continue;
        auto* a = new Axis(i, QString::fromUtf8(SDL_GetGamepadStringForAxis(axis)), buttonTable);
        m_axes.append(a);
        // The SDL index serves as the grid row, so an element the pad lacks leaves its row empty;
        // its place in m_axes, which has no gaps, can be lower than its id.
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
    alignColumns();
}

void Pad::alignColumns()
{
    if (!m_headingsLayout || !m_axesLayout || !m_buttonsLayout)
        return;
    // Wide enough for the widest value each column can show, so that no change moves them.
    const QFontMetrics metrics(m_title ? m_title->font() : QFont());
    const int least[] = {0, 0, metrics.horizontalAdvance(QStringLiteral("-0.999969")),
                         metrics.horizontalAdvance(QStringLiteral("9999999")), 0};
    for (int c = 0; c < 5; ++c) {
        // The width starts again from the fixed floor and the current size hints, not from the
        // minimum set before, so columns can also shrink when a relink brings shorter names.
        int w = least[c];
        for (QGridLayout* grid :
             {m_headingsLayout.data(), m_axesLayout.data(), m_buttonsLayout.data()}) {
            for (int r = 0; r < grid->rowCount(); ++r) {
                // Rows of absent elements have no item here. A FitLabel's hint covers only its
                // width text, so a long drive state does not widen the column.
                if (QLayoutItem* item = grid->itemAtPosition(r, c); item && item->widget())
                    w = std::max(w, item->widget()->sizeHint().width());
            }
        }
        for (QGridLayout* grid :
             {m_headingsLayout.data(), m_axesLayout.data(), m_buttonsLayout.data()})
            grid->setColumnMinimumWidth(c, w);
    }
    // Room to spare goes to the names, alike in all three grids, so that a drive's state
    // shows more of itself in a wider window and no other column moves.
    for (QGridLayout* grid : {m_headingsLayout.data(), m_axesLayout.data(), m_buttonsLayout.data()})
        grid->setColumnStretch(1, 1);
}

Pad::~Pad()
{
    if (m_gamepad)
        SDL_CloseGamepad(m_gamepad);
    // The elements are plain objects; only the widgets wait for the event loop.
    // The picture reads this pad when it paints: it goes now, not with the frame.
    delete m_picture.data();
    // The elements may go only after the picture, which walks both lists and reads their values.
    qDeleteAll(m_axes);
    qDeleteAll(m_buttons);
    if (m_frame)
        m_frame->deleteLater();
}

void Pad::setControllerId(const QString& controllerId)
{
    // Captions and rings are looked up under this id and keep their old content until showCaptions
    // and showDriveRings run again.
    m_controllerId = controllerId;
    if (m_title)
        m_title->setText(QStringLiteral("%1 (%2 : %3)").arg(controllerId, m_name, m_info));
}

void Pad::relink(const ButtonTable* buttonTable)
{
    // The elements keep pointers to definitions of the table they were linked to, so a new table
    // has to reach each of them.
    m_buttonTable = buttonTable;
    for (Axis* a : m_axes)
        a->link(buttonTable);
    for (Button* b : m_buttons)
        b->link(buttonTable);
    alignColumns();
}

void Pad::showCaptions(const AssignTable& assigns)
{
    if (!m_picture)
        return;
    // This overwrites a drive state under the same element, since both go through setCaption; to
    // be seen after new captions, the state has to be shown again.
    for (const Axis* a : m_axes)
        m_picture->setCaption(true, a->id(),
                              a->buttonDef() ? PadPicture::pressCaption(assigns, m_controllerId,
                                                                        a->buttonDef()->id(), true)
                                             : QStringLiteral("—"));
    for (const Button* b : m_buttons)
        m_picture->setCaption(false, b->id(),
                              b->buttonDef() ? PadPicture::pressCaption(assigns, m_controllerId,
                                                                        b->buttonDef()->id(), false)
                                             : QStringLiteral("—"));
}

void Pad::showDriveState(const QString& buttonId, const QString& state)
{
    // The search goes on after a match, so several elements linked to one id show the same state.
    for (Axis* a : m_axes) {
        const ButtonDef* def = a->buttonDef();
        if (!def || def->id() != buttonId)
            continue;
        a->showState(state);
        if (m_picture)
            m_picture->setCaption(true, a->id(), state);
    }
    // A step's button: the position reported and the target sent.
    for (Button* b : m_buttons) {
        const ButtonDef* def = b->buttonDef();
        if (!def || def->id() != buttonId)
            continue;
        b->showState(state);
        if (m_picture)
            m_picture->setCaption(false, b->id(), state);
    }
}

void Pad::showDriveRings(const DriveList& drives)
{
    if (!m_picture)
        return;
    // Index 0 is the left stick and 1 the right, as stickOf answers; both axes of a stick add to
    // one list.
    QList<double> radii[2];
    for (const Axis* a : m_axes) {
        const int stick = PadPicture::stickOf(a->id());
        const DriveDef* d = stick >= 0 && a->buttonDef()
                                ? drives.find(m_controllerId, a->buttonDef()->id())
                                : nullptr;
        if (!d)
            continue;
        if (d->proportional)
            radii[stick].append(drives.settings.deadzone);
        for (const DriveDef::Band& b : d->bands)
            radii[stick].append(b.threshold);
    }
    for (int stick = 0; stick < 2; ++stick) {
        // std::unique drops only neighbouring equals, so the sort has to come first: 0.7, 0.3, 0.7
        // becomes 0.3, 0.7. A stick with no drive passes an empty list, which clears its old
        // rings.
        std::sort(radii[stick].begin(), radii[stick].end());
        radii[stick].erase(std::unique(radii[stick].begin(), radii[stick].end()),
                           radii[stick].end());
        m_picture->setStickRings(stick, radii[stick]);
    }
}

void Pad::showLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    showBar();
}

bool Pad::setAxis(int axis, double value, bool reported)
{
    for (qsizetype i = 0; i < m_axes.size(); ++i) {
        Axis* a = m_axes.at(i);
        if (a->id() != axis)
            continue;
        // Done before the comparison: if a walk has already brought the axis to 0.5 and the device
        // then reports 0.5, the reported value must still follow although the answer is false.
        if (reported)
            a->setReported(value);
        if (a->value() == value)
            return false;
        a->setValue(value);
        a->touch();
        if (m_picture)
            m_picture->elementChanged(true, axis);
        m_lastIsAxis = true;
        // The position in m_axes is kept, not the SDL id: with only axis 4 missing, axis 5 sits at
        // position 4.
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
        if (m_picture)
            m_picture->elementChanged(false, button);
        m_lastIsAxis = false;
        m_lastIndex = static_cast<int>(i);
        return true;
    }
    return false;
}

const ButtonDef* Pad::changedButtonDef() const
{
    // The size check also covers a pad without axes, where the initial index 0 is already past the
    // end.
    if (m_lastIsAxis)
        return m_lastIndex < m_axes.size() ? m_axes.at(m_lastIndex)->buttonDef() : nullptr;
    return m_lastIndex < m_buttons.size() ? m_buttons.at(m_lastIndex)->buttonDef() : nullptr;
}

double Pad::elementValue(const QString& buttonId) const
{
    auto linked = [&buttonId](const Elem* e) {
        return e->buttonDef() && e->buttonDef()->id() == buttonId;
    };
    // Axes are searched before buttons and the first match answers. A result of 0.0 can mean at
    // rest, released or not linked.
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

double Pad::reportedValue(const QString& buttonId) const
{
    for (const Axis* a : m_axes) {
        if (a->buttonDef() && a->buttonDef()->id() == buttonId)
            return a->reported();
    }
    // Only axes are asked for a reported value; for a button the live one answers, and an unknown
    // id gives 0.0.
    return elementValue(buttonId);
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
    // For the picture a stop outranks a lock, and a lock outranks the arming; an empty reason
    // lifts the dimming. The bar below takes no account of the lock.
    if (m_picture) {
        QString reason;
        if (m_stopped)
            reason = tr("Stopped");
        else if (m_locked)
            reason = tr("Locked");
        else if (m_armingNow == Arming::NotArmed || m_armingNow == Arming::Held)
            reason = tr("Not armed");
        m_picture->setDimmed(reason);
    }
    if (!m_arming)
        return;
    // Returns before the arming is looked at, but m_armingNow keeps its value, so the right arming
    // text comes back once the stop ends.
    if (m_stopped) {
        m_arming->setText(tr("Stopped: press Resume (Ctrl+R)"));
        m_arming->setStyleSheet(
            QStringLiteral("background-color: rgb(200, 0, 0); color: white; font-weight: bold;"));
        m_arming->show();
        return;
    }
    switch (m_armingNow) {
    // Hiding here is also what removes the stop text when the pad has no dead-man element.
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
    case Arming::Held:
        m_arming->setText(tr("Not armed: the configuration has an error in a safety line (%1)")
                              .arg(m_deadmanName));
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

void Pad::showHeldElsewhere(bool isAxis, int id, bool held)
{
    Elem* e = nullptr;
    // Axis and button ids both start at 0, so the id alone does not tell which element is meant.
    if (isAxis) {
        for (Axis* a : m_axes)
            if (a->id() == id)
                e = a;
    } else {
        for (Button* b : m_buttons)
            if (b->id() == id)
                e = b;
    }
    if (!e)
        return;
    e->setHeldElsewhere(held);
    if (m_picture)
        m_picture->setHeldElsewhere(isAxis, id, held);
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
        m_frameLayout->addWidget(m_virtual, 5, 0, 1, 2);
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
        // Half the spacing is rounded up so that no gap is left between rows: with a spacing of 5,
        // a label ending at y 19 reaches down to 22 and the next, starting at 25, reaches up to
        // 22. The shared line goes to the row found first. A negative spacing counts as 0.
        const int half = (qMax(0, grid->verticalSpacing()) + 1) / 2;
        // Geometry is relative to the frame, as is the mapped point.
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
    // isAxis is left untouched when no row holds the point.
    return -1;
}

bool Pad::conditionHolds(const QString& buttonId, int type, double threshold) const
{
    const AssignCondition condition(buttonId, type, threshold);
    auto linked = [&buttonId](const Elem* e) {
        return e->buttonDef() && e->buttonDef()->id() == buttonId;
    };
    // One linked element that satisfies the condition is enough, whereas elementValue stops at the
    // first linked one. A button counts as 1.0 or 0.0, so type 1 with threshold 0.5 means pressed.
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
