/*
 * Builds a test configuration by copying the sample and appending the local server's address, the
 * path of a newly written key file and the caller's lines.
 */
#include "SampleConfig.h"

#include <QDir>
#include <QFile>

QString SampleConfig::write(const QString& folder, quint16 port, const QString& key,
                            const QString& extraLines, QString* error)
{
    QFile sample(QStringLiteral(WENDELOR_SOURCE_DIR "/resources/config.cfg"));
    QFile keyFile(QDir(folder).filePath(QStringLiteral("Wendelor.key")));
    QFile cfg(QDir(folder).filePath(QStringLiteral("test.cfg")));
    if (!sample.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::WriteOnly) ||
        !cfg.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the test configuration");
        // error is written only on failure and must not be null.
        return QString();
    }
    keyFile.write(key.toUtf8() + '\n');
    keyFile.close();
    cfg.write(sample.readAll());
    // The leading newline keeps the first setting off the sample's last line, should that lack its
    // own.
    cfg.write(QStringLiteral("\nHEMRA_Server 127.0.0.1\nHEMRA_Port %1\nKey_File_Name %2\n")
                  .arg(port)
                  .arg(keyFile.fileName())
                  .toUtf8());
    cfg.write(extraLines.toUtf8() + '\n');
    cfg.close();
    return cfg.fileName();
}
