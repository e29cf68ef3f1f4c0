/*
 * Waits for one gamepad button or axis to move, combines it with the operator's texts into
 * configuration lines and appends those to the first top file. start() notes where the axes rest
 * and takes a snapshot (`chain`, `topBytes`), takes() watches the pads, learned() fills the form,
 * and plan() builds the lines that showLines() previews and append() writes. `state` goes from
 * Waiting to Learned to Idle, and plan() works only in Learned. append() compares the disk with
 * the snapshot, checks a copy, commits it and then looks for the plan in the loaded tables; if it
 * is not there, the old bytes go back.
 */
#include "app/Learn.h"

#include "app/ConfigCheck.h"
#include "binding/Action.h"
#include "binding/ActionTable.h"
#include "binding/Assign.h"
#include "binding/AssignTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "binding/Dispatcher.h"
#include "binding/DriveDef.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {
// Words the file's tokenizer would split or end a line at cannot go into a quoted item.
bool quotable(const QString& s)
{
    return !s.contains(u'"') && !s.contains(u'\n') && !s.contains(u'\r') && !s.contains(u'#');
}

QString quoted(const QString& s)
{
    return u'"' + s + u'"';
}

// What people write for a number, and the checker and the loader read alike.
bool plainNumber(const QString& s)
{
    // Takes "5", "-1.5", "5." and ".5", but not "1e3", "1,5" or an empty string. \z is used
    // because $ would also match before a final line break.
    static const QRegularExpression re(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\z"));
    return s.size() <= 32 && re.match(s).hasMatch();
}

// How far the element is from where it rested, as a share of the most it can travel.
bool pastHalfWay(double value, double atRest)
{
    // For values from -1 to 1. A stick resting at 0 can travel 1, so it must pass 0.5 either way;
    // a trigger resting at -1 can travel 2, so it must rise above 0.
    const double reach = std::max(1.0 - atRest, atRest + 1.0);
    return std::abs(value - atRest) > reach / 2;
}

// The first `most` items of a directive's item text.
QStringList itemsOf(const QString& text, int most)
{
    QStringList out;
    QStringView rest(text);
    // A short line gives fewer items. Callers read them with value(n), which is empty for a
    // missing one, so they need no length check.
    while (out.size() < most && !rest.trimmed().isEmpty()) {
        QString item;
        rest = takeItem(rest, item);
        out << item;
    }
    return out;
}

// Slow commands before fast ones, by the words people name speeds with; others keep their
// place in the middle.
int speedRank(const QString& command)
{
    // The slow words are tested first, so a command holding both "slow" and "max" ranks 0.
    // "SpeedMiddle" has none of the words and ranks 1.
    const QString c = command.toLower();
    if (c.contains(QLatin1String("low")) || c.contains(QLatin1String("slow")))
        return 0;
    if (c.contains(QLatin1String("high")) || c.contains(QLatin1String("fast")) ||
        c.contains(QLatin1String("max")))
        return 2;
    return 1;
}

QString nodeOf(const QString& target)
{
    // The part before the first dot: "arm.left" gives "arm", and a target without a dot is
    // returned whole.
    return target.section(u'.', 0, 0);
}

// The file's bytes, up to what one reading takes at most.
bool readBytes(const QString& path, QByteArray* out, QString* reason)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *reason = f.errorString();
        return false;
    }
    *out = f.read(ConfigFile::maxTotalBytes + 1);
    // One byte more than the limit was asked for, which tells a file of exactly the limit
    // (accepted) from a longer one.
    if (out->size() > ConfigFile::maxTotalBytes) {
        *reason = QStringLiteral("the file passes %1 MiB, so lines at its end are never read")
                      .arg(ConfigFile::maxTotalBytes / (1024 * 1024));
        return false;
    }
    return true;
}

QString lineCount(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(n);
}
} // namespace

