/*
 * Loads the login keys from a text file and picks the one a challenge asks for. read reports each
 * failure through the log callback and returns an empty list, which choose turns into an empty
 * key. The two share no state: the caller passes the list on.
 */
#include "hemra/HemraKeys.h"

#include "config/FileCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Hemra", text);
}

} // namespace

QStringList HemraKeys::read(const QString& fileName, const Log& log)
{
    QStringList keys;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    log(tr("opening key file [%1]").arg(path), QColor(Qt::black));

    const QColor red(Qt::red);
    const bool exists = !fileName.isEmpty() && QFileInfo::exists(fileName);
    // Checked before opening: opening a pipe waits for a writer that may never come.
    if (exists && !FileCheck::isRegularFile(fileName)) {
        log(tr("Key file [%1] is not a regular file: not reading it.").arg(path), red);
    } else {
        QFile file(fileName);
        if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            log(tr("Can't open key file [%1]").arg(path), red);
        } else {
            QTextStream in(&file);
            in.setEncoding(QStringConverter::Utf8);
            QString line;
            // Empty lines stay in the list because a key is picked by its position: skipping one
            // would shift all the keys after it.
            while (in.readLineInto(&line))
                keys << line.simplified();
        }
    }
    if (keys.isEmpty())
        log(tr("I have no key to exchange with Hemra. Put the key file [%1] (Key_File_Name in "
               "the configuration) in place: a plain text file with one key per line, as given "
               "by the administrator of the Hemra server.")
                .arg(path),
            red);
    return keys;
}

QString HemraKeys::choose(const QStringList& keys, const QString& challenge)
{
    if (keys.isEmpty())
        return QString();
    const qint64 n = challenge.trimmed().toInt();
    const qint64 count = keys.size();
    // The remainder takes the sign of n: with 3 keys, -7 gives -1, which becomes index 2.
    qint64 index = n % count;
    if (index < 0)
        index += count;
    return keys.at(index);
}
