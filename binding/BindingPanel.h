#pragma once

#include <QScrollArea>
#include <QSize>

class QGridLayout;

// The window of one binding table: its grid of labels inside a scroll area, so that a long or
// wide table opens no larger than the screen's available area and scrolls.
class BindingPanel : public QScrollArea
{
    Q_OBJECT

public:
    BindingPanel();

    // Installs `grid` (not owned) on the scrolled content.
    void setGrid(QGridLayout* grid);

    // The whole table where it fits, else as much as the screen's available area holds.
    QSize sizeHint() const override;
};
