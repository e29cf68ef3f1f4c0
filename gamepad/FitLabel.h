#pragma once

#include <QLabel>
#include <QString>

// A label in one of a pad's grids: its width is made for a short text (an element's name),
// and a longer text shown later (a drive's state after the name) is cut at the end to fit
// instead of widening its column, so that every column stays under its heading. text()
// and the tool tip keep the whole text.
class FitLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FitLabel(QWidget* parent = nullptr);

    // `widthText` decides the width asked for; `text` is shown, cut where it does not fit.
    void setTexts(const QString& widthText, const QString& text);
    QString widthText() const { return m_widthText; }
    // Whether the text shown now is cut.
    bool isCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_widthText;
    void showTip();
};