Learn::Chain Learn::Chain::of(const ConfigFile& config)
{
    Chain c;
    QHash<QString, qsizetype> driveAt; // drive id -> its place in c.drives
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const ConfigItem& e : config.entries()) {
        // Entries without a file stay out of the ids and the fingerprint. checkCopy() carries the
        // same entries over by hand.
        if (e.file.isEmpty())
            continue;
        // The line break after each piece keeps "ab" + "c" apart from "a" + "bc". File and line
        // number are hashed too, so an entry that merely moved also changes the fingerprint.
        for (const QString& s : {e.keyword, e.itemText, e.file, QString::number(e.line)}) {
            hash.addData(s.toUtf8());
            hash.addData(QByteArrayView("\n", 1));
        }
        const QString key = e.keyword.toUpper();
        const QString folded = e.firstItem.toLower();
        if (key == QLatin1String("ACTION")) {
            // The first ACTION with an id is the one kept; a repeated one adds nothing. Ids are
            // stored in lower case behind a letter for their kind, "a:l1" for L1, so an action and
            // a button may share an id without clashing. BUTTON and DRIVE work the same way.
            if (!c.ids.contains(QStringLiteral("a:") + folded)) {
                const QStringList items = itemsOf(e.itemText, 4);
                c.actions.append({items.value(0), items.value(1), items.value(2), items.value(3)});
            }
            c.ids.insert(QStringLiteral("a:") + folded);
        } else if (key == QLatin1String("BUTTON")) {
            if (!c.ids.contains(QStringLiteral("b:") + folded)) {
                const QStringList items = itemsOf(e.itemText, 3);
                c.buttons.append({items.value(0), items.value(1), items.value(2)});
            }
            c.ids.insert(QStringLiteral("b:") + folded);
        } else if (key == QLatin1String("DRIVE")) {
            if (!c.ids.contains(QStringLiteral("d:") + folded)) {
                const QStringList items = itemsOf(e.itemText, 4);
                driveAt.insert(items.value(0), c.drives.size());
                c.drives.append({items.value(0), items.value(3), QString(), {}});
            }
            c.ids.insert(QStringLiteral("d:") + folded);
        }
    }
    // A second pass, so that a band or speed line is matched even when it stands before its DRIVE
    // line.
    for (const ConfigItem& e : config.entries()) {
        const QString key = e.keyword.toUpper();
        if (e.file.isEmpty() ||
            (key != QLatin1String("DRIVE_BAND") && key != QLatin1String("DRIVE_SPEED")))
            continue;
        // -1 stands for a drive id that no DRIVE line gave; such a line is ignored. The id must
        // match in case here, unlike in `ids`.
        const qsizetype at = driveAt.value(e.firstItem, -1);
        if (at < 0)
            continue;
        DriveLine& d = c.drives[at];
        const QStringList items = itemsOf(e.itemText, 3);
        if (key == QLatin1String("DRIVE_BAND"))
            d.bands << items.value(2);
        else if (d.speedTemplate.isEmpty())
            d.speedTemplate = items.value(1);
    }
    // Faults are hashed as well, so an edit that only changes what the reader complains about
    // still counts as a change.
    for (const ConfigFault& f : config.faults())
        hash.addData((f.file + QString::number(f.line) + f.text + u'\n').toUtf8());
    c.fingerprint = hash.result();
    return c;
}

const Learn::Chain::Button* Learn::Chain::buttonOf(const QString& element) const
{
    // The first match in file order. The pointer leads into `buttons` and is good only until the
    // chain is assigned again, which is why Plan stores copies of the strings.
    for (const Button& b : buttons) {
        if (b.element == element)
            return &b;
    }
    return nullptr;
}

const Learn::Chain::ActionLine* Learn::Chain::action(const QString& id) const
{
    for (const ActionLine& a : actions) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

Learn::Learn(QWidget* parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, &Learn::gaveUp);
    for (QLineEdit* e :
         {ui.targetLE, ui.commandLE, ui.minusLE, ui.releaseLE, ui.band1LE, ui.band2LE, ui.band3LE,
          ui.speedTemplateLE, ui.speedMinLE, ui.speedMaxLE, ui.speedExpoLE})
        connect(e, &QLineEdit::textChanged, this, &Learn::showLines);
    // The speeds follow the target until the operator changes one of them.
    for (QLineEdit* e : {ui.band1LE, ui.band2LE, ui.band3LE, ui.speedTemplateLE})
        connect(e, &QLineEdit::textEdited, this, [this] { speedsEdited = true; });
    // fillSpeeds() uses setText(), which emits textChanged but not textEdited. The preview
    // therefore follows, while speedsEdited stays false and the next change of the target may fill
    // the speeds again.
    connect(ui.targetLE, &QLineEdit::textChanged, this, [this] {
        if (isAxis && !speedsEdited)
            fillSpeeds();
    });
    connect(ui.actionCB, &QComboBox::currentIndexChanged, this, &Learn::showLines);
    connect(ui.driveModeCB, &QComboBox::currentIndexChanged, this, [this] {
        showDriveMode();
        showLines();
    });
    connect(ui.cancelB, &QPushButton::clicked, this, &QDialog::reject);
    // Closed in any way: the pads' changes count again (a learned release is still Learn's).
    connect(this, &QDialog::rejected, this, [this] {
        state = State::Idle;
        timeout.stop();
    });
    // The empty pad list makes start() keep the rest positions it already has.
    connect(ui.againB, &QPushButton::clicked, this, [this] {
        if (loaded.config)
            start(loaded, {});
    });
    connect(ui.appendB, &QPushButton::clicked, this, [this] {
        // The text is not needed here, because append() shows its outcome in the status line
        // itself.
        QString reason;
        append(&reason);
    });
}

