#include "log/LogArea.h"

#include "ui_LogArea.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>

#include <algorithm>
#include <climits>

namespace {

// Blocks a plain-text insertion adds: one per paragraph break it contains.
int blocksAddedBy(const QString& text)
{
    int n = 0;
    for (QChar ch : text) {
        if (ch == u'\n' || ch == u'\r' || ch == QChar::ParagraphSeparator)
            ++n;
    }
    return n;
}

} // namespace

LogArea::LogArea(QWidget* parent, unsigned maxBlocks)
    : QFrame(parent)
    , ui(std::make_unique<Ui_LogArea>())
{
    ui->setupUi(this);
    setClock(nullptr);
    // Not kept open while nothing is written to it.
    connect(ui->IsWriteTo, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            record.close();
    });

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-hhmmss"));
    ui->LogFileName->setText(
        QDir::current().absoluteFilePath(QStringLiteral("log-%1.dat").arg(stamp)));

    setMaxBlocks(maxBlocks);
}

LogArea::~LogArea() = default;

void LogArea::setMaxBlocks(unsigned maxBlocks)
{
    maxBlocks_ = std::min(maxBlocks, unsigned(INT_MAX));
    // Also turns off the undo history, which would otherwise grow with every line.
    ui->LogDisp->document()->setMaximumBlockCount(int(maxBlocks_));
}

QTextEdit* LogArea::display() const
{
    return ui->LogDisp;
}
QCheckBox* LogArea::verboseBox() const
{
    return ui->Verbose;
}
QCheckBox* LogArea::keepAtEndBox() const
{
    return ui->KeepAtEnd;
}
QCheckBox* LogArea::writeToBox() const
{
    return ui->IsWriteTo;
}
QLineEdit* LogArea::logFileNameEdit() const
{
    return ui->LogFileName;
}
QFrame* LogArea::logFileFrame() const
{
    return ui->LogFileFrame;
}

QString LogArea::stamped(const QDateTime& now, const QString& msg)
{
    return now.toString(QStringLiteral("yy/MM/dd hh:mm:ss.zzz: ")) + msg;
}

void LogArea::setClock(std::function<QDateTime()> clock)
{
    now = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

void LogArea::log(const QString& msg, const QColor& c)
{
    // One time for the stamp and the file it goes to, so a line after midnight is in the
    // new day's file.
    const QDateTime at = now();
    const QString line = stamped(at, msg);
    showLine(line, c);
    if (ui->IsWriteTo->isChecked())
        appendToFile(line, at);
}

void LogArea::showLine(const QString& line, const QColor& c)
{
    const QString text = line + u'\n';

    QTextEdit* disp = ui->LogDisp;
    QTextDocument* doc = disp->document();
    const bool keepAtEnd = ui->KeepAtEnd->isChecked();

    makeRoomFor(blocksAddedBy(text));

    QTextCursor at(doc);
    if (keepAtEnd)
        at.movePosition(QTextCursor::End);
    else
        // At the operator's cursor, but never over a selection the operator made.
        at.setPosition(disp->textCursor().position());

    QTextCharFormat fmt;
    fmt.setForeground(c.isValid() ? c : QColor(Qt::black));
    at.insertText(text, fmt);

    if (keepAtEnd) {
        disp->moveCursor(QTextCursor::End);
        // Moving the cursor only brings its line into view; show the document's bottom edge too.
        QScrollBar* bar = disp->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void LogArea::vlog(const QString& msg, const QColor& c)
{
    if (ui->Verbose->isChecked())
        log(msg, c);
}

// Trimming one block per line would lay out the whole document again for every line,
// so old lines go in batches of a tenth of the limit before the limit is reached.
void LogArea::makeRoomFor(int newBlocks)
{
    if (maxBlocks_ == 0)
        return;
    const int limit = int(maxBlocks_);
    QTextDocument* doc = ui->LogDisp->document();
    if (doc->blockCount() + newBlocks <= limit)
        return;
    const int keep = std::max(1, limit - limit / 10 - newBlocks);
    doc->setMaximumBlockCount(keep);
    doc->setMaximumBlockCount(limit);
}

void LogArea::setLogFileLimits(qint64 maxBytes, int keep)
{
    record.setMaxBytes(maxBytes);
    record.setKeep(keep);
}

void LogArea::setRecordFolder(const QString& folder)
{
    QCheckBox* writeTo = ui->IsWriteTo;
    if (folder.isEmpty()) {
        if (writeTo->isChecked())
            log(tr("Log file %1 closed.").arg(ui->LogFileName->text()));
        writeTo->setChecked(false);
        return;
    }
    const QString dir = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    const QString name = ui->LogFileName->text();
    const bool sameFolder = !name.isEmpty() && QFileInfo(name).absolutePath() == dir;
    if (sameFolder && writeTo->isChecked())
        return;
    if (!sameFolder) {
        if (writeTo->isChecked())
            log(tr("Log file %1 closed; continued in the folder %2.").arg(name, dir));
        ui->LogFileName->setText(LogFile::freeName(dir, now()));
    }
    writeTo->setChecked(true);
    log(tr("Writing the log to %1").arg(ui->LogFileName->text()));
}

void LogArea::appendToFile(const QString& line, const QDateTime& at)
{
    const QString name = ui->LogFileName->text();
    if (name != record.path()) {
        // Another file: its trouble is news again.
        recordFailing = false;
        record.setPath(name);
    }
    const qint64 missingBefore = record.missingLines();
    const bool written = record.write(line, at);
    // Told the way a failure is: red, in the panel, and in the file when it takes lines.
    const QString warning = record.takeWarning();
    if (!warning.isEmpty()) {
        const QString red = stamped(at, warning);
        showLine(red, QColor(Qt::red));
        if (written)
            record.write(red, at);
    }
    if (!written) {
        if (!recordFailing) {
            recordFailing = true;
            showLine(stamped(at, tr("Cannot write the log file %1: %2. Lines are only shown here "
                                    "until it can be written again.")
                                     .arg(record.path(), record.error())),
                     QColor(Qt::red));
        }
    } else if (recordFailing || missingBefore > 0) {
        recordFailing = false;
        // The file has its own note of the gap, before this line.
        showLine(stamped(at, tr("Writing the log file %1 again; %2 lines are missing from it.")
                                 .arg(record.path())
                                 .arg(missingBefore)),
                 QColor(Qt::black));
    }
    // A new file after midnight or at the size limit.
    if (record.path() != name)
        ui->LogFileName->setText(record.path());
}
