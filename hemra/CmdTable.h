#pragma once

#include <QList>
#include <QString>

// One command the node answers by itself.
struct CmdEntry
{
    int id = 0;
    QString name;
    QString help;
};

// The node's built-in commands, in registration order, with unique ids and names.
class CmdTable
{
public:
    // What the lookups answer for a name that is not in the table.
    static constexpr int NotFound = 4;

    void addCmd(int id, const QString& name, const QString& help);
    int cmdId(const QString& name) const;
    QString cmdHelp(const QString& name) const;
    QString cmdList() const;

private:
    QList<CmdEntry> entries;
};
