// The settings strip of the real main window keeps every widget where it is in every state
// (Disconnected, Connecting, Connected, Locked, Stopped, ...), with every field wide enough
// for its text, in English and in Japanese; offscreen and as a real window under Xvfb, where
// a second click at the same place must hit the connect button again.
//
//     tst_StripGeometry                 the Qt Test run (offscreen; starts Xvfb for the window)
//     tst_StripGeometry --window LANG   the real-window half, run by the test on Xvfb
#include "HemraServerProcess.h"
#include "TestNode.h"

#include "app/Body.h"
#include "config/ConfigFile.h"
#include "hemra/Hemra.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QStringList wendelorKeys{QStringLiteral("strip key one"), QStringLiteral("two")};
const QStringList nodeKeys{QStringLiteral("node key")};
// A node name as long as the strip must show without pushing the fields.
const QString longNode = QStringLiteral("Beamline07-ShutterScan24");
// A host name and a port as long as the fields must show whole.
const QString longHost = QStringLiteral("controls.beamline-07");
const QString longPort = QStringLiteral("65535");
constexpr int screenWidth = 1366;

// Lets posted layout requests run, so geometry is the one the user sees.
void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Geometry of the strip in the window and of every widget in the strip. Hidden widgets
// count only by where they would be: a widget that comes and goes must not move the others.
struct Snapshot
{
    QString state;
    QSize window;
    QRect strip;
    QMap<QString, QRect> shown;     // visible widgets, strip coordinates
    QMap<QString, QPoint> onScreen; // visible widgets' top left on the screen
};

Snapshot snapshot(const QString& state, Body& body)
{
    settle();
    Hemra& strip = body.hemraClient();
    Snapshot s{state, body.size(), QRect(strip.mapTo(&body, QPoint()), strip.size()), {}, {}};
    for (QWidget* w : strip.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisibleTo(&strip)) {
            s.shown.insert(w->objectName(), w->geometry());
            s.onScreen.insert(w->objectName(), w->mapToGlobal(QPoint()));
        }
    }
    return s;
}

// Every difference of s from the reference, one line each.
QStringList differences(const Snapshot& ref, const Snapshot& s)
{
    QStringList out;
    const auto rect = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (s.window != ref.window)
        out << QStringLiteral("%1: window %2x%3, in %4 %5x%6")
                   .arg(s.state)
                   .arg(s.window.width())
                   .arg(s.window.height())
                   .arg(ref.state)
                   .arg(ref.window.width())
                   .arg(ref.window.height());
    if (s.strip != ref.strip)
        out << QStringLiteral("%1: strip at %2, in %3 at %4")
                   .arg(s.state, rect(s.strip), ref.state, rect(ref.strip));
    for (auto it = s.shown.cbegin(); it != s.shown.cend(); ++it) {
        const auto r = ref.shown.constFind(it.key());
        if (r != ref.shown.cend() && *r != *it)
            out << QStringLiteral("%1: %2 at %3, in %4 at %5")
                       .arg(s.state, it.key(), rect(*it), ref.state, rect(*r));
        const auto p = ref.onScreen.constFind(it.key());
        if (p != ref.onScreen.cend() && *p != s.onScreen.value(it.key()))
            out << QStringLiteral("%1: %2 on the screen at %3,%4, in %5 at %6,%7")
                       .arg(s.state, it.key())
                       .arg(s.onScreen.value(it.key()).x())
                       .arg(s.onScreen.value(it.key()).y())
                       .arg(ref.state)
                       .arg(p->x())
                       .arg(p->y());
    }
    // A widget that appears takes room of its own, inside the strip.
    for (auto it = s.shown.cbegin(); it != s.shown.cend(); ++it) {
        if (!QRect(QPoint(), s.strip.size()).contains(*it))
            out << QStringLiteral("%1: %2 at %3 leaves the strip")
                       .arg(s.state, it.key(), rect(*it));
        for (auto other = std::next(it); other != s.shown.cend(); ++other) {
            if (it->intersects(*other))
                out << QStringLiteral("%1: %2 overlaps %3").arg(s.state, it.key(), other.key());
        }
    }
    return out;
}

