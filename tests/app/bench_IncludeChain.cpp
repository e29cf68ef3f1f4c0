// Files that each include the next twice once grew exponentially (depth 20: over a minute and
// 1.9 GB). Each file is now read once: `Wendelor --check` of a 25-file chain is timed against
// the same 25 directives in one flat file, measured in the same run, and must end within 1 s.
// A configuration at the reading limit (100,000 lines) is timed against half of it.
#include "app/ConfigCheck.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int files = 25;

void write(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray directive(int i)
{
    return "ACTION a" + QByteArray::number(i) + " n Node Cmd\n";
}

// Best of three wall-clock runs of the real program's --check, in seconds; its output must
// hold `expect`.
double checkSeconds(const QString& dir, const QString& file, const QByteArray& expect)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        p.setWorkingDirectory(dir);
        QElapsedTimer t;
        t.start();
        p.start(QDir(dir).filePath(QStringLiteral("Wendelor")), {QStringLiteral("--check"), file});
        // Bounded: a regression shows as a failure, not a hang.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            qFatal("--check %s did not end within 30 s", qPrintable(file));
        }
        best = std::min(best, t.nsecsElapsed() / 1e9);
        const QByteArray out = p.readAllStandardOutput();
        if (!out.contains(expect))
            qFatal("--check %s printed no \"%s\":\n%s", qPrintable(file), expect.constData(),
                   out.constData());
    }
    return best;
}

double readSeconds(const QString& file, qsizetype* entries)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        ConfigFile config;
        config.read(file);
        const ConfigCheck check(config);
        best = std::min(best, t.nsecsElapsed() / 1e9);
        *entries = config.entries().size();
    }
    return best;
}

} // namespace

class bench_IncludeChain : public QObject
{
    Q_OBJECT

private slots:
    void doublingChain();
    void atTheReadingLimit();
};

void bench_IncludeChain::doublingChain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray flat;
    for (int i = 0; i < files; ++i) {
        QByteArray text = directive(i);
        flat += directive(i);
        if (i + 1 < files) {
            const QByteArray next = "f" + QByteArray::number(i + 1) + ".cfg";
            text += "INCLUDE " + next + "\nINCLUDE " + next + "\n";
        }
        write(dir.filePath(QStringLiteral("f%1.cfg").arg(i)), text);
    }
    write(dir.filePath(QStringLiteral("flat.cfg")), flat);
    // A copy beside the files: INCLUDE names resolve against the program's folder.
    QVERIFY(QFile::copy(QStringLiteral(WENDELOR_BINARY_DIR "/Wendelor"),
                        dir.filePath(QStringLiteral("Wendelor"))));
    QVERIFY(QDir::setCurrent(dir.path()));

    const double reference = checkSeconds(dir.path(), QStringLiteral("flat.cfg"), "flat.cfg:");
    const double chain = checkSeconds(dir.path(), QStringLiteral("f0.cfg"), "f24.cfg");
    qInfo("--check: flat file of %d directives %.1f ms, 25-file doubling chain %.1f ms, ratio "
          "%.2f",
          files, reference * 1e3, chain * 1e3, chain / reference);
    QVERIFY2(chain < 1.0, "--check of the 25-file chain took a second or more");

    qsizetype entries = 0;
    const double inProcessFlat = readSeconds(dir.filePath(QStringLiteral("flat.cfg")), &entries);
    const double inProcessChain = readSeconds(dir.filePath(QStringLiteral("f0.cfg")), &entries);
    QCOMPARE(entries, qsizetype(files));
    qInfo("read and check in the process: flat %.3f ms, chain %.3f ms, ratio %.2f",
          inProcessFlat * 1e3, inProcessChain * 1e3, inProcessChain / inProcessFlat);
}

void bench_IncludeChain::atTheReadingLimit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray half;
    for (int i = 0; i < 50000; ++i)
        half += directive(i);
    write(dir.filePath(QStringLiteral("half.cfg")), half);
    // Twice the limit: reading stops at 100,000 lines.
    QByteArray twice;
    for (int i = 0; i < 200000; ++i)
        twice += directive(i);
    write(dir.filePath(QStringLiteral("twice.cfg")), twice);

    qsizetype halfEntries = 0;
    qsizetype limitEntries = 0;
    const double halfTime = readSeconds(dir.filePath(QStringLiteral("half.cfg")), &halfEntries);
    const double limitTime = readSeconds(dir.filePath(QStringLiteral("twice.cfg")), &limitEntries);
    QCOMPARE(limitEntries, qsizetype(ConfigFile::maxTotalLines));
    qInfo("read and check: 50,000 lines %.1f ms, a 200,000-line file (stopped at 100,000) "
          "%.1f ms, ratio %.2f (linear is about 2)",
          halfTime * 1e3, limitTime * 1e3, limitTime / halfTime);
    QVERIFY2(limitTime < 10.0, "reading up to the limit took 10 s or more");
}

QTEST_GUILESS_MAIN(bench_IncludeChain)
#include "bench_IncludeChain.moc"
