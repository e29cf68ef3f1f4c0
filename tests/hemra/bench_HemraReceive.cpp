// The receive path under a flood, lines per second: the whole parse of every line that the
// client did before (a copy, the verbose text, every item split off, then the addressee
// checked and every "Er:" formatted for the panel) against the header-only drop of other
// nodes' lines and the quiet miss of answers nobody asked for. Same run, same lines.
#include "hemra/AMsg.h"
#include "hemra/SentRecord.h"

#include <QElapsedTimer>
#include <QList>
#include <QTest>

class bench_HemraReceive : public QObject
{
    Q_OBJECT

private slots:
    void receivePath();
};

namespace {

constexpr int lineCount = 200000;
const QByteArray us = "Wendelor";

// Before: everything of every line.
qint64 wholeParse(const QList<QByteArray>& lines, qint64& shown)
{
    qint64 kept = 0;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw);
        const QString verbose = QStringLiteral("msg from hemra[%1]").arg(line.simplified());
        AMsg m;
        if (!m.parse(line) || !m.hasPlainHeader() || m.toNode != QLatin1String(us))
            continue;
        ++kept;
        const QString result = m.paramText.trimmed();
        if (result.startsWith(QLatin1String("Er:")))
            shown += QStringLiteral("%1: %2 %3").arg(m.fromName, m.cmd, result).size();
        shown += verbose.size() > 0;
    }
    return kept;
}

// After: the header decides; only our lines are parsed, and only answers we awaited shown.
qint64 headerFirst(const QList<QByteArray>& lines, SentRecord& sent, qint64& shown)
{
    qint64 kept = 0;
    for (const QByteArray& raw : lines) {
        if (!AMsg::addressedTo(raw, us))
            continue;
        AMsg m;
        if (!m.parse(QString::fromUtf8(raw)) || !m.hasPlainHeader())
            continue;
        ++kept;
        if (sent.take(m.fromName, m.toCh, m.cmd))
            shown += m.paramText.size();
    }
    return kept;
}

double linesPerSecond(qint64 ns)
{
    return ns > 0 ? lineCount * 1e9 / double(ns) : 0;
}

} // namespace

void bench_HemraReceive::receivePath()
{
    struct Flood
    {
        const char* name;
        QByteArray line;
    };
    const QList<Flood> floods{
        {"Er: answers nobody asked for", "Evil>Wendelor @SetValue Er: limit switch\n"},
        {"lines for another node", "Evil>Other SetValue 1 2 3 4 5 6 7 8 9 10 11 12\n"},
        {"long lines for another node", "Evil>Other Set " + QByteArray(2000, 'x') + "\n"},
    };
    SentRecord sent;
    sent.add(QStringLiteral("M1"), QString(), QStringLiteral("SetValue"));
    for (const Flood& f : floods) {
        const QList<QByteArray> lines(lineCount, f.line);
        qint64 shownBefore = 0, shownAfter = 0;
        // Best of three each, alternating, so both see the same machine.
        qint64 before = std::numeric_limits<qint64>::max();
        qint64 after = before;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            const qint64 a = wholeParse(lines, shownBefore);
            before = qMin(before, t.nsecsElapsed());
            t.restart();
            const qint64 b = headerFirst(lines, sent, shownAfter);
            after = qMin(after, t.nsecsElapsed());
            QCOMPARE(a, b); // the same lines are kept
        }
        QCOMPARE(shownAfter, 0);
        qInfo("%-30s before %10.0f lines/s   after %10.0f lines/s   ratio %.1f", f.name,
              linesPerSecond(before), linesPerSecond(after), double(before) / double(after));
    }
}

QTEST_MAIN(bench_HemraReceive)
#include "bench_HemraReceive.moc"