// Every visible widget of the strip that is narrower than its text, one line each.
QStringList clipped(Hemra& strip)
{
    settle();
    QStringList out;
    const auto report = [&](QWidget* w, const QString& text, int need) {
        if (w->width() < need)
            out << QStringLiteral("%1 is %2 px wide for [%3], which needs %4 px")
                       .arg(w->objectName())
                       .arg(w->width())
                       .arg(text)
                       .arg(need);
    };
    for (QWidget* w : strip.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisibleTo(&strip))
            continue;
        if (auto* le = qobject_cast<QLineEdit*>(w)) {
            // A line edit's size hint is 17 'x' wide plus its frame and margins.
            const QFontMetrics fm = le->fontMetrics();
            const int frame = le->sizeHint().width() - 17 * fm.horizontalAdvance(u'x');
            report(le, le->text(), frame + fm.horizontalAdvance(le->text()));
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            report(b, b->text(), b->sizeHint().width());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            report(l, l->text(), l->sizeHint().width());
        }
    }
    return out;
}

// Labels in one row whose texts (or coloured boxes) come closer than a blank, one line each:
// side by side they read as one label.
QStringList touching(Hemra& strip)
{
    settle();
    struct Run
    {
        QString name;
        int y, from, to;
        bool box;
    };
    QList<Run> runs;
    for (QLabel* l : strip.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (!l->isVisibleTo(&strip) || l->text().isEmpty())
            continue;
        const QRect r = l->geometry();
        if (l->styleSheet().contains(QLatin1String("background"))) {
            runs.append({l->objectName(), r.y(), r.left(), r.right(), true});
            continue;
        }
        const QRect inside = r.marginsRemoved(l->contentsMargins());
        const int w = l->fontMetrics().horizontalAdvance(l->text());
        int from = inside.left() + qMax(0, l->indent());
        if (l->alignment() & Qt::AlignRight)
            from = inside.right() + 1 - w;
        else if (l->alignment() & Qt::AlignHCenter)
            from = inside.left() + (inside.width() - w) / 2;
        runs.append({l->objectName(), r.y(), from, from + w - 1, false});
    }
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.y != b.y ? a.y < b.y : a.from < b.from; });
    QStringList out;
    const int blank = strip.fontMetrics().horizontalAdvance(u' ') * 2;
    for (qsizetype i = 1; i < runs.size(); ++i) {
        const Run& a = runs.at(i - 1);
        const Run& b = runs.at(i);
        // Two coloured boxes are told apart by the gap of the layout between them.
        const int need = a.box && b.box ? strip.layout()->spacing() : blank;
        if (a.y == b.y && b.from - a.to - 1 < need)
            out << QStringLiteral("%1 and %2 are %3 px apart")
                       .arg(a.name, b.name)
                       .arg(b.from - a.to - 1);
    }
    return out;
}

template<class W>
W* part(Hemra& strip, const char* name)
{
    return strip.findChild<W*>(QLatin1StringView(name));
}

// A server that accepts and never says a word: the client stays Connecting.
class SilentServer : public QTcpServer
{
public:
    QList<QTcpSocket*> peers;
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                peers << s;
        });
    }
};

// The real main window on a real server, in a folder of its own with the key file.
class StripRig
{
public:
    HemraServerProcess server;
    TestNode locker{longNode};
    QTemporaryDir dir;
    QString oldDir = QDir::currentPath();
    QTranslator translator;
    bool translated = false;
    ConfigFile config;
    std::unique_ptr<Body> body;

    ~StripRig()
    {
        body.reset();
        if (translated)
            QCoreApplication::removeTranslator(&translator);
        QDir::setCurrent(oldDir);
    }

    // Starts the server and the lock node; the window is made by open().
    bool up(bool japanese, QString* error)
    {
        if (japanese) {
            if (!translator.load(QStringLiteral(":Wendelor_ja_JP"))) {
                *error = QStringLiteral("the embedded Japanese translation did not load");
                return false;
            }
            translated = QCoreApplication::installTranslator(&translator);
        }
        QFile key(dir.filePath(QStringLiteral("Wendelor.key")));
        if (!dir.isValid() || !key.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        key.write(wendelorKeys.join(u'\n').toUtf8() + '\n');
        key.close();
        // The default key-file name, found beside the program as a user has it.
        QDir::setCurrent(dir.path());
        server.addNode(QStringLiteral("Wendelor"), wendelorKeys);
        server.addNode(longNode, nodeKeys);
        if (!server.start() || !locker.login(server.port(), nodeKeys)) {
            *error = QStringLiteral("the local server did not start: ") + server.errorString();
            return false;
        }
        return true;
    }

    // The window at its default size, pointed at port, not reconnecting by itself.
    Body& open(quint16 port)
    {
        for (const auto& [keyword, value] :
             {std::pair{QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1")},
              std::pair{QStringLiteral("HEMRA_Port"), QString::number(port)},
              std::pair{QStringLiteral("HEMRA_Reconnect"), QStringLiteral("0")}})
            config.add(keyword, value, u' ' + value);
        body = std::make_unique<Body>(nullptr, config);
        body->show();
        return *body;
    }

    QString status() const { return body->hemraClient().statusL->text(); }
    bool waitStatus(const QString& want, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return status() == want; }, ms);
    }
};

} // namespace

