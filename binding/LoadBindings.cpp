#include "binding/LoadBindings.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/DriveDef.h"
#include "binding/StepDef.h"
#include "config/ConfigFile.h"

namespace {

constexpr qsizetype longestTip = 300;

QString elided(const QString& text)
{
    return text.size() > longestTip ? text.left(longestTip) + QStringLiteral("...") : text;
}

// "FILE:LINE" and the directive as written (without its comment), shown on the row's cells:
// the ids the checker and the file use are there, even where the grid leaves them out.
QString whereAndLine(const ConfigItem& e)
{
    QString line = e.keyword + e.itemText;
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    line = elided(line);
    if (e.file.isEmpty())
        return line;
    return QStringLiteral("%1:%2\n%3").arg(e.file).arg(e.line).arg(line);
}

// Every entry of `keyword` in store order (as ConfigFile::items), with the record it added.
template<class Table, class Add, class Tip>
void addEach(const ConfigFile& config, const QString& keyword, Table& table, Add add, Tip tip)
{
    const QString key = keyword.toUpper();
    for (const ConfigItem& e : config.entries()) {
        if (e.keyword.toUpper() != key)
            continue;
        const qsizetype before = table.size();
        add(e.itemText);
        if (table.size() > before)
            tip(*table.records().constLast(), e);
    }
}

template<class Record>
void rowTip(Record& record, const ConfigItem& e)
{
    record.cells().setToolTip(whereAndLine(e));
}

} // namespace

void loadBindings(const ConfigFile& config, ActionTable& actions, ActionSetTable& actionSets,
                  ControllerTable& controllers, ButtonTable& buttons, AssignTable& assigns)
{
    addEach(
        config, QStringLiteral("ACTION"), actions,
        [&](const QString& items) { actions.add(items); }, rowTip<Action>);
    addEach(
        config, QStringLiteral("SET"), actionSets,
        [&](const QString& items) { actionSets.add(items, actions); }, rowTip<ActionSet>);
    // Made even without a DEFAULT_SET line: then no set starts active.
    actionSets.select(config.value(QStringLiteral("DEFAULT_SET"), QString()));
    addEach(
        config, QStringLiteral("BUTTON"), buttons,
        [&](const QString& items) { buttons.add(items); }, rowTip<ButtonDef>);
    addEach(
        config, QStringLiteral("CONTROLLER"), controllers,
        [&](const QString& items) { controllers.add(items); }, rowTip<ControllerDef>);
    addEach(
        config, QStringLiteral("ASSIGN"), assigns,
        [&](const QString& items) { assigns.add(items, actions); },
        [](Assign& assign, const ConfigItem& e) {
            const QString line = whereAndLine(e);
            assign.cells().setToolTip(line);
            // The name is in no column; the conditions are shown as the engine reads them.
            if (assign.cells().size() > 1) {
                assign.cells().at(0)->setToolTip(
                    QStringLiteral("assign \"%1\"\n%2").arg(elided(assign.name()), line));
                assign.cells().at(1)->setToolTip(
                    QStringLiteral("conditions as written: %1\n%2")
                        .arg(elided(assign.conditionsWritten()), line));
            }
        });
    // Drives are listed with the assigns, below them; bad DRIVE lines have no row.
    for (const DriveDef& d : DriveList::load(config).drives)
        assigns.addDrive(d);
    for (const StepDef& st : StepList::load(config).steps)
        assigns.addStep(st);
}
