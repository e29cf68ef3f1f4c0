/*
 * Paints a schematic gamepad and offers its elements to assistive technology. Live values are read
 * from the pad while painting; captions, held marks, stick rings and the dimming reason are stored
 * here, and a setter that changes one asks for a repaint. Positions come from one set of tables in
 * a fixed design space, which painting, partial updates, hit testing, tool tips and accessible
 * rectangles share through the same scale and offset. The pad is held by reference, so it must
 * outlive the picture.
 */
#include "gamepad/PadPicture.h"

#include "binding/Action.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <cmath>

namespace {

// The design space every position below is given in.
constexpr double designWidth = 460;
constexpr double designHeight = 295;
constexpr double stickRadius = 28;
constexpr double captionWidth = 56;
constexpr double captionPx = 9;
const QPointF leftStick(65, 115);
const QPointF rightStick(290, 190);

const QColor lit(255, 160, 0);
const QColor idle(225, 225, 225);
const QColor outline(90, 90, 90);
const QColor heldColour(200, 90, 0);

QRectF around(const QPointF& c, double w, double h)
{
    return {c.x() - w / 2, c.y() - h / 2, w, h};
}

QRectF buttonPlace(int id)
{
    switch (id) {
    case SDL_GAMEPAD_BUTTON_SOUTH:
        return around({395, 150}, 20, 20);
    case SDL_GAMEPAD_BUTTON_EAST:
        return around({435, 115}, 20, 20);
    case SDL_GAMEPAD_BUTTON_WEST:
        return around({355, 115}, 20, 20);
    case SDL_GAMEPAD_BUTTON_NORTH:
        return around({395, 80}, 20, 20);
    case SDL_GAMEPAD_BUTTON_BACK:
        return around({185, 46}, 30, 12);
    case SDL_GAMEPAD_BUTTON_GUIDE:
        return around({230, 46}, 18, 18);
    case SDL_GAMEPAD_BUTTON_START:
        return around({275, 46}, 30, 12);
    case SDL_GAMEPAD_BUTTON_LEFT_STICK:
        return around(leftStick, 2 * stickRadius, 2 * stickRadius);
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK:
        return around(rightStick, 2 * stickRadius, 2 * stickRadius);
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER:
        return {20, 44, 90, 12};
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
        return {350, 44, 90, 12};
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
        return around({170, 165}, 20, 20);
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
        return around({170, 215}, 20, 20);
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
        return around({135, 190}, 20, 20);
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
        return around({205, 190}, 20, 20);
    default:
        // Further buttons stand in a row along the bottom, 38 units apart: the first after the
        // D-pad is centred at x 30, the second at 68. Their captions are 36 wide, so neighbours do
        // not overlap.
        if (id > SDL_GAMEPAD_BUTTON_DPAD_RIGHT && id < SDL_GAMEPAD_BUTTON_COUNT)
            return around({30.0 + (id - SDL_GAMEPAD_BUTTON_DPAD_RIGHT - 1) * 38.0, 268}, 14, 14);
        // An empty rectangle stands for an id with no place; callers test for it and then draw,
        // hit or update nothing.
        return {};
    }
}

QRectF axisPlace(int id)
{
    switch (id) {
    case SDL_GAMEPAD_AXIS_LEFTX:
    case SDL_GAMEPAD_AXIS_LEFTY:
        // Both axes share the circle, and so does the stick's press button in buttonPlace.
        return around(leftStick, 2 * stickRadius, 2 * stickRadius);
    case SDL_GAMEPAD_AXIS_RIGHTX:
    case SDL_GAMEPAD_AXIS_RIGHTY:
        return around(rightStick, 2 * stickRadius, 2 * stickRadius);
    case SDL_GAMEPAD_AXIS_LEFT_TRIGGER:
        return {20, 8, 90, 10};
    case SDL_GAMEPAD_AXIS_RIGHT_TRIGGER:
        return {350, 8, 90, 10};
    default:
        return {};
    }
}

// Where an element's caption goes: under it, a stick's lines one below the other.
QRectF captionPlace(bool isAxis, int id)
{
    auto lineUnder = [](const QPointF& centre, int line) {
        // Three lines fit under a stick: for the left one, centred at y 115, they start at 145,
        // 156 and 167, for x, y and press.
        return QRectF(centre.x() - 60, centre.y() + stickRadius + 2 + line * 11, 120, 11);
    };
    if (isAxis) {
        switch (id) {
        case SDL_GAMEPAD_AXIS_LEFTX:
            return lineUnder(leftStick, 0);
        case SDL_GAMEPAD_AXIS_LEFTY:
            return lineUnder(leftStick, 1);
        case SDL_GAMEPAD_AXIS_RIGHTX:
            return lineUnder(rightStick, 0);
        case SDL_GAMEPAD_AXIS_RIGHTY:
            return lineUnder(rightStick, 1);
        default:
            break;
        }
        const QRectF r = axisPlace(id);
        return r.isEmpty() ? QRectF() : QRectF(r.left(), r.bottom() + 1, r.width(), 22);
    }
    if (id == SDL_GAMEPAD_BUTTON_LEFT_STICK)
        return lineUnder(leftStick, 2);
    if (id == SDL_GAMEPAD_BUTTON_RIGHT_STICK)
        return lineUnder(rightStick, 2);
    const QRectF r = buttonPlace(id);
    if (r.isEmpty())
        return {};
    // A caption may be wider than a small button but not narrower than a wide one: a 20 wide
    // button gets 56, a shoulder keeps its 90. The height of 22 allows two lines.
    const double w = std::max(r.width(), id > SDL_GAMEPAD_BUTTON_DPAD_RIGHT ? 36.0 : captionWidth);
    return {r.center().x() - w / 2, r.bottom() + 1, w, 22};
}

QString stickPrefix(bool isAxis, int id)
{
    // The prefix tells apart the lines stacked under one stick; other elements need none.
    if (!isAxis)
        return (id == SDL_GAMEPAD_BUTTON_LEFT_STICK || id == SDL_GAMEPAD_BUTTON_RIGHT_STICK)
                   ? QStringLiteral("press: ")
                   : QString();
    if (id == SDL_GAMEPAD_AXIS_LEFTX || id == SDL_GAMEPAD_AXIS_RIGHTX)
        return QStringLiteral("x: ");
    if (id == SDL_GAMEPAD_AXIS_LEFTY || id == SDL_GAMEPAD_AXIS_RIGHTY)
        return QStringLiteral("y: ");
    return QString();
}

// Every picture alive, so that an element's accessible object finds the picture it is in.
QList<PadPicture*>& pictures()
{
    static QList<PadPicture*> all;
    return all;
}

// Elements are plain objects without a widget, so this gives each one a name, value, state and
// screen rectangle for assistive technology. It reads them from the picture and the element on
// request and stores none of them. A client may keep the interface after either is deleted; the
// QPointers then turn null and isValid answers false.
class ElementAccessible : public QAccessibleInterface
{
public:
    ElementAccessible(PadPicture* picture, Elem* e, bool isAxis)
        : picture(picture)
        , elem(e)
        , axis(isAxis)
    {}
    bool isValid() const override { return picture && elem; }
    QObject* object() const override { return elem; }
    QWindow* window() const override
    {
        return picture ? QAccessible::queryAccessibleInterface(picture.data())->window() : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return picture ? QAccessible::queryAccessibleInterface(picture.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return PadPicture::accessibleName(*elem, axis);
        case QAccessible::Value:
            return picture->accessibleValue(*elem, axis);
        case QAccessible::Description:
            return picture->isHeldElsewhere(axis, elem->id()) ? Elem::heldElsewhereText()
                                                              : picture->caption(axis, elem->id());
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = picture->elementRect(axis, elem->id()).toAlignedRect();
        // The picture works in its own coordinates, while accessibility asks for screen
        // coordinates.
        return {picture->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override
    {
        return axis ? QAccessible::Slider : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !picture || !picture->isVisible();
        // A stopped, locked or unarmed pad shows its elements as disabled, through the same reason
        // that greys the picture.
        s.disabled = picture && !picture->dimmedReason().isEmpty();
        if (!axis && isValid())
            s.pressed = static_cast<const Button*>(elem.data())->value();
        return s;
    }

private:
    QPointer<PadPicture> picture;
    QPointer<Elem> elem;
    bool axis;
};

// Presents the picture as a graphic whose children are the pad's axes followed by its buttons.
// childCount, child and indexOfChild must keep to that order: with 6 axes, index 6 is the first
// button.
class PictureAccessible : public QAccessibleWidget
{
public:
    explicit PictureAccessible(PadPicture* w)
        : QAccessibleWidget(w, QAccessible::Graphic)
    {}
    int childCount() const override
    {
        const Pad& p = picture()->pad();
        return int(p.axes().size() + p.buttons().size());
    }
    QAccessibleInterface* child(int index) const override
    {
        const Pad& p = picture()->pad();
        if (index < 0 || index >= childCount())
            return nullptr;
        const bool axis = index < p.axes().size();
        Elem* e = axis ? static_cast<Elem*>(p.axes().at(index))
                       : static_cast<Elem*>(p.buttons().at(index - p.axes().size()));
        // An element already asked for has its interface in Qt's cache; reusing it gives the
        // client the same object for the same element.
        QAccessibleInterface* known = QAccessible::queryAccessibleInterface(e);
        if (known)
            return known;
        auto* made = new ElementAccessible(picture(), e, axis);
        // Registration puts the new interface in that cache, which then owns it.
        QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const Pad& p = picture()->pad();
        for (int i = 0; i < childCount(); ++i) {
            const Elem* e = i < p.axes().size()
                                ? static_cast<const Elem*>(p.axes().at(i))
                                : static_cast<const Elem*>(p.buttons().at(i - p.axes().size()));
            if (child && child->object() == e)
                return i;
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return PadPicture::tr("Gamepad %1").arg(picture()->pad().name().left(80));
        if (t == QAccessible::Description)
            return picture()->dimmedReason();
        return QAccessibleWidget::text(t);
    }

private:
    PadPicture* picture() const { return static_cast<PadPicture*>(widget()); }
};

QAccessibleInterface* pictureFactory(const QString& className, QObject* object)
{
    // Qt offers the factory objects of other classes too; null lets it go on looking. The class
    // name must match before the cast.
    if (className == QLatin1String("PadPicture") && object && object->isWidgetType())
        return new PictureAccessible(static_cast<PadPicture*>(object));
    return nullptr;
}

} // namespace

PadPicture::PadPicture(const Pad& pad, QWidget* parent)
    : QWidget(parent)
    , m_pad(pad)
{
    // A function-local static, so the factory is installed once however many pictures are made.
    static const bool installed = [] {
        QAccessible::installFactory(pictureFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("padPicture"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    pictures().append(this);
}

PadPicture::~PadPicture()
{
    pictures().removeAll(this);
}

QSize PadPicture::sizeHint() const
{
    return {int(designWidth), int(designHeight)};
}

QSize PadPicture::minimumSizeHint() const
{
    return {int(designWidth * 0.6), int(designHeight * 0.6)};
}

// Repaints just the patch round one element instead of the whole picture. The captions need no
// repaint, as a change of value does not alter them.
void PadPicture::elementChanged(bool isAxis, int id)
{
    const QRectF r = designRect(isAxis, id);
    if (r.isEmpty())
        return;
    // The stick's dot reaches past its circle.
    update(elementRect(isAxis, id).toAlignedRect().adjusted(-8, -8, 8, 8));
}

bool PadPicture::setCaption(bool isAxis, int id, const QString& text)
{
    // operator[] creates an empty entry for an element that had no caption, so setting an empty
    // text there counts as no change.
    QString& now = captions[key(isAxis, id)];
    if (now == text)
        return false;
    now = text;
    update();
    return true;
}

void PadPicture::setHeldElsewhere(bool isAxis, int id, bool on)
{
    if (on == isHeldElsewhere(isAxis, id))
        return;
    if (on)
        held.insert(key(isAxis, id));
    else
        held.remove(key(isAxis, id));
    update();
}

QString PadPicture::caption(bool isAxis, int id) const
{
    return captions.value(key(isAxis, id));
}

void PadPicture::setDimmed(const QString& why)
{
    if (reason == why)
        return;
    reason = why;
    update();
}

int PadPicture::stickOf(int axisId)
{
    switch (axisId) {
    case SDL_GAMEPAD_AXIS_LEFTX:
    case SDL_GAMEPAD_AXIS_LEFTY:
        return 0;
    case SDL_GAMEPAD_AXIS_RIGHTX:
    case SDL_GAMEPAD_AXIS_RIGHTY:
        return 1;
    default:
        return -1;
    }
}

void PadPicture::setStickRings(int stick, const QList<double>& radii)
{
    if (stick < 0 || stick > 1 || rings[stick] == radii)
        return;
    rings[stick] = radii;
    update();
}

QString PadPicture::pressCaption(const AssignTable& assigns, const QString& controllerId,
                                 const QString& buttonId, bool isAxis)
{
    QStringList names;
    for (const Assign* a : assigns.records()) {
        if (a->controllerId() != controllerId)
            continue;
        // Only the first condition decides whether the assign belongs to this element; further
        // conditions are not looked at. constFirst requires the list to have an entry.
        const AssignCondition& first = a->conditions().constFirst();
        if (first.buttonId() != buttonId)
            continue;
        // A press: the condition holds away from rest and not at rest.
        const bool press = !first.holds(0.0) && (first.holds(1.0) || (isAxis && first.holds(-1.0)));
        // With threshold 0.5, "greater than" fails at 0 and holds at 1, so it is a press; "less
        // than" holds at rest and is skipped. "Less than -0.5" holds at -1 and counts for an axis
        // alone, as a button never goes below 0.
        if (!press)
            continue;
        for (const Action* action : a->actions()) {
            // An action sent by several assigns is named once, in the order of first appearance.
            if (action->active() && !action->isInternal() && !names.contains(action->name()))
                names.append(action->name());
        }
    }
    return names.isEmpty() ? QStringLiteral("—") : names.join(QStringLiteral(", "));
}

double PadPicture::scale() const
{
    return std::min(width() / designWidth, height() / designHeight);
}

QRectF PadPicture::designRect(bool isAxis, int id) const
{
    return isAxis ? axisPlace(id) : buttonPlace(id);
}

QRectF PadPicture::elementRect(bool isAxis, int id) const
{
    const QRectF r = designRect(isAxis, id);
    if (r.isEmpty())
        return {};
    const double s = scale();
    // Centres the drawing in the longer direction: a widget of 920 by 295 has scale 1 and an
    // offset of 230 by 0. paintEvent uses the same figures, so a change has to be made in both.
    const QPointF offset((width() - designWidth * s) / 2, (height() - designHeight * s) / 2);
    return {r.x() * s + offset.x(), r.y() * s + offset.y(), r.width() * s, r.height() * s};
}

const Elem* PadPicture::elementAt(const QPointF& pos, bool* isAxis) const
{
    // Buttons come first because a stick's press button covers the same square as its axes:
    // pointing at a stick finds the press button where the pad has one, otherwise its first axis.
    for (const Button* b : m_pad.buttons()) {
        if (elementRect(false, b->id()).contains(pos)) {
            if (isAxis)
                *isAxis = false;
            return b;
        }
    }
    for (const Axis* a : m_pad.axes()) {
        if (elementRect(true, a->id()).contains(pos)) {
            if (isAxis)
                *isAxis = true;
            return a;
        }
    }
    return nullptr;
}

QString PadPicture::accessibleName(const Elem& e, bool isAxis)
{
    QString name = e.name();
    if (e.buttonDef() && !e.buttonDef()->displayName().isEmpty())
        name += QStringLiteral(" (%1)").arg(e.buttonDef()->displayName().left(80));
    if (!e.keyName().isEmpty())
        name += tr(", key %1").arg(e.keyName());
    Q_UNUSED(isAxis);
    return name;
}

QString PadPicture::accessibleValue(const Elem& e, bool isAxis) const
{
    // isAxis must match the real type of the element, since the casts do not check it.
    if (isAxis)
        return QString::number(static_cast<const Axis&>(e).value(), 'f', 2);
    return static_cast<const Button&>(e).value() ? tr("pressed") : tr("released");
}

double PadPicture::axisValue(int id) const
{
    for (const Axis* a : m_pad.axes()) {
        // The clamp keeps the centre of the stick's dot within one radius on each axis.
        if (a->id() == id)
            return std::clamp(a->value(), -1.0, 1.0);
    }
    return 0.0;
}

bool PadPicture::buttonDown(int id) const
{
    for (const Button* b : m_pad.buttons()) {
        if (b->id() == id)
            return b->value();
    }
    return false;
}

void PadPicture::drawStick(QPainter& p, int stick, const QPointF& centre, double radius) const
{
    const int xAxis = stick == 0 ? SDL_GAMEPAD_AXIS_LEFTX : SDL_GAMEPAD_AXIS_RIGHTX;
    const int pressId = stick == 0 ? SDL_GAMEPAD_BUTTON_LEFT_STICK : SDL_GAMEPAD_BUTTON_RIGHT_STICK;
    // The press button has no shape of its own; a thicker outline shows it pressed.
    p.setPen(QPen(outline, buttonDown(pressId) ? 3 : 1));
    p.setBrush(idle);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(outline, 0.8, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    for (double r : rings[stick]) {
        // Radii are fractions of the stick's travel: 0.5 draws a circle of 14 units. Zero,
        // negative values such as a threshold for the other direction, and values above 1 have no
        // ring.
        if (r > 0 && r <= 1)
            p.drawEllipse(centre, radius * r, radius * r);
    }
    // xAxis + 1 relies on SDL numbering each Y axis right after its X axis. Positive y points down
    // in SDL as on the screen, so no sign changes: x 0.5 and y -1 put the left dot at 79, 87.
    const QPointF at(centre.x() + axisValue(xAxis) * radius,
                     centre.y() + axisValue(xAxis + 1) * radius);
    p.setPen(Qt::NoPen);
    p.setBrush(at == centre ? outline : lit);
    p.drawEllipse(at, 5, 5);
}

QStringList PadPicture::captionLines(const QFontMetricsF& metrics, const QString& text,
                                     double width, int lines)
{
    if (metrics.horizontalAdvance(text) <= width || lines < 2)
        return {metrics.elidedText(text, Qt::ElideMiddle, width)};
    // The first line takes the words that fit; the rest goes on the second, which loses its
    // middle when it still does not fit: names that differ at their end keep the end.
    qsizetype cut = -1;
    // Tries each space in turn and keeps the last one before which the text fits. If "Move left,"
    // fits but "Move left, Fire" does not, the cut falls at 10 and "Fire" goes on the second line.
    for (qsizetype i = text.indexOf(u' '); i > 0; i = text.indexOf(u' ', i + 1)) {
        if (metrics.horizontalAdvance(text.left(i)) > width)
            break;
        cut = i;
    }
    // Without a usable space, a single long word for instance, one line has to do.
    if (cut <= 0)
        return {metrics.elidedText(text, Qt::ElideMiddle, width)};
    return {text.left(cut),
            metrics.elidedText(text.mid(cut + 1).trimmed(), Qt::ElideMiddle, width)};
}

void PadPicture::drawCaption(QPainter& p, const QRectF& under, const QString& text, bool warn) const
{
    if (under.isEmpty() || text.isEmpty())
        return;
    const QFontMetricsF metrics(p.font());
    p.setPen(warn ? heldColour : palette().color(QPalette::WindowText));
    // Lines are 11 units high, so the 22 high places take two and the lines under a stick take
    // one.
    const QStringList lines =
        captionLines(metrics, text, under.width(), under.height() >= 22 ? 2 : 1);
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(under.left(), under.top() + 11 * i, under.width(), 11),
                   Qt::AlignHCenter | Qt::AlignTop, lines.at(i));
}

bool PadPicture::event(QEvent* e)
{
    if (e->type() != QEvent::ToolTip)
        return QWidget::event(e);
    // The whole caption, which the picture may have shortened.
    const auto* help = static_cast<QHelpEvent*>(e);
    bool isAxis = false;
    const Elem* el = elementAt(help->pos(), &isAxis);
    const QString text = !el                                 ? QString()
                         : isHeldElsewhere(isAxis, el->id()) ? Elem::heldElsewhereText()
                                                             : caption(isAxis, el->id());
    // No element, or one without a caption: a tip left over from the place before is taken down.
    if (text.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
    } else {
        QToolTip::showText(help->globalPos(),
                           accessibleName(*el, isAxis) + QStringLiteral(": ") + text, this);
    }
    return true;
}

void PadPicture::paintEvent(QPaintEvent* event)
{
    ++paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scale();
    p.translate((width() - designWidth * s) / 2, (height() - designHeight * s) / 2);
    p.scale(s, s);
    QFont small = font();
    // The size is in design units and grows with the picture: at scale 2 the 9 become 18 pixels.
    small.setPixelSize(int(captionPx));
    p.setFont(small);
    // A moving stick repaints only its own corner: the rest is left undrawn.
    const QRectF dirty =
        p.transform().inverted().mapRect(QRectF(event->rect())).adjusted(-2, -2, 2, 2);
    // dirty is the repaint area mapped back into design units, with 2 units to spare for pens and
    // rounding.
    const auto needed = [&dirty](const QRectF& r) { return !r.isEmpty() && r.intersects(dirty); };

    p.setPen(QPen(outline, 1));
    p.setBrush(QColor(245, 245, 245));
    p.drawRoundedRect(QRectF(5, 30, designWidth - 10, designHeight - 35), 30, 30);

    for (const Axis* a : m_pad.axes()) {
        const int id = a->id();
        if ((id == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || id == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) &&
            needed(axisPlace(id))) {
            const QRectF r = axisPlace(id);
            p.setPen(QPen(outline, 1));
            p.setBrush(idle);
            p.drawRect(r);
            // Triggers fill from the left: 0.5 covers 45 of the 90 units.
            const double v = std::clamp(a->value(), 0.0, 1.0);
            p.setPen(Qt::NoPen);
            p.setBrush(lit);
            p.drawRect(QRectF(r.left(), r.top(), r.width() * v, r.height()));
        }
    }
    for (int stick = 0; stick < 2; ++stick) {
        const int xAxis = stick == 0 ? SDL_GAMEPAD_AXIS_LEFTX : SDL_GAMEPAD_AXIS_RIGHTX;
        const bool present = std::any_of(m_pad.axes().cbegin(), m_pad.axes().cend(),
                                         [xAxis](const Axis* a) { return a->id() == xAxis; });
        // A stick is drawn when its X axis exists; the Y axis and the press button then count as 0
        // or released if absent.
        if (present && needed(axisPlace(xAxis)))
            drawStick(p, stick, stick == 0 ? leftStick : rightStick, stickRadius);
    }
    for (const Button* b : m_pad.buttons()) {
        const int id = b->id();
        if (id == SDL_GAMEPAD_BUTTON_LEFT_STICK || id == SDL_GAMEPAD_BUTTON_RIGHT_STICK)
            continue; // drawn with their stick
        const QRectF r = buttonPlace(id);
        if (!needed(r))
            continue;
        p.setPen(QPen(outline, 1));
        p.setBrush(b->value() ? lit : idle);
        // The four face buttons have the lowest SDL ids, up to NORTH, so one comparison picks
        // those drawn round with their name inside.
        if (id <= SDL_GAMEPAD_BUTTON_NORTH || id == SDL_GAMEPAD_BUTTON_GUIDE)
            p.drawEllipse(r);
        else
            p.drawRoundedRect(r, 3, 3);
        if (id <= SDL_GAMEPAD_BUTTON_NORTH) {
            p.setPen(outline);
            p.drawText(r, Qt::AlignCenter, b->name());
        }
    }

    // A key held in another program: a ring round its element, and the word in its caption.
    for (const int k : held) {
        // Axes are stored with 1000 added, so that 2 is button 2 and 1002 is axis 2.
        const bool isAxis = k >= 1000;
        const QRectF r = designRect(isAxis, isAxis ? k - 1000 : k);
        if (!needed(r))
            continue;
        p.setPen(QPen(heldColour, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(-3, -3, 3, 3), 4, 4);
    }
    const auto captionOf = [this](bool isAxis, int id) {
        // The held text replaces the caption. An empty caption gives no text at all, so no prefix
        // is left standing alone.
        if (isHeldElsewhere(isAxis, id))
            return stickPrefix(isAxis, id) + Elem::heldElsewhereText();
        return caption(isAxis, id).isEmpty() ? QString()
                                             : stickPrefix(isAxis, id) + caption(isAxis, id);
    };
    for (const Axis* a : m_pad.axes())
        if (needed(captionPlace(true, a->id())))
            drawCaption(p, captionPlace(true, a->id()), captionOf(true, a->id()),
                        isHeldElsewhere(true, a->id()));
    for (const Button* b : m_pad.buttons())
        if (needed(captionPlace(false, b->id())))
            drawCaption(p, captionPlace(false, b->id()), captionOf(false, b->id()),
                        isHeldElsewhere(false, b->id()));

    if (!reason.isEmpty()) {
        // Greyed, with the reason across it.
        p.resetTransform();
        // With the transform reset the grey covers the whole widget, also the strips beside the
        // scaled drawing.
        p.fillRect(rect(), QColor(128, 128, 128, 150));
        QFont big = font();
        big.setBold(true);
        // Sized by hand because the painter no longer scales: 15 pixels at scale 0.5, and never
        // below 12.
        big.setPixelSize(std::max(12, int(30 * s)));
        p.setFont(big);
        p.setPen(QColor(170, 0, 0));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, reason);
    }
}
