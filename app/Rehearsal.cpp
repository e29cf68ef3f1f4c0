/*
 * Runs the program against a local hemra-server inside a private temporary folder, so that a
 * session needs neither the real server nor its keys. start() does the work in a fixed order: it
 * makes keys, launches the server, reads the port from its output, writes a settings file with
 * that port, links the entries of the current folder and then makes the private folder the current
 * one. configure() and summary() use what start() left behind, so they belong after a start() that
 * returned true. The destructor stops the server and removes the links.
 */
#include "app/Rehearsal.h"

#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace {
const QString settingsName = QStringLiteral("rehearsal.cfg");
const QString keyName = QStringLiteral("rehearsal.key");
const QString serverKeysName = QStringLiteral("server-keys");
const QString serverLogName = QStringLiteral("hemra-server.log");
// Set by the rehearsal alone: the command line refuses an unknown "--" option.
const QString recordKeyword = QStringLiteral("--rehearsal-record");
// Long enough for a loaded machine, short enough that a hung server is noticed.
constexpr int startMs = 15000;
// The server's start-up text that is read at most, and how many folder entries are linked.
constexpr qsizetype maxStartOutput = 64 * 1024;
constexpr int maxLinked = 1000;

// A node name the server takes for a device or a login: letters, digits, "_" and "-".
bool hostable(const QString& name)
{
    // An empty name comes from a target such as ".x", whose part before the first dot is empty.
    if (name.isEmpty() || name == QLatin1String("System"))
        return false;
    // The ranges are spelled out because QChar::isLetter() would also let through letters outside
    // ASCII. start() also builds a key file's name from a name that passed here, so no slash or
    // dot can get into that path.
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!plain)
            return false;
    }
    return true;
}

// The item at `index` of a directive's item text, empty when the line is shorter.
QString itemAt(const QString& text, int index)
{
    // Items are taken from the front one at a time, so index 2 takes three rounds and returns the
    // third. An empty item on the way ends the search, even before `index` is reached.
    QStringView rest(text);
    QString item;
    for (int i = 0; i <= index; ++i) {
        item.clear();
        rest = takeItem(rest, item);
        if (item.isEmpty())
            return QString();
    }
    return item;
}
} // namespace

// A failure to create the folder does not show here; start() asks isValid() before it uses the
// folder.
Rehearsal::Rehearsal()
    : dir(QDir(QDir::tempPath()).filePath(QStringLiteral("Wendelor-rehearsal-XXXXXX")))
{}

Rehearsal::~Rehearsal()
{
    // The server has to end first: its log lies in the folder, which is removed after this body,
    // when the members are destroyed.
    stopServer();
    // The links go either way, so a kept folder holds this run's own files only.
    for (const QString& link : std::as_const(linked))
        QFile::remove(link);
}

void Rehearsal::keep()
{
    keeping = true;
    dir.setAutoRemove(false);
}

// Lists the devices the server is told to simulate: two fixed names, then the device part of each
// ACTION and DRIVE target, in order of first appearance. The program's own node name is left out,
// as are names that hostable() refuses.
QStringList Rehearsal::deviceNames(const ConfigFile& config)
{
    const QString self = config.value(QStringLiteral("Name_On_HEMRA"), QStringLiteral("Wendelor"));
    QStringList names{QStringLiteral("Shutter"), QStringLiteral("pm16c04-4")};
    QSet<QString> seen(names.cbegin(), names.cend());
    const auto addTargets = [&](const QString& keyword, int targetIndex) {
        for (const QString& text : config.items(keyword)) {
            const QString target = itemAt(text, targetIndex);
            if (target.startsWith(QLatin1String("--")))
                continue; // an internal command
            // The device is what stands before the first dot: "stage.x.y" gives "stage", and a
            // target without a dot is taken whole.
            const QString name = target.section(u'.', 0, 0);
            if (name == self || !hostable(name) || seen.contains(name))
                continue;
            seen.insert(name);
            names.append(name);
        }
    };
    addTargets(QStringLiteral("ACTION"), 2);
    addTargets(QStringLiteral("DRIVE"), 3);
    return names;
}

// Each key is 16 random bytes from the system's generator, written as 32 hexadecimal digits and a
// newline, so `count` keys take 33 * count bytes.
QByteArray Rehearsal::freshKeys(int count)
{
    QByteArray keys;
    for (int i = 0; i < count; ++i) {
        QByteArray raw(16, Qt::Uninitialized);
        // Four 32-bit words fill the 16 bytes exactly, so nothing of the uninitialized buffer
        // remains. The two numbers must change together.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), 4);
        keys += raw.toHex() + '\n';
    }
    return keys;
}

