/*
 * Keeps what a Stop all has to send and words the report on how it went. configure() resolves the
 * ids of the STOP_ALL lines into copies of their actions, in the order written, and summary()
 * joins the names it is given into one line.
 */
#include "binding/StopAllRule.h"

#include "binding/Action.h"
#include "binding/ActionTable.h"
#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QCoreApplication>

void StopAllRule::configure(const ConfigFile& config, const ActionTable* actions)
{
    // Emptied before the check of `actions`, so a null table leaves no actions from an earlier
    // configuration.
    stopActions.clear();
    if (actions) {
        for (const QString& line : config.items(QStringLiteral("STOP_ALL"))) {
            QString rest = line;
            // Each pass takes one id off the front, so a line may name several; an id that is not
            // found adds nothing.
            while (!rest.isEmpty()) {
                QString id;
                rest = takeItem(rest, id);
                if (const Action* a = id.isEmpty() ? nullptr : actions->find(id))
                    stopActions.append({id, a->target(), a->command(), a->isInternal()});
            }
        }
    }
    stopButtonId.clear();
    takeItem(config.value(QStringLiteral("STOP_ALL_BUTTON")), stopButtonId);
}

StopAllRule::Summary StopAllRule::summary(const QStringList& sent, const QStringList& notSent,
                                          const QStringList& notRun)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("Dispatcher", text); };
    QString line = tr("Stop all: everything held released; sent: %1")
                       .arg(sent.isEmpty() ? tr("nothing") : sent.join(QStringLiteral(", ")));
    if (!notSent.isEmpty())
        line += tr("; NOT SENT: %1").arg(notSent.join(QStringLiteral(", ")));
    // Internal actions that were not run are named, but they do not turn the line red.
    if (!notRun.isEmpty())
        line += tr("; not run (internal): %1").arg(notRun.join(QStringLiteral(", ")));
    line += tr("; gamepad input is ignored until Resume.");
    // Anything that could not go out makes the line red: a failure never reads as done.
    return {line, !notSent.isEmpty()};
}