void Learn::start(const Loaded& tables, const QList<Pad*>& pads)
{
    loaded = tables;
    // Without pads the earlier rest positions stay, so a stick still held when Learn is started
    // again is not measured as being at rest. The key is the pad's address and the values are in
    // axis order.
    if (!pads.isEmpty() || rest.isEmpty()) {
        rest.clear();
        for (const Pad* p : pads) {
            QList<double> values;
            for (const Axis* a : p->axes())
                values.append(a->value());
            rest.insert(p, values);
        }
    }
    pad = nullptr;
    index = -1;
    state = State::Waiting;
    const QStringList tops = loaded.config ? loaded.config->topFiles() : QStringList();
    shownPath = tops.value(0);
    realPath = ConfigWriter::realFile(shownPath);
    QString why;
    chain = Chain();
    topBytes.clear();
    // If the file cannot be read or written, the loaded configuration still supplies ids and
    // proposals for the form. append() goes through readDisk() again and refuses there, with the
    // reason.
    if (!readDisk(&topBytes, &chain, &why))
        chain = Chain::of(*loaded.config);
    const QString file = realPath.isEmpty() ? shownPath : realPath;
    ui.fileL->setText(
        realPath == QFileInfo(shownPath).absoluteFilePath() || realPath.isEmpty()
            ? file.left(300)
            : tr("%1 (through the link %2)").arg(file.left(300), shownPath.left(200)));
    ui.statusL->setText(tr("Press the element to bind (within %1 s)...").arg(waitMs / 1000));
    ui.elementL->clear();
    ui.buttonLineL->clear();
    ui.linesPE->clear();
    ui.appendB->setEnabled(false);
    ui.cancelB->setText(tr("Cancel"));
    showDriveMode();
    timeout.start(waitMs);
    show();
    raise();
}

// Gives two views of the disk: `top` has the bytes of the one file Learn writes to, `disk` the
// summary of the whole configuration read anew. append() needs both to tell whether anything
// changed since the preview.
bool Learn::readDisk(QByteArray* top, Chain* disk, QString* reason) const
{
    if (realPath.isEmpty() || !QFileInfo(realPath).isFile()) {
        *reason = tr("%1 is not a file that can be written").arg(shownPath.left(200));
        return false;
    }
    // A file made read-only is not to be changed, though its folder would allow a new copy.
    if (!QFileInfo(realPath).isWritable()) {
        *reason = tr("%1 is read-only").arg(realPath.left(200));
        return false;
    }
    if (!readBytes(realPath, top, reason))
        return false;
    *disk = Chain::of(loaded.config->reread());
    return true;
}

// True means Learn has used up this change of the pad; false leaves it to the caller.
bool Learn::takes(Pad* p)
{
    // Checked before `state`, so the learned element is held back until it is released even after
    // the dialog is closed or the lines are appended. A stick that rested at 0.02 counts as
    // released at 0.08, being 0.06 away.
    if (releasePending && p == pad && p->lastIsAxis() == isAxis && p->lastIndex() == index) {
        // Back at rest ends it; a stick that never returns exactly counts near its rest.
        const bool atRest =
            isAxis ? std::abs(p->axes().at(index)->value() - rest.value(p).value(index, 0.0)) < 0.1
                   : !p->buttons().at(index)->value();
        // The change that brings the element back to rest is still used up; the one after it is
        // the first to get through.
        if (atRest)
            releasePending = false;
        return true;
    }
    if (state != State::Waiting)
        return false;
    // Only a press or a move past half way is learned. A button being let go or a slight drift is
    // swallowed and Learn goes on waiting. An axis of a pad not seen by start() counts as resting
    // at 0.
    const int i = p->lastIndex();
    if (p->lastIsAxis()) {
        if (i < p->axes().size() &&
            pastHalfWay(p->axes().at(i)->value(), rest.value(p).value(i, 0.0)))
            learned(p, true, i);
    } else if (i < p->buttons().size() && p->buttons().at(i)->value()) {
        learned(p, false, i);
    }
    // Nothing the pad does while Learn waits is sent.
    return true;
}

void Learn::padGone(Pad* p)
{
    // The pad's address must not be used after this. A learned element goes with its pad, since
    // plan() reads the name and controller from it, while a Learn that is still waiting carries on
    // with the other pads.
    rest.remove(p);
    if (p == pad) {
        releasePending = false;
        pad = nullptr;
        if (state == State::Learned)
            state = State::Idle;
    }
}

void Learn::gaveUp()
{
    if (state != State::Waiting)
        return;
    // From here takes() returns false again, so the pads' changes go back to the caller.
    state = State::Idle;
    ui.statusL->setText(tr("No press within %1 s: Learn gave up.").arg(waitMs / 1000));
}

