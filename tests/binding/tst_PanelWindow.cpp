// The Assigns window on a real X server (Xvfb), with real pointer events from xdotool: the
// pointer resting on a row's first cell shows the assign's name, FILE:LINE and the line.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Drives a separate panel program from the outside and judges it by what it prints. The set-up
// starts an Xvfb server and leaves its name in `display`, which both the panel and every xdotool
// call get as their DISPLAY. The panel answers with a CELL line giving the point to aim at,
// xdotool moves the pointer there, and the panel then prints a TIP line and ends by itself. The
// clean-up stops the server, which runs for the whole test.
class tst_PanelWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolTipUnderThePointer();
    void cleanupTestCase();

private:
    bool xdotool(const QStringList& args);

    QProcess xvfb;
    QString display;
};

bool tst_PanelWindow::xdotool(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    // False when xdotool could not start, took over 10 s or ended with an error code.
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

void tst_PanelWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("Xvfb and xdotool are needed (scripts/setup.sh installs them)");
    // A display number of this test's own, from its pid; a few tries if one is taken.
    for (int attempt = 0; attempt < 5 && display.isEmpty(); ++attempt) {
        // Numbers run from 200 to 899. For pid 1000 the first try is 200 + 7000 % 700 = 200 and
        // the second 200 + 7131 % 700 = 331, so a retry never repeats a number.
        const int number = 200 + (int(::getpid()) * 7 + attempt * 131) % 700;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFileInfo::exists(socket) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000))
            continue;
        QElapsedTimer t;
        t.start();
        // A started process does not listen yet: its socket shows when it does. The wait ends
        // early if the server exits.
        while (!QFileInfo::exists(socket) && xvfb.state() == QProcess::Running &&
               t.elapsed() < 10000)
            QTest::qWait(50);
        // Setting `display` ends the loop and keeps this server; otherwise the process must be
        // gone before the next try can start it again.
        if (QFileInfo::exists(socket))
            display = QStringLiteral(":%1").arg(number);
        else
            xvfb.kill(), xvfb.waitForFinished(5000);
    }
    QVERIFY2(!display.isEmpty(), "no X server could be started");
}

void tst_PanelWindow::toolTipUnderThePointer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("t.cfg"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The ASSIGN is the fifth line, which is the number the tip must show.
        f.write("ACTION Ac007 \"Stop\" pm.ch5 \"Stop\"\n"
                "BUTTON B_UP dpup \"+U\"\n"
                "CONTROLLER PAD1 \"*\" \"*\"\n"
                "# the release\n"
                "ASSIGN \"up off\" PAD1 B_UP 0 0 Ac007\n");
    }
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    panel.setProcessEnvironment(env);
    panel.start(QStringLiteral(WENDELOR_BINARY_DIR "/tests/binding/wendelor-panelwindow"), {file});
    QVERIFY2(panel.waitForStarted(10000), qPrintable(panel.errorString()));

    QByteArray out;
    // Each try appends what has arrived, so a line that comes in pieces is still put together in
    // `out`.
    QTRY_VERIFY2_WITH_TIMEOUT((out += panel.readAllStandardOutput()).contains('\n') ||
                                  panel.state() != QProcess::Running,
                              out.constData(), 20000);
    const QList<QByteArray> cell = out.trimmed().split(' ');
    QVERIFY2(cell.size() == 3 && cell.at(0) == "CELL",
             (out + panel.readAllStandardError()).constData());
    const QString x = QString::fromLatin1(cell.at(1));
    const QString y = QString::fromLatin1(cell.at(2));

    // Without a window manager the focus goes where it is put; then the pointer comes to
    // rest on the cell.
    xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Assigns$"),
             QStringLiteral("windowfocus")});
    // The pointer first leaves for the corner, so that it has to enter the cell; the last step of
    // one pixel is a movement within it.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mousemove"), x, y}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(x.toInt() + 1), y}));

    QTRY_VERIFY2_WITH_TIMEOUT((out += panel.readAllStandardOutput()).contains("TIP ") ||
                                  panel.state() != QProcess::Running,
                              out.constData(), 15000);
    // A panel that ended without a tip also gets here; `indexOf` is then -1 and the comparison
    // fails on the leftover text.
    const QByteArray tip = out.mid(out.indexOf("TIP ") + 4).trimmed();
    QCOMPARE(QString::fromUtf8(tip),
             QStringLiteral("assign \"up off\"|t.cfg:5|ASSIGN \"up off\" PAD1 B_UP 0 0 Ac007"));
    QVERIFY(panel.state() == QProcess::NotRunning || panel.waitForFinished(10000));
    QCOMPARE(panel.exitCode(), 0);
}

void tst_PanelWindow::cleanupTestCase()
{
    // Nothing runs when the set-up skipped or found no server.
    if (xvfb.state() == QProcess::NotRunning)
        return;
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000)) {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
}

QTEST_GUILESS_MAIN(tst_PanelWindow)
#include "tst_PanelWindow.moc"
