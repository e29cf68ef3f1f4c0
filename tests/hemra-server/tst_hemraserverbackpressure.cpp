// Back-pressure of hemra-server: a node that floods another is held back and, if it keeps
// the target backed up, closed; the target is never closed for it as long as it reads. Each
// scenario also watches the server's responsiveness (round trips of Hello to System) and
// that every Stop sent by a third node was answered.

#include "HemraServerProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A node on a raw socket that reads at a chosen pace and keeps only what the test looks at:
// counts of flood lines and the arrival time of marked lines.
class Peer : public QObject
{
public:
    explicit Peer(QByteArray name)
        : m_name(std::move(name))
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { readSome(); });
        m_pace.setInterval(20);
        connect(&m_pace, &QTimer::timeout, this, [this] {
            m_budget += m_bytesPerSecond / 50;
            readSome();
        });
    }

    bool login(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            return false;
        QElapsedTimer t;
        t.start();
        while (m_lines.size() < 1 && t.elapsed() < 10000)
            QTest::qWait(5);
        if (m_lines.isEmpty())
            return false;
        m_lines.clear();
        m_socket.write(m_name + ' ' + m_name + "-key\n");
        while (m_lines.size() < 1 && t.elapsed() < 10000)
            QTest::qWait(5);
        const bool ok = !m_lines.isEmpty() && m_lines[0].startsWith("System>" + m_name + " Ok:");
        m_lines.clear();
        return ok;
    }

    // -1: as fast as lines come; 0: not at all; else bytes per second.
    void setPace(qint64 bytesPerSecond)
    {
        m_bytesPerSecond = bytesPerSecond;
        m_budget = 0;
        // A small buffer here, so the kernel and then the server hold what is not read.
        m_socket.setReadBufferSize(bytesPerSecond < 0 ? 0 : 16 * 1024);
        // A small kernel buffer too: each read reopens the window, so the server sees a slow
        // reader take its output every fraction of a second, as it would over a real link.
        if (bytesPerSecond >= 0 && bytesPerSecond <= 64 * 1024) {
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024);
            m_smallKernelBuffer = true;
        } else if (m_smallKernelBuffer) {
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                     4 * 1024 * 1024);
            m_smallKernelBuffer = false;
        }
        if (bytesPerSecond > 0)
            m_pace.start();
        else
            m_pace.stop();
        readSome();
    }

    // Stops reading as a program whose event loop is busy does: the kernel's buffer is left
    // as it is, so the peer's window closes only once that buffer is full.
    void holdReading()
    {
        m_bytesPerSecond = 0;
        m_pace.stop();
        m_socket.setReadBufferSize(64 * 1024);
    }

    void send(const QByteArray& line) { m_socket.write(line + '\n'); }
    // Keeps about 256 KiB waiting in this process: as fast as the server takes it.
    qint64 topUp(const QByteArray& line)
    {
        qint64 lines = 0;
        while (isConnected() && m_socket.bytesToWrite() < 256 * 1024) {
            send(line);
            ++lines;
        }
        return lines;
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket& socket() { return m_socket; }
    qint64 floodLines() const { return m_floodLines; }
    void answerHellos() { m_answerHellos = true; }
    qint64 answered() const { return m_answered; }
    // The answers telling that a line was dropped, each text once.
    QSet<QByteArray> droppedAnswers() const { return m_droppedAnswers; }
    // Lines that contain "Mark": text and when they came.
    QList<QPair<QByteArray, qint64>> marked() const { return m_marked; }
    // Bytes read in all, and by the end of each line that contains "Mark".
    qint64 received() const { return m_received; }
    QList<qint64> markedAtBytes() const { return m_markedAtBytes; }
    QList<QByteArray> lines() const { return m_lines; }
    void clearLines() { m_lines.clear(); }

    static QElapsedTimer& clock()
    {
        static QElapsedTimer c;
        if (!c.isValid())
            c.start();
        return c;
    }

private:
    void readSome()
    {
        if (m_bytesPerSecond == 0)
            return;
        // Raw reads, not readLine: a read past the socket's small buffer is what makes it
        // take more from the kernel.
        for (;;) {
            const qint64 want = m_bytesPerSecond < 0 ? 1024 * 1024 : qMin<qint64>(m_budget, 65536);
            if (want <= 0)
                return;
            const QByteArray chunk = m_socket.read(want);
            if (chunk.isEmpty())
                return;
            m_budget -= chunk.size();
            const qint64 chunkStart = m_received;
            m_received += chunk.size();
            const qsizetype pendingBefore = m_pending.size();
            m_pending += chunk;
            qsizetype start = 0;
            for (qsizetype end; (end = m_pending.indexOf('\n', start)) >= 0; start = end + 1) {
                const QByteArray line = m_pending.mid(start, end - start);
                if (m_answerHellos && line.contains('>' + m_name + " Hello")) {
                    // An answer to each greeting, as a node that answers requests does.
                    send(m_name + '>' + line.left(line.indexOf('>')) + " @Hello hi");
                    ++m_answered;
                } else if (line.contains(" Data "))
                    ++m_floodLines;
                else if (line.endsWith(" is not reading: dropped."))
                    m_droppedAnswers.insert(line);
                else if (line.contains("Mark")) {
                    m_marked.append({line, clock().elapsed()});
                    m_markedAtBytes.append(chunkStart + end + 1 - pendingBefore);
                } else if (m_lines.size() < 1000)
                    m_lines.append(line);
            }
            m_pending.remove(0, start);
        }
    }

    QByteArray m_name;
    QTcpSocket m_socket;
    QTimer m_pace;
    QByteArray m_pending;
    qint64 m_bytesPerSecond = -1;
    qint64 m_budget = 0;
    qint64 m_floodLines = 0;
    bool m_answerHellos = false;
    bool m_smallKernelBuffer = false;
    qint64 m_answered = 0;
    QSet<QByteArray> m_droppedAnswers;
    QList<QPair<QByteArray, qint64>> m_marked;
    qint64 m_received = 0;
    QList<qint64> m_markedAtBytes;
    QList<QByteArray> m_lines;
};

