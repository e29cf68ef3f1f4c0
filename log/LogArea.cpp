#include "log/LogArea.h"

#include "ui_LogArea.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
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

void LogArea::log(const QString& msg, const QColor& c)
{
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yy/MM/dd hh:mm:ss.zzz: ")) + msg;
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

    if (ui->IsWriteTo->isChecked())
        appendToFile(line);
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

void LogArea::appendToFile(const QString& line)
{
    const QString name = ui->LogFileName->text();
    if (name.isEmpty())
        return; // QFile would warn about it
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << line << '\n';
}
