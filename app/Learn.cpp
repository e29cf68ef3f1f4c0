#include "app/Learn.h"

#include "binding/Action.h"
#include "binding/ActionTable.h"
#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "gamepad/Axis.h"
#include "gamepad/Button.h"
#include "gamepad/Pad.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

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

// How far the element is from where it rested, as a share of the most it can travel.
bool pastHalfWay(double value, double atRest)
{
    const double reach = std::max(1.0 - atRest, atRest + 1.0);
    return std::abs(value - atRest) > reach / 2;
}
} // namespace

Learn::Learn(QWidget* parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, &Learn::gaveUp);
    for (QLineEdit* e : {ui.targetLE, ui.commandLE, ui.minusLE, ui.releaseLE})
        connect(e, &QLineEdit::textChanged, this, &Learn::showLines);
    connect(ui.actionCB, &QComboBox::currentIndexChanged, this, &Learn::showLines);
    connect(ui.cancelB, &QPushButton::clicked, this, &QDialog::reject);
    // Closed in any way: the pads' changes count again (a learned release is still Learn's).
    connect(this, &QDialog::rejected, this, [this] {
        state = State::Idle;
        timeout.stop();
    });
    connect(ui.againB, &QPushButton::clicked, this, [this] {
        if (actionTable && buttonTable)
            start(path, *actionTable, *buttonTable, {});
    });
    connect(ui.appendB, &QPushButton::clicked, this, [this] {
        QString reason;
        if (!append(&reason))
            ui.statusL->setText(tr("Not appended: %1").arg(reason));
    });
}

void Learn::start(const QString& configPath, const ActionTable& actions, const ButtonTable& buttons,
                  const QList<Pad*>& pads)
{
    path = configPath;
    actionTable = &actions;
    buttonTable = &buttons;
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
    ui.statusL->setText(tr("Press the element to bind (within %1 s)...").arg(waitMs / 1000));
    ui.elementL->clear();
    ui.buttonLineL->clear();
    ui.linesPE->clear();
    ui.appendB->setEnabled(false);
    timeout.start(waitMs);
    show();
    raise();
}

bool Learn::takes(Pad* p)
{
    if (releasePending && p == pad && p->lastIsAxis() == isAxis && p->lastIndex() == index) {
        // Back at rest ends it; a stick that never returns exactly counts near its rest.
        const bool atRest =
            isAxis ? std::abs(p->axes().at(index)->value() - rest.value(p).value(index, 0.0)) < 0.1
                   : !p->buttons().at(index)->value();
        if (atRest)
            releasePending = false;
        return true;
    }
    if (state != State::Waiting)
        return false;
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
    state = State::Idle;
    ui.statusL->setText(tr("No press within %1 s: Learn gave up.").arg(waitMs / 1000));
}

void Learn::learned(Pad* p, bool axis, int i)
{
    timeout.stop();
    pad = p;
    isAxis = axis;
    index = i;
    releasePending = true;
    state = State::Learned;
    const Elem* e = axis ? static_cast<const Elem*>(p->axes().at(i))
                         : static_cast<const Elem*>(p->buttons().at(i));
    ui.elementL->setText(QStringLiteral("%1 (%2)").arg(e->name(), p->controllerId()));
    const ButtonDef* def = buttonTable ? buttonTable->findByElementName(e->name()) : nullptr;
    ui.buttonLineL->setText(
        def ? QStringLiteral("BUTTON  %1  %2  %3")
                  .arg(def->id(), quoted(def->elementName()), quoted(def->displayName().left(80)))
            : tr("(no BUTTON line yet: Learn adds one)"));
    ui.actionCB->clear();
    ui.actionCB->addItem(tr("A new action"), QString());
    if (!axis && actionTable) {
        for (const Action* a : actionTable->records()) {
            if (!a->isInternal())
                ui.actionCB->addItem(QStringLiteral("%1  %2").arg(a->id(), a->name().left(60)),
                                     a->id());
        }
    }
    ui.commandCaptionL->setText(axis ? tr("Command one way") : tr("Command"));
    ui.minusLE->setVisible(axis);
    ui.minusCaptionL->setVisible(axis);
    ui.actionCB->setVisible(!axis);
    ui.actionCaptionL->setVisible(!axis);
    ui.statusL->setText(axis ? tr("An axis: Learn proposes a DRIVE for it.")
                             : tr("Pick an action, or enter a target and a command."));
    showLines();
}

QString Learn::freeId(const QString& prefix, const QStringList& taken) const
{
    for (int n = 1; n < 100000; ++n) {
        const QString id = prefix + QString::number(n);
        if (!taken.contains(id) && !(actionTable && actionTable->find(id)))
            return id;
    }
    return prefix;
}

