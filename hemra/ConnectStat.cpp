/*
 * Shows the connection state on a label and a button, and turns a press of the button into a
 * request signal. A press does not change the state here; the owner acts on the signal and reports
 * back through setState.
 */
#include "hemra/ConnectStat.h"

#include <QLabel>
#include <QPushButton>

ConnectStat::ConnectStat(QObject* parent)
    : QObject(parent)
{}

// Does not dress the widgets, so setState has to follow. Either pointer may be null.
void ConnectStat::setWidgets(QLabel* l, QPushButton* b)
{
    label = l;
    button = b;
    if (button)
        connect(button, &QPushButton::clicked, this, &ConnectStat::connectBClicked);
}

void ConnectStat::setState(int s)
{
    // Stored before the switch: an unknown value is kept too, but leaves the widgets as they were.
    state = s;

    QString labelText, labelStyle, buttonText, buttonStyle;
    switch (s) {
    case Disconnected:
        labelText = tr("Disconnected");
        labelStyle = QStringLiteral("background-color: rgb(176, 192, 192);");
        buttonText = tr("Connect");
        buttonStyle = QStringLiteral("background-color: rgb(96, 255, 181);");
        break;
    case Connecting:
        labelText = tr("Connecting");
        labelStyle = QStringLiteral("background-color: rgb(255, 243, 162);");
        buttonText = tr("Connecting");
        buttonStyle = QStringLiteral("background-color: rgb(240, 240, 240);");
        break;
    case Connected:
        labelText = tr("Connected");
        labelStyle = QStringLiteral("background-color: rgb(211, 255, 241);");
        buttonText = tr("Disconnect");
        buttonStyle = QStringLiteral("background-color: rgb(255, 255, 128);");
        break;
    default:
        return;
    }

    if (label) {
        label->setText(labelText);
        label->setStyleSheet(labelStyle);
    }
    if (button) {
        button->setText(buttonText);
        button->setStyleSheet(buttonStyle);
    }
}

void ConnectStat::connectBClicked()
{
    // A press while Connecting also asks for a disconnect, which gives up the attempt.
    if (state == Disconnected)
        emit askConnect();
    else
        emit askDisconnect();
}

QStringList ConnectStat::buttonTexts()
{
    // Must list each text that setState gives the button, or the strip may be sized too narrow.
    return {tr("Connect"), tr("Connecting"), tr("Disconnect"), tr("Cancel reconnect")};
}

QStringList ConnectStat::labelTexts()
{
    return {tr("Disconnected"), tr("Connecting"), tr("Connected"), tr("Not answering")};
}
