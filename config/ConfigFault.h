#pragma once

#include <QString>

// A fault the reader met in a file (not a directive of its own), kept for the checker.
struct ConfigFault
{
    QString file; // as named; the including file for an INCLUDE that failed
    int line = 0; // 0 when the fault concerns the whole of a top-level file
    bool error = true;
    QString text;
    qsizetype before = 0; // number of entries stored when the fault was met, to order reports
    bool stoppedReading = false; // the reading limit: what follows is not read
};
