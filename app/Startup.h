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
    // `started`, when given, runs once the main window is shown (test programs drive it).
    static int run(int argc, char** argv, const std::function<void(Body&)>& started = {});

    // The configuration file to read: "-config" wins over "-c", default "config.cfg".
    static QString configFileName(const ConfigFile& config);

    // True when the Japanese translation is to be loaded. Precedence: "-j", "-e", the
    // executable's base name ("Wendelor" plus "e" or "j"), the "lang" key, Japanese.
    static bool wantsJapanese(const ConfigFile& config, const QString& executableBaseName);

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);
};