class tst_StripGeometry : public QObject
{
    Q_OBJECT

private slots:
    void everyStateSameGeometry_data();
    void everyStateSameGeometry();
    void realWindow_data();
    void realWindow();
};

void tst_StripGeometry::everyStateSameGeometry_data()
{
    QTest::addColumn<bool>("japanese");
    QTest::newRow("English") << false;
    QTest::newRow("Japanese") << true;
}

void tst_StripGeometry::everyStateSameGeometry()
{
    QFETCH(bool, japanese);
    StripRig rig;
    QString error;
    QVERIFY2(rig.up(japanese, &error), qPrintable(error));
    SilentServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    Body& body = rig.open(silent.serverPort());
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    Hemra& strip = body.hemraClient();
    if (japanese)
        QCOMPARE(strip.L05->text(), QStringLiteral("動作"));

    QList<Snapshot> seen;
    QStringList narrow;
    const auto take = [&](const QString& state) {
        seen << snapshot(state, body);
        for (const QString& c : clipped(strip) + touching(strip))
            narrow << state + QStringLiteral(": ") + c;
    };

    QVERIFY(rig.waitStatus(QStringLiteral("Connecting")));
    take(QStringLiteral("Connecting"));
    QTest::mouseClick(strip.connectB, Qt::LeftButton);
    QVERIFY(rig.waitStatus(QStringLiteral("Disconnected")));
    take(QStringLiteral("Disconnected"));

    strip.portLE->setText(QString::number(rig.server.port()));
    QTest::mouseClick(strip.connectB, Qt::LeftButton);
    QVERIFY2(rig.waitStatus(QStringLiteral("Connected")), qPrintable(rig.server.logText()));
    take(QStringLiteral("Connected"));

    rig.locker.send(QStringLiteral("Wendelor"), QStringLiteral("Lock scan running"));
    QVERIFY(!rig.locker.waitForLine("@Lock").isNull());
    QVERIFY(!strip.lockL->isHidden() && !strip.unlockB->isHidden());
    QCOMPARE(strip.lockL->text(), QStringLiteral("Locked by ") + longNode);
    take(QStringLiteral("Locked"));

    // What the engine and the link show through these widgets, as they show it.
    auto* stopAll = part<QPushButton>(strip, "stopAllB");
    auto* stopped = part<QLabel>(strip, "stopL");
    auto* allowLocks = part<QPushButton>(strip, "allowLocksB");
    QVERIFY(stopAll && stopped && allowLocks);
    QVERIFY(!stopAll->isHidden() && stopped->isHidden() && allowLocks->isHidden());
    QCOMPARE(stopAll->text(), QStringLiteral("Stop all"));
    stopAll->setText(QStringLiteral("Resume"));
    stopped->show();
    take(QStringLiteral("Locked and stopped"));
    allowLocks->show();
    take(QStringLiteral("Locked, stopped, locks refused"));
    const QString status = strip.statusL->text();
    strip.statusL->setText(QStringLiteral("Not answering"));
    take(QStringLiteral("Not answering"));
    strip.statusL->setText(status);
    const QString button = strip.connectB->text();
    strip.connectB->setText(QStringLiteral("Cancel reconnect"));
    take(QStringLiteral("Reconnect pending"));
    strip.connectB->setText(button);
    stopAll->setText(QStringLiteral("Stop all"));
    stopped->hide();
    allowLocks->hide();

    QTest::mouseClick(strip.unlockB, Qt::LeftButton);
    QVERIFY(strip.lockL->isHidden() && strip.unlockB->isHidden());
    take(QStringLiteral("Unlocked"));
    QTest::mouseClick(strip.connectB, Qt::LeftButton);
    QVERIFY(rig.waitStatus(QStringLiteral("Disconnected")));
    take(QStringLiteral("Disconnected again"));

    // The longest host and port the fields are meant for, in an unchanged strip.
    strip.hostLE->setText(longHost);
    strip.portLE->setText(longPort);
    take(QStringLiteral("Long host and port"));

    QStringList faults;
    for (const Snapshot& s : seen)
        faults << differences(seen.first(), s);
    faults << narrow;
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

    qInfo("window %dx%d, strip %dx%d", body.width(), body.height(), strip.width(), strip.height());
    // The whole window at its default size fits a common laptop screen.
    QVERIFY2(body.width() <= screenWidth, qPrintable(QString::number(body.width())));
    QVERIFY(body.minimumSizeHint().width() <= screenWidth);
}