void Learn::fillActions()
{
    // The choice is remembered by action id, not by row, because the list may have changed. If
    // that action is gone, the first row, "A new action", is selected. Signals are blocked so that
    // no preview is built from a half-filled list.
    const QString was = ui.actionCB->currentData().toString();
    const QSignalBlocker quiet(ui.actionCB);
    ui.actionCB->clear();
    ui.actionCB->addItem(tr("A new action"), QString());
    if (isAxis)
        return;
    for (const Chain::ActionLine& a : chain.actions) {
        // Actions whose target starts with "--" are not offered; plan() turns down such a target
        // when it is typed, too.
        if (!a.target.startsWith(QLatin1String("--")))
            ui.actionCB->addItem(QStringLiteral("%1  %2").arg(a.id, a.name.left(60)), a.id);
    }
    ui.actionCB->setCurrentIndex(std::max(0, ui.actionCB->findData(was)));
}

void Learn::fillSpeeds()
{
    const QString target = ui.targetLE->text().trimmed();
    // What the configuration already sends that target, then its node, as speeds.
    QStringList found;
    QSet<QString> seen;
    QString speedTemplate;
    // Two passes, so the target's own speeds are found before those of its node. For "arm.left"
    // the first pass takes drives and actions of "arm.left", the second those of "arm.right" or
    // "arm". `seen` drops commands met before.
    for (const bool sameTarget : {true, false}) {
        auto near = [&](const QString& t) {
            return !target.isEmpty() &&
                   (sameTarget ? t == target : nodeOf(t) == nodeOf(target) && t != target);
        };
        for (const Chain::DriveLine& d : chain.drives) {
            if (!near(d.target))
                continue;
            for (const QString& b : d.bands) {
                if (!b.trimmed().isEmpty() && quotable(b) && !seen.contains(b)) {
                    seen.insert(b);
                    found << b;
                }
            }
            // The first template found is kept, so one from the same target wins over one from a
            // neighbour.
            if (speedTemplate.isEmpty())
                speedTemplate = d.speedTemplate;
        }
        for (const Chain::ActionLine& a : chain.actions) {
            // An action counts as a speed when its first word contains "speed" in any case. A
            // command with %v is a template and not a fixed speed, so it is passed over.
            const QString word = a.command.trimmed().section(u' ', 0, 0);
            if (near(a.target) && word.contains(QLatin1String("speed"), Qt::CaseInsensitive) &&
                !a.command.contains(QLatin1String("%v")) && !seen.contains(a.command) &&
                quotable(a.command)) {
                seen.insert(a.command);
                found << a.command;
            }
        }
    }
    // A stable sort, so among commands of equal rank the target's own stay ahead of its
    // neighbours'. SpeedHigh, SpeedLow, SpeedMiddle come out as low, middle, high.
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return speedRank(a) < speedRank(b);
    });
    // Three fields are filled from any number of commands: five give places 0, 2 and 4, four give
    // 0, 1 and 3. With one or two the remaining fields stay empty, and plan() writes no line for
    // an empty field.
    QStringList bands;
    if (found.isEmpty())
        bands = {QStringLiteral("SpeedLow"), QStringLiteral("SpeedMiddle"),
                 QStringLiteral("SpeedHigh")};
    else if (found.size() < 3)
        bands = found;
    else
        bands = {found.first(), found.at((found.size() - 1) / 2), found.last()};
    QLineEdit* const edits[] = {ui.band1LE, ui.band2LE, ui.band3LE};
    for (int i = 0; i < 3; ++i)
        edits[i]->setText(bands.value(i));
    ui.speedTemplateLE->setText(speedTemplate.isEmpty() || !quotable(speedTemplate)
                                    ? QStringLiteral("SetSpeed %v")
                                    : speedTemplate);
}

void Learn::showDriveMode()
{
    // Only a learned axis has a drive to shape.
    const bool drive = isAxis && state == State::Learned;
    // Entry 0 of the mode box is the banded drive; plan() relies on the same order.
    const bool banded = ui.driveModeCB->currentIndex() == 0;
    const QList<QWidget*> bands{ui.bandsCaptionL, ui.band1LE, ui.band2LE, ui.band3LE};
    const QList<QWidget*> speed{ui.speedCaptionL, ui.speedTemplateLE, ui.speedMinLE, ui.speedMaxLE,
                                ui.speedExpoLE};
    for (QWidget* w : bands)
        w->setVisible(drive && banded);
    for (QWidget* w : speed)
        w->setVisible(drive && !banded);
    ui.driveModeCB->setVisible(drive);
    ui.driveModeCaptionL->setVisible(drive);
}

