/*
 * Writes the given configuration text to a temporary file, reads it back through ConfigFile and
 * fills the two tables from its BUTTON and CONTROLLER lines.
 */
#include "TestBindings.h"

#include "config/ConfigFile.h"

#include <QFile>
#include <QTemporaryDir>

TestBindings::TestBindings(const QString& configText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bindings.cfg"));
    QFile file(path);
    // Without the file both tables stay empty.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write(configText.toUtf8());
    file.close();

    ConfigFile config;
    config.read(path);
    for (const QString& items : config.items(QStringLiteral("BUTTON")))
        buttons.add(items);
    for (const QString& items : config.items(QStringLiteral("CONTROLLER")))
        controllers.add(items);
}
