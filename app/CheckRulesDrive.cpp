/*
 * Checks the lines that set up drives, their leads, bands and speeds, position queries and steps,
 * and reports findings through add. Each check compares one line and its split items with tables
 * such as driveById, positionOf and stepById, which must be filled from the whole configuration
 * first, because a line may refer to a later one. A line learns whether it holds its id by
 * comparing its own address with the table's entry, so entries must not move in memory meanwhile.
 * Bands must also be checked in file order, since lastBand carries the previous threshold between
 * calls.
 */
#include "app/ConfigCheck.h"

#include "config/ConfigFile.h"
#include "config/Keywords.h"

using namespace Qt::Literals::StringLiterals;

// Rules of the drives: a stick axis that moves one target at a speed from its deflection.

void ConfigCheck::checkDrive(const ConfigItem& e, const Items& items)
{
    // Items are read up to index 6 below without a look at the size, so the caller must pass a
    // line that has at least seven.
    const QString& id = items.at(0).text;
    const DriveInfo d = driveById.value(id);
    // The table holds one entry for an id. A second DRIVE line with the same id stops here, so its
    // other items are not checked against data that belongs to the first.
    if (d.entry != &e) {
        add(e, true,
            QStringLiteral("drive %1 is already defined at %2; this one is dropped")
                .arg(quoted(id), where(d.entry)));
        return;
    }
    if (!controllerById.contains(d.controller))
        add(e, true,
            QStringLiteral("drive %1: no CONTROLLER has the id %2; the drive never moves")
                .arg(quoted(id), quoted(d.controller)));
    // An empty element covers two cases, an unknown button id and a button without a link. That is
    // why buttonById is asked first: it keeps the two messages apart.
    const QString element = linkedElement(d.axis);
    if (!buttonById.contains(d.axis))
        add(e, true,
            QStringLiteral("drive %1: no BUTTON has the id %2").arg(quoted(id), quoted(d.axis)));
    else if (element.isEmpty())
        add(e, true,
            QStringLiteral("drive %1: button %2 links to no element; the drive never moves")
                .arg(quoted(id), quoted(d.axis)));
    else if (!isAxis(element))
        add(e, true,
            QStringLiteral("drive %1: %2 is the button %3, not an axis; a drive needs a stick "
                           "or a trigger")
                .arg(quoted(id), quoted(d.axis), quoted(element)));
    if (d.target.isEmpty())
        add(e, true, QStringLiteral("drive %1 has an empty target").arg(quoted(id)));
    static const char* const commands[] = {"plus", "minus", "stop"};
    // Items 4, 5 and 6 hold the plus, minus and stop commands, so i - 4 picks the name: item 6
    // gives commands[2], "stop". A command made of blanks alone counts as empty.
    for (qsizetype i = 4; i < 7; ++i) {
        if (items.at(i).text.trimmed().isEmpty())
            add(e, true,
                QStringLiteral("drive %1: the %2 command is empty")
                    .arg(quoted(id), QLatin1StringView(commands[i - 4])));
    }
    // A drive needs exactly one kind of speed source. Any number of bands passes here, and a
    // second DRIVE_SPEED line is left to checkDriveSpeed.
    if (d.bands.isEmpty() && d.speeds.isEmpty())
        add(e, true,
            QStringLiteral("drive %1 has neither DRIVE_BAND nor DRIVE_SPEED lines; it sends "
                           "nothing")
                .arg(quoted(id)));
    else if (!d.bands.isEmpty() && !d.speeds.isEmpty())
        add(e, true,
            QStringLiteral("drive %1 has both DRIVE_BAND lines (%2) and a DRIVE_SPEED line "
                           "(%3); give it one or the other")
                .arg(quoted(id), where(d.bands.first()), where(d.speeds.first())));
    // Skipped for a missing link or a plain button, which have been reported above; a clash on
    // such an element would only add noise.
    if (!element.isEmpty() && isAxis(element))
        checkDriveOverlap(id, d);
    // The reverse of the test in checkDriveLead: without a lead, %p has no target to stand for.
    // Only plus and minus are searched, not the stop command.
    if (d.leads.isEmpty() &&
        (items.at(4).text.contains("%p"_L1) || items.at(5).text.contains("%p"_L1)))
        add(e, true,
            QStringLiteral("drive %1: %p stands for a bounded drive's target, but the drive has no "
                           "DRIVE_LEAD line; the drive is left out")
                .arg(quoted(id)));
}