void Learn::learned(Pad* p, bool axis, int i)
{
    timeout.stop();
    pad = p;
    isAxis = axis;
    index = i;
    // The element is still pressed or deflected at this moment, so takes() has to hold back its
    // changes until it is at rest.
    releasePending = true;
    state = State::Learned;
    const Elem* e = axis ? static_cast<const Elem*>(p->axes().at(i))
                         : static_cast<const Elem*>(p->buttons().at(i));
    ui.elementL->setText(QStringLiteral("%1 (%2)").arg(e->name(), p->controllerId()));
    const Chain::Button* def = chain.buttonOf(e->name());
    ui.buttonLineL->setText(
        def ? QStringLiteral("BUTTON  %1  %2  %3")
                  .arg(def->id, quoted(def->element), quoted(def->display.left(80)))
            : tr("(no BUTTON line yet: Learn adds one)"));
    fillActions();
    // fillActions() may have restored the choice made for the element before; a new element starts
    // with a new action.
    ui.actionCB->setCurrentIndex(0);
    ui.commandCaptionL->setText(axis ? tr("Command one way") : tr("Command"));
    ui.minusLE->setVisible(axis);
    ui.minusCaptionL->setVisible(axis);
    ui.actionCB->setVisible(!axis);
    ui.actionCaptionL->setVisible(!axis);
    speedsEdited = false;
    {
        // The box's handler would preview the lines with the previous element's speeds.
        // showDriveMode() and showLines() are called below, once the fields are filled.
        const QSignalBlocker quiet(ui.driveModeCB);
        ui.driveModeCB->setCurrentIndex(0);
    }
    if (axis)
        fillSpeeds();
    showDriveMode();
    ui.statusL->setText(axis ? tr("An axis: Learn proposes a DRIVE for it, banded unless "
                                  "Proportional is chosen.")
                             : tr("Pick an action, or enter a target and a command."));
    showLines();
}

QString Learn::freeId(const QString& prefix, const QStringList& taken) const
{
    // The prefix decides which ids count: "D_L" is looked up among the drives, "L" among the
    // actions.
    const QString kind =
        prefix.startsWith(QLatin1String("D_")) ? QStringLiteral("d:") : QStringLiteral("a:");
    for (int n = 1; n < 1000000; ++n) {
        const QString id = prefix + QString::number(n);
        // `taken` has the ids already given out in the current plan, which `chain` does not know
        // yet. With L1 in the file, the press gets L2 and the release L3. Case is ignored on both
        // sides.
        if (!taken.contains(id, Qt::CaseInsensitive) && !chain.ids.contains(kind + id.toLower()))
            return id;
    }
    return prefix;
}

QStringList Learn::lines(QString* reason) const
{
    return plan(reason).lines;
}

