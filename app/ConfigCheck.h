#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class ConfigFile;
struct ConfigItem;

// Checks a configuration store as the program would use it and lists every problem with the
// file and line it stands on: what the model would silently drop or never fire, unknown
// keywords, bad numbers, element names SDL does not know, key-file faults, and what the
// reader met (quoting, INCLUDE, refused files and lines). It reads the key file; nothing else
// is opened and nothing is sent.
class ConfigCheck
{
public:
    struct Problem
    {
        QString file;
        int line = 0;
        bool error = true;
        QString text;
        int column = 0; // from 1; 0 when the whole line is meant
        // "PATH:LINE: error: text" or "PATH:LINE:COLUMN: warning: text"; a problem of a
        // whole file stands on line 1, so that editors jump to it too.
        QString toString() const;
    };

    explicit ConfigCheck(const ConfigFile& config);

    const QList<Problem>& problems() const { return found; }
    int errorCount() const;
    int warningCount() const;
    // "config.cfg: 2 errors, 1 warning" or "config.cfg: no problems"
    QString summary(const QString& path) const;
    // "2 errors, 1 warning" or "no problems"
    QString problemCounts() const;
    // "26 actions, 2 sets, 2 controllers, 18 buttons, 14 assigns", as the model counts them
    QString countsText() const;

    // The names SDL gives the standard gamepad buttons and axes.
    static QStringList buttonNames();
    static QStringList axisNames();
    // The element name meant by `name` (another common name for it, another letter case or a
    // typo), or empty.
    static QString nearestElement(QStringView name);
    // Every element name with a one-line description, one a line, for writing BUTTON lines.
    static QString elementList();

private:
    struct Item
    {
        QString text;
        bool quoted = false;
        qsizetype offset = 0; // where the item starts in the item text
    };
    static QList<Item> splitItems(QStringView text);

    void collect(const ConfigFile& config);
    void check(const ConfigItem& entry);
    void checkAction(const ConfigItem& e, const QList<Item>& items);
    void checkSet(const ConfigItem& e, const QList<Item>& items);
    void checkButton(const ConfigItem& e, const QList<Item>& items);
    void checkController(const ConfigItem& e, const QList<Item>& items);
    void checkAssign(const ConfigItem& e, const QList<Item>& items);
    void checkDeadman(const ConfigItem& e, const QList<Item>& items);
    void checkStopAll(const ConfigItem& e, const QList<Item>& items);
    void checkSetting(const ConfigItem& e, const QString& key);
    bool checkExtraItems(const ConfigItem& e, const QList<Item>& items);
    // " (from the text after ...)" when `item` comes from text an apostrophe kept from being
    // a comment; empty otherwise.
    static QString hiddenNote(const ConfigItem& e, const Item& item);
    static bool isHidden(const ConfigItem& e, const Item& item);
    void checkCondition(const ConfigItem& e, const QString& buttonId, const QString& typeText,
                        const QString& thresholdText);
    void checkKeyFile(const ConfigFile& config);
    void add(const ConfigItem& e, bool error, const QString& text);
    void add(const QString& file, int line, bool error, const QString& text, int column = 0);

    static QString where(const ConfigItem* e);

    QList<Problem> found;
    // The first definition of each id, as the tables keep it (sets: the first of a name).
    QHash<QString, const ConfigItem*> actionById;
    QHash<QString, const ConfigItem*> setByName;
    QHash<QString, const ConfigItem*> buttonById;
    QHash<QString, const ConfigItem*> controllerById;
    QHash<QString, const ConfigItem*> elementOwner; // element -> the button a pad links it to
    QHash<QString, QString> elementOfButton;        // accepted button id -> its element
    const ConfigItem* lastDefaultSet = nullptr;
    int actionCount = 0;
    int setCount = 0;
    int buttonCount = 0;
    int controllerCount = 0;
    int assignCount = 0;
};
