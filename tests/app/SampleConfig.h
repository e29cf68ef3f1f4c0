#pragma once

#include <QString>

// The sample configuration, written to a test's folder with the local server's port, a key
// file of one key beside it, and a test's own lines at its end.
class SampleConfig
{
public:
    // The configuration's path, or empty with `error` set.
    static QString write(const QString& folder, quint16 port, const QString& key,
                         const QString& extraLines, QString* error);
};
