#pragma once

#include <QString>

// Where the dispatch engine hands a command for a node. Nothing is kept for later: a command
// that cannot be written now is never written.
class CommandSender
{
public:
    struct Result
    {
        bool sent = false;
        QString reason; // why not, when not sent
    };

    virtual ~CommandSender() = default;

    virtual Result sendCommand(const QString& to, const QString& command) = 0;
};
