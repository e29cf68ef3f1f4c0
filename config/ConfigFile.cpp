/*
 * Collects command-line options and the lines of configuration files in one ordered list, and
 * looks keywords up without regard to case. read() resets the limits and the INCLUDE records, then
 * readFile() strips, checks and splits each line and either descends into an INCLUDE or stores an
 * entry with its file and line. Faults are gathered beside the entries, and most leave the reading
 * going. reread() builds a fresh object from the command-line entries and the same top-level
 * files.
 */
#include "config/ConfigFile.h"

#include "config/LineTokenizer.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

ConfigFile theConfig;

namespace {

bool startsAsOption(const QString& arg)
{
    return arg.startsWith(u'-');
}

// "-5" or "-.5" after an option is its value, not the next option.
bool isNegativeNumber(const QString& arg)
{
    if (arg.size() < 2 || arg.at(0) != u'-')
        return false;
    // Whole code points: some number characters lie outside the 16-bit range.
    const QList<uint> next = QStringView(arg).mid(1, 2).toUcs4();
    return next.constFirst() == u'.' || QChar::isNumber(next.constFirst());
}

// The first quoting fault of a directive line, described, or empty. Items are walked as
// takeItem walks them, so the fault named is the one that changes what is read.
QString quoteFault(QStringView line)
{
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (true) {
        while (i < size && isItemBlank(line.at(i)))
            ++i;
        if (i == size)
            return {};
        const qsizetype start = i;
        if (line.at(i) == u'"') {
            const qsizetype close = line.indexOf(u'"', i + 1);
            if (close < 0)
                return QStringLiteral("a quote opened before \"%1\" is never closed")
                    .arg(ConfigFile::excerptOf(line.sliced(start + 1)));
            // Scanning goes on right behind the closing quote, so in "a"b the b counts as the
            // start of a new item.
            i = close + 1;
            continue;
        }
        // A quote inside an unquoted item, as in a"b, is passed over; one at its end, as in ab",
        // is reported below.
        while (i < size && !isItemBlank(line.at(i)))
            ++i;
        if (line.at(i - 1) == u'"')
            return QStringLiteral("item \"%1\" ends with a quote that opens nothing")
                .arg(ConfigFile::excerptOf(line.sliced(start, i - start)));
    }
}

// Where a "#" would start a comment if only double quotes protected it, and the column of
// the first apostrophe before it, when the apostrophes make it no comment; -1 otherwise.
qsizetype hiddenHash(QStringView line, qsizetype* apostrophe)
{
    bool mixed = false;   // the reader's rule: both quote characters toggle
    bool double_ = false; // double quotes only
    qsizetype firstApostrophe = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"') {
            mixed = !mixed;
            double_ = !double_;
        } else if (c == u'\'') {
            mixed = !mixed;
            if (firstApostrophe < 0)
                firstApostrophe = i;
        } else if (c == u'#') {
            if (!mixed)
                return -1; // a comment by either rule
            // In don't # 5 the apostrophe at index 3 opens a quotation for the reader, so the hash
            // at index 6 stays part of the line. The result is 6, with the apostrophe at 3.
            if (!double_) {
                *apostrophe = firstApostrophe;
                return i;
            }
        }
    }
    return -1;
}

} // namespace

QString ConfigFile::shownPath(const QString& dir, const QString& name)
{
    if (name.isEmpty())
        return name;
    const QString absolute = QFileInfo(name).absoluteFilePath();
    const QString relative = QDir(dir).relativeFilePath(absolute);
    // relativeFilePath() gives an absolute path when no relative one exists, as between Windows
    // drives. With /a/b as the directory, /a/b/c.cfg is shown as c.cfg, while /a/c.cfg keeps its
    // full path.
    if (QDir::isAbsolutePath(relative) || relative == QLatin1String("..") ||
        relative.startsWith(QLatin1String("../")))
        return absolute;
    return relative;
}

