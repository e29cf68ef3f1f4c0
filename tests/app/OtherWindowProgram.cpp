// A small window of another Wayland client for the tests: it takes the keyboard focus away
// from the program and prints the keys it gets, one line each ("press Up", "release Up").

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <cstdio>

namespace {

class KeyWindow : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent* event) override { print("press", event); }
    void keyReleaseEvent(QKeyEvent* event) override { print("release", event); }

private:
    static void print(const char* what, const QKeyEvent* event)
    {
        if (event->isAutoRepeat())
            return;
        std::printf("%s %s\n", what,
                    qPrintable(QKeySequence(event->key()).toString(QKeySequence::PortableText)));
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    KeyWindow window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QStringLiteral("OtherClient"));
    window.resize(320, 200);
    window.show();
    return app.exec();
}
