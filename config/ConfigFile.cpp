#include "config/ConfigFile.h"

#include "config/LineTokenizer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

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
            i = close + 1;
            continue;
        }
        while (i < size && !isItemBlank(line.at(i)))
            ++i;
        if (line.at(i - 1) == u'"')
            return QStringLiteral("item \"%1\" ends with a quote that opens nothing")
                .arg(ConfigFile::excerptOf(line.sliced(start, i - start)));
    }
}

} // namespace

void ConfigFile::parseCommandLine(int argc, char** argv, bool readNow,
                                  const QString& defaultFileName,
                                  const QStringList& fileNameOptions)
{
    QStringList args;
    for (int i = 0; argv && i < argc; ++i)
        args << (argv[i] ? QString::fromUtf8(argv[i]) : QString());

    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!startsAsOption(args.at(i)))
            continue;
        QString firstItem;
        if (i + 1 < args.size()) {
            const QString& next = args.at(i + 1);
            if (!startsAsOption(next) || isNegativeNumber(next))
                firstItem = next;
        }
        QStringList following;
        for (qsizetype j = i + 1; j < args.size() && !startsAsOption(args.at(j)); ++j)
            following << args.at(j);
        add(args.at(i), firstItem, following.join(u' '));
    }

    if (!readNow)
        return;
    QString fileName = defaultFileName;
    for (const QString& option : fileNameOptions)
        fileName = value(option, fileName);
    if (!fileName.isEmpty())
        read(fileName);
}

bool ConfigFile::read(const QString& fileName, const QString& shownName)
{
    const QString shown = shownName.isEmpty() ? fileName : shownName;
    tops.append(TopFile{fileName, shown});
    included.clear();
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
        if (item.file.isEmpty())
            fresh.add(item.keyword, item.firstItem, item.itemText);
    }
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
        if (first != included.constEnd()) {
            fault(from->file, from->line, false,
                  QStringLiteral("INCLUDE %1 repeats the one at %2:%3; its lines count twice")
                      .arg(quoted, first->file, QString::number(first->line)));
        } else {
            included.insert(canonical, *from);
        }
    }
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
        bool ended = buffer.at(n - 1) == '\n';
        qsizetype size = n;
        if (ended) {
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
            while (!ended) {
                n = file.readLine(buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                ended = buffer.at(n - 1) == '\n';
            }
            atStart = false;
            continue;
        }
        QByteArrayView bytes(buffer.constData(), size);
        if (atStart && bytes.startsWith("\xef\xbb\xbf"))
            bytes = bytes.sliced(3); // a byte-order mark
        atStart = false;

        QString line = stripComment(QString::fromUtf8(bytes));
        if (isBlankLine(line))
            continue;
        if (const QString q = quoteFault(line); !q.isEmpty())
            fault(shownName, lineNo, true, q);
        QString keyword;
        const QString itemText = takeItem(line, keyword);
        QString firstItem;
        takeItem(itemText, firstItem);
        if (keyword.toUpper() == QLatin1String("INCLUDE")) {
            const Include here{shownName, lineNo};
            readFile(firstItem, firstItem, &here);
        } else {
            addFrom(keyword, firstItem, itemText, shownName, lineNo);
        }
    }

    reading.removeLast();
    return true;
}

QString ConfigFile::excerptOf(QStringView text)
{
    constexpr qsizetype keep = 40;
    QString out;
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
    add(keyword, firstItem, itemText);
    list.last().file = file;
    list.last().line = line;
}

void ConfigFile::fault(const QString& file, int line, bool error, const QString& text)
{
    readFaults.append(ConfigFault{file, line, error, text, list.size()});
}

void ConfigFile::add(const QString& keyword, const QString& firstItem, const QString& itemText)
{
    list.append(ConfigItem{keyword, firstItem, itemText, QString(), 0});
    exact.insert(keyword);
    folded.insert(keyword.toUpper(), list.size() - 1);
}

QString ConfigFile::value(const QString& keyword, const QString& defaultValue) const
{
    const auto it = folded.constFind(keyword.toUpper());
    return it == folded.constEnd() ? defaultValue : list.at(*it).firstItem;
}

QStringList ConfigFile::items(const QString& keyword) const
{
    const QString key = keyword.toUpper();
    QStringList result;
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
