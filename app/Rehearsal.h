#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ConfigFile;

// A run against a local hemra-server with simulated devices: a private folder for this run,
// a fresh key for the node, the server on a free loopback port, and the server settings
// that point the program at it. The server ends with this object, and by itself when the
// program is killed (when it can watch its parent).
class Rehearsal
{
public:
    Rehearsal();
    ~Rehearsal();
    Rehearsal(const Rehearsal&) = delete;
    Rehearsal& operator=(const Rehearsal&) = delete;

    // Shutter and pm16c04-4, then every target node the ACTION and DRIVE lines name (the
    // part before the first "."), each once; internal commands, the program's own node and
    // names the server cannot host are left out.
    static QStringList deviceNames(const ConfigFile& config);
    // `count` random keys of 32 hexadecimal digits, one a line.
    static QByteArray freshKeys(int count = 16);
    // Where the package puts the server.
    static QString installedServer();
    // hemra-server beside `programDir`, else `installed`; empty when neither is there. PATH
    // is never searched: whatever runs there would be trusted with the login and the port.
    static QString serverProgram(const QString& programDir,
                                 const QString& installed = installedServer());
    // The folder the record is kept in, whatever Log_File says, when `config` is a
    // rehearsal's; empty otherwise. Only an entry that came from no file counts.
    static QString recordFolder(const ConfigFile& config);

    // Starts the server for `config` (its Name_On_HEMRA, ACTION and DRIVE lines), writes the
    // settings file and makes the private folder the current one, with the files of the
    // folder in use reachable from it. False with `error` when any of it failed; nothing
    // is left running then.
    bool start(const ConfigFile& config, const QString& programDir, QString* error);
    // Reads this run's settings into `config` after what it holds, with the virtual pad and
    // the record kept in this run's folder, through every Reload too.
    void configure(ConfigFile& config) const;

    // The settings to read after the user's configuration: HEMRA_Server, HEMRA_Port and
    // Key_File_Name of this run.
    QString configFile() const;
    QString folder() const { return dir.path(); }
    // The folder stays at the end, with the server's log, the record and the history.
    void keep();
    bool kept() const { return keeping; }
    quint16 port() const { return serverPort; }
    QStringList devices() const { return deviceList; }
    qint64 serverPid() const { return server.processId(); }
    QString serverPath() const { return program; }
    // The log's first lines: where the server listens, what it simulates, where the files
    // go, which server ran, and where the record is when Log_File names another folder.
    QStringList summary() const;

private:
    void stopServer();
    bool writeFile(const QString& path, const QByteArray& data, QString* error) const;
    void linkFolder(const QString& from);

    QTemporaryDir dir;
    QProcess server;
    QStringList deviceList;
    QStringList linked; // removed one by one, so nothing behind a link is touched
    QString node;
    QString program;
    bool programBeside = false;
    // Log_File as the configuration says it, at the start.
    QString logFile;
    quint16 serverPort = 0;
    bool keeping = false;
};