// AddressSanitizer keeps freed memory in quarantine: resident size says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentSizeTells = false;
#else
constexpr bool residentSizeTells = true;
#endif

struct Watch
{
    qint64 longestRoundTripMs = 0;
    int stopsSent = 0;
    int stopsAnswered = 0;
    qint64 floodLinesSent = 0;
    QList<qint64> markLatencies;
    // What the reader had read when each marked line to it was sent.
    QList<qint64> markSentAtBytes;
};

} // namespace

class tst_HemraServerBackPressure : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void floodOfAReader_data();
    void floodOfAReader();
    void ownAnswersNotRead();
    void twoNodesFloodEachOther();
    void floodOfATargetThatTakesNothing();
    void answersToANodeThatDoesNotRead();
    void readerIsNotFarBehind();
    void readerThatPausesIsNotDropped();

private:
    std::unique_ptr<Peer> logIn(const QByteArray& name);
    // Runs for ms: flooder keeps its socket full, Other sends a Stop to the device and a
    // marked line to Reader every 100 ms and a Hello to System whose round trip it times.
    void run(int ms, Peer* flooder, const QByteArray& floodLine, Peer* reader, Watch* watch);
    // Every resume came with the queue below 128 KiB; mustResume: there was one.
    void verifyResumedBelowLowWater(bool mustResume);

    std::unique_ptr<HemraServerProcess> m_server;
    std::unique_ptr<Peer> m_other;
};

std::unique_ptr<Peer> tst_HemraServerBackPressure::logIn(const QByteArray& name)
{
    auto peer = std::make_unique<Peer>(name);
    if (!m_server->addNode(QString::fromLatin1(name), {QString::fromLatin1(name + "-key")}) ||
        !peer->login(m_server->port()))
        return nullptr;
    return peer;
}

