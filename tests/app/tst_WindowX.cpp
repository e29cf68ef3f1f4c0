// The main window on a virtual X server of the test's own, driven by real X events from
// xdotool: the splitter dragged with the mouse, Escape and the Resume button, a set switched
// by a key of the virtual pad. The test runs itself again as a child with DISPLAY set, so
// that its application connects to that server.
#include "VirtualGamepad.h"
#include "XSession.h"

#include "app/Body.h"
#include "config/ConfigFile.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"
#include "gamepad/VirtualPad.h"
#include "hemra/Hemra.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace {
const char* displayVariable = "WENDELOR_WINDOWX_DISPLAY";
const QString stoppedText = QStringLiteral("Stopped: press Resume (Ctrl+R)");

ConfigFile quietConfig()
{
    ConfigFile config;
    config.read(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    // Nobody listens on port 9: nothing here depends on a server.
    config.add(QStringLiteral("HEMRA_Server"), QStringLiteral("127.0.0.1"),
               QStringLiteral(" 127.0.0.1"));
    config.add(QStringLiteral("HEMRA_Port"), QStringLiteral("9"), QStringLiteral(" 9"));
    return config;
}

// The window's own folder, so that its settings file is the test's.
class InFolder
{
public:
    InFolder()
        : startDir(QDir::currentPath())
    {
        QDir::setCurrent(dir.path());
    }
    ~InFolder() { QDir::setCurrent(startDir); }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
    QString startDir;
};
} // namespace

class tst_WindowX : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void splitterDraggedIsKept();
    void escapeStopsAndResumeButtonResumes();
    void activeSetsFollowAKeyPress();

private:
    bool showAndFocus(Body& body);
    bool click(QWidget* w);
    XSession x;
};

void tst_WindowX::init()
{
    const QString display = qEnvironmentVariable(displayVariable);
    if (display == QLatin1String("none"))
        QSKIP("Xvfb, xdotool or xmessage is not installed");
    x.useDisplay(display);
}

bool tst_WindowX::showAndFocus(Body& body)
{
    body.move(0, 0);
    body.show();
    if (!QTest::qWaitForWindowExposed(&body, 20000))
        return false;
    if (!x.focus(body.winId()))
        return false;
    return QTest::qWaitFor([&body] { return body.isActiveWindow(); }, 10000);
}

bool tst_WindowX::click(QWidget* w)
{
    const QPoint at = w->mapToGlobal(w->rect().center());
    return x.xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                      QStringLiteral("click"), QStringLiteral("1")});
}

void tst_WindowX::splitterDraggedIsKept()
{
    InFolder folder;
    QVERIFY(folder.isValid());
    const ConfigFile config = quietConfig();
    QList<int> moved;
    {
        Body body(nullptr, config);
        QVERIFY(showAndFocus(body));
        // At the default size the log shows at least 8 lines of its text.
        auto* text = body.form().logA_->findChild<QTextEdit*>(QStringLiteral("LogDisp"));
        QVERIFY(text->viewport()->height() >= 8 * text->fontMetrics().lineSpacing());
        const QList<int> before = body.form().splitter_->sizes();
        QSplitterHandle* handle = body.form().splitter_->handle(1);
        const QPoint from = handle->mapToGlobal(handle->rect().center());
        const QPoint to = from - QPoint(0, 100);
        QVERIFY(x.xdotool({QStringLiteral("mousemove"), QString::number(from.x()),
                           QString::number(from.y()), QStringLiteral("mousedown"),
                           QStringLiteral("1")}));
        QVERIFY(x.xdotool(
            {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y() + 50)}));
        QVERIFY(
            x.xdotool({QStringLiteral("mousemove"), QString::number(to.x()),
                       QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")}));
        // The log grows by what the pads lose.
        QTRY_COMPARE_WITH_TIMEOUT(body.form().splitter_->sizes().at(1), before.at(1) + 100, 10000);
        moved = body.form().splitter_->sizes();
        QTRY_VERIFY(QFile::exists(folder.filePath(QStringLiteral("Wendelor.ini"))));
    }
    // The next window opens with the log where it was left.
    Body body(nullptr, config);
    QVERIFY(showAndFocus(body));
    QCOMPARE(body.form().splitter_->sizes(), moved);
    const QSettings settings(folder.filePath(QStringLiteral("Wendelor.ini")), QSettings::IniFormat);
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("MainWindow/splitter")});
}

