// Cost of building the binding model from the configuration, for a small and a ten times
// larger configuration in the same run: the cost must grow linearly.
#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// n actions in sets of ten, n assigns each firing three actions, on 18 buttons.
void generate(ConfigFile& config, int n)
{
    const auto add = [&](const char* keyword, const QString& text) {
        config.add(QLatin1String(keyword), QString(), text);
    };
    for (int i = 0; i < n; ++i)
        add("ACTION", QStringLiteral(" A%1 \"Action %1\" node%2.ch%3 \"SetValue %1\"")
                          .arg(i)
                          .arg(i % 7)
                          .arg(i % 5));
    for (int s = 0; s < n / 10; ++s) {
        QString text = QStringLiteral(" S%1").arg(s);
        for (int i = 0; i < 10; ++i)
            text += QStringLiteral(" A%1").arg(s * 10 + i);
        add("SET", text);
    }
    config.add(QStringLiteral("DEFAULT_SET"), QStringLiteral("S0"), QStringLiteral(" S0"));
    for (int b = 0; b < 18; ++b)
        add("BUTTON", QStringLiteral(" B%1 e%1 \"Button %1\"").arg(b));
    add("CONTROLLER", QStringLiteral(" C1 \"*\" \"*\""));
    for (int i = 0; i < n; ++i)
        add("ASSIGN", QStringLiteral(" G%1 C1 B%2 0 1 + B%3 0 0 A%4 A%5 A%6")
                          .arg(i)
                          .arg(i % 18)
                          .arg((i + 1) % 18)
                          .arg(i)
                          .arg((i * 7) % n)
                          .arg((i * 13) % n));
}

double loadSeconds(const ConfigFile& config)
{
    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    QElapsedTimer t;
    t.start();
    loadBindings(config, actions, sets, controllers, buttons, assigns);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (actions.size() != config.items(QStringLiteral("ACTION")).size())
        qFatal("not every action was accepted");
    // The program's event loop runs before anything is torn down.
    QCoreApplication::sendPostedEvents();
    return seconds;
}

} // namespace

class bench_LoadBindings : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void growth();
};

void bench_LoadBindings::load_data()
{
    QTest::addColumn<int>("n");
    QTest::newRow("500 actions and assigns") << 500;
    QTest::newRow("5000 actions and assigns") << 5000;
}

void bench_LoadBindings::load()
{
    QFETCH(int, n);
    ConfigFile config;
    generate(config, n);
    QBENCHMARK
    {
        loadSeconds(config);
    }
}

// Both sizes in one run, best of several, with the ratio the target is stated in.
void bench_LoadBindings::growth()
{
    ConfigFile small, large;
    generate(small, 500);
    generate(large, 5000);
    double bestSmall = 1e9, bestLarge = 1e9;
    for (int i = 0; i < 5; ++i) {
        bestSmall = qMin(bestSmall, loadSeconds(small));
        bestLarge = qMin(bestLarge, loadSeconds(large));
    }
    qInfo("loadBindings: 500 -> %.2f ms, 5000 -> %.2f ms, ratio %.1f (linear is 10, target at "
          "most 12)",
          bestSmall * 1e3, bestLarge * 1e3, bestLarge / bestSmall);
}

QTEST_MAIN(bench_LoadBindings)
#include "bench_LoadBindings.moc"