QStringList Learn::lines(QString* reason) const
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return QStringList();
    };
    if (state != State::Learned || !pad || !buttonTable)
        return refuse(tr("no element learned"));
    const Elem* e = isAxis ? static_cast<const Elem*>(pad->axes().at(index))
                           : static_cast<const Elem*>(pad->buttons().at(index));
    QStringList out;
    QStringList taken;
    const ButtonDef* def = buttonTable->findByElementName(e->name());
    QString buttonId;
    if (def) {
        buttonId = def->id();
    } else {
        buttonId = QStringLiteral("B_") + e->name();
        for (int n = 2; buttonTable->find(buttonId); ++n)
            buttonId = QStringLiteral("B_%1_%2").arg(e->name()).arg(n);
        out << QStringLiteral("BUTTON  %1  %2  %3")
                   .arg(buttonId, quoted(e->name()), quoted(e->name()));
    }
    const QString target = ui.targetLE->text().trimmed();
    const QString command = ui.commandLE->text().trimmed();
    const QString release = ui.releaseLE->text().trimmed();
    const QString picked = ui.actionCB->currentData().toString();
    const QString controller = pad->controllerId();
    if (controller.isEmpty())
        return refuse(tr("the pad matches no CONTROLLER line"));
    for (const QString& s : {target, command, release, ui.minusLE->text().trimmed()}) {
        if (!quotable(s))
            return refuse(tr("quotes, # and line breaks cannot go into a line"));
    }
    if (target.contains(u' ') || target.startsWith(QLatin1String("--")))
        return refuse(tr("a target is one word naming a node"));

    if (isAxis) {
        const QString minus = ui.minusLE->text().trimmed();
        if (target.isEmpty() || command.isEmpty() || minus.isEmpty() || release.isEmpty())
            return refuse(tr("a drive needs a target, both commands and a release command"));
        out << QStringLiteral("DRIVE  %1  %2  %3  %4  %5  %6  %7")
                   .arg(freeId(QStringLiteral("D_L"), taken), controller, buttonId, target,
                        quoted(command), quoted(minus), quoted(release));
        return out;
    }

    QString pressId = picked;
    QString releaseTarget = target;
    if (pressId.isEmpty()) {
        if (target.isEmpty() || command.isEmpty())
            return refuse(tr("enter a target and a command, or pick an action"));
        pressId = freeId(QStringLiteral("L"), taken);
        taken << pressId;
        out << QStringLiteral("ACTION  %1  %2  %3  %4")
                   .arg(pressId, quoted(target + u' ' + command), target, quoted(command));
    } else if (const Action* a = actionTable ? actionTable->find(pressId) : nullptr) {
        releaseTarget = a->target();
    }
    QString releaseId;
    if (!release.isEmpty()) {
        releaseId = freeId(QStringLiteral("L"), taken);
        taken << releaseId;
        out << QStringLiteral("ACTION  %1  %2  %3  %4")
                   .arg(releaseId, quoted(releaseTarget + u' ' + release), releaseTarget,
                        quoted(release));
    }
    out << QStringLiteral("ASSIGN  %1  %2  %3 0 1  %4")
               .arg(quoted(QStringLiteral("Learn ") + e->name()), controller, buttonId, pressId);
    if (!releaseId.isEmpty())
        out << QStringLiteral("ASSIGN  %1  %2  %3 0 0  %4")
                   .arg(quoted(QStringLiteral("Learn ") + e->name() + QStringLiteral(" off")),
                        controller, buttonId, releaseId);
    return out;
}

void Learn::showLines()
{
    QString reason;
    const QStringList l = lines(&reason);
    ui.linesPE->setPlainText(l.isEmpty() ? reason : l.join(u'\n'));
    ui.appendB->setEnabled(!l.isEmpty());
}

bool Learn::append(QString* reason)
{
    const QStringList l = lines(reason);
    if (l.isEmpty())
        return false;
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        *reason = tr("%1 is not a file that can be written").arg(path.left(200));
        return false;
    }
    // Read first: the last byte says whether the new lines need a line break before them.
    QByteArray last;
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            *reason = in.errorString();
            return false;
        }
        if (in.size() > 0 && in.seek(in.size() - 1))
            last = in.read(1);
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *reason = file.errorString();
        return false;
    }
    const QString backup = path + QStringLiteral(".bak");
    if (!backedUp.contains(path)) {
        QFile::remove(backup);
        if (!QFile::copy(path, backup)) {
            *reason = tr("the copy %1 could not be made").arg(backup.left(200));
            return false;
        }
        backedUp << path;
    }
    QByteArray text;
    if (!last.isEmpty() && last != "\n")
        text += '\n';
    text +=
        "# Added by Learn on " + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n';
    for (const QString& line : l)
        text += line.toUtf8() + '\n';
    if (file.write(text) != text.size() || !file.flush()) {
        *reason = file.errorString();
        // What went in is cut off again, so the file is as it was.
        file.resize(file.size() - text.size());
        return false;
    }
    file.close();
    state = State::Idle;
    ui.statusL->setText(tr("Appended %1 lines to %2.").arg(l.size()).arg(path.left(200)));
    ui.appendB->setEnabled(false);
    emit appended();
    return true;
}