QString Rehearsal::installedServer()
{
    return QStringLiteral("/usr/bin/hemra-server");
}

// The copy beside the program wins over the installed one. A relative candidate is passed over, so
// a relative `programDir` can only lead to `installed`. Empty means that neither is an executable
// file.
QString Rehearsal::serverProgram(const QString& programDir, const QString& installed)
{
    const QString beside = QDir(programDir).filePath(QStringLiteral("hemra-server"));
    for (const QString& candidate : {beside, installed}) {
        const QFileInfo info(candidate);
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return candidate;
    }
    return QString();
}

QString Rehearsal::recordFolder(const ConfigFile& config)
{
    QString folder;
    // Only an entry that belongs to no file counts, so a line with this keyword in a configuration
    // file has no effect. With several such entries the last one wins.
    for (const ConfigItem& item : config.entries()) {
        if (item.file.isEmpty() && item.keyword == recordKeyword)
            folder = item.firstItem;
    }
    return folder;
}

void Rehearsal::configure(ConfigFile& config) const
{
    // The settings file exists only after start() has written it.
    config.read(configFile());
    config.add(QStringLiteral("--virtual-pad"), QString(), QString());
    config.add(recordKeyword, dir.path(), dir.path());
}

bool Rehearsal::writeFile(const QString& path, const QByteArray& data, QString* error) const
{
    QFile f(path);
    // The permissions are narrowed while the file is still empty, so key bytes never lie in a file
    // that others may read. The flush brings a full disk to light here, while it can still be
    // reported, and not at the silent close.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || f.write(data) != data.size() ||
        !f.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool Rehearsal::start(const ConfigFile& config, const QString& programDir, QString* error)
{
    if (!dir.isValid()) {
        *error = QStringLiteral("cannot make a private folder in %1: %2")
                     .arg(QDir::tempPath(), dir.errorString());
        return false;
    }
    node = config.value(QStringLiteral("Name_On_HEMRA"), QStringLiteral("Wendelor"));
    if (!hostable(node)) {
        *error = QStringLiteral("the local server cannot take the node name \"%1\" "
                                "(Name_On_HEMRA): use letters, digits, \"_\" and \"-\"")
                     .arg(ConfigFile::excerptOf(node));
        return false;
    }
    program = serverProgram(programDir);
    if (program.isEmpty()) {
        *error = QStringLiteral("hemra-server is neither beside the program in %1 nor at %2")
                     .arg(programDir, installedServer());
        return false;
    }
    programBeside = QFileInfo(program).absolutePath() == QFileInfo(programDir).absoluteFilePath();
    logFile = config.value(QStringLiteral("Log_File"), QStringLiteral("off"));

    // The same keys on both sides, readable by the owner only.
    const QDir here(dir.path());
    const QByteArray keys = freshKeys();
    // The steps run left to right and stop at the first failure. mkdir() also fails when the
    // folder is already there, so start() can get past this point only once per object.
    if (!here.mkdir(serverKeysName) ||
        !QFile::setPermissions(here.filePath(serverKeysName),
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !writeFile(here.filePath(keyName), keys, error) ||
        !writeFile(QDir(here.filePath(serverKeysName)).filePath(node + QStringLiteral(".key")),
                   keys, error)) {
        // writeFile() sets its own message, mkdir() and setPermissions() set none. The test
        // therefore relies on the caller passing in an empty *error.
        if (error->isEmpty())
            *error = QStringLiteral("cannot make %1").arg(here.filePath(serverKeysName));
        return false;
    }

    deviceList = deviceNames(config);
    // Port 0 leaves the choice of a free port to the system, so rehearsals can run side by side;
    // the port is then known only from the server's output.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),   QStringLiteral("0"),
                     QStringLiteral("--keys"),   here.filePath(serverKeysName),
                     QStringLiteral("--log"),    here.filePath(serverLogName)};
    for (const QString& d : std::as_const(deviceList))
        args << QStringLiteral("--device") << d;
    // A server that watches its parent ends even when the program is killed.
    {
        // The option is passed only if the help text lists it, as a server that does not know it
        // might refuse to start. A help run that hangs is killed and waited for before its
        // QProcess goes out of scope.
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        if (help.waitForFinished(startMs) &&
            help.readAllStandardOutput().contains("--exit-with-parent"))
            args << QStringLiteral("--exit-with-parent");
        else if (help.state() != QProcess::NotRunning) {
            help.kill();
            help.waitForFinished(startMs);
        }
    }

    server.start(program, args);
    if (!server.waitForStarted(startMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, server.errorString());
        return false;
    }
    // The server names its port on its first line once it listens.
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QByteArray out;
    const QDeadlineTimer deadline(startMs);
    while (!deadline.hasExpired() && server.state() == QProcess::Running && !out.contains('\n') &&
           out.size() < maxStartOutput) {
        // Short waits let the loop look again at the deadline and at whether the server still
        // runs.
        server.waitForReadyRead(100);
        out += server.read(maxStartOutput - out.size());
    }
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out.left(1024)));
    if (!m.hasMatch() || m.captured(1).toUInt() == 0 || m.captured(1).toUInt() > 65535) {
        const QString why =
            QString::fromUtf8(server.readAllStandardError().left(1024)).simplified();
        *error = QStringLiteral("the local server did not start listening: %1")
                     .arg(ConfigFile::excerptOf(why.isEmpty() ? QString::fromUtf8(out.left(1024))
                                                              : why));
        stopServer();
        return false;
    }
    serverPort = quint16(m.captured(1).toUInt());

    const QByteArray settings =
        QByteArrayLiteral("# This rehearsal's server settings, read after the configuration.\n") +
        "HEMRA_Server    127.0.0.1\n" + "HEMRA_Port      " + QByteArray::number(serverPort) +
        "\nKey_File_Name   \"" + here.filePath(keyName).toUtf8() + "\"\n";
    if (!writeFile(configFile(), settings, error)) {
        stopServer();
        return false;
    }
    // The record and the history stay here; INCLUDE files and the rest of the folder in use
    // are still found when the configuration is read again.
    const QString inUse = QDir::currentPath();
    // currentPath() is absolute, so the links still point to the right place when seen from the
    // private folder.
    linkFolder(inUse);
    // This holds for the whole process: relative paths opened from here on are looked up in the
    // private folder.
    if (!QDir::setCurrent(here.path())) {
        *error = QStringLiteral("cannot enter %1").arg(here.path());
        stopServer();
        return false;
    }
    return true;
}