// Works out the lines, and the values behind them, from the form and the snapshot, and changes
// nothing. A refusal returns an empty Plan, so empty `lines` means failure; a plan that succeeds
// has at least one line. The other fields let missingFromTables() check the reload without parsing
// the lines again.
Learn::Plan Learn::plan(QString* reason) const
{
    Plan p;
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return Plan();
    };
    if (state != State::Learned || !pad)
        return refuse(tr("no element learned"));
    const Elem* e = isAxis ? static_cast<const Elem*>(pad->axes().at(index))
                           : static_cast<const Elem*>(pad->buttons().at(index));
    QStringList out;
    QStringList taken;
    p.element = e->name();
    // An element that has a BUTTON line keeps its id. Otherwise the id is B_ and the element's
    // name, with _2, _3 and so on added while it is in use, and the new BUTTON line goes first.
    if (const Chain::Button* def = chain.buttonOf(e->name())) {
        p.buttonId = def->id;
    } else {
        p.buttonId = QStringLiteral("B_") + e->name();
        for (int n = 2; chain.ids.contains(QStringLiteral("b:") + p.buttonId.toLower()); ++n)
            p.buttonId = QStringLiteral("B_%1_%2").arg(e->name()).arg(n);
        out << QStringLiteral("BUTTON  %1  %2  %3")
                   .arg(p.buttonId, quoted(e->name()), quoted(e->name()));
    }
    const QString target = ui.targetLE->text().trimmed();
    const QString command = ui.commandLE->text().trimmed();
    const QString release = ui.releaseLE->text().trimmed();
    const QString picked = ui.actionCB->currentData().toString();
    p.controller = pad->controllerId();
    if (p.controller.isEmpty())
        return refuse(tr("the pad matches no CONTROLLER line"));
    QStringList texts{target, command, release, ui.minusLE->text().trimmed()};
    QStringList bands;
    for (QLineEdit* b : {ui.band1LE, ui.band2LE, ui.band3LE})
        bands << b->text().trimmed();
    const QString speedTemplate = ui.speedTemplateLE->text().trimmed();
    // The speed fields are hidden for a button, so what is left in them must not block its lines.
    if (isAxis)
        texts << bands << speedTemplate;
    for (const QString& s : texts) {
        if (!quotable(s))
            return refuse(tr("quotes, # and line breaks cannot go into a line"));
    }
    // The target is written without quotes, so a space would make two items of it and shift those
    // that follow.
    if (target.contains(u' ') || target.startsWith(QLatin1String("--")))
        return refuse(tr("a target is one word naming a node"));

    if (isAxis) {
        const QString minus = ui.minusLE->text().trimmed();
        if (target.isEmpty() || command.isEmpty() || minus.isEmpty() || release.isEmpty())
            return refuse(tr("a drive needs a target, both commands and a release command"));
        p.driveId = freeId(QStringLiteral("D_L"), taken);
        p.target = target;
        p.plus = command;
        p.minus = minus;
        p.stop = release;
        out << QStringLiteral("DRIVE  %1  %2  %3  %4  %5  %6  %7")
                   .arg(p.driveId, p.controller, p.buttonId, target, quoted(command), quoted(minus),
                        quoted(release));
        if (ui.driveModeCB->currentIndex() == 0) {
            p.bands = bands;
            bool any = false;
            for (int i = 0; i < 3; ++i) {
                // An empty field is skipped but the thresholds do not move up: with just the third
                // field filled, the single line carries bandThresholds[2].
                if (bands.at(i).isEmpty())
                    continue;
                any = true;
                out << QStringLiteral("DRIVE_BAND  %1  %2  %3")
                           .arg(p.driveId, QString::number(bandThresholds[i], 'f', 2),
                                quoted(bands.at(i)));
            }
            if (!any)
                return refuse(tr("a banded drive needs a speed command for one band at least"));
        } else {
            const QString low = ui.speedMinLE->text().trimmed();
            const QString high = ui.speedMaxLE->text().trimmed();
            const QString expo = ui.speedExpoLE->text().trimmed();
            if (!speedTemplate.contains(QLatin1String("%v")))
                return refuse(tr("the speed command needs %v where the speed goes"));
            // These go into the line as typed and unquoted. An empty field is refused as well,
            // since a number needs at least one digit.
            for (const QString& n : {low, high, expo}) {
                if (!plainNumber(n))
                    return refuse(tr("MIN, MAX and expo are plain numbers (with a point, not a "
                                     "comma)"));
            }
            // Set for a proportional drive only; missingFromTables() takes an empty template to
            // mean a banded one.
            p.speedTemplate = speedTemplate;
            out << QStringLiteral("DRIVE_SPEED  %1  %2  %3  %4  %5")
                       .arg(p.driveId, quoted(speedTemplate), low, high, expo);
        }
        p.lines = out;
        return p;
    }

    // For a picked action pressTarget and pressCommand stay empty, which tells missingFromTables()
    // that it need only exist.
    p.pressId = picked;
    QString releaseTarget = target;
    if (p.pressId.isEmpty()) {
        if (target.isEmpty() || command.isEmpty())
            return refuse(tr("enter a target and a command, or pick an action"));
        p.pressId = freeId(QStringLiteral("L"), taken);
        p.pressTarget = target;
        p.pressCommand = command;
        taken << p.pressId;
        out << QStringLiteral("ACTION  %1  %2  %3  %4")
                   .arg(p.pressId, quoted(target + u' ' + command), target, quoted(command));
    } else if (const Chain::ActionLine* a = chain.action(p.pressId)) {
        // The release goes to the picked action's target, whatever the target field says. That
        // target comes from the file and has not been through the checks above, so it is checked
        // before it is written unquoted.
        releaseTarget = a->target;
    } else {
        return refuse(tr("action %1 is no longer in the configuration").arg(p.pressId.left(40)));
    }
    if (!release.isEmpty()) {
        if (releaseTarget.isEmpty() || !quotable(releaseTarget) || releaseTarget.contains(u' '))
            return refuse(tr("the picked action's target cannot take a release line"));
        p.releaseId = freeId(QStringLiteral("L"), taken);
        p.releaseTarget = releaseTarget;
        p.releaseCommand = release;
        taken << p.releaseId;
        out << QStringLiteral("ACTION  %1  %2  %3  %4")
                   .arg(p.releaseId, quoted(releaseTarget + u' ' + release), releaseTarget,
                        quoted(release));
    }
    // The two numbers after the button are the condition's type and threshold: "0 1" for the press
    // here, "0 0" for the release below. missingFromTables() looks for the same values.
    out << QStringLiteral("ASSIGN  %1  %2  %3 0 1  %4")
               .arg(quoted(QStringLiteral("Learn ") + e->name()), p.controller, p.buttonId,
                    p.pressId);
    if (!p.releaseId.isEmpty())
        out << QStringLiteral("ASSIGN  %1  %2  %3 0 0  %4")
                   .arg(quoted(QStringLiteral("Learn ") + e->name() + QStringLiteral(" off")),
                        p.controller, p.buttonId, p.releaseId);
    p.lines = out;
    return p;
}

void Learn::showLines()
{
    QString reason;
    const QStringList l = lines(&reason);
    // Kept in a member so that append() writes the very comment line shown in the preview.
    stamp = QDateTime::currentDateTime();
    ui.linesPE->setPlainText(l.isEmpty() ? reason
                                         : QStringLiteral("# Added by Learn on %1\n%2")
                                               .arg(stamp.toString(Qt::ISODate), l.join(u'\n')));
    ui.appendB->setEnabled(!l.isEmpty());
}