void ConfigFile::parseCommandLine(int argc, char** argv, bool readNow,
                                  const QString& defaultFileName,
                                  const QStringList& fileNameOptions)
{
    QStringList args;
    for (int i = 0; argv && i < argc; ++i)
        args << (argv[i] ? QString::fromUtf8(argv[i]) : QString());

    for (qsizetype i = 0; i < args.size(); ++i) {
        // Arguments ahead of the first option, the program name among them, are passed over here.
        if (!startsAsOption(args.at(i)))
            continue;
        QString firstItem;
        if (i + 1 < args.size()) {
            const QString& next = args.at(i + 1);
            if (!startsAsOption(next) || isNegativeNumber(next))
                firstItem = next;
        }
        // The text runs up to the next argument with a leading minus: -p 5 6 -q stores the keyword
        // -p with first item 5 and text "5 6".
        QStringList following;
        for (qsizetype j = i + 1; j < args.size() && !startsAsOption(args.at(j)); ++j)
            following << args.at(j);
        add(args.at(i), firstItem, following.join(u' '));
    }

    if (!readNow)
        return;
    QString fileName = defaultFileName;
    // Each option that is present replaces the name found so far, so the last one in
    // fileNameOptions wins over the others and over the default.
    for (const QString& option : fileNameOptions)
        fileName = value(option, fileName);
    if (!fileName.isEmpty())
        read(fileName);
}

bool ConfigFile::read(const QString& fileName, const QString& shownName)
{
    const QString shown = shownName.isEmpty() ? fileName : shownName;
    // Recorded before the file is opened, so reread() tries a file again that could not be read
    // this time.
    tops.append(TopFile{fileName, shown});
    // INCLUDE records and limits count per top-level file: what one of them included may be read
    // again for the next.
    included.clear();
    linesRead = 0;
    bytesRead = 0;
    budgetSpent = false;
    return readFile(fileName, shown, nullptr);
}

QStringList ConfigFile::topFiles() const
{
    QStringList names;
    for (const TopFile& t : tops)
        names << t.shown;
    return names;
}

ConfigFile ConfigFile::reread() const
{
    ConfigFile fresh;
    for (const ConfigItem& item : list) {
        // An empty file name marks an entry that came through add() alone, such as a command-line
        // option. The others are left out because reading the files brings them back.
        if (item.file.isEmpty())
            fresh.add(item.keyword, item.firstItem, item.itemText);
    }
    // Has to be set before the reads, since readFile() uses it to shape the names of included
    // files.
    fresh.shownBase = shownBase;
    for (const TopFile& t : tops)
        fresh.read(t.opened, t.shown);
    return fresh;
}

