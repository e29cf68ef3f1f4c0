#include "binding/BindingPanel.h"

#include <QGridLayout>
#include <QRect>
#include <QScreen>
#include <QScrollBar>

BindingPanel::BindingPanel()
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void BindingPanel::setGrid(QGridLayout* grid)
{
    // The layout goes on first: a scroll area shows a widget's layout only if it was there
    // when the widget was set.
    auto* content = new QWidget;
    content->setLayout(grid);
    setWidget(content);
}

QSize BindingPanel::sizeHint() const
{
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize want = content->sizeHint() + QSize(frame, frame);
    const QScreen* s = screen();
    if (!s)
        return want;
    const QSize room = s->availableGeometry().size();
    // A scroll bar needed in one direction takes room in the other.
    if (want.width() > room.width())
        want.rheight() += horizontalScrollBar()->sizeHint().height();
    if (want.height() > room.height())
        want.rwidth() += verticalScrollBar()->sizeHint().width();
    return want.boundedTo(room);
}
