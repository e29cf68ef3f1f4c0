#include "hemra/StripFit.h"

#include "hemra/ConnectStat.h"

#include <QCoreApplication>

namespace {

// The widest size hint of a button or label over texts; its own text is put back.
template<class W>
int widestHint(W* w, const QStringList& texts)
{
    w->ensurePolished();
    const QString was = w->text();
    int widest = 0;
    for (const QString& text : texts) {
        w->setText(text);
        widest = qMax(widest, w->sizeHint().width());
    }
    w->setText(was);
    return widest;
}

// A line edit never narrower than sample.
void fitLineEdit(QLineEdit* field, const QString& sample)
{
    field->ensurePolished();
    const QFontMetrics fm = field->fontMetrics();
    // The size hint is 17 'x' wide plus the frame and the margins.
    const int frame = field->sizeHint().width() - 17 * fm.horizontalAdvance(u'x');
    field->setMinimumWidth(frame + fm.horizontalAdvance(sample));
}

} // namespace

void StripFit::fit(Ui_Hemra& ui)
{
    // The strip keeps one geometry in every state: a click lands where it was aimed. Widgets
    // that come and go keep their room while hidden ...
    for (QWidget* w : {static_cast<QWidget*>(ui.lockL), static_cast<QWidget*>(ui.unlockB),
                       static_cast<QWidget*>(ui.allowLocksB), static_cast<QWidget*>(ui.stopL),
                       static_cast<QWidget*>(ui.stopsWaitingL)}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }
    // ... and widgets whose text changes are as wide as their widest text.
    ui.connectB->setFixedWidth(widestHint(ui.connectB, ConnectStat::buttonTexts()));
    ui.statusL->setFixedWidth(widestHint(ui.statusL, ConnectStat::labelTexts()));
    ui.stopAllB->setFixedWidth(widestHint(
        ui.stopAllB, {ui.stopAllB->text(), QCoreApplication::translate("Body", "Resume")}));
    // A node name of up to 24 characters shows whole; a longer one is cut, never pushes.
    ui.lockL->setFixedWidth(widestHint(
        ui.lockL, {QCoreApplication::translate("Body", "Locked by %1").arg(QString(24, u'n'))}));
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(ui.unlockB), static_cast<QAbstractButton*>(ui.allowLocksB)})
        b->setFixedWidth(widestHint(b, {b->text()}));

    // The fields hold a node name, a key file, a host name of about 20 characters and a
    // port of up to 5 digits, whatever the window's width.
    fitLineEdit(ui.nameOnHemraLE, QString(12, u'n'));
    fitLineEdit(ui.keyFileLE, QString(16, u'n'));
    fitLineEdit(ui.hostLE, QString(20, u'n'));
    fitLineEdit(ui.portLE, QStringLiteral("65535"));
}