// Checks the lead line that makes a drive bounded. Besides its own value it looks back at the
// DRIVE line, because a lead puts extra demands on the commands and the target there.
void ConfigCheck::checkDriveLead(const ConfigItem& e, const Items& items)
{
    const QString& id = items.at(0).text;
    const auto d = driveById.constFind(id);
    if (d == driveById.constEnd()) {
        add(e, true,
            QStringLiteral("DRIVE_LEAD: no DRIVE has the id %1; the line is never used")
                .arg(quoted(id)));
        return;
    }
    // The first lead in the list is the one checked in full. A later one is reported and goes no
    // further, so faults of the drive itself are not reported once per lead.
    if (d->leads.value(0) != &e) {
        add(e, true,
            QStringLiteral("DRIVE_LEAD %1: the drive already has a lead at %2; the drive is left "
                           "out")
                .arg(quoted(id), where(d->leads.value(0))));
        return;
    }
    double lead = 0;
    // The range test runs only on a number that could be read, so bad text gets one message, not
    // two. Both ends are allowed: 0.1 and 5 pass, 5.5 is reported.
    if (driveNumber(e, u"lead"_s, items.at(1).text, &lead) && !(lead >= 0.1 && lead <= 5))
        add(e, true,
            QStringLiteral("DRIVE_LEAD %1: %2 s is outside 0.1 to 5 s; the drive is left out")
                .arg(quoted(id), items.at(1).text));
    // The items passed in belong to the DRIVE_LEAD line, so the DRIVE line has to be split again
    // to reach its commands.
    const Items drive = splitItems(d->entry->itemText);
    static const char* const sides[] = {"plus", "minus"};
    for (int i = 0; i < 2; ++i) {
        // value() gives an empty item when the DRIVE line is too short, which then counts as a
        // command without %p. The finding is placed on the DRIVE line, where the command has to be
        // changed.
        if (!drive.value(4 + i).text.contains("%p"_L1))
            add(*d->entry, true,
                QStringLiteral("drive %1 is bounded (DRIVE_LEAD at %2), but its %3 command %4 "
                               "has no %p for the target; the drive is left out")
                    .arg(quoted(id), where(&e), QLatin1StringView(sides[i]),
                         quoted(drive.value(4 + i).text)));
    }
    if (!positionOf.contains(d->target))
        add(e, true,
            QStringLiteral("DRIVE_LEAD %1: the target %2 has no POSITION line, so its position "
                           "is never known; the drive is left out")
                .arg(quoted(id), quoted(d->target)));
}

void ConfigCheck::checkPosition(const ConfigItem& e, const Items& items)
{
    const QString& target = items.at(0).text;
    // The table is keyed by the target text as written, so two spellings that differ in blanks are
    // two targets here.
    if (positionOf.value(target) != &e) {
        add(e, true,
            QStringLiteral("POSITION: the target %1 already has a position query at %2; this "
                           "one is dropped")
                .arg(quoted(target), where(positionOf.value(target))));
        return;
    }
    if (target.trimmed().isEmpty())
        add(e, true, QStringLiteral("POSITION has an empty target"));
    if (items.at(1).text.trimmed().isEmpty())
        add(e, true, QStringLiteral("POSITION %1: the query is empty").arg(quoted(target)));
}

// Reports ASSIGN lines that compete with a drive, first on the same axis of the same controller,
// then on the same target. It expects an axis that links to an element, which checkDrive makes
// sure of before the call.
void ConfigCheck::checkDriveOverlap(const QString& id, const DriveInfo& d)
{
    const QString element = linkedElement(d.axis);
    // The key joins controller id and element with a line break, the same form checkStep uses.
    // Whatever fills firstAssignOn must build it alike, or the lookup finds nothing.
    const ConfigItem* assign = firstAssignOn.value(d.controller + u'\n' + element);
    if (assign)
        add(*d.entry, false,
            QStringLiteral("drive %1: %2 also has ASSIGN lines on %3 (the first at %4); both "
                           "fire on its moves")
                .arg(quoted(id), quoted(d.axis), quoted(d.controller), where(assign)));
    const auto other = assignToTarget.constFind(d.target);
    if (other != assignToTarget.constEnd())
        add(*d.entry, false,
            QStringLiteral("drive %1: target %2 also gets commands from ASSIGN lines (action "
                           "%3 at %4); one source's Stop stops the other's move")
                .arg(quoted(id), quoted(d.target), quoted(other->second), where(other->first)));
}

