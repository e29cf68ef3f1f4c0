#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class Body;
class ConfigFile;

// The program's entry sequence: application object, working directory, options and
// configuration file into the one store, language, main window, event loop.
class Startup
{
public:
    // Where the program's files live: beside the executable (a source build, a run folder, a
    // copied folder), or, for the installed program, in the per-user folder.
    enum class Folder
    {
        ProgramDirectory,
        PerUser
    };

    // `started`, when given, runs once the main window is shown (test programs drive it).
    static int run(int argc, char** argv, Folder folder = Folder::ProgramDirectory,
                   const std::function<void(Body&)>& started = {});

    // $XDG_CONFIG_HOME/Wendelor, or `home`/.config/Wendelor when XDG_CONFIG_HOME is unset,
    // empty or not absolute.
    static QString perUserFolder(const QString& xdgConfigHome, const QString& home);

    // Makes the folder of `folder` the current directory, before any option is handled.
    // For the per-user folder, `line` is the log line to show (empty when it was ready).
    static bool enterFolder(Folder folder, const QString& programDir, QString& line);

    // Makes `path` (and missing parents, owner only) and puts the sample configuration in it
    // when it has no "config.cfg". False when that failed. `line` is the log line to show,
    // empty when the folder was ready already.
    static bool preparePerUserFolder(const QString& path, QString& line);

    // The configuration file to read: "-config" wins over "-c", default "config.cfg".
    static QString configFileName(const ConfigFile& config);

    // True when the Japanese translation is to be loaded. Precedence: "-j", "-e", the
    // executable's base name ("Wendelor" plus "e" or "j"), the "lang" key, Japanese.
    static bool wantsJapanese(const ConfigFile& config, const QString& executableBaseName);

    // What the command line asks for besides running: help, version, a check, or an option
    // that begins with "--" and is none of them (which the program refuses).
    enum class Mode
    {
        Run,
        Help,
        Version,
        Check,
        Unknown
    };
    // `args` without the program path. `detail` receives the FILE of "--check FILE" or the
    // unknown option.
    static Mode modeOf(const QStringList& args, QString* detail);
    // The usage: every option on a line of its own, and the folder the files are found in.
    static QString usage(const QString& folder);
    // Reads the configuration as start-up would (or `file`), prints every problem and a
    // summary to `out`; 0 without errors, 1 with.
    static int check(int argc, char** argv, const QString& file, QString* out,
                     Folder folder = Folder::ProgramDirectory);

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);

private:
    // The folder relative file names resolve against, without making or entering it.
    static QString folderInUse(Folder folder);
};
