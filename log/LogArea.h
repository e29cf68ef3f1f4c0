#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <memory>

class QCheckBox;
class QLineEdit;
class QTextEdit;
class Ui_LogArea;

// Log panel: time-stamped coloured lines, optionally appended to a log file.
class LogArea : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(uint maxBlocks READ maxBlocks WRITE setMaxBlocks)

public:
    // maxBlocks 0 keeps every line.
    explicit LogArea(QWidget* parent = nullptr, unsigned maxBlocks = 2000);
    ~LogArea() override;

    unsigned maxBlocks() const { return maxBlocks_; }
    void setMaxBlocks(unsigned maxBlocks);

    QTextEdit* display() const;
    QCheckBox* verboseBox() const;
    QCheckBox* keepAtEndBox() const;
    QCheckBox* writeToBox() const;
    QLineEdit* logFileNameEdit() const;
    QFrame* logFileFrame() const;

public slots:
    void log(const QString& msg, const QColor& c = QColor(Qt::black));
    void vlog(const QString& msg, const QColor& c = QColor(Qt::black));

private:
    void makeRoomFor(int newBlocks);
    void appendToFile(const QString& line);

    std::unique_ptr<Ui_LogArea> ui;
    unsigned maxBlocks_ = 0;
};