bool ConfigFile::readFile(const QString& fileName, const QString& shownName, const Include* from)
{
    const QString quoted = u'"' + excerptOf(shownName) + u'"';
    auto refuse = [&](const QString& why) {
        if (from)
            fault(from->file, from->line, true, QStringLiteral("INCLUDE %1 %2").arg(quoted, why));
        else
            fault(shownName, 0, true, QStringLiteral("configuration file %1 %2").arg(quoted, why));
        return false;
    };

    // A device or a pipe would never end (or never start): only plain files are read.
    const QFileInfo info(fileName);
    if (!fileName.isEmpty() && info.exists() && !info.isFile() && !info.isDir()) {
        qDebug() << "Not a regular file, config file not read : " << fileName;
        return refuse(QStringLiteral("is not a regular file; not read"));
    }
    QFile file(fileName);
    // Not in text mode: that drops every CR, gluing "a<CR>b" into one item. Lines end at LF
    // or CR LF.
    // No file has a NUL in its name; opened anyway (cut at the NUL) it would escape the
    // INCLUDE cycle check below, whose path of such a name differs.
    if (fileName.isEmpty() || fileName.contains(QChar(u'\0')) || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "Can't open config file : " << fileName;
        return refuse(QStringLiteral("can't be opened"));
    }

    // A file that includes itself, directly or further down, would never end.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (reading.contains(canonical)) {
        qDebug() << "Config file already being read, INCLUDE ignored :" << fileName;
        return refuse(QStringLiteral("names a file that is already being read; ignored"));
    }
    if (from) {
        const auto first = included.constFind(canonical);
        // Read once only: files that each include the next twice would otherwise grow
        // exponentially.
        if (first != included.constEnd()) {
            fault(from->file, from->line, false,
                  QStringLiteral("INCLUDE %1 repeats the one at %2:%3; not read again")
                      .arg(quoted, first->file, QString::number(first->line)));
            // A repeated INCLUDE is a warning and counts as success, because its entries are
            // already in the list.
            return true;
        }
        included.insert(canonical, *from);
    }
    // `reading` is the stack of files now open, one per INCLUDE level. The early returns all lie
    // above this push, so the removal at the end stays paired with it.
    reading << canonical;

    // Room for the longest line, its CR LF and the terminating zero.
    QByteArray buffer(maxLineBytes + 3, Qt::Uninitialized);
    int lineNo = 0;
    bool atStart = true;
    while (true) {
        qint64 n = file.readLine(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        ++lineNo;
        bytesRead += n;
        // Both counters are members, so included files draw on the same budget as the file that
        // names them.
        if (++linesRead > maxTotalLines || bytesRead > maxTotalBytes) {
            qDebug().noquote()
                << QStringLiteral("Config reading stopped at %1:%2").arg(shownName).arg(lineNo);
            fault(shownName, lineNo, true,
                  QStringLiteral("reading stopped here: the configuration and its INCLUDE files "
                                 "pass %1 lines or %2 MiB; the rest is not read")
                      .arg(maxTotalLines)
                      .arg(maxTotalBytes / (1024 * 1024)));
            // Marks the fault that the call just above appended, so nothing may be recorded
            // between the two.
            readFaults.last().stoppedReading = true;
            budgetSpent = true;
            break;
        }
        bool ended = buffer.at(n - 1) == '\n';
        qsizetype size = n;
        if (ended) {
            // A CR goes only when it stands right before the LF: "a", CR, LF is 3 bytes and leaves
            // a size of 1.
            --size;
            if (size > 0 && buffer.at(size - 1) == '\r')
                --size;
        }
        if (size > maxLineBytes) {
            qDebug().noquote() << QStringLiteral("Config line longer than 1 MiB skipped : %1:%2")
                                      .arg(shownName)
                                      .arg(lineNo);
            fault(shownName, lineNo, true, QStringLiteral("line longer than 1 MiB; skipped"));
            // Skip to the end of the line without keeping it.
            while (!ended && bytesRead <= maxTotalBytes) {
                n = file.readLine(buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                // Skipped bytes count as well, so one endless line cannot outrun the total limit.
                bytesRead += n;
                ended = buffer.at(n - 1) == '\n';
            }
            // The byte-order mark is looked for at the very start of the file, which an oversized
            // first line has already used up.
            atStart = false;
            continue;
        }
        QByteArrayView bytes(buffer.constData(), size);
        if (atStart && bytes.startsWith("\xef\xbb\xbf"))
            bytes = bytes.sliced(3); // a byte-order mark
        atStart = false;

        const QString raw = QString::fromUtf8(bytes);
        QString line = stripComment(raw);
        if (isBlankLine(line))
            continue;
        qsizetype apostrophe = -1;
        // Needs the raw line, because its columns must match what stands in the file.
        const qsizetype hash = hiddenHash(raw, &apostrophe);
        // Quotes are checked after the comment is gone, so one inside a comment raises no fault.
        // The line is still processed after a fault.
        if (const QString q = quoteFault(line); !q.isEmpty())
            fault(shownName, lineNo, true, q);
        QString keyword;
        const QString itemText = takeItem(line, keyword);
        QString firstItem;
        const QString afterFirst = takeItem(itemText, firstItem);
        if (keyword.toUpper() == QLatin1String("INCLUDE")) {
            if (!afterFirst.trimmed().isEmpty())
                fault(shownName, lineNo, true,
                      QStringLiteral("INCLUDE takes 1 item, this line has more (from %1 on): a "
                                     "file name with blanks goes in double quotes")
                          .arg(u'"' + excerptOf(afterFirst.trimmed()) + u'"'));
            // The name is opened as written, so a relative one starts from the working directory,
            // not from the including file's. The result is not needed: a refusal has already
            // recorded its fault at this line.
            const Include here{shownName, lineNo};
            readFile(firstItem, shownBase.isEmpty() ? firstItem : shownPath(shownBase, firstItem),
                     &here);
            // Without this, each outer file would read on, pass the limit again and report it once
            // more.
            if (budgetSpent)
                break;
        } else {
            addFrom(keyword, firstItem, itemText, shownName, lineNo);
            if (hash >= 0) {
                ConfigItem& added = list.last();
                // Columns count from 1: for MOVE don't # 5 the hash at index 11 gives 12 and the
                // apostrophe at index 8 gives 9.
                added.hiddenHashColumn = int(hash + 1);
                added.apostropheColumn = int(apostrophe + 1);
                // Shifts the hash from its place in the line to its place in itemText by taking
                // off the length of what precedes the items. A hash within the keyword would give
                // a negative offset, hence the lower bound of 0.
                added.hiddenFrom = std::max<qsizetype>(0, hash - (line.size() - itemText.size()));
            }
        }
    }

    // Also reached when the limit ends the loop, so the file leaves the stack in that case too.
    reading.removeLast();
    return true;
}

QString ConfigFile::excerptOf(QStringView text)
{
    constexpr qsizetype keep = 40;
    QString out;
    // Control characters are written out, a tab as \x09, so an excerpt stays on one line of a
    // report. A text of 41 characters shows 40 and then the dots.
    for (QChar c : text.left(keep)) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > keep)
        out += QStringLiteral("...");
    return out;
}

