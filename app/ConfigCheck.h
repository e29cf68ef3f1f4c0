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
// reader met (quoting, INCLUDE, refused files and lines). It reads the key file and looks at
// the log folder; nothing else is opened and nothing is sent.
//
// Each keyword family has its rules in a file of its own: ConfigCheck.cpp (the walk, item
// counts and numbers), CheckRulesElements.cpp (buttons, controllers, conditions),
// CheckRulesAssign.cpp (actions, sets, assigns, dead-man, stop-all),
// CheckRulesSettings.cpp (settings, log folder, key file) and CheckRulesDrive.cpp (drives).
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

    // `folder`: where the program resolves relative names (the log folder); empty: the
    // current directory.
    explicit ConfigCheck(const ConfigFile& config, const QString& folder = QString());

    const QList<Problem>& problems() const { return found; }
    int errorCount() const;
    int warningCount() const;
    // "FILE:LINE" of the first error that may take a safety rule away: an unknown keyword that
    // looks like DEADMAN, STOP_ALL, STOP_ALL_BUTTON, Lock_Lease or Axis_Rate_Limit, or reading
    // stopped at its limit (a DEADMAN line may be among those not read); empty when none.
    QString safetyFault() const { return safetyAt; }
    // "FILE:LINE" of the first error; empty when none.
    QString firstError() const;
    // "config.cfg: 2 errors, 1 warning" or "config.cfg: no problems"
    QString summary(const QString& path) const;
    // "2 errors, 1 warning" or "no problems"
    QString problemCounts() const;
    // "26 actions, 2 sets, 2 controllers, 18 buttons, 14 assigns", as the model counts them,
    // then ", 2 drives" when there are any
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
    using Items = QList<Item>;
    using RuleCheck = void (ConfigCheck::*)(const ConfigItem&, const Items&);
    struct Rule
    {
        const char* keyword; // upper case
        RuleCheck check;
    };
    // The rules of every keyword that has some beyond its item count and number range.
    static const QList<Rule>& rules();

    struct ActionInfo
    {
        QString target;
        QString command;
        bool internal() const { return target.startsWith(QLatin1StringView("--")); }
        bool isStop() const;
        // A speed preset or a speed setting: it changes how fast, and starts nothing.
        bool setsSpeed() const;
    };
    struct Condition
    {
        QString button;
        qint64 type = 0;
        double threshold = 0;
        QString thresholdText;
        bool usable = false; // a known type and a plain threshold
    };
    struct AssignInfo
    {
        const ConfigItem* entry = nullptr;
        QString name;
        QString controller;
        QList<Condition> conditions;
        QStringList actions;
    };
    struct DriveInfo
    {
        const ConfigItem* entry = nullptr;
        QString controller;
        QString axis;
        QString target;
        QList<const ConfigItem*> bands;
        QList<const ConfigItem*> speeds;
        QList<const ConfigItem*> leads;
    };

    static Items splitItems(QStringView text);
    // An unquoted assign name with blanks, joined back into one item when the controller id
    // shows where it ends; how many items were joined (0: none).
    qsizetype joinAssignName(Items& items) const;
    static AssignInfo assignShape(const ConfigItem& e, const Items& items);

    void collect(const ConfigFile& config);
    void collectAssigns(const ConfigFile& config);
    void check(const ConfigItem& entry);
    bool checkNumber(const ConfigItem& e);
    bool checkExtraItems(const ConfigItem& e, const Items& items);

    // Actions and what fires them.
    void checkAction(const ConfigItem& e, const Items& items);
    void checkSet(const ConfigItem& e, const Items& items);
    void checkDefaultSet(const ConfigItem& e, const Items& items);
    void checkAssign(const ConfigItem& e, const Items& items);
    void checkReleasePath(const AssignInfo& a);
    void checkReleaseBound(const AssignInfo& a);
    void checkDeadman(const ConfigItem& e, const Items& items);
    void checkStopAll(const ConfigItem& e, const Items& items);

    // Elements and conditions.
    void checkButton(const ConfigItem& e, const Items& items);
    void checkController(const ConfigItem& e, const Items& items);
    void checkCondition(const ConfigItem& e, const QString& buttonId, const QString& typeText,
                        const QString& thresholdText);
    // The element a button id links to, or empty when it links to none.
    QString linkedElement(const QString& buttonId) const;
    static bool isAxis(const QString& element);
    static bool holdsAtRest(const Condition& c);

    // Settings.
    void checkLang(const ConfigItem& e, const Items& items);
    void checkStopAllButton(const ConfigItem& e, const Items& items);
    void checkOnOff(const ConfigItem& e, const Items& items);
    void checkLogFile(const ConfigItem& e, const Items& items);
    void checkAnswerTimeout(const ConfigItem& e, const Items& items);
    void checkFraction(const ConfigItem& e, const Items& items);
    void checkKeyFile(const ConfigFile& config);

    // Drives.
    void checkDrive(const ConfigItem& e, const Items& items);
    void checkDriveBand(const ConfigItem& e, const Items& items);
    void checkDriveSpeed(const ConfigItem& e, const Items& items);
    void checkDriveOverlap(const QString& id, const DriveInfo& d);
    void checkDriveLead(const ConfigItem& e, const Items& items);
    void checkPosition(const ConfigItem& e, const Items& items);
    void checkStep(const ConfigItem& e, const Items& items);
    // The number of `text` for a drive line, or an error naming `what`; false on the error.
    bool driveNumber(const ConfigItem& e, const QString& what, const QString& text, double* v);

    // " (from the text after ...)" when `item` comes from text an apostrophe kept from being
    // a comment; empty otherwise.
    static QString hiddenNote(const ConfigItem& e, const Item& item);
    static bool isHidden(const ConfigItem& e, const Item& item);
    void add(const ConfigItem& e, bool error, const QString& text);
    void add(const QString& file, int line, bool error, const QString& text, int column = 0);

    static QString where(const ConfigItem* e);
    static QString quoted(QStringView text);
    static bool isBlank(QChar c);
    // Optional sign, digits, optional point and digits: what people write and every locale
    // reads alike. A comma is refused, never taken as a separator.
    static bool plainNumber(QStringView text);
    static QString plural(int n, const char* one, const char* many);
    // " (write a point, not a comma)" when `text` holds a comma.
    static QString commaHint(const QString& text);

    QString baseFolder;
    QList<Problem> found;
    QString safetyAt;
    // The first definition of each id, as the tables keep it (sets: the first of a name).
    QHash<QString, const ConfigItem*> actionById;
    QHash<QString, ActionInfo> actionInfo;
    QHash<QString, const ConfigItem*> setByName;
    QHash<QString, const ConfigItem*> buttonById;
    QHash<QString, const ConfigItem*> controllerById;
    QHash<QString, const ConfigItem*> elementOwner; // element -> the button a pad links it to
    QHash<QString, QString> elementOfButton;        // accepted button id -> its element
    QHash<QString, QStringList> stopsOfTarget;      // target -> its Stop action ids
    QHash<QString, bool> inStopAll;                 // action ids of STOP_ALL lines
    QList<AssignInfo> assigns;
    QHash<const ConfigItem*, qsizetype> assignOfEntry; // ASSIGN line -> its index in `assigns`
    // "CONTROLLER\nELEMENT" keys: elements with an assign that fires at rest, and the first
    // assign with a condition on each element.
    QHash<QString, bool> releaseOn;
    QHash<QString, const ConfigItem*> firstAssignOn;
    // Target -> the first assign that sends it a command, and the action.
    QHash<QString, QPair<const ConfigItem*, QString>> assignToTarget;
    QHash<QString, DriveInfo> driveById;
    QHash<QString, const ConfigItem*> positionOf; // target -> its first POSITION line
    QHash<QString, const ConfigItem*> stepById;   // the first STEP line of each id
    QStringList stepOrder;
    QStringList driveOrder;
    // Drive id -> the threshold of its last band line so far, and that line.
    QHash<QString, QPair<double, const ConfigItem*>> lastBand;
    const ConfigItem* lastDefaultSet = nullptr;
    int actionCount = 0;
    int setCount = 0;
    int buttonCount = 0;
    int controllerCount = 0;
    int assignCount = 0;
};