void tst_WindowX::escapeStopsAndResumeButtonResumes()
{
    InFolder folder;
    const ConfigFile config = quietConfig();
    Body body(nullptr, config);
    QVERIFY(showAndFocus(body));
    VirtualGamepad pad("Pad One");
    QTRY_COMPARE_WITH_TIMEOUT(body.gamepadPump().connectedPads().size(), 1, 10000);
    Pad* p = body.gamepadPump().connectedPads().list().constFirst();
    auto* stopButton = body.hemraClient().findChild<QPushButton*>(QStringLiteral("stopAllB"));
    auto* stoppedLabel = body.hemraClient().findChild<QLabel*>(QStringLiteral("stopL"));
    QVERIFY(stopButton && stoppedLabel);
    const QString stopStyle = stopButton->styleSheet();

    QVERIFY(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(body.engine().isStopped(), 10000);
    QTRY_VERIFY(p->armingLabel()->isVisible());
    QCOMPARE(p->armingLabel()->text(), stoppedText);
    QCOMPARE(p->picture()->dimmedReason(), QStringLiteral("Stopped"));
    QVERIFY(stoppedLabel->isVisible());
    QCOMPARE(stopButton->text(), QStringLiteral("Resume"));
    QVERIFY(stopButton->styleSheet() != stopStyle);

    // Ctrl+R, then Escape again, then the button itself.
    QVERIFY(x.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+r")}));
    QTRY_VERIFY_WITH_TIMEOUT(!body.engine().isStopped(), 10000);
    QVERIFY(!p->armingLabel()->isVisible());
    QVERIFY(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(body.engine().isStopped(), 10000);
    QVERIFY(click(stopButton));
    QTRY_VERIFY_WITH_TIMEOUT(!body.engine().isStopped(), 10000);
    QVERIFY(!p->armingLabel()->isVisible());
    QCOMPARE(p->picture()->dimmedReason(), QString());
    QCOMPARE(stopButton->text(), QStringLiteral("Stop all"));
    QCOMPARE(stopButton->styleSheet(), stopStyle);
    QVERIFY(!stoppedLabel->isVisible());
}

void tst_WindowX::activeSetsFollowAKeyPress()
{
    InFolder folder;
    ConfigFile config = quietConfig();
    // The pad's x (the keyboard's C) switches from the two-axis set to the four-axis one.
    config.add(QStringLiteral("ASSIGN"), QStringLiteral("To4"),
               QStringLiteral(" To4 CTRL3 B_X 0 1 Ac04 Ac05"));
    Body body(nullptr, config);
    QVERIFY(showAndFocus(body));
    QLabel* sets = body.form().activeSetsL;
    QCOMPARE(sets->text(), QStringLiteral("Sets: 2AxSET"));
    QVERIFY(click(body.form().virtualPadB));
    QTRY_VERIFY_WITH_TIMEOUT(body.gamepadPump().virtualPad().isAttached(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(body.gamepadPump().connectedPads().size(), 1, 10000);
    Pad* p = body.gamepadPump().connectedPads().list().constFirst();
    // The keyboard's key for each element, in a column of its own; the SDL name stays.
    const Button* padX = p->buttons().at(SDL_GAMEPAD_BUTTON_WEST);
    QCOMPARE(padX->name(), QStringLiteral("x"));
    QCOMPARE(padX->keyLabel()->text(), QStringLiteral("C"));
    QCOMPARE(p->axes().constFirst()->keyLabel()->text(), QStringLiteral("A/D"));
    PadPicture* picture = p->picture();
    QTRY_VERIFY(picture->isVisible());
    QCOMPARE(picture->caption(false, SDL_GAMEPAD_BUTTON_DPAD_UP),
             QStringLiteral("Move Up    On  2Ax"));
    // Held: lit in the picture, and so its accessible value says.
    QVERIFY(x.xdotool({QStringLiteral("keydown"), QStringLiteral("c")}));
    QTRY_VERIFY_WITH_TIMEOUT(padX->value(), 10000);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(picture);
    QAccessibleInterface* xFace = iface->child(int(p->axes().size()) + SDL_GAMEPAD_BUTTON_WEST);
    QCOMPARE(xFace->text(QAccessible::Value), QStringLiteral("pressed"));
    QVERIFY(x.xdotool({QStringLiteral("keyup"), QStringLiteral("c")}));
    QTRY_COMPARE_WITH_TIMEOUT(sets->text(), QStringLiteral("Sets: 4AxSET"), 10000);
    QTRY_COMPARE(xFace->text(QAccessible::Value), QStringLiteral("released"));
    // What a press sends follows the switch.
    QCOMPARE(picture->caption(false, SDL_GAMEPAD_BUTTON_DPAD_UP),
             QStringLiteral("Move Up    On  4Ax"));
    // The label sits beside Reload and does not cover it.
    QVERIFY(!sets->geometry().intersects(body.form().ReloadConfig->geometry()));
    QVERIFY(sets->geometry().left() > body.form().ReloadConfig->geometry().left());
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty(displayVariable)) {
        // The parent: an X server, then this program again on it.
        QCoreApplication app(argc, argv);
        XSession server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (XSession::toolsPresent()) {
            if (!server.start()) {
                qWarning("%s", qPrintable(server.errorString()));
                return 1;
            }
            env.insert(QString::fromLatin1(displayVariable), server.display());
            env.insert(QStringLiteral("DISPLAY"), server.display());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            env.insert(QString::fromLatin1(displayVariable), QStringLiteral("none"));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        XSession::endWithTest(child);
        child.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
        if (!child.waitForFinished(170000)) {
            child.kill();
            child.waitForFinished(5000);
            return 1;
        }
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    }
    QApplication app(argc, argv);
    tst_WindowX test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WindowX.moc"
