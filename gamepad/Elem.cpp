/*
 * Creates and updates the labels that show one gamepad element: its name, display text, age and
 * key. link() ties the element to a button definition by name and redraws the display text, while
 * key and held changes both go through showKey(). The labels are made without a parent, so the
 * destructor schedules the deletion of those that remain.
 */
#include "gamepad/Elem.h"

#include "binding/ButtonDef.h"
#include "binding/ButtonTable.h"
#include "gamepad/FitLabel.h"

#include <QLabel>

Elem::Elem(int id, const QString& name, const ButtonTable* buttonTable, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_name(name)
    , m_nameLabel(makeLabel(name))
    , m_displayLabel(new FitLabel)
{
    // Must follow the creation of m_displayLabel, because link() writes the display text at once
    // through showState().
    link(buttonTable);
    m_ageLabel = makeLabel(QString());
    m_keyLabel = makeLabel(QString());
    clock.start();
    touch();
}

Elem::~Elem()
{
    for (QLabel* l : {m_nameLabel.data(), static_cast<QLabel*>(m_displayLabel.data()),
                      m_ageLabel.data(), m_keyLabel.data()}) {
        if (l)
            l->deleteLater();
    }
}

void Elem::link(const ButtonTable* buttonTable)
{
    // Found by the element's name; without a table or a match it is null and the display name is
    // empty.
    m_buttonDef = buttonTable ? buttonTable->findByElementName(m_name) : nullptr;
    showState(QString());
}

void Elem::showState(const QString& state)
{
    if (!m_displayLabel)
        return;
    const QString name = m_buttonDef ? m_buttonDef->displayName() : QString();
    m_displayLabel->setTexts(name, state.isEmpty() ? name : name + QStringLiteral(" · ") + state);
}

void Elem::setKeyName(const QString& key)
{
    m_keyName = key;
    showKey();
}

void Elem::setHeldElsewhere(bool held)
{
    if (m_heldElsewhere == held)
        return;
    m_heldElsewhere = held;
    showKey();
}

QString Elem::heldElsewhereText()
{
    return tr("held elsewhere: let go and press again");
}

void Elem::showKey()
{
    // The whole row turns orange, and its tool tips say why where the key column is cut.
    const QString colour = m_heldElsewhere ? QStringLiteral("color: rgb(200, 90, 0);") : QString();
    const QString why = m_heldElsewhere ? heldElsewhereText() : QString();
    for (QLabel* l : {m_nameLabel.data(), m_keyLabel.data()}) {
        if (!l)
            continue;
        l->setStyleSheet(colour);
        l->setToolTip(why);
    }
    if (!m_keyLabel)
        return;
    // The key name stays visible beside the notice: key "A" reads "A · held elsewhere: let go and
    // press again".
    if (!m_heldElsewhere)
        m_keyLabel->setText(m_keyName);
    else if (m_keyName.isEmpty())
        m_keyLabel->setText(why);
    else
        m_keyLabel->setText(m_keyName + QStringLiteral(" · ") + why);
}

void Elem::touch()
{
    // Shows the milliseconds between the previous touch() and this one; the text then stands still
    // until the next call.
    if (m_ageLabel)
        m_ageLabel->setText(QString::number(clock.elapsed()));
    clock.restart();
}

QLabel* Elem::makeLabel(const QString& text)
{
    auto* label = new QLabel(text);
    // Names come from the device and the configuration: show them as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}