void Rehearsal::linkFolder(const QString& from)
{
    const QDir source(from);
    const QDir here(dir.path());
    for (const QString& name :
         source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // Counts the links made, not the entries looked at, so skipped names use up nothing of the
        // limit.
        if (linked.size() >= maxLinked)
            break;
        // Record, history and window settings files are not linked, since writing through a link
        // would change the real ones. Names already present, such as the new settings and key
        // files, stay the rehearsal's own.
        if (name == QLatin1String("DODHistory.dat") || name == QLatin1String("Wendelor.ini") ||
            (name.startsWith(QLatin1String("log-")) && name.endsWith(QLatin1String(".dat"))) ||
            here.exists(name))
            continue;
        // An entry that cannot be linked is passed over without a message. Only links made here
        // are noted, so the destructor removes nothing else.
        if (QFile::link(source.filePath(name), here.filePath(name)))
            linked.append(here.filePath(name));
    }
}

QString Rehearsal::configFile() const
{
    return QDir(dir.path()).filePath(settingsName);
}

QStringList Rehearsal::summary() const
{
    QStringList lines{
        QStringLiteral("Rehearsal: hemra-server on 127.0.0.1 port %1 simulates %2; node %3 "
                       "logs in with a key made for this run; record and history go to %4")
            .arg(serverPort)
            .arg(deviceList.join(QStringLiteral(", ")), node, dir.path())};
    lines << (programBeside
                  ? QStringLiteral("Rehearsal: the server that ran is %1, beside the program")
                        .arg(program)
                  : QStringLiteral("Rehearsal: the server that ran is %1, as the package "
                                   "installs it")
                        .arg(program));
    if (keeping)
        lines << QStringLiteral("Rehearsal: the folder %1 is kept at the end (--keep)")
                     .arg(dir.path());
    // "off" in any case, or an empty value, means no record. "on" adds no line, as the first line
    // already names the folder; any other value is reported as the folder that is not used.
    const bool off =
        logFile.isEmpty() || logFile.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
    if (off)
        lines << QStringLiteral("Rehearsal: no record is written (Log_File off)");
    else if (logFile.compare(QLatin1String("on"), Qt::CaseInsensitive) != 0)
        lines << QStringLiteral("Rehearsal: the record is written to %1, not to Log_File's "
                                "folder \"%2\"; no record elsewhere is written or removed")
                     .arg(dir.path(), ConfigFile::excerptOf(logFile));
    return lines;
}

void Rehearsal::stopServer()
{
    // Makes a second call harmless: start() stops the server on its failure paths, and the
    // destructor calls this again.
    if (server.state() == QProcess::NotRunning)
        return;
    // The server is asked to end and gets five seconds before it is killed, so the caller can be
    // blocked for up to about ten seconds.
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}
