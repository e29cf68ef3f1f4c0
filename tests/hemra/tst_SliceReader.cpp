#include "hemra/SliceReader.h"

#include <QBuffer>
#include <QTest>

// The reading of whole lines a slice at a time, on a buffer and a scripted clock: where each
// slice ends, and that no line is lost, split or read twice across the slices.
class tst_SliceReader : public QObject
{
    Q_OBJECT

private slots:
    void slices_data();
    void slices();
};

void tst_SliceReader::slices_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("lineBytes");    // with its line feed
    QTest::addColumn<QByteArray>("tail");  // bytes after the last whole line
    QTest::addColumn<qint64>("nsPerRead"); // how far the clock moves each time it is read
    QTest::addColumn<int>("openFor");      // lines until the link ends; -1 never
    QTest::addColumn<QList<int>>("slices");

    const qint64 still = 0;
    QTest::newRow("nothing waiting") << 0 << 10 << QByteArray() << still << -1 << QList<int>{0};
    QTest::newRow("fewer than a slice")
        << 120 << 10 << QByteArray() << still << -1 << QList<int>{120};
    QTest::newRow("300 lines a slice")
        << 1000 << 10 << QByteArray() << still << -1 << QList<int>{300, 300, 300, 100};
    QTest::newRow("exactly one slice: nothing left for another")
        << 300 << 10 << QByteArray() << still << -1 << QList<int>{300};
    // 64 KiB: the line that reaches it is the slice's last.
    QTest::newRow("64 KiB a slice")
        << 200 << 1000 << QByteArray() << still << -1 << QList<int>{66, 66, 66, 2};
    QTest::newRow("one line beyond a slice's bytes")
        << 2 << 100000 << QByteArray() << still << -1 << QList<int>{1, 1};
    // Read before line 16, 32, ...: 1 ms each, so the fifth look finds 5 ms spent.
    QTest::newRow("5 ms a slice") << 200 << 10 << QByteArray() << qint64(1'000'000) << -1
                                  << QList<int>{79, 79, 42};
    QTest::newRow("a slow clock ends every slice at its first look")
        << 40 << 10 << QByteArray() << qint64(6'000'000) << -1 << QList<int>{15, 15, 10};
    QTest::newRow("a line without its line feed waits")
        << 5 << 10 << QByteArray("partial") << still << -1 << QList<int>{5};
    QTest::newRow("the link ends while reading")
        << 100 << 10 << QByteArray() << still << 40 << QList<int>{40};
}

void tst_SliceReader::slices()
{
    QFETCH(int, lineCount);
    QFETCH(int, lineBytes);
    QFETCH(QByteArray, tail);
    QFETCH(qint64, nsPerRead);
    QFETCH(int, openFor);
    QFETCH(QList<int>, slices);

    QByteArray data;
    for (int i = 0; i < lineCount; ++i) {
        const QByteArray number = QByteArray::number(i);
        data += number + QByteArray(qMax<qsizetype>(0, lineBytes - 1 - number.size()), 'x') + '\n';
    }
    data += tail;
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    qint64 now = 0;
    QList<QByteArray> got;
    const auto open = [&] { return openFor < 0 || got.size() < openFor; };
    const auto handle = [&](const QByteArray& line) { got << line; };
    const auto clock = [&] { return now += nsPerRead; };
    QList<int> sizes;
    // Bounded: never more slices than the table expects, and one more to see it end.
    bool more = true;
    for (int i = 0; more && i <= slices.size(); ++i) {
        const qsizetype before = got.size();
        more = SliceReader::read(buffer, open, handle, clock);
        sizes << int(got.size() - before);
    }
    QCOMPARE(sizes, slices);
    QVERIFY(!more);
    // Every whole line once, in order, whole; the partial one still unread.
    const int expected = openFor < 0 ? lineCount : qMin(openFor, lineCount);
    QCOMPARE(got.size(), expected);
    for (int i = 0; i < got.size(); ++i) {
        QVERIFY(got.at(i).startsWith(QByteArray::number(i)));
        QVERIFY(got.at(i).endsWith('\n'));
        QCOMPARE(got.at(i).size(), qMax<qsizetype>(lineBytes, QByteArray::number(i).size() + 1));
    }
    if (openFor < 0)
        QCOMPARE(buffer.readAll(), tail);
}

QTEST_GUILESS_MAIN(tst_SliceReader)
#include "tst_SliceReader.moc"
