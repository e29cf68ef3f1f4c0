// Load on hemra-server: 50 nodes each send 2,000 lines to random peers; every line must
// arrive exactly once, in order per sender and receiver.

#include "HemraServerProcess.h"
#include "TestNode.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

// Logs 50 nodes in to one server process, sends 100,000 numbered lines in interleaved bursts, then
// checks what each node received. The sender keeps a counter per sender and receiver pair, and the
// receiving side replays it, so loss, duplication and reordering all show up as a wrong number or
// count.
class tst_HemraServerLoad : public QObject
{
    Q_OBJECT

private slots:
    void manyNodesRandomPeers();
};

void tst_HemraServerLoad::manyNodesRandomPeers()
{
    constexpr int nodeCount = 50;
    constexpr int linesPerNode = 2000;

    HemraServerProcess server;
    QStringList names;
    for (int i = 0; i < nodeCount; ++i) {
        // Names run from N00 to N49, and a name's position here is also its index in nodes, sent
        // and expectedAt.
        names.append(QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(server.addNode(names.last(), {names.last() + QStringLiteral("-key")}));
    }
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    std::vector<std::unique_ptr<TestNode>> nodes;
    for (const QString& name : std::as_const(names)) {
        nodes.push_back(std::make_unique<TestNode>(name));
        QVERIFY(nodes.back()->login(server.port(), {name + QStringLiteral("-key")}, 30000));
    }

    // sent[s][r]: lines from s to r; sequence numbers count per pair.
    std::vector<std::vector<int>> sent(nodeCount, std::vector<int>(nodeCount, 0));
    std::vector<int> expectedAt(nodeCount, 0);
    // The fixed seed gives the same peers and padding on every run.
    QRandomGenerator random(4711);
    // Interleaved in bursts, so the server sees many senders at once.
    constexpr int burst = 100;
    // Makes 20 rounds of 100 lines per node; linesPerNode must stay a multiple of burst, or the
    // last round would send too many.
    for (int done = 0; done < linesPerNode; done += burst) {
        for (int s = 0; s < nodeCount; ++s) {
            QByteArray block;
            for (int k = 0; k < burst; ++k) {
                int r = int(random.bounded(nodeCount - 1));
                // Skips the sender itself while keeping the other peers equally likely: for s = 3,
                // a drawn 3 becomes 4 and 48 becomes 49.
                if (r >= s)
                    ++r;
                block += names[s].toUtf8() + '>' + names[r].toUtf8() + " Seq " +
                         QByteArray::number(sent[s][r]++) + " pad" +
                         QByteArray(int(random.bounded(40)), 'p') + '\n';
                ++expectedAt[r];
            }
            nodes[s]->sendRaw(block);
        }
        // Runs the event loop, so the sockets can write and read between rounds.
        QTest::qWait(1);
    }

    // One deadline shared by all receivers, not 120 s for each.
    QDeadlineTimer deadline(120000);
    for (int r = 0; r < nodeCount; ++r) {
        while (nodes[r]->lines().size() < expectedAt[r] && !deadline.hasExpired())
            QTest::qWait(10);
        QVERIFY2(nodes[r]->lines().size() == expectedAt[r],
                 qPrintable(QStringLiteral("%1 received %2 of %3 lines")
                                .arg(names[r])
                                .arg(nodes[r]->lines().size())
                                .arg(expectedAt[r])));
    }
    // Nothing more arrives: no line was delivered twice.
    QTest::qWait(200);

    for (int r = 0; r < nodeCount; ++r) {
        // Counted again because the first check could pass before a late duplicate came in.
        QCOMPARE(nodes[r]->lines().size(), expectedAt[r]);
        // next[s] is the number due from sender s: after 0 and 1 it is 2, so a repeated 1 or a
        // skipped 2 fails.
        std::vector<int> next(nodeCount, 0);
        for (const QByteArray& line : nodes[r]->lines()) {
            const qsizetype gt = line.indexOf('>');
            const qsizetype blank = line.indexOf(' ');
            QVERIFY2(gt > 0 && blank > gt, line);
            const int s = names.indexOf(QString::fromUtf8(line.left(gt)));
            // An unknown sender gives -1, which must not reach next[s].
            QVERIFY2(s >= 0, line);
            // In "N03>N04 Seq 7 pad", gt is 3 and blank is 7, so the three bytes from 4 are "N04".
            QCOMPARE(line.mid(gt + 1, blank - gt - 1), names[r].toUtf8());
            const QList<QByteArray> words = line.mid(blank + 1).split(' ');
            QVERIFY2(words.size() == 3 && words[0] == "Seq", line);
            QCOMPARE(words[1].toInt(), next[s]);
            ++next[s];
        }
        // A pair's missing last line leaves no gap in the numbers; only the total shows it.
        for (int s = 0; s < nodeCount; ++s)
            QCOMPARE(next[s], sent[s][r]);
    }
    nodes.clear();
    QVERIFY2(server.stop(), qPrintable(server.output()));
}

QTEST_GUILESS_MAIN(tst_HemraServerLoad)
#include "tst_hemraserverload.moc"