// Returns false so that append() can set the reason, show it and leave in one statement.
bool Learn::refuse(QString* reason, const QString& why)
{
    *reason = why;
    ui.statusL->setText(tr("Not appended: %1").arg(why));
    return false;
}

// Returns an empty string when the new lines are accepted, otherwise the complaint. `firstLine` is
// the number, counted from 1, of the first planned line in the copy.
QString Learn::checkCopy(const QString& copy, int firstLine, const Plan& p) const
{
    // The configuration as the reload will read it, with the new copy in the file's place.
    ConfigFile next;
    // Entries that came from no file would be lost by reading the files alone, so they are added
    // first.
    for (const ConfigItem& e : loaded.config->entries()) {
        if (e.file.isEmpty())
            next.add(e.keyword, e.firstItem, e.itemText);
    }
    const QStringList tops = loaded.config->topFiles();
    for (qsizetype i = 0; i < tops.size(); ++i) {
        // The copy is read under the name of the file it will replace, so entries and faults carry
        // `shownPath`, which learnedLine() compares with.
        if (i == 0)
            next.read(copy, shownPath);
        else
            next.read(tops.at(i));
    }
    // With firstLine 12 and three planned lines, lastLine is 14. learnedLine() then accepts 11 to
    // 14, as it includes the comment line above them.
    const int lastLine = firstLine + int(p.lines.size()) - 1;
    auto learnedLine = [&](const QString& file, int line) {
        return file == shownPath && line >= firstLine - 1 && line <= lastLine;
    };
    const ConfigCheck check(next);
    for (const ConfigCheck::Problem& problem : check.problems()) {
        // Only errors in the new lines count; one that was in the configuration before does not
        // stop an append.
        if (problem.error && learnedLine(problem.file, problem.line))
            return problem.toString();
    }
    qsizetype read = 0;
    // Each planned line should come back as one entry. A lower count means that the reader dropped
    // some, even though the checker found no error in them.
    for (const ConfigItem& e : next.entries())
        read += learnedLine(e.file, e.line) ? 1 : 0;
    if (read == p.lines.size())
        return QString();
    // Not all of them read: the reader says why.
    for (const ConfigFault& f : next.faults()) {
        if (f.error && f.text.startsWith(QLatin1String("reading stopped")))
            return ConfigCheck::Problem{f.file, f.line, true, f.text}.toString();
    }
    return tr("only %1 of the %2 would be read").arg(read).arg(lineCount(p.lines.size()));
}

// Looks for the plan in the tables the dialog was given, as they stand after the reload. An empty
// string means that everything is there.
QString Learn::missingFromTables(const Plan& p) const
{
    if (!loaded.actions || !loaded.buttons || !loaded.assigns || !loaded.engine)
        return tr("the window's tables are not known");
    const ButtonDef* button = loaded.buttons->find(p.buttonId);
    // The id alone is not enough: it must also belong to the learned element.
    if (!button || button->elementName() != p.element)
        return tr("button %1 is not loaded").arg(p.buttonId);
    if (!p.driveId.isEmpty()) {
        // The search goes by controller and button. If a different drive answers for that pair,
        // its id does not match and the new one counts as not loaded.
        const DriveDef* d = loaded.engine->drives().find(p.controller, p.buttonId);
        bool same = d && d->id == p.driveId && d->target == p.target && d->plus == p.plus &&
                    d->minus == p.minus && d->stop == p.stop &&
                    d->proportional == !p.speedTemplate.isEmpty();
        // plan() wrote no line for an empty band, so empty ones are dropped before the number and
        // order of the commands are compared.
        if (same && p.speedTemplate.isEmpty()) {
            QStringList bands;
            for (const QString& b : p.bands) {
                if (!b.isEmpty())
                    bands << b;
            }
            same = d->bands.size() == bands.size();
            for (qsizetype i = 0; same && i < bands.size(); ++i)
                same = d->bands.at(i).command == bands.at(i);
        } else if (same) {
            same = d->speedTemplate == p.speedTemplate;
        }
        return same ? QString() : tr("drive %1 is not loaded as written").arg(p.driveId);
    }
    auto actionLoaded = [&](const QString& id, const QString& target, const QString& command) {
        const Action* a = loaded.actions->find(id);
        return a && (command.isEmpty() || (a->target() == target && a->command() == command));
    };
    auto assignLoaded = [&](const QString& id, double threshold) {
        const Action* a = loaded.actions->find(id);
        for (const Assign* s : loaded.assigns->records()) {
            // The assign must have this button as its sole condition; one that needs a second
            // button as well would not fire on the press alone. The thresholds 0 and 1 are exact
            // as doubles, so == is sufficient.
            if (s->controllerId() == p.controller && s->conditions().size() == 1 &&
                s->conditions().first().buttonId() == p.buttonId &&
                s->conditions().first().type() == 0 &&
                s->conditions().first().threshold() == threshold && s->actions().contains(a))
                return true;
        }
        return false;
    };
    if (!actionLoaded(p.pressId, p.pressTarget, p.pressCommand) || !assignLoaded(p.pressId, 1))
        return tr("the press (%1) is not loaded").arg(p.pressId);
    if (!p.releaseId.isEmpty() && (!actionLoaded(p.releaseId, p.releaseTarget, p.releaseCommand) ||
                                   !assignLoaded(p.releaseId, 0)))
        return tr("the release (%1) is not loaded").arg(p.releaseId);
    return QString();
}

