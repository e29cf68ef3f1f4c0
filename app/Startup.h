#pragma once

#include <QString>
#include <QStringList>

class ConfigFile;

// The program's entry sequence: application object, working directory, options and
// configuration file into the one store, language, main window, event loop.
class Startup
{
public:
    static int run(int argc, char** argv);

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
    static int check(int argc, char** argv, const QString& file, QString* out);

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);

private:
    // Makes the folder every relative file name resolves against the current directory.
    static void enterProgramDirectory();
};
