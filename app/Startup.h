#pragma once

#include <QString>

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

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);
};
