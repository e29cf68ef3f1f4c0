#pragma once

#include "hemra/AMsg.h"
#include "hemra/CmdTable.h"

#include <QString>

#include <functional>

// The requests this node answers itself: Hello, Help, IsBusy, and Lock and Unlock through
// the handlers given; the others go on to the listeners.
class BuiltInRequests
{
public:
    using LockHandler =
        std::function<bool(const QString& node, const QString& reason, QString& refusal)>;
    using UnlockHandler = std::function<bool(const QString& node, QString& refusal)>;

    BuiltInRequests();
    void setLockHandlers(LockHandler lock, UnlockHandler unlock);
    // True, with the answer's text, when `m` is one of ours. `name`: our node name.
    bool answer(const AMsg& m, const QString& name, bool busy, QString& text) const;

private:
    CmdTable cmdTable;
    LockHandler lockHandler;
    UnlockHandler unlockHandler;
};
