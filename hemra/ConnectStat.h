#pragma once

#include <QObject>
#include <QStringList>

class QLabel;
class QPushButton;

// Holds the connection state and dresses the status label and the connect button for it.
class ConnectStat : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2
    };

    explicit ConnectStat(QObject* parent = nullptr);

    void setWidgets(QLabel* label, QPushButton* button);
    void setState(int state);

    // Every text the button and the label can show, the link's own ones included: the strip
    // sizes them once for the widest, so a change of state moves nothing.
    static QStringList buttonTexts();
    static QStringList labelTexts();

    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    int state = Disconnected;

signals:
    void askConnect();
    void askDisconnect();

private slots:
    void connectBClicked();
};
