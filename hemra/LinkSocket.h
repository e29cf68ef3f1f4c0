#pragma once

#include <QtGlobal>

// What the system holds for a connection's socket, and the options that make a dead link
// show: plain calls on the descriptor, so that the rules above them stay testable.
class LinkSocket
{
public:
    // Bytes in the system's send queue, sent but not acknowledged included: a reset throws
    // them away. 0 without a descriptor or an answer from the system.
    static qint64 unacknowledged(qintptr fd);
    // Whether the system could tell how much it still holds.
    static bool knowsQueue(qintptr fd);
    // Probes while idle and a limit on unacknowledged data of `userTimeoutMs`.
    static void setKeepAlive(qintptr fd, unsigned int userTimeoutMs);
    // The next close is a reset: the server drops what it has not read.
    static void resetOnClose(qintptr fd);
};