void tst_HemraServerBackPressure::init()
{
    m_server = std::make_unique<HemraServerProcess>();
    m_server->addDevice(QStringLiteral("Motor"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_other = logIn("Other");
    QVERIFY(m_other);
}

void tst_HemraServerBackPressure::cleanup()
{
    m_other.reset();
    QVERIFY2(m_server->stop(), qPrintable(m_server->output()));
    m_server.reset();
}

void tst_HemraServerBackPressure::run(int ms, Peer* flooder, const QByteArray& floodLine,
                                      Peer* reader, Watch* watch)
{
    m_other->clearLines();
    QElapsedTimer t;
    t.start();
    qint64 nextTick = 0;
    int mark = 0;
    qint64 helloSentAt = -1;
    qsizetype answersSeen = 0;
    auto readAnswers = [&] {
        const QList<QByteArray> answers = m_other->lines();
        for (qsizetype i = answersSeen; i < answers.size(); ++i) {
            if (answers[i].startsWith("System>Other @Hello") && helloSentAt >= 0) {
                watch->longestRoundTripMs =
                    std::max(watch->longestRoundTripMs, t.elapsed() - helloSentAt);
                helloSentAt = -1;
            }
        }
        answersSeen = answers.size();
    };
    while (t.elapsed() < ms) {
        if (flooder)
            watch->floodLinesSent += flooder->topUp(floodLine);
        readAnswers();
        if (t.elapsed() >= nextTick) {
            nextTick += 100;
            m_other->send("Other>Motor Stop");
            ++watch->stopsSent;
            if (reader) {
                watch->markSentAtBytes.append(reader->received());
                m_other->send("Other>Reader.ch1 Stop Mark" + QByteArray::number(mark) + ' ' +
                              QByteArray::number(Peer::clock().elapsed()));
                // The paused flooder still gets what is sent to it.
                if (flooder && flooder->isConnected())
                    m_other->send("Other>Flood.ch1 Stop Mark" + QByteArray::number(mark) + ' ' +
                                  QByteArray::number(Peer::clock().elapsed()));
                ++mark;
            }
            if (helloSentAt < 0) {
                helloSentAt = t.elapsed();
                m_other->send("Other>System Hello");
            }
        }
        QTest::qWait(1);
    }
    // The last requests get their answers too.
    QDeadlineTimer deadline(5000);
    auto answered = [this] {
        const QList<QByteArray> answers = m_other->lines();
        return int(std::count(answers.cbegin(), answers.cend(), "Motor>Other @Stop Ok:"));
    };
    while ((answered() < watch->stopsSent || helloSentAt >= 0) && !deadline.hasExpired()) {
        QTest::qWait(5);
        readAnswers();
    }
    if (helloSentAt >= 0)
        watch->longestRoundTripMs = std::max(watch->longestRoundTripMs, t.elapsed() - helloSentAt);
    watch->stopsAnswered = answered();
}

void tst_HemraServerBackPressure::verifyResumedBelowLowWater(bool mustResume)
{
    const QRegularExpression resumed(QStringLiteral("resumed: .* has ([0-9]+) bytes of output"));
    int seen = 0;
    for (const QString& l : m_server->logText().split(u'\n')) {
        const QRegularExpressionMatch m = resumed.match(l);
        if (!m.hasMatch())
            continue;
        ++seen;
        QVERIFY2(m.captured(1).toLongLong() < 128 * 1024, qPrintable(l));
    }
    QVERIFY(seen > 0 || !mustResume);
}

void tst_HemraServerBackPressure::floodOfAReader_data()
{
    QTest::addColumn<qint64>("pace");
    QTest::addColumn<int>("floodMs");
    QTest::addColumn<bool>("flooderPaused");
    QTest::addColumn<bool>("flooderClosed");
    QTest::newRow("reader at full speed") << qint64(-1) << 4000 << false << false;
    // Slower than the flood, but it drains the queue again within the time allowed.
    QTest::newRow("reader at 2 MiB/s") << qint64(2048 * 1024) << 6000 << true << false;
    QTest::newRow("reader at 32 KiB/s") << qint64(32 * 1024) << 8000 << true << true;
}

void tst_HemraServerBackPressure::floodOfAReader()
{
    QFETCH(qint64, pace);
    QFETCH(int, floodMs);
    QFETCH(bool, flooderPaused);
    QFETCH(bool, flooderClosed);

    auto reader = logIn("Reader");
    auto flooder = logIn("Flood");
    QVERIFY(reader && flooder);
    reader->setPace(pace);
    const qint64 before = residentKiB(m_server->pid());
    QVERIFY(before > 0);

    const QByteArray floodLine = "Flood>Reader Data " + QByteArray(1000, 'f');
    Watch watch;
    run(floodMs, flooder.get(), floodLine, reader.get(), &watch);
    const qint64 during = residentKiB(m_server->pid());

    // The reader was never charged for the flood.
    QVERIFY(reader->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("(Reader) closed")), 0);
    if (flooderClosed) {
        QVERIFY(m_server->waitForLog(QStringLiteral(
            "(Flood) closed: kept Connection 2 (Reader) over 524288 bytes of output for more "
            "than 5 s")));
        QTRY_VERIFY_WITH_TIMEOUT(!flooder->isConnected(), 10000);
    } else {
        QVERIFY(flooder->isConnected());
        QCOMPARE(m_server->logCount(QStringLiteral("(Flood) closed")), 0);
    }
    if (flooderPaused) {
        QVERIFY(m_server->logCount(QStringLiteral("(Flood) paused: Connection")) > 0);
        // Paused above 512 KiB, it stays paused until the queue is below 128 KiB.
        verifyResumedBelowLowWater(!flooderClosed);
    }
    // A reader is never taken for one that does not read.
    QCOMPARE(m_server->logCount(QStringLiteral("(Reader) takes nothing")), 0);
    // Lines to the paused flooder were not held back with its own: all of them while it was
    // connected, at least the first 4 s when it was closed.
    if (flooderClosed)
        QVERIFY2(flooder->marked().size() >= 30, QByteArray::number(flooder->marked().size()));
    else
        QTRY_COMPARE_WITH_TIMEOUT(flooder->marked().size(), qsizetype(watch.stopsSent), 10000);

    // Then the reader reads at full speed: every marked line arrives, in order.
    reader->setPace(-1);
    const int marks = watch.stopsSent;
    QTRY_COMPARE_WITH_TIMEOUT(reader->marked().size(), qsizetype(marks), 60000);
    const auto marked = reader->marked();
    for (int i = 0; i < marks; ++i) {
        QVERIFY2(
            marked[i].first.startsWith("Other>Reader.ch1 Stop Mark" + QByteArray::number(i) + ' '),
            marked[i].first);
        watch.markLatencies.append(marked[i].second -
                                   marked[i].first.split(' ').value(3).toLongLong());
    }
    if (!flooderClosed) {
        // Held back, not dropped: every flood line that left the flooder arrived.
        QTRY_VERIFY_WITH_TIMEOUT(flooder->socket().bytesToWrite() == 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(reader->floodLines(), watch.floodLinesSent, 30000);
    }
    QVERIFY(reader->isConnected());
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
    // The server's queue for the reader stays near its threshold, not the flood's size.
    QVERIFY2(!residentSizeTells || during - before < 16 * 1024,
             qPrintable(QStringLiteral("VmRSS %1 kB -> %2 kB").arg(before).arg(during)));
    QVERIFY2(watch.longestRoundTripMs < 1000, QByteArray::number(watch.longestRoundTripMs));

    std::sort(watch.markLatencies.begin(), watch.markLatencies.end());
    qInfo("reader pace %lld B/s: %lld flood lines read; Stop to Reader latency median %lld ms, "
          "max %lld ms; server round trip max %lld ms; Stops %d/%d answered; VmRSS +%lld kB",
          pace, reader->floodLines(), watch.markLatencies.value(watch.markLatencies.size() / 2),
          watch.markLatencies.value(watch.markLatencies.size() - 1), watch.longestRoundTripMs,
          watch.stopsAnswered, watch.stopsSent, during - before);
}

void tst_HemraServerBackPressure::ownAnswersNotRead()
{
    // Nobody sends to Self: its queue grows from the device's answers to its own requests.
    auto self = logIn("Self");
    QVERIFY(self);
    self->setPace(0);
    const qint64 before = residentKiB(m_server->pid());
    Watch watch;
    // The device greets with the channel's name: each answer is as long as its request.
    run(8000, self.get(), "Self>Motor." + QByteArray(30000, 'c') + " Hello", nullptr, &watch);
    const qint64 during = residentKiB(m_server->pid());
    QVERIFY(m_server->waitForLog(
        QStringLiteral("(Self) closed: kept its own queue over 524288 bytes")));
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
    QVERIFY2(!residentSizeTells || during - before < 16 * 1024,
             qPrintable(QStringLiteral("VmRSS %1 kB -> %2 kB").arg(before).arg(during)));
    QVERIFY2(watch.longestRoundTripMs < 1000, QByteArray::number(watch.longestRoundTripMs));
    qInfo("own answers not read: server round trip max %lld ms; Stops %d/%d answered; VmRSS "
          "+%lld kB",
          watch.longestRoundTripMs, watch.stopsAnswered, watch.stopsSent, during - before);
}

void tst_HemraServerBackPressure::twoNodesFloodEachOther()
{
    // Both read: pausing one for the other's queue must not lock them together.
    auto a = logIn("Ann");
    auto b = logIn("Ben");
    QVERIFY(a && b);
    const QByteArray toBen = "Ann>Ben Data " + QByteArray(1000, 'a');
    const QByteArray toAnn = "Ben>Ann Data " + QByteArray(1000, 'b');
    Watch watch;
    qint64 sentToBen = 0;
    qint64 sentToAnn = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4000) {
        sentToBen += a->topUp(toBen);
        sentToAnn += b->topUp(toAnn);
        QTest::qWait(1);
    }
    run(500, nullptr, {}, nullptr, &watch);
    QVERIFY(a->isConnected() && b->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(a->socket().bytesToWrite() == 0 && b->socket().bytesToWrite() == 0,
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(b->floodLines(), sentToBen, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(a->floodLines(), sentToAnn, 30000);
    QVERIFY(a->floodLines() > 1000 && b->floodLines() > 1000);
    QCOMPARE(m_server->logCount(QStringLiteral("closed")), 0);
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
}

void tst_HemraServerBackPressure::floodOfATargetThatTakesNothing()
{
    // The reader never reads: it, not the node that floods it, is the one closed, and nobody
    // is held back for it.
    auto reader = logIn("Reader");
    auto flooder = logIn("Flood");
    QVERIFY(reader && flooder);
    reader->setPace(0);
    const QByteArray floodLine = "Flood>Reader Data " + QByteArray(1000, 'f');
    Watch watch;
    run(3000, flooder.get(), floodLine, reader.get(), &watch);
    QVERIFY(m_server->waitForLog(QStringLiteral("(Reader) takes nothing")));
    // Its requests to a third node are not held back: answered while the reader is still
    // there, behind a socket full of flood lines.
    flooder->send("Flood>Motor.z Hello");
    QTRY_VERIFY_WITH_TIMEOUT(flooder->lines().contains("Motor.z>Flood @Hello Hello! I am Motor.z. "
                                                       "Nice to meet you!"),
                             10000);
    QCOMPARE(m_server->logCount(QStringLiteral("(Reader) closed")), 0);
    Watch later;
    run(3500, flooder.get(), floodLine, reader.get(), &later);
    QVERIFY(
        m_server->waitForLog(QStringLiteral("(Reader) closed: took none of its output for 5 s; ")));
    // Reading again, it finds the connection gone.
    reader->setPace(-1);
    QTRY_VERIFY_WITH_TIMEOUT(!reader->isConnected(), 10000);
    // The flooder was not closed; its requests were answered as dropped.
    QVERIFY(flooder->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("(Flood) closed")), 0);
    QVERIFY(flooder->droppedAnswers().contains(
        "System>Flood @Data Er: Reader is not reading: dropped."));
    QVERIFY(m_other->droppedAnswers().contains(
        "System>Other @Stop Er: Reader is not reading: dropped."));
    // Lines to the flooder came through all along.
    QTRY_COMPARE_WITH_TIMEOUT(flooder->marked().size(),
                              qsizetype(watch.stopsSent + later.stopsSent), 10000);
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
    QCOMPARE(later.stopsAnswered, later.stopsSent);
    QVERIFY2(std::max(watch.longestRoundTripMs, later.longestRoundTripMs) < 1000,
             QByteArray::number(std::max(watch.longestRoundTripMs, later.longestRoundTripMs)));
    // The log counts what it left out instead of a line per routed line.
    QVERIFY(m_server->logCount(QStringLiteral("routed lines not logged")) > 0);
    QVERIFY2(m_server->logCount(QStringLiteral("Route Flood>Reader")) < 2000,
             qPrintable(QString::number(m_server->logCount(QStringLiteral("Route Flood>Reader")))));
}

void tst_HemraServerBackPressure::answersToANodeThatDoesNotRead()
{
    // Evil greets Answerer without end and reads nothing: Answerer's answers pile up for
    // Evil, and it is Evil that waits and goes, while Answerer is never paused.
    auto answerer = logIn("Answerer");
    auto evil = logIn("Evil");
    QVERIFY(answerer && evil);
    answerer->answerHellos();
    evil->setPace(0);
    Watch watch;
    run(6500, evil.get(), "Evil>Answerer Hello " + QByteArray(200, 'h'), nullptr, &watch);
    QVERIFY(m_server->waitForLog(QStringLiteral("(Evil) takes nothing")));
    QVERIFY(m_server->waitForLog(QStringLiteral("(Evil) closed: ")));
    QVERIFY(answerer->answered() > 1000);
    QCOMPARE(m_server->logCount(QStringLiteral("(Answerer) paused")), 0);
    QVERIFY(answerer->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("(Answerer) closed")), 0);
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
    // Answerer still reaches the device at once.
    answerer->send("Answerer>Motor Stop");
    QTRY_VERIFY_WITH_TIMEOUT(answerer->lines().contains("Motor>Answerer @Stop Ok:"), 10000);
}

void tst_HemraServerBackPressure::readerIsNotFarBehind()
{
    // A flooder that reads its own answers floods a slow reader: it is paused on what the
    // kernel holds too, so a line to the reader has little more than the high mark ahead of it.
    auto reader = logIn("Reader");
    auto flooder = logIn("Flood");
    QVERIFY(reader && flooder);
    reader->setPace(64 * 1024);
    const QByteArray floodLine = "Flood>Reader Data " + QByteArray(1000, 'f');
    Watch watch;
    run(4000, flooder.get(), floodLine, reader.get(), &watch);
    QVERIFY(m_server->logCount(QStringLiteral("(Flood) paused: Connection")) > 0);
    reader->setPace(-1);
    QTRY_COMPARE_WITH_TIMEOUT(reader->marked().size(), qsizetype(watch.stopsSent), 30000);
    const QList<qint64> arrived = reader->markedAtBytes();
    qint64 mostAhead = 0;
    for (int i = 0; i < watch.stopsSent; ++i)
        mostAhead = std::max(mostAhead, arrived[i] - watch.markSentAtBytes[i]);
    // 512 KiB in the server's queue (ours and the kernel's) and a sender's allowance over
    // it, the reader's own small buffers, and room for the lines sent meanwhile.
    QVERIFY2(mostAhead < (512 + 96) * 1024, QByteArray::number(mostAhead));
    QVERIFY(reader->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("(Reader) takes nothing")), 0);
    QCOMPARE(watch.stopsAnswered, watch.stopsSent);
    qInfo("reader at 64 KiB/s: at most %lld bytes ahead of a line to it", mostAhead);
}

void tst_HemraServerBackPressure::readerThatPausesIsNotDropped()
{
    // A reader that stops reading for 2 s at a time (a busy program) while it is flooded by a
    // node that reads its answers: nothing for it is dropped, the flooder only waits.
    auto reader = logIn("Reader");
    auto flooder = logIn("Flood");
    QVERIFY(reader && flooder);
    const QByteArray floodLine = "Flood>Reader Data " + QByteArray(1000, 'f');
    Watch watch;
    int marks = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        reader->holdReading();
        run(2000, flooder.get(), floodLine, reader.get(), &watch);
        marks += watch.stopsSent;
        QCOMPARE(watch.stopsAnswered, watch.stopsSent);
        watch.stopsSent = watch.stopsAnswered = 0;
        reader->setPace(-1);
        run(1000, flooder.get(), floodLine, reader.get(), &watch);
        marks += watch.stopsSent;
        QCOMPARE(watch.stopsAnswered, watch.stopsSent);
        watch.stopsSent = watch.stopsAnswered = 0;
    }
    QVERIFY2(m_server->logCount(QStringLiteral("(Reader) takes nothing")) == 0,
             qPrintable(m_server->logText().split(u'\n').filter(QStringLiteral("(Reader)")).join(u'\n')));
    QVERIFY(m_other->droppedAnswers().isEmpty());
    QVERIFY(flooder->droppedAnswers().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(reader->marked().size(), qsizetype(marks), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(flooder->socket().bytesToWrite() == 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(reader->floodLines(), watch.floodLinesSent, 30000);
    QVERIFY(reader->isConnected() && flooder->isConnected());
    QCOMPARE(m_server->logCount(QStringLiteral("closed")), 0);
    qInfo("reader pausing 2 s of every 3: %lld flood lines and %d marked lines, none dropped",
          reader->floodLines(), marks);
}

QTEST_GUILESS_MAIN(tst_HemraServerBackPressure)
#include "tst_hemraserverbackpressure.moc"
