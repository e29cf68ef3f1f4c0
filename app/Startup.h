#pragma once

#include <QString>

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

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);
};
