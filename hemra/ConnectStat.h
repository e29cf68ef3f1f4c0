#pragma once

#include <QObject>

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

    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    int state = Disconnected;

signals:
    void askConnect();
    void askDisconnect();

private slots:
    void connectBClicked();
};