// Reads a number for the drive, band, speed and step checks. On success it sets *v and returns
// true; otherwise it reports the text and leaves *v alone, so callers must test the result before
// they use the value. The message takes the line's name from Keywords::find, so e has to carry a
// keyword known there.
bool ConfigCheck::driveNumber(const ConfigItem& e, const QString& what, const QString& text,
                              double* v)
{
    if (plainNumber(text)) {
        *v = text.toDouble();
        return true;
    }
    add(e, true,
        QStringLiteral("%1 %2: %3 %4 is not a plain number%5")
            .arg(QString(Keywords::find(e.keyword)->name), quoted(e.firstItem), what, quoted(text),
                 commaHint(text)));
    return false;
}

// Checks one band: its command, the optional speed and the threshold. An unusable threshold ends
// the check before lastBand is touched, so it does not serve as a measure for later bands.
void ConfigCheck::checkDriveBand(const ConfigItem& e, const Items& items)
{
    const QString& id = items.at(0).text;
    if (!driveById.contains(id)) {
        add(e, true,
            QStringLiteral("DRIVE_BAND: no DRIVE has the id %1; the band is never used")
                .arg(quoted(id)));
        return;
    }
    if (items.at(2).text.trimmed().isEmpty())
        add(e, true, QStringLiteral("DRIVE_BAND %1: the speed command is empty").arg(quoted(id)));
    double speed = 0;
    if (items.size() > 3) {
        if (driveNumber(e, u"speed"_s, items.at(3).text, &speed) && !(speed > 0))
            add(e, true,
                QStringLiteral("DRIVE_BAND %1: the speed %2 is not above 0; the drive is left out")
                    .arg(quoted(id), items.at(3).text));
    } else if (!driveById.value(id).leads.isEmpty()) {
        add(e, true,
            QStringLiteral("DRIVE_BAND %1: a bounded drive's band gives its speed in units a "
                           "second after its command; the drive is left out")
                .arg(quoted(id)));
    }
    double th = 0;
    if (!driveNumber(e, u"threshold"_s, items.at(1).text, &th))
        return;
    // Both ends are excluded, and the negated form would catch a NaN as well, which fails each
    // comparison.
    if (!(th > 0 && th < 1)) {
        add(e, true,
            QStringLiteral("DRIVE_BAND %1: threshold %2 is not between 0 and 1 (both left out)")
                .arg(quoted(id), items.at(1).text));
        return;
    }
    const auto last = lastBand.constFind(id);
    // Only a rising threshold is remembered. With 0.2, 0.5, 0.4 and 0.45, the last two are both
    // reported against 0.5, because 0.4 did not replace it. Equal thresholds are reported too.
    if (last != lastBand.constEnd() && !(th > last->first))
        add(e, true,
            QStringLiteral("DRIVE_BAND %1: threshold %2 is not above %3 at %4; each band's "
                           "threshold must rise above the one before")
                .arg(quoted(id), items.at(1).text)
                .arg(last->first)
                .arg(where(last->second)));
    else
        lastBand.insert(id, {th, &e});
}

void ConfigCheck::checkDriveSpeed(const ConfigItem& e, const Items& items)
{
    const QString& id = items.at(0).text;
    const auto d = driveById.constFind(id);
    if (d == driveById.constEnd()) {
        add(e, true,
            QStringLiteral("DRIVE_SPEED: no DRIVE has the id %1; the line is never used")
                .arg(quoted(id)));
        return;
    }
    // Only the first speed line is checked further; later ones are reported as dropped.
    if (d->speeds.value(0) != &e) {
        add(e, true,
            QStringLiteral("DRIVE_SPEED %1: the drive already has a speed line at %2; this one "
                           "is dropped")
                .arg(quoted(id), where(d->speeds.value(0))));
        return;
    }
    if (!items.at(1).text.contains("%v"_L1))
        add(e, true,
            QStringLiteral("DRIVE_SPEED %1: the template %2 has no %v for the speed")
                .arg(quoted(id), quoted(items.at(1).text)));
    double low = 0;
    double high = 0;
    // Both limits are read before either result is used, so two bad numbers give two messages. The
    // comparison needs both, since a limit that failed still holds its starting 0.
    const bool lowOk = driveNumber(e, u"MIN"_s, items.at(2).text, &low);
    const bool highOk = driveNumber(e, u"MAX"_s, items.at(3).text, &high);
    if (lowOk && highOk && !(low < high))
        add(e, true,
            QStringLiteral("DRIVE_SPEED %1: MIN %2 is not below MAX %3")
                .arg(quoted(id), items.at(2).text, items.at(3).text));
    double expo = 0;
    // Expo is optional, and its ends 0 and 1 are allowed.
    if (items.size() > 4 && driveNumber(e, u"expo"_s, items.at(4).text, &expo) &&
        !(expo >= 0 && expo <= 1))
        add(e, true,
            QStringLiteral("DRIVE_SPEED %1: expo %2 is outside 0 to 1")
                .arg(quoted(id), items.at(4).text));
}

