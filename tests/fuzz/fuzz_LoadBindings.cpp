// The binding model built from a store whose directive lines are the fuzz input (read as
// the configuration reader reads a file), with the real tables and their panels offscreen.

#include "FuzzSupport.h"

#include "binding/ActionSetTable.h"
#include "binding/ActionTable.h"
#include "binding/AssignTable.h"
#include "binding/ButtonTable.h"
#include "binding/ControllerTable.h"
#include "binding/LoadBindings.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QApplication>
#include <QHash>
#include <QSet>

namespace {

template<class Table>
void checkIdsOnce(const Table& table, const char* what)
{
    QSet<QString> seen;
    for (const auto* record : table.records()) {
        FUZZ_CHECK(!seen.contains(record->id()),
                   QStringLiteral("%1 %2").arg(QLatin1String(what), record->id().left(80)));
        seen.insert(record->id());
    }
    // One grid row per record under the header row; a dropped duplicate has none.
    FUZZ_CHECK(table.grid().rowCount() == qMax<qsizetype>(1, table.size() + 1), what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole process and never destroyed: torn down during exit, after the
    // thread storage of its font cache, it would leave that cache behind as a leak.
    static auto* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Diagnostics diagnostics;
    ConfigFile store;
    for (const QString& raw : fuzz::readerLines(fuzz::bytes(data, size))) {
        const QString line = stripComment(raw);
        if (isBlankLine(line))
            continue;
        QString keyword, firstItem;
        const QString itemText = takeItem(line, keyword);
        takeItem(itemText, firstItem);
        store.add(keyword, firstItem, itemText);
    }

    ActionTable actions;
    ActionSetTable sets;
    ControllerTable controllers;
    ButtonTable buttons;
    AssignTable assigns;
    loadBindings(store, actions, sets, controllers, buttons, assigns);

    checkIdsOnce(actions, "action");
    checkIdsOnce(buttons, "button");
    checkIdsOnce(controllers, "controller");
    FUZZ_CHECK(sets.grid().rowCount() == qMax<qsizetype>(1, sets.size() + 1), "sets");
    FUZZ_CHECK(assigns.grid().rowCount() == qMax<qsizetype>(1, assigns.size() + 1), "assigns");

    // Sets and assigns point at the action table's own records.
    QSet<const Action*> known;
    for (const Action* a : actions.records())
        known.insert(a);

    // Exactly the sets named by DEFAULT_SET start active; each member action carries the
    // flag of the last set that lists it, actions in no set stay active.
    const QString defaultSet = store.value(QStringLiteral("DEFAULT_SET"), QString());
    QHash<const Action*, bool> expected;
    for (const ActionSet* set : sets.records()) {
        FUZZ_CHECK(set->active() == (set->id() == defaultSet), set->id().left(80));
        for (const Action* a : set->actions()) {
            FUZZ_CHECK(known.contains(a), set->id().left(80));
            expected[a] = set->active();
        }
    }
    for (const Action* a : actions.records())
        FUZZ_CHECK(a->active() == expected.value(a, true), a->id().left(80));

    qsizetype looked = 0;
    for (const Assign* assign : assigns.records()) {
        FUZZ_CHECK(!assign->conditions().isEmpty(), assign->name().left(80));
        for (const Action* a : assign->actions())
            FUZZ_CHECK(known.contains(a), assign->name().left(80));
        // Every assign answers to a change of its first element (a few, to stay linear).
        if (++looked > 16)
            continue;
        const QList<const Assign*> fired =
            assigns.triggered(assign->controllerId(), assign->conditions().first().buttonId(),
                              [](const AssignCondition&) { return true; });
        FUZZ_CHECK(fired.contains(assign), assign->name().left(80));
    }
    return 0;
}