bool Learn::append(QString* reason)
{
    // The plan rests on the snapshot, so it may be used only if the comparison below finds the
    // disk unchanged.
    Plan p = plan(reason);
    if (p.lines.isEmpty())
        return refuse(reason, *reason);
    if (!loaded.config)
        return refuse(reason, tr("no configuration"));
    // As it is now: another editor may have changed it while Learn waited.
    QByteArray now;
    Chain disk;
    // Resolved again, because the link may lead to another file by now.
    realPath = ConfigWriter::realFile(shownPath);
    if (!readDisk(&now, &disk, reason))
        return refuse(reason, *reason);
    // The bytes cover the file to be written, the fingerprint the configuration as a whole. On a
    // difference nothing is written: the snapshot and preview are renewed, and the operator can
    // append again after seeing the new lines.
    if (now != topBytes || disk.fingerprint != chain.fingerprint) {
        topBytes = now;
        chain = disk;
        fillActions();
        showLines();
        *reason = tr("The configuration changed while Learn waited; the ids are chosen anew");
        ui.statusL->setText(*reason);
        return false;
    }

    QByteArray text = now;
    // Without this the comment line would be glued to an unfinished last line.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    const int firstLine = int(text.count('\n')) + 2; // after the comment line
    text += "# Added by Learn on " + stamp.toString(Qt::ISODate).toUtf8() + '\n';
    for (const QString& line : p.lines)
        text += line.toUtf8() + '\n';

    const QString copy = fileWriter.writeCopy(realPath, text, realPath, reason);
    if (copy.isEmpty())
        return refuse(reason, *reason);
    // Checked before the backup is made, so refused lines leave the configuration file and its
    // backup untouched.
    if (const QString why = checkCopy(copy, firstLine, p); !why.isEmpty()) {
        ConfigWriter::discard(copy);
        return refuse(reason, tr("the checker refuses the new lines: %1").arg(why));
    }
    const QString backup = realPath + QStringLiteral(".bak");
    // The backup is made once for each file, so later appends do not overwrite the state from
    // before the first. The path is noted only after the backup succeeded, so a failed one is
    // tried again.
    const bool firstAppend = !backedUp.contains(realPath);
    if (firstAppend) {
        QString why;
        if (!fileWriter.replace(backup, now, realPath, &why)) {
            ConfigWriter::discard(copy);
            return refuse(reason,
                          tr("the copy %1 could not be made: %2").arg(backup.left(200), why));
        }
        backedUp << realPath;
    }
    // commit() removes the copy itself when it fails, so no discard() is needed here.
    if (!fileWriter.commit(copy, realPath, reason))
        return refuse(reason, *reason);

    // Whoever receives this must have reloaded the tables before it returns, because the next step
    // reads them.
    emit appended();
    if (const QString missing = missingFromTables(p); !missing.isEmpty()) {
        // Half a binding is worse than none: the file as it was, loaded again.
        QString why;
        // Puts back the bytes read in this call and not the .bak file, which may be older and
        // would undo earlier appends too. The second signal has the old content loaded again.
        const bool back = fileWriter.replace(realPath, now, realPath, &why);
        emit appended();
        return refuse(reason, back ? tr("the reload did not take the new lines whole (%1); "
                                        "%2 is as it was")
                                         .arg(missing, realPath.left(200))
                                   : tr("the reload did not take the new lines whole (%1), and "
                                        "%2 could not be put back (%3): its copy is %4")
                                         .arg(missing, realPath.left(200), why, backup.left(200)));
    }
    // The file now holds this text. With Idle, plan() refuses, so the same lines cannot be
    // appended twice without learning again.
    topBytes = text;
    state = State::Idle;
    ui.statusL->setText(
        firstAppend
            ? tr("Appended %1 to %2; the file as it was is in %3.")
                  .arg(lineCount(p.lines.size()), realPath.left(200), backup.left(200))
            : tr("Appended %1 to %2; the file as it was before Learn's first append in this "
                 "run is in %3.")
                  .arg(lineCount(p.lines.size()), realPath.left(200), backup.left(200)));
    ui.appendB->setEnabled(false);
    ui.cancelB->setText(tr("Close"));
    return true;
}
