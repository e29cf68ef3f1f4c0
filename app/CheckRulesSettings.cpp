/*
 * Checks the settings that hold one value, then the key file, and reports problems through add()
 * without changing a setting. ConfigCheck::check() calls the per-setting rules through its table
 * once it has matched the keyword and the item count, so they use Keywords::find() and firstItem
 * without testing them again. checkStopAllButton() also needs the button table that collect()
 * fills beforehand. checkKeyFile() is no table rule: the constructor calls it after the walk, so a
 * default name is checked even when no line sets one.
 */
#include "app/ConfigCheck.h"

#include "config/ConfigFile.h"
#include "config/FileCheck.h"
#include "config/Keywords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// Rules of the single-value settings, the log folder and the key file.

namespace {

// A path for a diagnostic: whole unless it is long or holds control characters.
QString shownFile(const QString& path)
{
    if (path.size() > 300)
        return ConfigFile::excerptOf(path);
    for (QChar c : path) {
        // A line break in a file name would split the one-line message, so a single control
        // character is enough to switch to the excerpt.
        if (c.category() == QChar::Other_Control)
            return ConfigFile::excerptOf(path);
    }
    return path;
}

bool isOnOrOff(const QString& value)
{
    return value.compare("on"_L1, Qt::CaseInsensitive) == 0 ||
           value.compare("off"_L1, Qt::CaseInsensitive) == 0;
}

// Whether files can be made in `dir`: the mode must let someone write it (as root, access()
// says yes to a folder nobody may write, such as /proc), the mount must not be read-only, and
// this user must be allowed.
bool canWrite(const QByteArray& dir, const struct stat& st)
{
    struct statvfs fs;
    // Mode 0555 fails here even for root, while 0755 goes on to the tests below.
    if ((st.st_mode & 0222) == 0)
        return false;
    // A failing statvfs() says nothing about the mount, so it does not refuse the folder; access()
    // still decides.
    if (::statvfs(dir.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return false;
    // Making a file in a folder needs search permission as well as write permission.
    return ::access(dir.constData(), W_OK | X_OK) == 0;
}

} // namespace

void ConfigCheck::checkLang(const ConfigItem& e, const Items&)
{
    if (e.firstItem.compare("English"_L1, Qt::CaseInsensitive) != 0 &&
        e.firstItem.compare("Japanese"_L1, Qt::CaseInsensitive) != 0)
        add(e, true,
            QStringLiteral("lang must be English or Japanese, not %1; Japanese is used")
                .arg(quoted(e.firstItem)));
}

void ConfigCheck::checkStopAllButton(const ConfigItem& e, const Items&)
{
    // collect() has already read every entry, so the BUTTON line may stand after this one. The id
    // must match in letter case too.
    if (!buttonById.contains(e.firstItem))
        add(e, true,
            QStringLiteral("STOP_ALL_BUTTON: no BUTTON has the id %1").arg(quoted(e.firstItem)));
}

void ConfigCheck::checkOnOff(const ConfigItem& e, const Items&)
{
    if (isOnOrOff(e.firstItem))
        return;
    // Not null here, because check() has already found this keyword. The two settings that share
    // the rule differ in the value the message names: on for Pad_Feedback, off for the other.
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    const bool feedback = kw->name == "Pad_Feedback"_L1;
    add(e, true,
        QStringLiteral("%1 must be on or off, not %2; %3 is used")
            .arg(QString(kw->name), quoted(e.firstItem), feedback ? u"on"_s : u"off"_s));
}

void ConfigCheck::checkLogFile(const ConfigItem& e, const Items&)
{
    const QString& value = e.firstItem;
    if (value.compare("off"_L1, Qt::CaseInsensitive) == 0)
        return;
    const bool on = value.compare("on"_L1, Qt::CaseInsensitive) == 0;
    // As the log panel resolves it: "on" is the program's folder, a relative name lies in it.
    const QString dir = on ? baseFolder : QDir::cleanPath(QDir(baseFolder).absoluteFilePath(value));
    const QFileInfo folder(dir);
    // An empty value would resolve to the base folder and pass, so it is refused on its own. A
    // missing folder goes on to stat(), which has its own message.
    if (value.isEmpty() || (folder.exists() && !folder.isDir())) {
        add(e, true,
            QStringLiteral("Log_File must be on, off or a folder; %1 is not a folder")
                .arg(quoted(value)));
        return;
    }
    const QByteArray native = QFile::encodeName(dir);
    struct stat st;
    // stat() follows symbolic links, so the mode tested below is that of the folder a link leads
    // to.
    if (::stat(native.constData(), &st) != 0) {
        add(e, true,
            QStringLiteral("Log_File: the folder %1 does not exist; no log file is written")
                .arg(quoted(shownFile(dir))));
        return;
    }
    if (!canWrite(native, st)) {
        add(e, true,
            QStringLiteral("Log_File: the folder %1 can't be written; no log file is written")
                .arg(quoted(shownFile(dir))));
        return;
    }
    // Only a warning, since the log can still be written: mode 0777 is reported, 0775 is not.
    if (st.st_mode & S_IWOTH)
        add(e, false,
            QStringLiteral("Log_File: anyone can write to the folder %1, so another user can "
                           "fill it or remove the log files; use a folder of your own")
                .arg(quoted(shownFile(dir))));
}

void ConfigCheck::checkAnswerTimeout(const ConfigItem& e, const Items&)
{
    const QString& value = e.firstItem;
    // -1 stands for text that is no plain number; it lies outside the accepted values and so takes
    // the same error path.
    const double s = plainNumber(value) ? value.toDouble() : -1;
    const double tenths = s * 10;
    // The tolerance absorbs the rounding of binary fractions. 1.2 gives 12 tenths and passes; 1.25
    // gives 12.5, which is 0.5 away from a whole number, and is refused.
    const bool inSteps = std::abs(tenths - std::round(tenths)) < 1e-6;
    if (s == 0 || (s >= 0.5 && s <= 60 && inSteps))
        return;
    add(e, true,
        QStringLiteral("HEMRA_Answer_Timeout must be 0 (off) or seconds from 0.5 to 60 in steps "
                       "of 0.1, not %1%2")
            .arg(quoted(value), commaHint(value)));
}

void ConfigCheck::checkFraction(const ConfigItem& e, const Items&)
{
    const Keywords::Entry* kw = Keywords::find(e.keyword);
    // The limit depends on the keyword: 0.6 is an error for DRIVE_Hysteresis but passes for the
    // other setting with this rule.
    const double high = kw->name == "DRIVE_Hysteresis"_L1 ? 0.5 : 0.9;
    const QString& value = e.firstItem;
    // "0,5" is no plain number, so it becomes -1, fails the range and gets the comma hint.
    const double v = plainNumber(value) ? value.toDouble() : -1;
    if (v >= 0 && v <= high)
        return;
    add(e, true,
        QStringLiteral("%1 must be a fraction from 0 to %2, not %3%4")
            .arg(QString(kw->name))
            .arg(high)
            .arg(quoted(value), commaHint(value)));
}

void ConfigCheck::checkKeyFile(const ConfigFile& config)
{
    const QList<ConfigItem>& entries = config.entries();
    const ConfigItem* line = nullptr;
    // There is no break: a later line replaces an earlier one, so the last name given is the one
    // checked.
    for (const ConfigItem& e : entries) {
        if (e.keyword.compare("Key_File_Name"_L1, Qt::CaseInsensitive) == 0)
            line = &e;
    }
    const QString name =
        line ? line->firstItem : QStringLiteral("Wendelor.key"); // the settings strip's default
    if (name.isEmpty())
        return; // reported as a line without its item
    QString file;
    int lineNo = 0;
    if (line && !line->file.isEmpty()) {
        file = line->file;
        lineNo = line->line;
    } else if (!config.topFiles().isEmpty()) {
        file = config.topFiles().constFirst();
    }

    // A relative name is looked up from the current directory, not from baseFolder as the log
    // folder is.
    const QFileInfo info(name);
    if (!info.exists()) {
        const QString node = config.value(u"Name_On_HEMRA"_s, u"Wendelor"_s);
        add(file, lineNo, true,
            QStringLiteral("key file %1 is missing: it must be at %2 and hold the keys of node "
                           "%3, one key per line; the server's administrator gives each node "
                           "its NODE.key (Wendelor --rehearse makes one for a local server of its own)")
                .arg(quoted(name), shownFile(info.absoluteFilePath()), quoted(node)));
        return;
    }
    // Tested before open(), because opening a named pipe for reading can wait for a writer and
    // hang the check.
    if (!FileCheck::isRegularFile(name)) {
        add(file, lineNo, true,
            QStringLiteral("key file %1 is not a regular file").arg(quoted(name)));
        return;
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        add(file, lineNo, true, QStringLiteral("key file %1 can't be read").arg(quoted(name)));
        return;
    }
    // A key is one non-blank line; the first 64 KiB are enough to find one.
    if (f.read(64 * 1024).trimmed().isEmpty()) {
        add(file, lineNo, true, QStringLiteral("key file %1 is empty").arg(quoted(name)));
        return;
    }
    // Mode 0640 or 0604 brings the warning, 0600 does not.
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        add(file, lineNo, false,
            QStringLiteral("key file %1 is readable by others; make it private (chmod 600)")
                .arg(quoted(name)));
}
