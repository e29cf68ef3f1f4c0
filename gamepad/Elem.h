#pragma once

#include "gamepad/FitLabel.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

class ButtonDef;
class ButtonTable;

// One axis or button of a gamepad, with its row of labels and its link to the configuration.
class Elem : public QObject
{
    Q_OBJECT

public:
    Elem(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent = nullptr);
    ~Elem() override;

    int id() const { return m_id; }
    QString name() const { return m_name; }
    // The first BUTTON definition naming this element, or none.
    const ButtonDef* buttonDef() const { return m_buttonDef; }

    QLabel* nameLabel() const { return m_nameLabel; }
    // The display name, and after it what a drive or step is doing.
    FitLabel* displayLabel() const { return m_displayLabel; }
    // Shows `state` after the display name; empty shows the name alone.
    void showState(const QString& state);
    QLabel* ageLabel() const { return m_ageLabel; }
    // The keyboard key that drives the element on a virtual pad; empty on a device.
    QLabel* keyLabel() const { return m_keyLabel; }
    void setKeyName(const QString& key);
    QString keyName() const { return m_keyName; }
    // The key went down while another program had the focus: the row says that it drives
    // nothing until it comes up.
    void setHeldElsewhere(bool held);
    bool isHeldElsewhere() const { return m_heldElsewhere; }
    static QString heldElsewhereText();

    // Links the element to the first BUTTON definition naming it in `buttonTable` (none
    // when null) and shows that definition's display name.
    void link(const ButtonTable* buttonTable);

    // Shows the time since the previous change and restarts the clock.
    void touch();

protected:
    static QLabel* makeLabel(const QString& text);

private:
    int m_id;
    QString m_name;
    const ButtonDef* m_buttonDef = nullptr;
    // The labels belong to the pad's frame once placed; the frame may go first.
    QPointer<QLabel> m_nameLabel;
    QPointer<FitLabel> m_displayLabel;
    QPointer<QLabel> m_ageLabel;
    QPointer<QLabel> m_keyLabel;
    QString m_keyName;
    bool m_heldElsewhere = false;
    void showKey();
    QElapsedTimer clock;
};
