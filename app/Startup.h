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
    // `japanese` chooses the sample a first start puts there.
    static bool enterFolder(Folder folder, const QString& programDir, QString& line,
                            bool japanese = true);

    // Makes `path` (and missing parents, owner only) and puts the sample configuration in it
    // when it has no "config.cfg": the commented sample in Japanese, or with `japanese` false
    // the English one. False when that failed. `line` is the log line to show, empty when the
    // folder was ready already.
    static bool preparePerUserFolder(const QString& path, QString& line, bool japanese = true);

    // The file to open for a configuration name of the command line (-c, -config, --check):
    // an absolute name as it is; a relative one from `folder` (the folder in use) when it is
    // there, else from `startDir` (where the command was run) when it is there, else from
    // `folder`.
    static QString resolveName(const QString& name, const QString& folder, const QString& startDir);

    // The configuration file to read: "-config" wins over "-c", default "config.cfg".
    static QString configFileName(const ConfigFile& config);

    // True when the Japanese translation is to be loaded. Precedence: "-j", "-e", the
    // executable's base name ("Wendelor" plus "e" or "j"), the "lang" key, Japanese.
    static bool wantsJapanese(const ConfigFile& config, const QString& executableBaseName);

    // What the command line asks for besides running: help, version, a check, the element
    // list, a rehearsal, or an option that begins with "--" and is none of them (which the
    // program refuses).
    enum class Mode
    {
        Run,
        Help,
        Version,
        Check,
        ListElements,
        Rehearse,
        Unknown
    };
    // `args` without the program path. `detail` receives the FILE of "--check FILE" or the
    // unknown option. Options are ours (-c, -config in any letter case, -e, -j, ...) or the
    // toolkit's (-platform, -style, ..., also with "--"); any other with "--" is unknown.
    // Single-dash options that none of these name go to `ignored`: the store has them, and
    // nothing reads them.
    static Mode modeOf(const QStringList& args, QString* detail, QStringList* ignored = nullptr);
    // The one line printed for an ignored option.
    static QString ignoredLine(const QString& option);
    // Whether the toolkit needs a window system that is not there: no -platform option or
    // QT_QPA_PLATFORM naming one that draws without (offscreen, minimal, vnc, ...), and
    // neither DISPLAY nor WAYLAND_DISPLAY set (nor -display given).
    static bool displayMissing(const QStringList& args, const QString& qpaPlatform,
                               const QString& display, const QString& waylandDisplay);
    // The usage: every option on a line of its own, and the folder the files are found in.
    static QString usage(const QString& folder);
    // Reads the configuration as start-up would (or `file`), prints every problem and a
    // summary to `out`; 0 without errors, 1 with.
    // Paths are printed so that they open from where the command was run; nothing is
    // created, not even the per-user folder.
    static int check(int argc, char** argv, const QString& file, QString* out,
                     Folder folder = Folder::ProgramDirectory);

    // The file name of `programPath` without directory and without everything from its
    // first ".".
    static QString executableBaseName(const QString& programPath);

private:
    // The folder relative file names resolve against, without making or entering it.
    static QString folderInUse(Folder folder);
};
