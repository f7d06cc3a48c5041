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

// The message for a start without "-h" whose X11 display DisplayName could not be opened, so that
// Qt fell back to the offscreen platform; empty when the display is open or none was chosen.
std::string DisplayFailure(const std::string& DisplayName, bool Hidden);

// What the command line asks of this run.
struct TCommandLine {
    // Serve at once with the window hidden: the first argument, port options aside, is exactly "-h".
    bool Hidden = false;
    // The port given by "-p N", "--port N" or "--port=N"; 0 when none was, and the options decide.
    int Port = 0;
    // Why the arguments cannot be followed; empty when they can. Unknown arguments are ignored.
    std::string Error;
};

TCommandLine ParseCommandLine(int ArgumentCount, char** Arguments);

// The program: its modules up, then the first instance runs the main window until it closes
// while a second one only brings the first one's window forward, then the modules down.
// Returns the exit code; a module that fails to start ends the program with its message, and
// arguments that cannot be followed end it with theirs before anything starts.
int RunProgram(int ArgumentCount, char** Arguments);

}  // namespace vorbel
