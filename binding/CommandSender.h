#pragma once

#include <QString>

// Where the dispatch engine hands a command for a node. The engine keeps nothing for later: a
// command refused now is not sent (only the link resends a Stop it already took and has not
// seen answered).
class CommandSender
{
public:
    struct Result
    {
        bool sent = false;
        QString reason; // why not, when not sent
    };

    // What fired the command. A release's command (a Stop) is still written while the link
    // is not answering, since a late Stop beats none; a press's is not.
    // Release: a change of the element to rest (a button released, an axis at exactly 0),
    // everything a release walk lets go, and Stop all's actions. An axis moving toward rest
    // but not there still drives, so its commands are a press's.
    enum class Cause
    {
        Press,
        Release
    };

    virtual ~CommandSender() = default;

    virtual Result sendCommand(const QString& to, const QString& command, Cause cause) = 0;
};