void ConfigFile::addFrom(const QString& keyword, const QString& firstItem, const QString& itemText,
                         const QString& file, int line)
{
    // add() leaves file and line unset; they are filled in on the entry it has just appended.
    add(keyword, firstItem, itemText);
    list.last().file = file;
    list.last().line = line;
}

void ConfigFile::fault(const QString& file, int line, bool error, const QString& text)
{
    // The current number of entries is stored with the fault, which places it between the entries
    // read before and after it.
    readFaults.append(ConfigFault{file, line, error, text, list.size()});
}

void ConfigFile::add(const QString& keyword, const QString& firstItem, const QString& itemText)
{
    list.append(ConfigItem{keyword, firstItem, itemText, QString(), 0});
    exact.insert(keyword);
    // Holds an index, as the list may move its entries when it grows. A later entry replaces the
    // index of an earlier one, so value() gives the last while items() still returns them all.
    folded.insert(keyword.toUpper(), list.size() - 1);
}

QString ConfigFile::value(const QString& keyword, const QString& defaultValue) const
{
    const auto it = folded.constFind(keyword.toUpper());
    // The default stands in for a missing keyword only; one that is present without an item gives
    // an empty string.
    return it == folded.constEnd() ? defaultValue : list.at(*it).firstItem;
}

QStringList ConfigFile::items(const QString& keyword) const
{
    const QString key = keyword.toUpper();
    QStringList result;
    // Goes through the whole list, because `folded` knows just the last entry of a keyword, and so
    // keeps the order in which the lines were read.
    for (const ConfigItem& item : list) {
        if (item.keyword.toUpper() == key)
            result << item.itemText;
    }
    return result;
}

bool ConfigFile::contains(const QString& keyword) const
{
    return folded.contains(keyword.toUpper());
}

bool ConfigFile::containsExact(const QString& keyword) const
{
    return exact.contains(keyword);
}
