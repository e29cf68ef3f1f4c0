#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>

#include <SDL3/SDL_gamepad.h>

class ButtonTable;
class ControllerTable;
class Pad;

// The connected gamepads in the order of connection, each with its controller id.
class Pads : public QObject
{
    Q_OBJECT

public:
    explicit Pads(QObject* parent = nullptr);
    ~Pads() override;

    void setControllerTable(const ControllerTable* table) { controllerTable = table; }
    void setButtonTable(const ButtonTable* table) { buttonTable = table; }

    bool openPad(int instanceId);
    bool closePad(int instanceId);
    bool setAxis(int instanceId, int axis, double value, bool reported = true);
    bool setButton(int instanceId, int button, bool down);
    Pad* findPad(int instanceId) const;
    // After the tables were rebuilt: every pad, in connection order, gets the controller id
    // a newcomer would get, and its elements are linked again.
    void rematch();
    // Deletes every Pad at once (closing its SDL gamepad) and empties the list.
    void deleteAll();

    const QList<Pad*>& list() const { return pads; }
    bool isEmpty() const { return pads.isEmpty(); }
    qsizetype size() const { return pads.size(); }

    // The text the info patterns of the controller definitions are matched against.
    static QString infoText(SDL_Gamepad* gamepad);
    // Wildcard match of the whole text, case-sensitive: "*" any text (a slash included),
    // "?" any one character, "[...]" a set and "[!...]" its complement.
    static bool wildcardMatch(const QString& pattern, const QString& text);
    // The expression wildcardMatch uses; invalid (never matching) for an unclosed "[".
    static QRegularExpression wildcardRegex(const QString& pattern);

private:
    QString chooseControllerId(const QString& name, const QString& info) const;
    bool idInUse(const QString& id) const;

    QList<Pad*> pads;
    const ControllerTable* controllerTable = nullptr;
    const ButtonTable* buttonTable = nullptr;
};
