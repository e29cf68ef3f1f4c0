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

bool ConfigFile::read(const QString& fileName)
{
    QFile file(fileName);
    // Not in text mode: that drops every CR, gluing "a<CR>b" into one item. The stream itself
    // ends lines at LF or CR LF.
    // No file has a NUL in its name; opened anyway (cut at the NUL) it would escape the
    // INCLUDE cycle check below, whose path of such a name differs.
    if (fileName.isEmpty() || fileName.contains(QChar(u'\0')) || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "Can't open config file : " << fileName;
        return false;
    }

    // A file that includes itself, directly or further down, would never end.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (reading.contains(canonical)) {
        qDebug() << "Config file already being read, INCLUDE ignored :" << fileName;
        return false;
    }
    reading << canonical;

    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    in.setAutoDetectUnicode(true); // drops a byte-order mark at the start
    QString line;
    while (in.readLineInto(&line)) {
        line = stripComment(line);
        if (isBlankLine(line))
            continue;
        QString keyword;
        const QString itemText = takeItem(line, keyword);
        QString firstItem;
        takeItem(itemText, firstItem);
        if (keyword.toUpper() == QLatin1String("INCLUDE"))
            read(firstItem);
        else
            add(keyword, firstItem, itemText);
    }

    reading.removeLast();
    return true;
}

void ConfigFile::add(const QString& keyword, const QString& firstItem, const QString& itemText)
{
    list.append(ConfigItem{keyword, firstItem, itemText});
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
