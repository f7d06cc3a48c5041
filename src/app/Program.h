#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vorbel {

// One module's start-up and shut-down steps; either may be empty. A shut-down step never throws.
struct TModule {
    std::string Name;
    std::function<void()> StartUp;
    std::function<void()> ShutDown;
};

// Brings the process-wide objects up in a fixed order and down in the reverse order.
class TModuleList {
public:
    explicit TModuleList(std::vector<TModule> AModules);
    // Shuts down what is still started.
    ~TModuleList();
    TModuleList(const TModuleList&) = delete;
    TModuleList& operator=(const TModuleList&) = delete;

    // Starts the modules in order. When one throws, the ones started before it are shut down in
    // reverse order and the exception goes on to the caller.
    void StartUp();
    // Shuts the started modules down, the last started first.
    void ShutDown();

private:
    std::vector<TModule> Modules;
    std::size_t Started = 0;
};

// The program's modules in their start-up order: the Windows version class, the composition
// loader, the language tables, the site server, the options, the loader references of the
// gradient painter and the glass manager, the glass gradient painter and the exception handler.
// The painter needs the application object.
std::vector<TModule> ProgramModules();

// Chooses Qt's window platform when the environment names none: the offscreen one when there is
// no display at all, and with an X11 display the offscreen one as the fallback for a display that
// cannot be reached. A Wayland session keeps Qt's own choice. Returns the X11 display chosen,
// empty when none.
std::string ChooseWindowPlatform();

struct TCommandLine;

// The message for a start without "-h" on no display at all (no DISPLAY, no WAYLAND_DISPLAY, and no
// platform chosen by QT_QPA_PLATFORM or "-platform"): no window could be seen, and nothing would be
// served. Empty when the start has a display or a platform, or serves hidden.
std::string NoDisplayFailure(const TCommandLine& Line);

// The message for a start without "-h" whose X11 display DisplayName could not be opened, so that
// Qt fell back to the offscreen platform; empty when the display is open or none was chosen.
std::string DisplayFailure(const std::string& DisplayName, bool Hidden);

// What the command line asks of this run.
struct TCommandLine {
    // Serve at once with the window hidden: "-h" or "--hidden", wherever it stands.
    bool Hidden = false;
    // The port given by "-p N" or "--port N" (the last one given); 0 when none was, and the options
    // decide.
    int Port = 0;
    // The site root given by "-r DIR", "--root DIR" or as the one word that is no option, made
    // absolute; served for this run only. Empty when none was given.
    std::string Root;
    // "-platform NAME" names Qt's window platform.
    bool PlatformChosen = false;
    // "--live-reload": pages reload on save for this run, whatever the options say; not saved.
    bool LiveReload = false;
    // "--help" or "-?": print the usage and end. "--version" or "-V": print the version and end.
    bool Help = false;
    bool Version = false;
    // Why the arguments cannot be followed; empty when they can (two folders cannot). Qt's own
    // options (-style, -platform, -display, ...) are left to the application object.
    std::string Error;
};

TCommandLine ParseCommandLine(int ArgumentCount, char** Arguments);

// What "--help" prints: every option, and that -h means hidden, not help.
std::string UsageText();

// What "--version" prints: "vorbel" and the version, one line.
std::string VersionText();

// The line a start with -h prints once it serves Root at Addresses ("http://host[:port]", the
// first the one to open): "Serving <root> at <address>/", with the count of the other addresses.
std::string ServingLine(const std::string& Root, const std::string& Open,
                        const std::vector<std::string>& All);

// The program: its modules up, then the first instance runs the main window until it closes
// while a second one only brings the first one's window forward, then the modules down.
// Returns the exit code: 0 after an orderly end and after --help or --version; 1 when a module
// fails to start, when a start without -h finds no display, when a start with -h on no display
// cannot serve, and when a start on no display finds another instance running; 2, before anything starts,
// when the arguments cannot be followed. Each failure writes its reason to the standard error stream.
int RunProgram(int ArgumentCount, char** Arguments);

}  // namespace vorbel
