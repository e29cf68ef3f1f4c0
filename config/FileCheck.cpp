#include "config/FileCheck.h"

#include <QFileInfo>

bool FileCheck::isRegularFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    // QFileInfo::isFile() follows links and is true only for regular files.
    const QFileInfo info(fileName);
    return info.exists() && info.isFile();
}
