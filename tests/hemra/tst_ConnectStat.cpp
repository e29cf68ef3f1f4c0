/*
 * Checks how a ConnectStat shows its state on a label and a button that it is given by pointer,
 * and which of its two signals a click on that button emits. The widget tests call setWidgets
 * first, then setState, and read the texts and style sheets back or count signals with QSignalSpy.
 * The data functions supply rows to the test of the same name. The last test needs no object: it
 * compares the signals and slots in the class's meta-object.
 */
#include "hemra/ConnectStat.h"

#include "MetaMethods.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class tst_ConnectStat : public QObject
{
    Q_OBJECT

private slots:
    void looks_data();
    void looks();
    void unknownStateKeepsLook();
    void missingWidgetsAreSkipped();
    void buttonSignals_data();
    void buttonSignals();
    void signalsAndSlots();
};

void tst_ConnectStat::looks_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("labelStyle");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("buttonStyle");

    QTest::newRow("0") << 0 << "Disconnected"
                       << "background-color: rgb(176, 192, 192);"
                       << "Connect"
                       << "background-color: rgb(96, 255, 181);";
    QTest::newRow("1") << 1 << "Connecting"
                       << "background-color: rgb(255, 243, 162);"
                       << "Connecting"
                       << "background-color: rgb(240, 240, 240);";
    QTest::newRow("2") << 2 << "Connected"
                       << "background-color: rgb(211, 255, 241);"
                       << "Disconnect"
                       << "background-color: rgb(255, 255, 128);";
}

void tst_ConnectStat::looks()
{
    QFETCH(int, state);
    QLabel label;
    QPushButton button;
    // Declared after the widgets, so it is destroyed before them and does not outlive the pointers
    // it holds.
    ConnectStat stat;
    stat.setWidgets(&label, &button);
    // Start from another state so every property has to change.
    stat.setState(state == 0 ? 2 : 0);

    stat.setState(state);
    QCOMPARE(stat.state, state);
    // QTEST compares with the named column of the current row, so these columns need no QFETCH.
    QTEST(label.text(), "labelText");
    QTEST(label.styleSheet(), "labelStyle");
    QTEST(button.text(), "buttonText");
    QTEST(button.styleSheet(), "buttonStyle");
}

void tst_ConnectStat::unknownStateKeepsLook()
{
    QLabel label;
    QPushButton button;
    ConnectStat stat;
    stat.setWidgets(&label, &button);
    stat.setState(2);

    // 5 has no look of its own: the number is stored, while both widgets keep what state 2 gave
    // them.
    stat.setState(5);
    QCOMPARE(stat.state, 5);
    QCOMPARE(label.text(), QStringLiteral("Connected"));
    QCOMPARE(label.styleSheet(), QStringLiteral("background-color: rgb(211, 255, 241);"));
    QCOMPARE(button.text(), QStringLiteral("Disconnect"));
    QCOMPARE(button.styleSheet(), QStringLiteral("background-color: rgb(255, 255, 128);"));

    QSignalSpy connectSpy(&stat, &ConnectStat::askConnect);
    QSignalSpy disconnectSpy(&stat, &ConnectStat::askDisconnect);
    // The click goes by the stored 5, not by a known look: anything but 0 asks to disconnect.
    button.click();
    QCOMPARE(connectSpy.size(), 0);
    QCOMPARE(disconnectSpy.size(), 1);
}

void tst_ConnectStat::missingWidgetsAreSkipped()
{
    // setWidgets is not called here, so setState has to store the number with no widget to update.
    ConnectStat bare;
    QCOMPARE(bare.state, 0);
    bare.setState(1);
    QCOMPARE(bare.state, 1);

    QLabel label;
    ConnectStat labelOnly;
    // Either pointer may be null by itself; the widget that is there is still updated.
    labelOnly.setWidgets(&label, nullptr);
    labelOnly.setState(2);
    QCOMPARE(label.text(), QStringLiteral("Connected"));

    QPushButton button;
    ConnectStat buttonOnly;
    buttonOnly.setWidgets(nullptr, &button);
    buttonOnly.setState(1);
    QCOMPARE(button.text(), QStringLiteral("Connecting"));
}

void tst_ConnectStat::buttonSignals_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("connects");
    QTest::addColumn<int>("disconnects");

    QTest::newRow("0 asks to connect") << 0 << 1 << 0;
    QTest::newRow("1 asks to disconnect") << 1 << 0 << 1;
    QTest::newRow("2 asks to disconnect") << 2 << 0 << 1;
    QTest::newRow("-1 asks to disconnect") << -1 << 0 << 1;
}

void tst_ConnectStat::buttonSignals()
{
    QFETCH(int, state);
    QPushButton button;
    ConnectStat stat;
    stat.setWidgets(nullptr, &button);
    stat.setState(state);

    QSignalSpy connectSpy(&stat, &ConnectStat::askConnect);
    QSignalSpy disconnectSpy(&stat, &ConnectStat::askDisconnect);
    button.click();
    // QTEST looks the column up by the type of the actual value, so the size is cast to the
    // column's int.
    QTEST(int(connectSpy.size()), "connects");
    QTEST(int(disconnectSpy.size()), "disconnects");
}

void tst_ConnectStat::signalsAndSlots()
{
    QCOMPARE(ownMethods(ConnectStat::staticMetaObject),
             (QStringList{
                 "signal void askConnect() []",
                 "signal void askDisconnect() []",
                 "private slot void connectBClicked() []",
             }));
}

// QLabel and QPushButton need a QApplication, which this main creates.
QTEST_MAIN(tst_ConnectStat)
#include "tst_ConnectStat.moc"
