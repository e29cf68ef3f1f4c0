/*
 * Parses one ASSIGN line from left to right: label, controller, condition triples joined by "+",
 * then action ids. Ids are resolved through the action table, and unknown ones are dropped. The
 * display cells are built last, from the parsed result.
 */
#include "binding/Assign.h"

#include "binding/Action.h"
#include "binding/ActionTable.h"
#include "config/LineTokenizer.h"

#include <QStringList>

#include <algorithm>

Assign::Assign(const QString& items, const ActionTable& actionTable)
{
    QStringView rest = takeItem(QStringView(items), label);
    rest = takeItem(rest, controller);

    // Triples follow one another while each is followed by a "+"; the first needs none.
    const QStringView whole(items);
    // Offset of a remaining view within the line: with 20 characters in all and 12 left, it is 8.
    const auto at = [&whole](QStringView part) { return whole.size() - part.size(); };
    qsizetype from = at(rest);
    while (from < whole.size() && isItemBlank(whole.at(from)))
        ++from;
    qsizetype to = from;
    QString marker = QStringLiteral("+");
    // Starting with "+" makes the loop run at least once, so conds is never empty.
    while (marker == QLatin1String("+")) {
        QString button;
        QString type;
        QString threshold;
        rest = takeItem(rest, button);
        rest = takeItem(rest, type);
        rest = takeItem(rest, threshold);
        // Taken before the marker is read, so that a "+" or action id after the last triple stays
        // out of written; max keeps the slice length from going negative.
        to = std::max(from, at(rest));
        rest = takeItem(rest, marker);
        conds.append(AssignCondition::fromItems(button, type, threshold));
    }

    written = whole.sliced(from, to - from).toString();

    // The marker now holds the first action id; the list ends at the first empty item.
    while (!marker.isEmpty()) {
        if (Action* action = actionTable.find(marker))
            fired.append(action);
        rest = takeItem(rest, marker);
    }

    QStringList conditionTexts;
    for (const AssignCondition& c : conds)
        conditionTexts << c.conditionText();
    QStringList ids;
    QStringList details;
    for (const Action* a : fired) {
        ids << a->id();
        details << a->detailText();
    }
    cellList.add(controller);
    cellList.add(conditionTexts.join(u' '));
    cellList.add(ids.join(u' '));
    cellList.add(details.join(u' '));
}
