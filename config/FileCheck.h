#pragma once

#include <QString>

// Checks made before a file named in the configuration is opened.
class FileCheck
{
public:
    // True when `fileName` names a regular file (or a link to one). A pipe, a device or a
    // folder would block or never end when read, so such a name is refused; a missing file
    // gives false too.
    static bool isRegularFile(const QString& fileName);
};