void tst_StripGeometry::realWindow_data()
{
    everyStateSameGeometry_data();
}

// Starts Xvfb and runs the real-window half in a child process on it, each bounded.
void tst_StripGeometry::realWindow()
{
    QFETCH(bool, japanese);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb and xdotool are needed (scripts/setup.sh installs them)");

    QProcess x;
    // The server writes its display number on standard output once it takes clients.
    x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("%1x768x24").arg(screenWidth),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const auto stopX = qScopeGuard([&] {
        x.terminate();
        if (!x.waitForFinished(5000))
            x.kill();
        x.waitForFinished(5000);
    });
    QElapsedTimer t;
    t.start();
    QByteArray number;
    while (!number.contains('\n') && t.elapsed() < 20000 && x.state() != QProcess::NotRunning) {
        x.waitForReadyRead(500);
        number += x.readAllStandardOutput();
    }
    QVERIFY2(number.contains('\n'), qPrintable(QString::fromLocal8Bit(x.readAllStandardError())));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(number.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--window"),
                 japanese ? QStringLiteral("Japanese") : QStringLiteral("English")});
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(ended, qPrintable(QStringLiteral("the window half hung:\n") + output));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    qInfo("%s", qPrintable(output.trimmed().section(u'\n', -1)));
}

namespace {

int windowFail(const QString& what)
{
    std::fprintf(stderr, "window: %s\n", qPrintable(what));
    return 1;
}

// Clicks with the real pointer of the X server at a point of the screen.
bool xClick(const QPoint& at, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // No --sync: with a window under the pointer it can wait forever here. The server
    // handles the move before the click anyway.
    p.start(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    // The window goes on taking its events meanwhile.
    const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    *error = QString::fromLocal8Bit(p.readAll()) + p.errorString();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The real window: log in, then click Disconnect and, at the same place, Connect again,
// once near each end of the button; then a lock from a node with a long name.
int windowMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool japanese = argc > 2 && qstrcmp(argv[2], "Japanese") == 0;
    StripRig rig;
    QString error;
    if (!rig.up(japanese, &error))
        return windowFail(error);
    Body& body = rig.open(rig.server.port());
    if (!QTest::qWaitForWindowExposed(&body, 20000))
        return windowFail(QStringLiteral("the window was not shown"));
    if (!rig.waitStatus(QStringLiteral("Connected")))
        return windowFail(QStringLiteral("no login: ") + rig.server.logText());
    Hemra& strip = body.hemraClient();

    QList<Snapshot> seen{snapshot(QStringLiteral("Connected"), body)};
    QStringList faults = clipped(strip);
    QPushButton* b = strip.connectB;
    for (int x : {4, b->width() - 5}) {
        const QPoint at = b->mapToGlobal(QPoint(x, b->height() / 2));
        for (const QString& want : {QStringLiteral("Disconnected"), QStringLiteral("Connected")}) {
            if (!xClick(at, &error))
                return windowFail(
                    QStringLiteral("xdotool failed at %1,%2 (window %3x%4 at %5,%6): ")
                        .arg(at.x())
                        .arg(at.y())
                        .arg(body.width())
                        .arg(body.height())
                        .arg(body.x())
                        .arg(body.y()) +
                    error);
            if (!rig.waitStatus(want)) {
                faults << QStringLiteral("a click at %1,%2 (%3 px into the button) did not "
                                         "reach it: still %4")
                              .arg(at.x())
                              .arg(at.y())
                              .arg(x)
                              .arg(rig.status());
                break;
            }
            seen << snapshot(want + QStringLiteral(" by a click"), body);
            faults << clipped(strip);
        }
    }
    if (rig.status() == QLatin1String("Connected")) {
        rig.locker.send(QStringLiteral("Wendelor"), QStringLiteral("Lock"));
        if (rig.locker.waitForLine("@Lock").isNull())
            faults << QStringLiteral("no answer to Lock");
        seen << snapshot(QStringLiteral("Locked"), body);
        faults << clipped(strip);
    }
    for (const Snapshot& s : seen)
        faults << differences(seen.first(), s);
    // The window as the X server has it, frame included, fits the screen.
    if (body.frameGeometry().width() > screenWidth)
        faults << QStringLiteral("the window is %1 px wide").arg(body.frameGeometry().width());
    for (const QString& f : faults)
        std::fprintf(stderr, "window: %s\n", qPrintable(f));
    std::fprintf(stderr, "window: %lld states, window %dx%d\n", qlonglong(seen.size()),
                 body.width(), body.height());
    return faults.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--window") == 0)
        return windowMain(argc, argv);
    QApplication app(argc, argv);
    tst_StripGeometry test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StripGeometry.moc"
