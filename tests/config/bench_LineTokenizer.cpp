// Taking every item off a long line (a hostile server line, a long SET line) must cost time
// in proportion to the line: 1 MiB of one-letter items against a tenth of that.
#include "config/LineTokenizer.h"
#include "hemra/AMsg.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

QString lineOf(qsizetype bytes)
{
    QString line = QStringLiteral("Peer>Wendelor Cmd");
    line.reserve(bytes);
    while (line.size() + 2 <= bytes)
        line += QStringLiteral(" a");
    return line;
}

double parseSeconds(const QString& line)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        AMsg m;
        m.parse(line);
        best = qMin(best, t.nsecsElapsed() / 1e9);
        if (m.params.size() < line.size() / 2 - 20)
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
};

void bench_LineTokenizer::itemsOfALongLine()
{
    const double small = parseSeconds(lineOf(100 * 1024));
    const double large = parseSeconds(lineOf(1024 * 1024));
    qInfo("parsing a line of one-letter items: 100 KiB %.2f ms, 1 MiB %.2f ms, ratio %.1f "
          "(linear is about 10)",
          small * 1e3, large * 1e3, large / small);
}

QTEST_GUILESS_MAIN(bench_LineTokenizer)
#include "bench_LineTokenizer.moc"
