/*
 * Sorts a refused login into three cases and decides on another attempt. A name in use and a
 * refusal after an unasked drop each have their own counter, limited by retries; a wrong key, or a
 * refusal without such a drop, ends the attempts at once. The counters run on across calls until
 * reset, so the caller must reset them after a successful login.
 */
#include "hemra/LoginRefusals.h"

#include "hemra/HemraConnection.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("HemraConnection", text);
}

} // namespace

void LoginRefusals::reset()
{
    refusals = 0;
    inUseRefusals = 0;
}

LoginRefusals::Decision LoginRefusals::refused(const QString& line, const QString& name,
                                               const QString& keyFile, bool unaskedDrop)
{
    Decision d;
    const QString text = line.simplified();
    const QLatin1String refusedMark("Login refused: ");
    const qsizetype refusedAt = text.indexOf(refusedMark);
    if (refusedAt >= 0 && text.contains(QLatin1String(" is in use by a live connection from "))) {
        // The other connection may end any moment: tried again, but not for ever.
        d.logs << tr("Hemra refused the login: %1")
                      .arg(HemraConnection::excerpt(text.mid(refusedAt + refusedMark.size())));
        // Refusals 1 to 5 allow another attempt; the sixth finds the counter at 5 and reports 5 +
        // 1 = 6.
        if (inUseRefusals < retries) {
            ++inUseRefusals;
            d.retry = true;
        } else {
            d.logs << tr("Hemra refused the login %1 times, the name being in use: not trying "
                         "again; press Connect to try once more.")
                          .arg(inUseRefusals + 1);
        }
        return d;
    }

    d.logs << tr("Hemra refused the login: %1").arg(HemraConnection::excerpt(text));
    const bool wrongKey = line.contains(QLatin1String("wrong key"), Qt::CaseInsensitive);
    if (!wrongKey && unaskedDrop && refusals < retries) {
        ++refusals;
        d.retry = true;
        return d;
    }
    // Both values go into one arg call, so a percent sign in the path is not taken for a
    // placeholder.
    if (wrongKey)
        d.logs << tr("Compare the key file %1 with the server's copy for node %2 "
                     "(%2.key in the server's key folder): they must hold the same keys.")
                      .arg(HemraConnection::excerpt(keyFile), name);
    // Reached only with the drop retries used up, since the branch above returns while some are
    // left.
    if (!wrongKey && unaskedDrop)
        d.logs << tr("Hemra refused the login %1 times after the connection was lost: not "
                     "trying again; press Connect to try once more.")
                      .arg(refusals + 1);
    return d;
}
