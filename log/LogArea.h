#pragma once

#include "log/LogFile.h"

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QString>

#include <functional>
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

    // Writes every line from now on to a log file in `folder` (relative to the current
    // directory), or stops writing with an empty folder. The file keeps its name while the
    // folder stays the same.
    void setRecordFolder(const QString& folder);
    // A new file starts before one would pass maxBytes; at most `keep` of them stay.
    void setLogFileLimits(qint64 maxBytes, int keep);
    const LogFile& logFile() const { return record; }
    // For tests: the time of the stamps and of the file names.
    void setClock(std::function<QDateTime()> clock);

public slots:
    void log(const QString& msg, const QColor& c = QColor(Qt::black));
    void vlog(const QString& msg, const QColor& c = QColor(Qt::black));

private:
    void showLine(const QString& line, const QColor& c);
    void makeRoomFor(int newBlocks);
    void appendToFile(const QString& line, const QDateTime& now);
    static QString stamped(const QDateTime& now, const QString& msg);

    std::unique_ptr<Ui_LogArea> ui;
    unsigned maxBlocks_ = 0;
    LogFile record;
    std::function<QDateTime()> now;
    // Set by a line that could not be written: one red line tells, not every line.
    bool recordFailing = false;
};
