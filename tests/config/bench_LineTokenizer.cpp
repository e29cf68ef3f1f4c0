// Taking every item off a long line (a hostile server line, a long SET line) must cost time
// in proportion to the line: 1 MiB of one-letter items against a tenth of that.
#include "config/LineTokenizer.h"
#include "hemra/AMsg.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

QString lineOf(qsizetype bytes, const QString& item = QStringLiteral(" a"))
{
    QString line = QStringLiteral("Peer>Wendelor Cmd");
    line.reserve(bytes);
    while (line.size() + item.size() <= bytes)
        line += item;
    return line;
}

double parseSeconds(const QString& line, qsizetype itemSize = 2)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        AMsg m;
        m.parse(line);
        best = qMin(best, t.nsecsElapsed() / 1e9);
        if (m.params.size() < line.size() / itemSize - 20)
            qFatal("not every item was taken");
    }
    return best;
}

} // namespace

class bench_LineTokenizer : public QObject
{
    Q_OBJECT

private slots:
    void itemsOfALongLine();
    void quoteEndedItems();
};

void bench_LineTokenizer::itemsOfALongLine()
{
    const double small = parseSeconds(lineOf(100 * 1024));
    const double large = parseSeconds(lineOf(1024 * 1024));
    qInfo("parsing a line of one-letter items: 100 KiB %.2f ms, 1 MiB %.2f ms, ratio %.1f "
          "(linear is about 10)",
          small * 1e3, large * 1e3, large / small);
}

void bench_LineTokenizer::quoteEndedItems()
{
    // Each item ending in a quote is a warning; the line the server lets through, 64 KiB.
    const QString quoted = QStringLiteral(" a\"");
    const double plain = parseSeconds(lineOf(64 * 1024));
    const double warned = parseSeconds(lineOf(64 * 1024, quoted), quoted.size());
    qInfo("64 KiB line: plain items %.2f ms, quote-ended items %.2f ms, ratio %.1f", plain * 1e3,
          warned * 1e3, warned / plain);
}

QTEST_GUILESS_MAIN(bench_LineTokenizer)
#include "bench_LineTokenizer.moc"
