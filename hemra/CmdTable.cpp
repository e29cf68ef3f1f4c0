/*
 * Keeps a short list of commands and searches it from the front, comparing names exactly, case
 * included.
 */
#include "hemra/CmdTable.h"

#include <QDebug>

// The first registration wins: an entry whose id or name is already there is logged and dropped.
void CmdTable::addCmd(int id, const QString& name, const QString& help)
{
    for (const CmdEntry& e : entries) {
        if (e.id == id) {
            qDebug() << "Duplicated id" << id << name << help;
            return;
        }
        if (e.name == name) {
            qDebug() << "Duplicated msg" << id << name << help;
            return;
        }
    }
    entries.append(CmdEntry{id, name, help});
}

int CmdTable::cmdId(const QString& name) const
{
    for (const CmdEntry& e : entries) {
        if (e.name == name)
            return e.id;
    }
    return NotFound;
}

QString CmdTable::cmdHelp(const QString& name) const
{
    for (const CmdEntry& e : entries) {
        if (e.name == name)
            return e.help;
    }
    // An empty help text looks the same as an unknown name; cmdId tells them apart.
    return QString();
}

QString CmdTable::cmdList() const
{
    QString result;
    // Empty until the first name is written, so the list has no leading blank.
    QString separator;
    for (const CmdEntry& e : entries) {
        // Answer and event names are not commands others can send.
        if (e.name.isEmpty() || e.name.startsWith(u'@') || e.name.startsWith(u'_'))
            continue;
        result += separator + e.name;
        separator = QStringLiteral(" ");
    }
    return result;
}
