/*
 * Works out the answer text for the requests the node handles itself, and leaves the sending to
 * the caller. Lock and Unlock are tried first and decided by the handlers; other words are looked
 * up in cmdTable, whose id selects the reply.
 */
#include "hemra/BuiltInRequests.h"

#include <QCoreApplication>

#include <utility>

namespace {

// No id here may equal CmdTable::NotFound (4), or Help would report that command as not found.
enum BuiltIn
{
    HelloCmd = 0,
    HelpCmd = 1,
    IsBusyCmd = 2,
};

} // namespace

BuiltInRequests::BuiltInRequests()
{
    cmdTable.addCmd(HelloCmd, QStringLiteral("Hello"), QStringLiteral("Answer greeting message"));
    cmdTable.addCmd(HelpCmd, QStringLiteral("Help"), QStringLiteral("Show help message"));
    cmdTable.addCmd(IsBusyCmd, QStringLiteral("IsBusy"),
                    QStringLiteral("Answer if Brovek is busy"));
    // Lock and Unlock are answered apart: Help names only the table's commands.
}

void BuiltInRequests::setLockHandlers(LockHandler lock, UnlockHandler unlock)
{
    lockHandler = std::move(lock);
    unlockHandler = std::move(unlock);
}

bool BuiltInRequests::answer(const AMsg& m, const QString& name, bool busy, QString& text) const
{
    if (m.cmd == QLatin1String("Lock") || m.cmd == QLatin1String("Unlock")) {
        const bool lock = m.cmd == QLatin1String("Lock");
        // This text stands when no handler is set, or when a handler refuses without writing its
        // own reason.
        QString refusal = QCoreApplication::translate("Hemra", "Lock is not available here.");
        bool granted = false;
        if (lock && lockHandler)
            granted = lockHandler(m.fromNode, m.paramText.trimmed(), refusal);
        else if (!lock && unlockHandler)
            granted = unlockHandler(m.fromNode, refusal);
        text = granted ? QStringLiteral("Ok:") : QStringLiteral("Er: ") + refusal;
        // A refusal is an answer as well, so the request counts as handled either way.
        return true;
    }
    switch (cmdTable.cmdId(m.cmd)) {
    case HelloCmd:
        text = QStringLiteral("Hello! I am %1. Nice to meet you!").arg(name);
        return true;
    case HelpCmd:
        // Only the first parameter is looked up; further ones are ignored.
        if (m.params.isEmpty())
            text = QStringLiteral("Commands : ") + cmdTable.cmdList();
        else if (cmdTable.cmdId(m.param1) == CmdTable::NotFound)
            text = QStringLiteral("Er: Command [%1] not found.").arg(m.param1);
        else
            text = QStringLiteral(": ") + cmdTable.cmdHelp(m.param1);
        return true;
    case IsBusyCmd:
        text = busy ? QStringLiteral("1") : QStringLiteral("0");
        return true;
    default:
        return false;
    }
}