// Checks a step, one move by DELTA on a button press. After the test for a repeated id the checks
// do not stop at the first fault, so one pass can report several.
void ConfigCheck::checkStep(const ConfigItem& e, const Items& items)
{
    const QString& id = items.at(0).text;
    if (stepById.value(id) != &e) {
        add(e, true,
            QStringLiteral("step %1 is already defined at %2; both are left out")
                .arg(quoted(id), where(stepById.value(id))));
        return;
    }
    const QString& controller = items.at(1).text;
    const QString& button = items.at(2).text;
    const QString& target = items.at(3).text;
    if (!controllerById.contains(controller))
        add(e, true,
            QStringLiteral("step %1: no CONTROLLER has the id %2; the step never moves")
                .arg(quoted(id), quoted(controller)));
    const QString element = linkedElement(button);
    if (!buttonById.contains(button))
        add(e, true,
            QStringLiteral("step %1: no BUTTON has the id %2").arg(quoted(id), quoted(button)));
    else if (element.isEmpty())
        add(e, true,
            QStringLiteral("step %1: button %2 links to no element; the step never moves")
                .arg(quoted(id), quoted(button)));
    else if (isAxis(element))
        add(e, true,
            QStringLiteral("step %1: %2 is the axis %3; a step is made by pressing a button")
                .arg(quoted(id), quoted(button), quoted(element)));
    if (!items.at(4).text.contains("%p"_L1))
        add(e, true,
            QStringLiteral("step %1: the move %2 has no %p for the target; the step is left out")
                .arg(quoted(id), quoted(items.at(4).text)));
    double delta = 0;
    // A negative DELTA passes; only zero is reported.
    if (driveNumber(e, u"DELTA"_s, items.at(5).text, &delta) && delta == 0)
        add(e, true,
            QStringLiteral("step %1: DELTA 0 moves nothing; the step is left out").arg(quoted(id)));
    if (!positionOf.contains(target))
        add(e, true,
            QStringLiteral("step %1: the target %2 has no POSITION line, so its position is "
                           "never known; the step is left out")
                .arg(quoted(id), quoted(target)));
    // Without this test, a step and a drive that both link to nothing would compare as equal,
    // empty elements and be reported as sharing one.
    if (!element.isEmpty()) {
        if (const ConfigItem* assign = firstAssignOn.value(controller + u'\n' + element))
            add(e, false,
                QStringLiteral("step %1: %2 also has ASSIGN lines on %3 (the first at %4); both "
                               "fire on its presses")
                    .arg(quoted(id), quoted(button), quoted(controller), where(assign)));
        for (const QString& driveId : std::as_const(driveOrder)) {
            const DriveInfo& d = driveById[driveId];
            // The button ids may differ; what counts is the element they link to on the same
            // controller.
            if (d.controller == controller && linkedElement(d.axis) == element)
                add(e, false,
                    QStringLiteral("step %1: %2 also drives %3 on %4")
                        .arg(quoted(id), quoted(button), quoted(driveId), quoted(controller)));
        }
    }
    // Nothing is reported when inStopAll is empty. Otherwise one listed Stop for the target is
    // enough, and a target without any Stop is reported.
    if (!inStopAll.isEmpty()) {
        bool stopped = false;
        for (const QString& stop : stopsOfTarget.value(target))
            stopped = stopped || inStopAll.contains(stop);
        if (!stopped)
            add(e, false,
                QStringLiteral("step %1: STOP_ALL has no Stop for %2, so Stop all does not end "
                               "its step")
                    .arg(quoted(id), quoted(target)));
    }
}
