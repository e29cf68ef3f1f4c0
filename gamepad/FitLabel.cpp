/*
 * Lets a layout reserve the width of one text while another is painted, elided to the room there
 * is. Whether the text is cut depends on both text and width, so setTexts and resizeEvent each end
 * in showTip.
 */
#include "gamepad/FitLabel.h"

#include <QPainter>
#include <QStyle>

FitLabel::FitLabel(QWidget* parent)
    : QLabel(parent)
{
    // Names come from the device and the configuration: show them as written.
    setTextFormat(Qt::PlainText);
}

void FitLabel::setTexts(const QString& widthText, const QString& text)
{
    if (m_widthText != widthText) {
        m_widthText = widthText;
        updateGeometry();
    }
    setText(text);
    showTip();
}

bool FitLabel::isCut() const
{
    // Measures against the same width as the room in paintEvent, so the tool tip and the painted
    // ellipsis agree.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

QSize FitLabel::sizeHint() const
{
    // Only the height is QLabel's; its width would follow the shown text.
    const QSize full = QLabel::sizeHint();
    const QMargins m = contentsMargins();
    const int w =
        fontMetrics().horizontalAdvance(m_widthText) + m.left() + m.right() + 2 * margin();
    return {w, full.height()};
}

QSize FitLabel::minimumSizeHint() const
{
    return sizeHint();
}

void FitLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

void FitLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showTip();
}

void FitLabel::showTip()
{
    setToolTip(isCut() ? text() : QString());
}
