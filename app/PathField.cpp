#include "app/PathField.h"

#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QPixmap>

PathField::PathField(QLineEdit* field)
    : QObject(field)
    , field(field)
{
    setObjectName(QStringLiteral("pathField"));
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this,
            [field](const QString& text) { field->setToolTip(QDir::toNativeSeparators(text)); });
}

void PathField::show(QLineEdit* field, const QString& path)
{
    auto* self =
        field->findChild<PathField*>(QStringLiteral("pathField"), Qt::FindDirectChildrenOnly);
    if (!self)
        self = new PathField(field);
    field->setText(path);
    self->shown = path;
    self->scrollToName();
}

int PathField::nameStart(const QString& path)
{
    return int(path.lastIndexOf(u'/') + 1);
}

bool PathField::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll depends on the field's width: once it has one, and whenever it changes.
    if (watched == field && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        scrollToName();
    return QObject::eventFilter(watched, event);
}

void PathField::scrollToName()
{
    // Only a field on the screen (painting one that is not lays out its window early), not
    // while the operator edits, nor once the text is another than the one shown.
    if (scrolling || !field->isVisible() || field->hasFocus() || field->text() != shown)
        return;
    // Painting sends the field events of its own.
    scrolling = true;
    // A line edit scrolls only when it paints, and then only as far as its cursor must be
    // seen. Painted once with the cursor at the end, it shows the tail; moved back to the
    // name's start from there, it scrolls that start to its left edge if the tail is longer
    // than the field.
    field->setCursorPosition(int(shown.size()));
    QPixmap scratch(field->size());
    field->render(&scratch);
    field->setCursorPosition(nameStart(shown));
    scrolling = false;
}
