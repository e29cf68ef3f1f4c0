// Per-line cost of the log panel while it fills and once it holds its limit, against a
// plain QTextEdit with the same block limit fed through insertPlainText at its cursor.
// Run on demand: QT_QPA_PLATFORM=offscreen ./LogAreaBench

#include "log/LogArea.h"
#include "log/LogFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

constexpr int Limit = 2000;
constexpr int Lines = 2000; // lines timed at the limit: a whole number of trim batches

const QColor Colours[] = {Qt::black, Qt::darkBlue, Qt::darkRed, Qt::darkGreen};

QString lineText(int i)
{
    return QStringLiteral("Hemra: motor%1 MoveTo %2 speed=%3").arg(i % 7).arg(i * 13).arg(i % 100);
}

struct Cost
{
    double fill = 0;    // ms per line from empty to the limit
    double limit = 0;   // ms per line once the limit is reached
    double worstAt = 0; // ms of the slowest single line at the limit
};

// pumpEvents: let paint and layout timers run after every line, as the event loop would.
Cost measure(const std::function<void(int)>& logLine, bool pumpEvents)
{
    Cost c;
    auto run = [&](int from, int count, double* worst) {
        QElapsedTimer total;
        QElapsedTimer one;
        total.start();
        for (int i = from; i < from + count; ++i) {
            one.start();
            logLine(i);
            if (pumpEvents)
                QCoreApplication::processEvents();
            if (worst)
                *worst = std::max(*worst, double(one.nsecsElapsed()) / 1e6);
        }
        return double(total.nsecsElapsed()) / 1e6 / count;
    };
    c.fill = run(0, Limit - 1, nullptr);
    c.limit = run(Limit, Lines, &c.worstAt);
    return c;
}

Cost measureLogArea(bool pumpEvents, const QString& recordFolder = QString())
{
    LogArea area(nullptr, Limit);
    area.setRecordFolder(recordFolder);
    area.resize(578, 275);
    area.show();
    if (!QTest::qWaitForWindowExposed(&area))
        qWarning("panel not exposed");
    return measure([&](int i) { area.log(lineText(i), Colours[i % 4]); }, pumpEvents);
}

Cost measurePlain(bool pumpEvents)
{
    QTextEdit edit;
    edit.document()->setMaximumBlockCount(Limit);
    edit.resize(578, 245);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit))
        qWarning("text edit not exposed");
    return measure(
        [&](int i) {
            edit.setTextColor(Colours[i % 4]);
            edit.insertPlainText(lineText(i) + u'\n');
            edit.moveCursor(QTextCursor::End);
        },
        pumpEvents);
}

} // namespace

class LogAreaBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Log files stay in a folder of their own, out of the tree.
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
    }

    void perLine_data()
    {
        QTest::addColumn<bool>("pumpEvents");
        QTest::newRow("calls only") << false;
        QTest::newRow("events after each line") << true;
    }

    void perLine()
    {
        QFETCH(bool, pumpEvents);
        // Warm up fonts and glyph caches so the first measurement is not penalised.
        measureLogArea(pumpEvents);

        const Cost plain = measurePlain(pumpEvents);
        const Cost area = measureLogArea(pumpEvents);
        qInfo("plain QTextEdit: %.4f ms/line filling, %.4f ms/line at %d lines (slowest %.2f ms)",
              plain.fill, plain.limit, Limit, plain.worstAt);
        qInfo("LogArea:         %.4f ms/line filling, %.4f ms/line at %d lines (slowest %.2f ms)",
              area.fill, area.limit, Limit, area.worstAt);
        qInfo("LogArea at limit / LogArea filling: %.2fx (target <= 1.5x)", area.limit / area.fill);
        qInfo("plain at limit / LogArea at limit:  %.1fx (target >= 6x)", plain.limit / area.limit);
    }

    // The same panel with its log file on and off, one after the other in this run.
    void recordOnOff()
    {
        const QString folder = dir.filePath(QStringLiteral("records"));
        QVERIFY(QDir().mkpath(folder));
        measureLogArea(false, folder); // warm-up
        double off = 0, on = 0;
        constexpr int rounds = 3;
        for (int r = 0; r < rounds; ++r) {
            off += measureLogArea(false).limit;
            on += measureLogArea(false, folder).limit;
        }
        off /= rounds;
        on /= rounds;
        qInfo("log file off: %.4f ms/line (%.0f lines/s)", off, 1000 / off);
        qInfo("log file on:  %.4f ms/line (%.0f lines/s)", on, 1000 / on);
        qInfo("on / off: %.2fx the time per line", on / off);
    }

    // The file part alone: the kept-open record against opening, appending and closing for
    // every line.
    void fileWrite()
    {
        constexpr int lines = 20000;
        const QDateTime now = QDateTime::currentDateTime();
        auto timeIt = [&](const std::function<void(const QString&)>& write) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < lines; ++i)
                write(lineText(i));
            return double(t.nsecsElapsed()) / 1e6 / lines;
        };
        const QString reopened = dir.filePath(QStringLiteral("reopened.dat"));
        const double perLineOpen = timeIt([&](const QString& line) {
            QFile f(reopened);
            if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                QTextStream(&f) << line << '\n';
        });
        LogFile record;
        record.setPath(dir.filePath(LogFile::nameFor(now)));
        const double keptOpen = timeIt([&](const QString& line) { record.write(line, now); });
        qInfo("open, append, close per line: %.4f ms/line", perLineOpen);
        qInfo("kept open, written through:   %.4f ms/line", keptOpen);
        qInfo("kept open / per-line open: %.2fx the time per line", keptOpen / perLineOpen);
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(LogAreaBench)
#include "LogAreaBench.moc"
