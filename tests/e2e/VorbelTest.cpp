// The vorbel executable as a user starts it: copied into a folder of its own with its options
// file, run as a separate process, watched through its window's socket, the port it serves and,
// where a display matters, an X server of the test's own.
#include "support/ChildProcess.h"
#include "support/FakeProgram.h"
#include "support/ReadFile.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace vorbel {
namespace {

using test::TempDir;
using test::WaitForChild;
using Clock = std::chrono::steady_clock;

constexpr auto Patience = std::chrono::seconds(20);

// Starts Program (looked up on PATH) with Arguments and the environment Environment; its
// standard output goes to OutputFd and its error output to ErrorFd when given, else to /dev/null.
// KeepFd stays open in the child under the same number. Returns the child's id, or -1.
pid_t Spawn(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
            int OutputFd = -1, int KeepFd = -1, int ErrorFd = -1)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (OutputFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, OutputFd, 1);
    else
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (ErrorFd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, ErrorFd, 2);
    else
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (KeepFd >= 0) {
        // dup2 onto itself would keep close-on-exec, so the descriptor goes over a spare number.
        ::posix_spawn_file_actions_adddup2(&actions, KeepFd, 100);
        ::posix_spawn_file_actions_adddup2(&actions, 100, KeepFd);
    }
    std::vector<char*> argv;
    for (const auto& argument : Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : Environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// This process's environment without the variables that choose a display or runtime folder.
std::vector<std::string> CleanEnvironment()
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_RUNTIME_DIR")
            environment.push_back(entry);
    }
    return environment;
}

// Environment with Variable ("NAME=value") added.
std::vector<std::string> WithVariable(std::vector<std::string> Environment, const std::string& Variable)
{
    Environment.push_back(Variable);
    return Environment;
}

// Reads from Fd until a line end, the end of input or Deadline.
std::string ReadLine(int Fd, Clock::time_point Deadline)
{
    std::string text;
    char c = 0;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
        pollfd wait{Fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(Fd, &c, 1) != 1)
            break;
        text += c;
    }
    return text;
}

// Runs a tool to its end; gives its exit code and standard output.
struct ToolResult {
    int ExitCode = -1;
    std::string Output;
};

ToolResult RunTool(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = Spawn(Arguments, Environment, output[1]);
    ::close(output[1]);
    ToolResult result;
    const auto deadline = Clock::now() + Patience;
    for (std::string line; !(line = ReadLine(output[0], deadline)).empty();)
        result.Output += line;
    ::close(output[0]);
    if (pid > 0)
        result.ExitCode = WaitForChild(pid);
    return result;
}

bool ToolInstalled(const std::string& Tool)
{
    return RunTool({"sh", "-c", "command -v " + Tool}, CleanEnvironment()).ExitCode == 0;
}

// True when every tool that a test on a real desktop uses is installed.
bool DesktopToolsInstalled()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xwd", "xwdtopnm", "pamcut"})
        if (!ToolInstalled(tool))
            return false;
    return true;
}

// Waits until Condition holds; false when it still does not after Wait.
bool WaitFor(const std::function<bool()>& Condition, Clock::duration Wait = Patience)
{
    const auto deadline = Clock::now() + Wait;
    while (!Condition()) {
        if (Clock::now() > deadline)
            return false;
        ::poll(nullptr, 0, 50);
    }
    return true;
}

// Everything Fd gives until its end or Patience.
std::string ReadAll(int Fd)
{
    std::string text;
    const auto deadline = Clock::now() + Patience;
    for (std::string line; !(line = ReadLine(Fd, deadline)).empty();)
        text += line;
    return text;
}

// A helper process started by a test, asked to end (SIGTERM) and waited for with the object.
class HelperProcess {
public:
    HelperProcess() = default;
    explicit HelperProcess(pid_t APid) : Pid(APid) {}
    ~HelperProcess()
    {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            WaitForChild(Pid);
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Started() const { return Pid > 0; }

    // Whether the process has ended by itself; its wait status is then in Status.
    bool Ended()
    {
        if (Pid > 0 && ::waitpid(Pid, &Status, WNOHANG) == Pid)
            Pid = -1;
        return Pid <= 0;
    }
    int Status = 0;

private:
    pid_t Pid = -1;
};

// An X server of the test's own, ended with the object. Its display number is chosen here, under
// a lock held for the server's life: X servers that look for a free number themselves
// (-displayfd alone) race when tests start them side by side, and a client of one then reaches
// no server ("Failed to open the display").
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        for (int number = 20; number < 120 && Name.empty(); ++number)
            TryNumber(number);
    }
    ~VirtualDisplay()
    {
        Server.reset();
        if (Lock >= 0)
            ::close(Lock);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string Name;  // ":<n>", empty when the server did not start

private:
    // Starts a server on display Number when no other test holds it and no other server has it.
    void TryNumber(int Number)
    {
        const std::string number = std::to_string(Number);
        const int lock = ::open(("/tmp/vorbel-test-display-" + number + ".lock").c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0)
            return;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || std::filesystem::exists("/tmp/.X" + number + "-lock")) {
            ::close(lock);
            return;
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ::close(lock);
            return;
        }
        Server.emplace(Spawn({"Xvfb", ":" + number, "-displayfd", std::to_string(ready[1]), "-nolisten",
                              "tcp", "-screen", "0", "800x600x24"},
                             CleanEnvironment(), -1, ready[1]));
        ::close(ready[1]);
        const std::string reported = ReadLine(ready[0], Clock::now() + Patience);
        ::close(ready[0]);
        if (reported != number + "\n") {
            Server.reset();
            ::close(lock);
            return;
        }
        Name = ":" + number;
        Lock = lock;
    }

    int Lock = -1;
    std::optional<HelperProcess> Server;
};

// A window manager (openbox) on a virtual display, ended with the object; Running() once it has
// taken over the display. An openbox that ends before that is started again, twice at most; what
// it wrote to its error output is kept for the test's failure message.
class WindowManager {
public:
    explicit WindowManager(const std::string& Display)
        : Environment(WithVariable(CleanEnvironment(), "DISPLAY=" + Display))
    {
        for (int start = 0; start < 3 && !Running(); ++start)
            StartOnce();
    }

    bool Running() const
    {
        return RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, Environment)
                   .Output.find("window id") != std::string::npos;
    }

    // What went wrong, for a failure message: how the last openbox ended and what it wrote.
    std::string Report()
    {
        std::string report = Manager && !Manager->Ended() ? "openbox runs" : "openbox ended";
        if (Manager && Manager->Ended())
            report += " with wait status " + std::to_string(Manager->Status);
        std::ifstream errors(Errors.Path + "/openbox.err");
        return report + "; it wrote: " + std::string(std::istreambuf_iterator<char>(errors), {});
    }

private:
    // Starts openbox and waits until it runs or ends; as long as a first start of the window, since
    // a loaded machine may take long to start it.
    void StartOnce()
    {
        Manager.reset();
        const int errors =
            ::open((Errors.Path + "/openbox.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        Manager.emplace(Spawn({"openbox", "--sm-disable"}, Environment, errors, -1, errors));
        if (errors >= 0)
            ::close(errors);
        const auto deadline = Clock::now() + 3 * Patience;
        while (Manager->Started() && !Manager->Ended() && !Running() && Clock::now() < deadline)
            ::poll(nullptr, 0, 50);
    }

    const std::vector<std::string> Environment;
    const TempDir Errors;
    std::optional<HelperProcess> Manager;
};

// A Wayland compositor (weston, headless) with its socket Name in the runtime folder Runtime,
// ended with the object; Name is empty when it did not start.
class WaylandCompositor {
public:
    explicit WaylandCompositor(const std::string& Runtime)
        : Compositor(Spawn({"weston", "--backend=headless-backend.so", "--socket=wayland-vorbel"},
                           WithVariable(CleanEnvironment(), "XDG_RUNTIME_DIR=" + Runtime)))
    {
        const std::string socket = Runtime + "/wayland-vorbel";
        const auto deadline = Clock::now() + Patience;
        while (Compositor.Started() && !std::filesystem::exists(socket) && Clock::now() < deadline)
            ::poll(nullptr, 0, 50);
        if (std::filesystem::exists(socket))
            Name = "wayland-vorbel";
    }

    std::string Name;

private:
    const HelperProcess Compositor;
};

// A connection to port 80 of this machine: true when something accepts it.
bool Port80Answers()
{
    return test::TestSocket().Connect(80);
}

// A socket listening on port 80 of every IPv4 address while the object lives (or another
// program's, when one holds the port already).
// Holds a port on every IPv4 address, as another program would.
class PortListener {
public:
    explicit PortListener(int Port = 80) : Handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int reuse = 1;
        ::setsockopt(Handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        if (::bind(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::listen(Handle, 1);
    }
    ~PortListener() { ::close(Handle); }
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

private:
    int Handle;
};

// True unless this user is refused port 80.
bool MayServePort80()
{
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    const bool refused =
        ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    ::close(handle);
    return !refused;
}

// A port that nothing listens on at the moment, from the system's ephemeral range.
int FreePort()
{
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(handle);
    return port;
}

// The program in a folder of its own, with its options file, its runtime folder and the processes
// started from it, which are ended with the object.
class VorbelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(VORBEL_PROGRAM, Program);
        std::filesystem::permissions(Program, std::filesystem::perms::owner_all);
        std::filesystem::create_directory(Runtime);
        std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        for (const pid_t pid : Started) {
            ::kill(pid, SIGTERM);
            WaitForChild(pid);
        }
        ::chmod(Folder.Path.c_str(), 0700);
    }

    void WriteOptions(const std::vector<std::string>& Lines)
    {
        std::string content;
        for (const auto& line : Lines)
            content += line + "\r\n";
        Folder.Write("vorbel.cfg", content);
    }

    std::vector<std::string> Environment(const std::string& Display = "") const
    {
        std::vector<std::string> environment = CleanEnvironment();
        environment.push_back("XDG_RUNTIME_DIR=" + Runtime);
        environment.insert(environment.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
        if (!Display.empty())
            environment.push_back("DISPLAY=" + Display);
        return environment;
    }

    // Starts the program; it is ended after the test unless it ends by itself.
    pid_t Start(const std::vector<std::string>& Arguments, const std::string& Display = "")
    {
        std::vector<std::string> command = RunAs;
        command.push_back(Program);
        command.insert(command.end(), Arguments.begin(), Arguments.end());
        const pid_t pid = Spawn(command, Environment(Display));
        if (pid > 0)
            Started.push_back(pid);
        return pid;
    }

    // Waits for a process started by Start to end by itself; its exit code, or nothing when it
    // is still running after Wait.
    std::optional<int> WaitForEnd(pid_t Pid, Clock::duration Wait = Patience)
    {
        const auto deadline = Clock::now() + Wait;
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(Pid, &status, WNOHANG);
            if (ended == Pid) {
                std::erase(Started, Pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() > deadline)
                return std::nullopt;
            ::poll(nullptr, 0, 20);
        }
    }

    // Connects to the running window's socket, retrying while the program starts, and returns
    // its first answer: "visible 0" or "visible 1" once its message loop runs, "" when none came.
    std::string AskWindow() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = Runtime + "/TFormVorbel668";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const auto deadline = Clock::now() + Patience;
        while (Clock::now() < deadline) {
            const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string line = ReadLine(handle, deadline);
                ::close(handle);
                return line.empty() ? line : line.substr(0, line.size() - 1);
            }
            ::close(handle);
            ::poll(nullptr, 0, 20);
        }
        return "";
    }

    // The ids of the visible windows on Display whose title is Title exactly, one a line.
    std::string VisibleWindows(const std::string& Display, const std::string& Title) const
    {
        std::string pattern = "^";
        for (const char c : Title)
            pattern +=
                std::strchr("()[]{}.*+?^$|\\", c) != nullptr ? std::string("\\") + c : std::string(1, c);
        return RunTool({"xdotool", "search", "--onlyvisible", "--name", pattern + "$"}, Environment(Display))
            .Output;
    }

    // True when any window of the program is visible on Display.
    bool AnyWindowVisible(const std::string& Display) const
    {
        return !RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Vorbel"}, Environment(Display))
                    .Output.empty();
    }

    // Waits until a window titled Title is visible on Display; its id, or "" after Patience.
    std::string WaitForVisibleWindow(const std::string& Display, const std::string& Title) const
    {
        const auto deadline = Clock::now() + Patience;
        while (Clock::now() < deadline) {
            const std::string windows = VisibleWindows(Display, Title);
            if (!windows.empty())
                return windows;
            ::poll(nullptr, 0, 50);
        }
        return "";
    }

    // Starts the program like Start, its error output going into a pipe whose read end is put into
    // ErrorOutput; the caller closes it.
    pid_t StartCapturingErrors(const std::vector<std::string>& Arguments, const std::string& Display,
                               int& ErrorOutput)
    {
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0)
            return -1;
        std::vector<std::string> command = {Program};
        command.insert(command.end(), Arguments.begin(), Arguments.end());
        const pid_t pid = Spawn(command, Environment(Display), -1, -1, errors[1]);
        ::close(errors[1]);
        ErrorOutput = errors[0];
        if (pid > 0)
            Started.push_back(pid);
        return pid;
    }

    // Starts the program like Start, its standard output and error output each going into a pipe
    // whose read end is put into Output and Errors; the caller closes them.
    pid_t StartCapturing(const std::vector<std::string>& Arguments, int& Output, int& Errors)
    {
        int output[2];
        int errors[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return -1;
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            ::close(output[0]);
            ::close(output[1]);
            return -1;
        }
        std::vector<std::string> command = {Program};
        command.insert(command.end(), Arguments.begin(), Arguments.end());
        const pid_t pid = Spawn(command, Environment(), output[1], -1, errors[1]);
        ::close(output[1]);
        ::close(errors[1]);
        Output = output[0];
        Errors = errors[0];
        if (pid > 0)
            Started.push_back(pid);
        return pid;
    }

    // Runs the program to its end with Arguments: its exit code (-1 when it did not end within
    // Patience), standard output and error output.
    struct Outcome {
        int ExitCode = -1;
        std::string Output;
        std::string Errors;
    };
    Outcome RunToEnd(const std::vector<std::string>& Arguments)
    {
        int output = -1;
        int errors = -1;
        const pid_t pid = StartCapturing(Arguments, output, errors);
        if (pid <= 0)
            return {};
        Outcome outcome;
        outcome.Output = ReadAll(output);
        outcome.Errors = ReadAll(errors);
        ::close(output);
        ::close(errors);
        outcome.ExitCode = WaitForEnd(pid).value_or(-1);
        return outcome;
    }

    // Output of a tool run on Display.
    std::string Ask(const std::string& Display, const std::vector<std::string>& Tool) const
    {
        return RunTool(Tool, Environment(Display)).Output;
    }

    // The X server's view of window Id: mapped and viewable, and the state the window manager
    // gave it ("Normal", "Iconic", or "" when it manages the window no more).
    bool Viewable(const std::string& Display, unsigned long Id) const
    {
        return Ask(Display, {"xwininfo", "-id", std::to_string(Id)}).find("IsViewable") != std::string::npos;
    }
    std::string WmState(const std::string& Display, unsigned long Id) const
    {
        const std::string answer = Ask(Display, {"xprop", "-id", std::to_string(Id), "WM_STATE"});
        for (const char* state : {"Normal", "Iconic", "Withdrawn"})
            if (answer.find(std::string("window state: ") + state) != std::string::npos)
                return state;
        return "";
    }

    // The window that the window manager put around Id: its ancestor just below the root.
    unsigned long Frame(const std::string& Display, unsigned long Id) const
    {
        const auto field = [](const std::string& Text, const std::string& Name) {
            const std::size_t at = Text.find(Name);
            return at == std::string::npos ? 0ul : std::stoul(Text.substr(at + Name.size()), nullptr, 0);
        };
        for (int depth = 0; depth < 8; ++depth) {
            const std::string tree = Ask(Display, {"xwininfo", "-tree", "-id", std::to_string(Id)});
            const unsigned long parent = field(tree, "Parent window id: ");
            if (parent == 0 || parent == field(tree, "Root window id: "))
                return Id;
            Id = parent;
        }
        return Id;
    }

    unsigned long ActiveWindow(const std::string& Display) const
    {
        const std::string answer = Ask(Display, {"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        const std::size_t at = answer.find('#');
        return at == std::string::npos ? 0 : std::stoul(answer.substr(at + 1), nullptr, 0);
    }

    // The colour of pixel (X, Y) of window Id as the X server has it, "r g b"; "" when unreadable.
    std::string Pixel(const std::string& Display, unsigned long Id, int X, int Y) const
    {
        const std::string plain =
            Ask(Display, {"sh", "-c",
                          "xwd -silent -id " + std::to_string(Id) +
                              " | xwdtopnm 2>/dev/null | pamcut -left " + std::to_string(X) + " -top " +
                              std::to_string(Y) + " -width 1 -height 1 | pnmtoplainpnm"});
        // "P3", "1 1", "255", then the three channels.
        std::istringstream fields(plain);
        std::string magic;
        int width = 0, height = 0, maximum = 0, red = -1, green = -1, blue = -1;
        fields >> magic >> width >> height >> maximum >> red >> green >> blue;
        if (magic != "P3" || blue < 0)
            return "";
        return std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue);
    }

    int WindowHeight(const std::string& Display, unsigned long Id) const
    {
        const std::string info = Ask(Display, {"xwininfo", "-id", std::to_string(Id)});
        const std::size_t at = info.find("Height: ");
        return at == std::string::npos ? 0 : std::stoi(info.substr(at + 8));
    }

    // The last lines of the request log, from its last server stop line on.
    std::string LogEnd() const
    {
        const std::string log = test::ReadFile(Folder.Path + "/vorbel.log");
        const std::size_t stop = log.rfind("--- SERVER STOP");
        return stop == std::string::npos ? log : log.substr(stop);
    }

    std::string SiteWithIndex(const std::string& Page)
    {
        Folder.Write("site/index.html", Page);
        return Folder.Path + "/site";
    }

    // From here on, starts the program as a user who may neither write its folder nor listen on
    // a port below 1024 (nobody, when the tests run as root), with a home folder of its own and
    // the XDG folders in it. Returns that home folder; empty when setpriv is missing.
    std::string BecomeAnOrdinaryUser()
    {
        const std::string home = Folder.MakeDir("home");
        ::chmod(Folder.Path.c_str(), 0755);
        ::chmod(Program.c_str(), 0755);
        if (::geteuid() == 0) {
            if (!ToolInstalled("setpriv"))
                return "";
            for (const std::string& owned : {home, Runtime})
                if (::chown(owned.c_str(), test::NobodyId, test::NobodyId) != 0)
                    return "";
            RunAs = {"setpriv", "--reuid=" + std::to_string(test::NobodyId),
                     "--regid=" + std::to_string(test::NobodyId), "--clear-groups", "--"};
        }
        ExtraEnvironment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                            "XDG_STATE_HOME=" + home + "/state"};
        return home;
    }

    // Writes the options file where an ordinary user's copy of the program reads it.
    void WriteUserOptions(const std::string& Home, const std::vector<std::string>& Lines)
    {
        std::string content;
        for (const auto& line : Lines)
            content += line + "\r\n";
        Folder.Write("home/config/vorbel/vorbel.cfg", content);
        if (::geteuid() != 0)
            return;
        for (const char* owned : {"/config", "/config/vorbel", "/config/vorbel/vorbel.cfg"}) {
            ASSERT_EQ(0, ::chown((Home + owned).c_str(), test::NobodyId, test::NobodyId)) << owned;
        }
    }

    // The page at Port of 127.0.0.1, once the program serves it; "" when it does not.
    std::string Fetch(int Port) const
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/";
        return RunTool({"curl", "-s", "-m", "10", url}, Environment()).Output;
    }

    TempDir Folder;
    const std::string Program = Folder.Path + "/vorbel";
    const std::string Runtime = Folder.Path + "/run";
    std::vector<pid_t> Started;
    std::vector<std::string> RunAs;
    std::vector<std::string> ExtraEnvironment;
};

TEST_F(VorbelTest, ServingDashHServesTheSavedSiteWithTheWindowHidden)
{
    if (!MayServePort80())
        GTEST_SKIP() << "this user may not listen on port 80";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("<h1>Served by vorbel</h1>")});
    ASSERT_GT(Start({"-h"}), 0);
    EXPECT_EQ("visible 0", AskWindow());
    const ToolResult page = RunTool({"curl", "-s", "-m", "10", "http://127.0.0.1/"}, Environment());
    EXPECT_EQ(0, page.ExitCode);
    EXPECT_EQ("<h1>Served by vorbel</h1>", page.Output);
}

// An installed copy run by an ordinary user: it may not write beside itself, so it reads its
// options from the XDG configuration folder and keeps its log in the XDG state folder, and it
// serves on the port its options name.
TEST_F(VorbelTest, AnOrdinaryUsersCopyInAReadOnlyFolderKeepsItsFilesInTheXdgFoldersAndServesItsPort)
{
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    const std::string home = BecomeAnOrdinaryUser();
    ASSERT_NE("", home) << "setpriv is needed to run the program as an ordinary user";
    if (const std::string why = test::UnreachableWhenUnprivileged(Folder.Path); !why.empty())
        GTEST_SKIP() << why;
    const int port = FreePort();
    WriteUserOptions(home, {"[Path]", "Site=" + SiteWithIndex("<h1>Port from the file</h1>"), "[Native]",
                            "UseLog=00000001", "Port=" + std::to_string(port)});
    ASSERT_EQ(0, ::chmod(Folder.Path.c_str(), 0555));
    ASSERT_GT(Start({"-h"}), 0);
    EXPECT_EQ("visible 0", AskWindow());
    EXPECT_EQ("<h1>Port from the file</h1>", Fetch(port));

    struct stat state {};
    ASSERT_EQ(0, ::stat((home + "/state/vorbel").c_str(), &state));
    EXPECT_EQ(0700u, state.st_mode & 07777);
    const std::string log = test::ReadFile(home + "/state/vorbel/vorbel.log");
    EXPECT_NE(std::string::npos, log.find("--- SERVER START ---")) << log;
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/vorbel.cfg"));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/vorbel.log"));
}

TEST_F(VorbelTest, APortOptionServesThatPortForOneRunBeforeOrAfterDashH)
{
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    const std::string home = BecomeAnOrdinaryUser();
    ASSERT_NE("", home) << "setpriv is needed to run the program as an ordinary user";
    if (const std::string why = test::UnreachableWhenUnprivileged(Folder.Path); !why.empty())
        GTEST_SKIP() << why;
    const int filePort = FreePort();
    WriteUserOptions(home, {"[Path]", "Site=" + SiteWithIndex("<h1>Port option</h1>"), "[Native]",
                            "Port=" + std::to_string(filePort)});
    ASSERT_EQ(0, ::chmod(Folder.Path.c_str(), 0555));
    for (const bool optionFirst : {true, false}) {
        const int port = FreePort();
        const std::vector<std::string> arguments =
            optionFirst ? std::vector<std::string>{"-p", std::to_string(port), "-h"}
                        : std::vector<std::string>{"-h", "--port", std::to_string(port)};
        const pid_t pid = Start(arguments);
        ASSERT_GT(pid, 0);
        EXPECT_EQ("visible 0", AskWindow());
        EXPECT_EQ("<h1>Port option</h1>", Fetch(port)) << arguments[0];
        EXPECT_FALSE(test::TestSocket().Connect(filePort)) << "the file's port is not served";
        ::kill(pid, SIGTERM);
        WaitForEnd(pid);
    }
}

TEST_F(VorbelTest, ABadPortOptionEndsTheStartWithItsReason)
{
    int errors = -1;
    const pid_t pid = StartCapturingErrors({"-h", "-p", "http"}, "", errors);
    ASSERT_GT(pid, 0);
    const std::string message = ReadLine(errors, Clock::now() + Patience);
    ::close(errors);
    EXPECT_EQ(2, WaitForEnd(pid));
    EXPECT_EQ("vorbel: \"http\" is no port: give a number from 1 to 65535\n", message);
}

// Help, the version and a command line that cannot be followed end the start at once, before
// any window, lock or options file exists; -h is never taken for help.
TEST_F(VorbelTest, HelpVersionAndRefusedOptionsEndAtOnceWithTheirStatus)
{
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Output;  // a part of the standard output
        const char* Errors;  // the whole error output
    };
    const Case cases[] = {
        {{"--help"}, 0, "  -h, --hidden ", ""},
        {{"-?"}, 0, "  -r, --root DIR ", ""},
        {{"--version"}, 0, "vorbel " VORBEL_VERSION "\n", ""},
        {{"-h", "-V"}, 0, "vorbel " VORBEL_VERSION "\n", ""},
        {{"-x", "-h"}, 2, "", "vorbel: Unknown option 'x'.\nTry 'vorbel --help' for the options.\n"},
        {{"-h", "--root"},
         2,
         "",
         "vorbel: Missing value after '--root'.\nTry 'vorbel --help' for the options.\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunToEnd(c.Arguments);
        EXPECT_EQ(c.ExitCode, outcome.ExitCode) << c.Arguments[0];
        EXPECT_NE(std::string::npos, outcome.Output.find(c.Output))
            << c.Arguments[0] << ": " << outcome.Output;
        EXPECT_EQ(c.Errors, outcome.Errors) << c.Arguments[0];
    }
    EXPECT_FALSE(std::filesystem::exists(Runtime + "/VorbelOnce"));
    EXPECT_FALSE(std::filesystem::exists(Runtime + "/TFormVorbel668"));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/vorbel.cfg"));
}

// Headless, as a service manager runs it: -h anywhere on the line, the root of --root, where it
// serves on the standard output at once though that is a pipe, and the root not saved. Qt's own
// options come along and take effect without stopping the start.
TEST_F(VorbelTest, AHeadlessDashHPrintsWhereItServesTheRootGivenForThisRunWithQtsOptionsAlong)
{
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    WriteOptions({"[Path]", "Site=" + Folder.MakeDir("saved")});
    const std::string site = SiteWithIndex("<h1>Root option</h1>");
    Folder.Write("look.qss", "QPushButton { color: red; }\n");
    const int port = FreePort();
    int output = -1;
    int errors = -1;
    ASSERT_GT(StartCapturing({"-p", std::to_string(port), "-stylesheet", Folder.Path + "/look.qss", "-style",
                              "fusion", "-reverse", "--root", site + "/", "-h"},
                             output, errors),
              0);
    const std::string line = ReadLine(output, Clock::now() + Patience);
    ::close(output);
    ::close(errors);
    EXPECT_TRUE(
        std::regex_match(line, std::regex("Serving " + site + " at http://[^ ]+:" + std::to_string(port) +
                                          "/( \\(and [0-9]+ more address(es)?\\))?\n")))
        << line;
    EXPECT_EQ("<h1>Root option</h1>", Fetch(port));
    EXPECT_EQ("visible 0", AskWindow());
    const std::string options = test::ReadFile(Folder.Path + "/vorbel.cfg");
    EXPECT_NE(std::string::npos, options.find("Site=" + Folder.Path + "/saved\r\n")) << options;
    EXPECT_EQ(std::string::npos, options.find(site + "\r\n")) << options;
}

// --live-reload for one run: HTML answers carry the script tag, the script is served, and the
// saved switch stays off.
TEST_F(VorbelTest, ALiveReloadOptionInsertsTheScriptTagForOneRunAndSavesNothing)
{
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    const std::string site = SiteWithIndex("<body><h1>Live</h1></body>");
    const int port = FreePort();
    int output = -1;
    int errors = -1;
    ASSERT_GT(StartCapturing({"-h", "-p", std::to_string(port), site, "--live-reload"}, output, errors), 0);
    EXPECT_EQ(0u, ReadLine(output, Clock::now() + Patience).rfind("Serving ", 0));
    ::close(output);
    ::close(errors);
    EXPECT_EQ("<body><h1>Live</h1><script src=\"/.vorbel/live.js\"></script></body>", Fetch(port));
    const std::string script =
        RunTool({"curl", "-s", "-m", "10", "http://127.0.0.1:" + std::to_string(port) + "/.vorbel/live.js"},
                Environment())
            .Output;
    EXPECT_NE(std::string::npos, script.find("new WebSocket(")) << script;
    EXPECT_EQ(std::string::npos, test::ReadFile(Folder.Path + "/vorbel.cfg").find("LiveReload=00000001"));
}

// With no display, a start that cannot do what it was asked ends with 1 and says why, instead of
// running on unseen: -h that cannot serve, and any start while another instance runs.
TEST_F(VorbelTest, AHeadlessStartThatCannotServeOrFindsAnotherRunningEndsWithOne)
{
    const Outcome missing =
        RunToEnd({"-h", "-p", std::to_string(FreePort()), "-r", Folder.Path + "/missing"});
    EXPECT_EQ(1, missing.ExitCode);
    EXPECT_EQ("", missing.Output);
    EXPECT_EQ("vorbel: Path not found to root site: " + Folder.Path + "/missing does not exist\n",
              missing.Errors);

    const int port = FreePort();
    int output = -1;
    int errors = -1;
    ASSERT_GT(StartCapturing({"-h", "-p", std::to_string(port), "-r", SiteWithIndex("x")}, output, errors),
              0);
    EXPECT_NE("", ReadLine(output, Clock::now() + Patience));
    ::close(output);
    ::close(errors);
    for (const auto& arguments : {std::vector<std::string>{"-h", "-p", std::to_string(FreePort())},
                                  std::vector<std::string>{"-platform", "offscreen"}}) {
        const Outcome second = RunToEnd(arguments);
        EXPECT_EQ(1, second.ExitCode) << arguments.size();
        EXPECT_NE(std::string::npos, second.Errors.find("vorbel: Vorbel already runs for this user"))
            << second.Errors;
    }
    EXPECT_EQ("x", Fetch(port)) << "the first one serves on";
}

// A start that cannot do what it was asked writes every reason to standard error, once each and in
// the order they happen, and ends with 1; without a display and without -h it ends at once, before
// the lock is taken.
TEST_F(VorbelTest, AStartThatCannotServeTellsEveryReasonOnceInOrder)
{
    const std::string site = SiteWithIndex("x");
    const std::string file = Folder.Write("page.html", "x");
    const int busyPort = FreePort();
    const PortListener busy(busyPort);
    const std::string port = std::to_string(FreePort());
    const std::string busyLine = "vorbel: Port " + std::to_string(busyPort) +
                                 " is currently busy in another program (possibly Skype)\n";
    const std::string rootLine = "vorbel: Path not found to root site: ";
    const std::string logLine = "vorbel: LOG\n";
    const std::string keepAliveLine =
        "vorbel: vorbel.cfg: KeepAlive=no is no number (0 is off, 1 is on); the default is used\n";
    struct Case {
        std::vector<std::string> Options;
        bool LogIsAFolder;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Errors;
    };
    const Case cases[] = {
        {{}, false, {}, 1, "vorbel: no display: start with -h to serve without a window\n"},
        {{}, false, {site}, 1, "vorbel: no display: start with -h to serve without a window\n"},
        {{},
         false,
         {"-h", "-p", port, "-r", Folder.Path + "/missing"},
         1,
         rootLine + Folder.Path + "/missing does not exist\n"},
        {{}, false, {"-h", "-p", port, file}, 1, rootLine + file + " is not a folder\n"},
        {{},
         false,
         {"-h", "-p", port, "/"},
         1,
         rootLine + "/ is the file system's root, not a site's folder\n"},
        {{},
         false,
         {"-h", "-p", port},
         1,
         rootLine + "no site root saved yet: choose a folder, or give -r DIR\n"},
        {{}, false, {"-h", "-p", std::to_string(busyPort), site}, 1, busyLine},
        {{"[Native]", "UseLog=00000001"},
         true,
         {"-h", "-p", std::to_string(busyPort), site},
         1,
         logLine + busyLine},
        {{"[Native]", "UseLog=00000001"},
         true,
         {"-h", "-p", port, Folder.Path + "/missing"},
         1,
         logLine + rootLine + Folder.Path + "/missing does not exist\n"},
        {{"[Native]", "KeepAlive=no", "UseLog=00000001"},
         true,
         {"-h", "-p", std::to_string(busyPort), site},
         1,
         keepAliveLine + logLine + busyLine},
        {{},
         false,
         {"-h", site, file},
         2,
         "vorbel: give one folder to serve, as -r DIR or as DIR\nTry 'vorbel --help' for the options.\n"},
    };
    for (const auto& c : cases) {
        WriteOptions(c.Options);
        if (c.LogIsAFolder)
            std::filesystem::create_directory(Folder.Path + "/vorbel.log");
        const auto started = Clock::now();
        const Outcome outcome = RunToEnd(c.Arguments);
        const auto took = Clock::now() - started;
        std::filesystem::remove(Folder.Path + "/vorbel.log");
        const std::string shown = c.Arguments.empty() ? "(none)" : c.Arguments.back();
        EXPECT_EQ(c.ExitCode, outcome.ExitCode) << shown;
        EXPECT_EQ("", outcome.Output) << shown;
        // The log's own words come from the system; the line stands where it must.
        std::string errors = outcome.Errors;
        const std::size_t log = errors.find("vorbel.log");
        if (log != std::string::npos) {
            const std::size_t begin = errors.rfind("vorbel: ", log);
            errors.replace(begin, errors.find('\n', log) + 1 - begin, logLine);
        }
        EXPECT_EQ(c.Errors, errors) << shown << "\n" << outcome.Errors;
        // The starts without -h come first, before any start has made the lock file.
        if (std::ranges::find(c.Arguments, "-h") == c.Arguments.end() && c.ExitCode == 1) {
            EXPECT_LT(took, std::chrono::seconds(2)) << shown;
            EXPECT_FALSE(std::filesystem::exists(Runtime + "/VorbelOnce")) << "the lock is not taken";
        }
    }
}

// The Debian package of this build tree: what it installs and declares, its post-installation
// step, and the program it installs, which starts hidden and serves. The package is the one in
// $VORBEL_TEST_PACKAGE_FOLDER, which the test run builds first; without it, it is built here.
class PackageTest : public VorbelTest {
protected:
    static void SetUpTestSuite()
    {
        std::string folder;
        if (const char* built = ::getenv("VORBEL_TEST_PACKAGE_FOLDER")) {
            folder = built;
            BuildLog = {0, "the package in " + folder};
        } else {
            Output = std::make_unique<TempDir>();
            folder = Output->Path;
            BuildLog = RunTool({VORBEL_CPACK, "-G", "DEB", "--config", VORBEL_CPACK_CONFIG, "-B", folder},
                               CleanEnvironment());
        }
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
            if (entry.path().extension() == ".deb")
                Package = entry.path().string();
    }
    static void TearDownTestSuite()
    {
        Output.reset();
        Package.clear();
    }
    void SetUp() override
    {
        VorbelTest::SetUp();
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "curl"})
            ASSERT_TRUE(ToolInstalled(tool)) << tool << " is needed";
        ASSERT_EQ(0, BuildLog.ExitCode) << BuildLog.Output;
        ASSERT_NE("", Package) << BuildLog.Output;
    }

    ToolResult Deb(const std::vector<std::string>& Arguments) const
    {
        std::vector<std::string> command = {"dpkg-deb"};
        command.insert(command.end(), Arguments.begin(), Arguments.end());
        return RunTool(command, Environment());
    }

    // The package's post-installation step, taken out of it; empty when it cannot be.
    std::string Postinst() const
    {
        const std::string control = Folder.Path + "/control";
        return Deb({"-e", Package, control}).ExitCode == 0 ? control + "/postinst" : "";
    }

    // Runs the post-installation step as dpkg does after unpacking, with PATH as given.
    int RunPostinst(const std::string& Script, const std::string& Path) const
    {
        std::vector<std::string> environment = Environment();
        std::erase_if(environment, [](const std::string& Entry) { return Entry.starts_with("PATH="); });
        environment.push_back("PATH=" + Path);
        return RunTool({"/bin/sh", Script, "configure", ""}, environment).ExitCode;
    }

    static inline std::unique_ptr<TempDir> Output;
    static inline ToolResult BuildLog;
    static inline std::string Package;
};

TEST_F(PackageTest, DeclaresItsNameVersionAndTheLibrariesItLinksAndHoldsOnlyItsOwnFiles)
{
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Package", "vorbel\n"}, {"Version", VORBEL_VERSION "\n"}, {"Section", "web\n"}};
    for (const auto& [field, value] : fields)
        EXPECT_EQ(value, Deb({"-f", Package, field}).Output) << field;
    const std::string depends = Deb({"-f", Package, "Depends"}).Output;
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6widgets6", "libqt6network6",
                                "libqrencode4", "libssl3"})
        EXPECT_NE(std::string::npos, depends.find(library)) << library << " in " << depends;
    EXPECT_NE(std::string::npos, Deb({"-f", Package, "Recommends"}).Output.find("libcap2-bin"));

    std::istringstream listing(Deb({"-c", Package}).Output);
    std::set<std::string> files;
    for (std::string line; std::getline(listing, line);)
        if (line.front() == '-')
            files.insert(line.substr(line.find("./")));
    std::set<std::string> expected = {"./usr/bin/vorbel",
                                      "./usr/share/applications/vorbel.desktop",
                                      "./usr/share/icons/hicolor/scalable/apps/vorbel.svg",
                                      "./usr/share/metainfo/org.example.vorbel.metainfo.xml",
                                      "./usr/share/doc/vorbel/copyright",
                                      "./usr/share/doc/vorbel/changelog.gz",
                                      "./usr/share/man/man1/vorbel.1.gz",
                                      "./usr/share/systemd/user/vorbel.service",
                                      "./usr/share/vorbel/vorbel-autostart.desktop"};
    // Desktops without Qt's SVG plugin draw the icon from these.
    for (const char* size : {"16", "24", "32", "48", "64", "128", "256"})
        expected.insert("./usr/share/icons/hicolor/" + std::string(size) + "x" + size + "/apps/vorbel.png");
    EXPECT_EQ(expected, files);
    if (ToolInstalled("appstreamcli")) {
        const std::string root = Folder.Path + "/root";
        ASSERT_EQ(0, Deb({"-x", Package, root}).ExitCode);
        const std::string metainfo = root + "/usr/share/metainfo/org.example.vorbel.metainfo.xml";
        const ToolResult valid = RunTool({"appstreamcli", "validate", "--no-net", metainfo}, Environment());
        EXPECT_EQ(0, valid.ExitCode) << valid.Output;
    }
}

TEST_F(PackageTest, ItsPostInstallationStepGrantsPort80WhenSetcapIsThere)
{
    const std::string postinst = Postinst();
    ASSERT_NE("", postinst);
    {
        test::FakeProgram setcap("setcap");
        ASSERT_EQ(0, RunPostinst(postinst, ::getenv("PATH")));
        EXPECT_EQ("cap_net_bind_service=+ep\n/usr/bin/vorbel\nfd 57 closed\n", setcap.Received());
    }
    // Without setcap the installation still succeeds; only root may then serve port 80.
    EXPECT_EQ(0, RunPostinst(postinst, Folder.MakeDir("empty")));
}

// Unpacked anywhere, the program stands in a prefix's bin folder with its share folder beside it:
// though the test may write that folder, the copy keeps its files in the XDG folders.
TEST_F(PackageTest, TheInstalledProgramStartsHiddenAndServesKeepingItsFilesInTheXdgFolders)
{
    const std::string root = Folder.Path + "/root";
    ASSERT_EQ(0, Deb({"-x", Package, root}).ExitCode);
    const int port = FreePort();
    const std::string home = Folder.MakeDir("home");
    ExtraEnvironment = {"XDG_CONFIG_HOME=" + home + "/config", "XDG_STATE_HOME=" + home + "/state"};
    Folder.Write("home/config/vorbel/vorbel.cfg", "[Path]\r\nSite=" + SiteWithIndex("<h1>Installed</h1>") +
                                                      "\r\n[Native]\r\nUseLog=00000001\r\n");
    std::vector<std::string> command = {root + "/usr/bin/vorbel", "-h", "-p", std::to_string(port)};
    const pid_t pid = Spawn(command, Environment());
    ASSERT_GT(pid, 0);
    Started.push_back(pid);
    EXPECT_EQ("visible 0", AskWindow());
    EXPECT_EQ("<h1>Installed</h1>", Fetch(port));
    EXPECT_TRUE(std::filesystem::exists(home + "/state/vorbel/vorbel.log"));
    EXPECT_FALSE(std::filesystem::exists(root + "/usr/bin/vorbel.cfg"));
    EXPECT_FALSE(std::filesystem::exists(root + "/usr/bin/vorbel.log"));
}

// lintian finds nothing to report: no error, no warning, and none of its hardening notes. Fortify
// works only with the optimiser, so a package made from a debug build (the sanitizer run's) lacks
// it, and only it.
TEST_F(PackageTest, LintianFindsNothingToReport)
{
#ifdef NDEBUG
    constexpr bool Optimised = true;
#else
    constexpr bool Optimised = false;
#endif
    if (!ToolInstalled("lintian"))
        GTEST_SKIP() << "lintian is needed";
    const ToolResult report =
        RunTool({"sh", "-c", "lintian --info --display-info \"$0\" 2>&1", Package}, Environment());
    std::istringstream lines(report.Output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
        const bool expected = !Optimised && line.find("hardening-no-fortify-functions") != std::string::npos;
        EXPECT_TRUE(expected || line.find("hardening-") == std::string::npos) << line;
    }
    EXPECT_EQ(0, report.ExitCode) << report.Output;
}

// The systemd user unit and the autostart entry as their own tools read them, with the program
// in the place the unit names.
TEST_F(PackageTest, TheServiceUnitAndTheAutostartEntryAreValid)
{
    const std::string root = Folder.Path + "/root";
    ASSERT_EQ(0, Deb({"-x", Package, root}).ExitCode);
    const std::string unit = test::ReadFile(root + "/usr/share/systemd/user/vorbel.service");
    for (const char* line : {"ExecStart=/usr/bin/vorbel -h\n", "Environment=QT_QPA_PLATFORM=offscreen\n",
                             "Restart=on-failure\n", "WantedBy=default.target\n"})
        EXPECT_NE(std::string::npos, unit.find(line)) << line << " in " << unit;
    EXPECT_EQ(std::string::npos, unit.find("\nNoNewPrivileges=")) << "it would take port 80's capability";
    const std::string autostart = root + "/usr/share/vorbel/vorbel-autostart.desktop";
    EXPECT_NE(std::string::npos, test::ReadFile(autostart).find("\nExec=vorbel -h\n"));

    if (ToolInstalled("desktop-file-validate")) {
        for (const std::string& entry : {autostart, root + "/usr/share/applications/vorbel.desktop"}) {
            const ToolResult valid =
                RunTool({"sh", "-c", "desktop-file-validate \"$0\" 2>&1", entry}, Environment());
            EXPECT_EQ(0, valid.ExitCode) << entry << ": " << valid.Output;
            EXPECT_EQ("", valid.Output) << entry;
        }
    }
    if (ToolInstalled("systemd-analyze")) {
        // The same unit, naming the unpacked program in its place.
        std::string local = unit;
        local.replace(local.find("/usr/bin/vorbel"), std::strlen("/usr/bin/vorbel"),
                      root + "/usr/bin/vorbel");
        Folder.Write("units/vorbel.service", local);
        const ToolResult verified = RunTool({"sh", "-c", "systemd-analyze verify --man=no \"$0\" 2>&1",
                                             Folder.Path + "/units/vorbel.service"},
                                            Environment());
        EXPECT_EQ(0, verified.ExitCode) << verified.Output;
        EXPECT_EQ(std::string::npos, verified.Output.find("vorbel.service")) << verified.Output;
    }
}

TEST_F(VorbelTest, ServingStaysOffWithDashHAndASiteRootThatDoesNotExist)
{
    if (!ToolInstalled("Xvfb"))
        GTEST_SKIP() << "Xvfb is needed";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    WriteOptions({"[Path]", "Site=" + Folder.Path + "/missing"});
    const VirtualDisplay display;
    ASSERT_NE("", display.Name);
    int errors = -1;
    ASSERT_GT(StartCapturingErrors({"-h"}, display.Name, errors), 0);
    // The failure is not hidden: the window shows it, and so does the error output.
    EXPECT_EQ("visible 1", AskWindow());
    EXPECT_EQ("vorbel: Path not found to root site: " + Folder.Path + "/missing does not exist\n",
              ReadLine(errors, Clock::now() + Patience));
    ::close(errors);
    EXPECT_FALSE(Port80Answers());
}

TEST_F(VorbelTest, ServingIsNotStartedByTheSwitchWrittenOtherwise)
{
    if (!ToolInstalled("Xvfb") || !ToolInstalled("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x")});
    // An option it does not know ends the start before anything is shown or served.
    EXPECT_EQ(2, RunToEnd({"-H"}).ExitCode);
    for (const std::string written : {"/h", "h"}) {
        const VirtualDisplay display;
        ASSERT_NE("", display.Name);
        const pid_t pid = Start({written}, display.Name);
        ASSERT_GT(pid, 0);
        EXPECT_EQ("visible 1", AskWindow()) << written;
        EXPECT_NE("", WaitForVisibleWindow(display.Name, "Vorbel  (stopped)")) << written;
        EXPECT_FALSE(Port80Answers()) << written;
        ::kill(pid, SIGTERM);
        WaitForEnd(pid);
    }
}

TEST_F(VorbelTest, ServingASecondStartShowsTheHiddenWindowAndEndsAtOnce)
{
    if (!ToolInstalled("Xvfb") || !ToolInstalled("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    // The window stays hidden only while -h serves.
    if (!MayServePort80())
        GTEST_SKIP() << "this user may not listen on port 80";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x")});
    const VirtualDisplay display;
    ASSERT_NE("", display.Name);
    const pid_t first = Start({"-h"}, display.Name);
    ASSERT_GT(first, 0);
    ASSERT_EQ("visible 0", AskWindow());
    EXPECT_FALSE(AnyWindowVisible(display.Name));

    const auto started = Clock::now();
    const pid_t second = Start({}, display.Name);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitForEnd(second));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

    const std::string windows = WaitForVisibleWindow(display.Name, "Vorbel  (running)");
    EXPECT_EQ(1, std::count(windows.begin(), windows.end(), '\n')) << windows;
    EXPECT_EQ("visible 1", AskWindow());
    int status = 0;
    EXPECT_EQ(0, ::waitpid(first, &status, WNOHANG)) << "the first instance runs on";
}

TEST_F(VorbelTest, AStartThatCannotTakeTheLockLeavesTheRunningWindowItsChannel)
{
    ExtraEnvironment = {"QT_QPA_PLATFORM=offscreen"};
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_EQ("visible 1", AskWindow());
    const std::string channel = Runtime + "/TFormVorbel668";
    const auto channelFile = [&channel] {
        struct stat info {};
        return ::stat(channel.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    const ino_t before = channelFile();
    // A folder where the lock file belongs: the next start cannot open the lock, so it runs a
    // window of its own, but the running one must stay reachable for the starts after it.
    std::filesystem::remove(Runtime + "/VorbelOnce");
    std::filesystem::create_directory(Runtime + "/VorbelOnce");
    const pid_t second = Start({});
    ASSERT_GT(second, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (channelFile() == before && Clock::now() < deadline)
        ::poll(nullptr, 0, 20);
    EXPECT_EQ(before, channelFile());
    EXPECT_EQ("visible 1", AskWindow());
}

// The window on a desktop with a real window manager (openbox), as the X server sees it.
class DesktopTest : public VorbelTest {
protected:
    void SetUp() override
    {
        if (!DesktopToolsInstalled())
            GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, x11-apps and netpbm are needed";
        VorbelTest::SetUp();
        // Once in a CI run beside the package's lint, openbox could not open an X server that had
        // said it was ready, three times over; another server on a new display is tried then.
        std::string reports;
        for (int server = 0; server < 3 && !(Manager && Manager->Running()); ++server) {
            Manager.reset();
            Display = std::make_unique<VirtualDisplay>();
            ASSERT_NE("", Display->Name);
            Manager = std::make_unique<WindowManager>(Display->Name);
            if (!Manager->Running())
                reports += Display->Name + ": " + Manager->Report() + "\n";
        }
        ASSERT_TRUE(Manager->Running()) << reports;
    }
    void TearDown() override
    {
        VorbelTest::TearDown();
        Manager.reset();
        Display.reset();
    }

    // The id of the visible window titled Title, once it is the active one; 0 when it never is,
    // with what the X server showed then added to the test's failure output. The window manager
    // may have found the window before it was ready to give new windows the focus, and a request
    // made while the window still starts is lost: the window is looked up and asked for again
    // until it is active. A first start on a new machine may take long (caches are built), hence
    // the longer wait.
    unsigned long ActivatedWindowTitled(const std::string& Title) const
    {
        unsigned long id = 0;
        const bool active = WaitFor(
            [&] {
                const std::string windows = VisibleWindows(Display->Name, Title);
                id = windows.empty() ? 0 : std::stoul(windows);
                if (id == 0)
                    return false;
                if (ActiveWindow(Display->Name) == id)
                    return true;
                Ask(Display->Name, {"xdotool", "windowactivate", std::to_string(id)});
                return false;
            },
            3 * Patience);
        if (!active)
            ADD_FAILURE() << "no active window \"" << Title << "\": " << DesktopState();
        return active ? id : 0;
    }

    // What the X server shows of the program's windows and the window manager, for a failure.
    std::string DesktopState() const
    {
        std::string state = "window manager " + std::string(Manager->Running() ? "running" : "gone") + "; " +
                            Ask(Display->Name, {"xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"});
        for (std::istringstream ids(Ask(Display->Name, {"xdotool", "search", "--name", "^Vorbel"}));;) {
            std::string id;
            if (!(ids >> id))
                break;
            state +=
                Ask(Display->Name, {"sh", "-c",
                                    "xwininfo -id " + id + " | grep -E 'xwininfo|Map State'; xprop -id " +
                                        id + " WM_STATE WM_HINTS"});
        }
        return state;
    }

    // The pixels of a part of window Id as the X server has it, as plain PNM text; "" when
    // unreadable. Width and Height of 0 take the rest of the window.
    std::string Region(unsigned long Id, int X, int Y, int Width = 0, int Height = 0) const
    {
        const std::string size = (Width > 0 ? " -width " + std::to_string(Width) : std::string()) +
                                 (Height > 0 ? " -height " + std::to_string(Height) : std::string());
        return Ask(Display->Name,
                   {"sh", "-c",
                    "xwd -silent -id " + std::to_string(Id) + " | xwdtopnm 2>/dev/null | pamcut -left " +
                        std::to_string(X) + " -top " + std::to_string(Y) + size + " | pnmtoplainpnm"});
    }

    // Writes window Id as the X server shows it into the PNG file File.
    bool CaptureWindow(unsigned long Id, const std::string& File) const
    {
        return RunTool(
                   {"sh", "-c",
                    "xwd -silent -id " + std::to_string(Id) + " | xwdtopnm 2>/dev/null | pnmtopng > " + File},
                   Environment(Display->Name))
                   .ExitCode == 0;
    }

    std::unique_ptr<VirtualDisplay> Display;
    std::unique_ptr<WindowManager> Manager;
};

TEST_F(DesktopTest, UnderAStyleSheetTheWindowComesUpWithTheProgramsIconAndStaysUp)
{
    const std::string sheets[] = {"", "QWidget { color: #ddd; background: #222; }\n"};
    for (const std::string& sheet : sheets) {
        const std::string file = Folder.Write("theme.qss", sheet);
        const pid_t pid = Start({"-stylesheet", file}, Display->Name);
        ASSERT_GT(pid, 0);
        const unsigned long window = ActivatedWindowTitled("Vorbel  (stopped)");
        ASSERT_NE(0u, window) << sheet;
        const std::string icon = Ask(Display->Name, {"xprop", "-id", std::to_string(window), "_NET_WM_ICON"});
        for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64"})
            EXPECT_NE(std::string::npos, icon.find(std::string("Icon (") + size + ")"))
                << size << ": " << icon.substr(0, 300);
        ::kill(pid, SIGTERM);
        EXPECT_EQ(0, WaitForEnd(pid)) << "it ran until asked to end: " << sheet;
    }
}

// The IPv4 address of the interface that carries the default route, as iproute2 lists it; "" when
// there is none.
std::string DefaultRouteAddress()
{
    const std::string route =
        RunTool({"ip", "-4", "-o", "route", "show", "default"}, CleanEnvironment()).Output;
    const std::size_t dev = route.find(" dev ");
    if (dev == std::string::npos)
        return "";
    std::istringstream name(route.substr(dev + 5));
    std::string interface;
    name >> interface;
    const std::string address =
        RunTool({"ip", "-4", "-o", "addr", "show", "dev", interface}, CleanEnvironment()).Output;
    const std::size_t inet = address.find(" inet ");
    if (inet == std::string::npos)
        return "";
    const std::string cidr = address.substr(inet + 6);
    return cidr.substr(0, cidr.find('/'));
}

TEST_F(DesktopTest, TheQrButtonShowsACodeOfTheAddressAPhoneReachesAtEveryScale)
{
    if (!ToolInstalled("zbarimg") || !ToolInstalled("pnmtopng") || !ToolInstalled("ip"))
        GTEST_SKIP() << "zbarimg (zbar-tools), netpbm and iproute2 are needed";
    const std::string lan = DefaultRouteAddress();
    if (lan.empty())
        GTEST_SKIP() << "this machine has no default route";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x")});
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        ExtraEnvironment = {std::string("QT_SCALE_FACTOR=") + scale};
        const int port = FreePort();
        const pid_t pid = Start({"-p", std::to_string(port)}, Display->Name);
        ASSERT_GT(pid, 0);
        const unsigned long window = ActivatedWindowTitled("Vorbel  (stopped)");
        ASSERT_NE(0u, window);
        // Away from every control, so that no hint covers the address.
        Ask(Display->Name, {"xdotool", "mousemove", "0", "0"});
        Ask(Display->Name, {"xdotool", "key", "--window", std::to_string(window), "Return"});
        ASSERT_NE("", WaitForVisibleWindow(Display->Name, "Vorbel  (running)"));
        // From Start past the disabled path controls to the log box, the live reload box, then the
        // QR button.
        Ask(Display->Name,
            {"xdotool", "key", "--window", std::to_string(window), "Tab", "Tab", "Tab", "space"});
        const std::string popups = WaitForVisibleWindow(Display->Name, "Open on a phone");
        ASSERT_NE("", popups) << DesktopState();
        const std::string picture = Folder.Path + "/popup-" + scale + ".png";
        const std::string expected = "http://" + lan + ":" + std::to_string(port);
        std::string decoded;
        EXPECT_TRUE(WaitFor([&] {
            decoded = CaptureWindow(std::stoul(popups), picture)
                          ? RunTool({"zbarimg", "--quiet", "--raw", picture}, Environment()).Output
                          : "";
            return decoded == expected + "\n";
        })) << decoded;
        ::kill(pid, SIGTERM);
        EXPECT_EQ(0, WaitForEnd(pid));
    }
}

TEST_F(DesktopTest, TheFocusedStartButtonLooksFocused)
{
    ASSERT_GT(Start({}, Display->Name), 0);
    const unsigned long window = ActivatedWindowTitled("Vorbel  (stopped)");
    ASSERT_NE(0u, window);
    // The Start/Stop button: at the right end of the band, eight pixels above the bottom.
    const int bottom = WindowHeight(Display->Name, window) - 8;
    const auto button = [&] { return Region(window, 300, bottom - 25, 58, 25); };
    std::string focused;
    ASSERT_TRUE(WaitFor([&] {
        focused = button();
        return !focused.empty();
    }));
    Ask(Display->Name, {"xdotool", "key", "--window", std::to_string(window), "Tab"});
    EXPECT_TRUE(WaitFor([&] { return button() != focused; })) << "Start looks the same without the focus";
    Ask(Display->Name, {"xdotool", "key", "--window", std::to_string(window), "shift+Tab"});
    EXPECT_TRUE(WaitFor([&] { return button() == focused; }));
}

TEST_F(DesktopTest, MinimisingWithdrawsTheWindowAndASecondStartShowsItPaintedAndActive)
{
    const std::string& display = Display->Name;
    ASSERT_GT(Start({}, display), 0);
    const unsigned long window = ActivatedWindowTitled("Vorbel  (stopped)");
    ASSERT_NE(0u, window);
    // A spot of the window's background, and one of the band at the bottom in its active colours.
    const int bandY = WindowHeight(display, window) - 5;
    std::string background, band;
    ASSERT_TRUE(WaitFor([&] {
        background = Pixel(display, window, 60, 70);
        band = Pixel(display, window, 10, bandY);
        return !background.empty() && background != "0 0 0" && !band.empty() && band != background;
    })) << background
        << " / " << band;
    const unsigned long frame = Frame(display, window);
    ASSERT_NE(window, frame) << "the window manager frames the window";

    Ask(display, {"xdotool", "windowminimize", std::to_string(window)});
    // The window manager takes the window and its frame off the screen one after the other.
    ASSERT_TRUE(WaitFor([&] { return !Viewable(display, window) && !Viewable(display, frame); }));
    for (const auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) {
        EXPECT_FALSE(Viewable(display, window));
        EXPECT_FALSE(Viewable(display, frame)) << "no empty frame stays on the screen";
        EXPECT_NE("Normal", WmState(display, window));
        ::poll(nullptr, 0, 100);
    }

    const pid_t second = Start({}, display);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitForEnd(second));
    EXPECT_TRUE(WaitFor([&] { return Viewable(display, window) && WmState(display, window) == "Normal"; }))
        << DesktopState();
    EXPECT_TRUE(WaitFor([&] { return ActiveWindow(display) == window; })) << DesktopState();
    EXPECT_TRUE(WaitFor([&] { return Pixel(display, window, 60, 70) == background; }))
        << "painted: " << Pixel(display, window, 60, 70) << " instead of " << background;
    EXPECT_TRUE(WaitFor([&] { return Pixel(display, window, 10, bandY) == band; }))
        << "band: " << Pixel(display, window, 10, bandY) << " instead of " << band;
}

TEST_F(DesktopTest, ServingEndsInOrderWhenTheWindowIsClosed)
{
    if (!MayServePort80())
        GTEST_SKIP() << "this user may not listen on port 80";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    const std::string& display = Display->Name;
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x"), "[Native]", "UseLog=00000001"});
    const pid_t first = Start({"-h"}, display);
    ASSERT_GT(first, 0);
    ASSERT_EQ("visible 0", AskWindow());
    ASSERT_TRUE(Port80Answers());
    const pid_t second = Start({}, display);
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitForEnd(second));
    const unsigned long window = ActivatedWindowTitled("Vorbel  (running)");
    ASSERT_NE(0u, window);

    // Now and then (about one time in twenty here) a close pressed just as the window has come
    // back goes nowhere, though the window is active and has the focus; a second press closes it.
    // A user presses again, and so does the test.
    std::optional<int> ended;
    for (int press = 0; press < 3 && !ended; ++press) {
        Ask(display, {"xdotool", "key", "--clearmodifiers", "alt+F4"});
        ended = WaitForEnd(first, std::chrono::seconds(5));
    }
    EXPECT_EQ(0, ended);
    EXPECT_FALSE(Port80Answers());
    EXPECT_TRUE(std::regex_match(LogEnd(), std::regex("--- SERVER STOP ---- [^\\r\\n]*\\r\\n"
                                                      "=== LOG STOP ==== [^\\r\\n]*\\r\\n\\r\\n")))
        << LogEnd();
}

TEST_F(DesktopTest, ServingThatCannotStartUnderDashHShowsTheWindowAndTellsStandardError)
{
    // Port 80 held by another socket here; where this user may not have it at all, that refusal.
    std::optional<PortListener> holder;
    std::string expected = "Port 80 needs root: use setcap, or -p with a port over 1023";
    if (MayServePort80()) {
        holder.emplace();
        expected = "Port 80 is currently busy in another program (possibly Skype)";
    }
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x")});
    int errors = -1;
    ASSERT_GT(StartCapturingErrors({"-h"}, Display->Name, errors), 0);
    EXPECT_EQ("vorbel: " + expected + "\n", ReadLine(errors, Clock::now() + Patience));
    ::close(errors);
    const std::string windows = WaitForVisibleWindow(Display->Name, "Vorbel  (stopped)");
    ASSERT_NE("", windows);
    // The reason stays on the billboard past a message's 2.5 s, until the user acts.
    const unsigned long window = std::stoul(windows);
    std::string shown;
    ASSERT_TRUE(WaitFor([&] {
        shown = Region(window, 0, 0);
        return !shown.empty();
    }));
    ::poll(nullptr, 0, 3500);
    EXPECT_EQ(shown, Region(window, 0, 0)) << "the window changed: the message went";
}

TEST_F(VorbelTest, ServingWithItsLogHeldByAnotherProgramUnderDashHShowsTheWindowAndTellsStandardError)
{
    if (!MayServePort80())
        GTEST_SKIP() << "this user may not listen on port 80";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x"), "[Native]", "UseLog=00000001"});
    const int log = ::open((Folder.Path + "/vorbel.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ASSERT_EQ(0, ::flock(log, LOCK_EX));
    int errors = -1;
    ASSERT_GT(StartCapturingErrors({"-h"}, "", errors), 0);
    // Serving runs, but without the log the user asked for: not a start to hide.
    EXPECT_EQ("visible 1", AskWindow());
    EXPECT_EQ("vorbel: File vorbel.log is currently busy in another program\n",
              ReadLine(errors, Clock::now() + Patience));
    ::close(errors);
    ::close(log);
}

TEST_F(VorbelTest, ALogThatFillsTheDiskUnderDashHTellsStandardErrorAndLeavesWholeEntries)
{
    ASSERT_TRUE(ToolInstalled("curl")) << "curl is needed";
    const int port = FreePort();
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x"), "[Native]", "UseLog=00000001"});
    int errors = -1;
    pid_t pid = 0;
    {
        // The program inherits both: a file may grow to 400 bytes, and a write past that fails
        // instead of ending the program, as on a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 400;
        ::setrlimit(RLIMIT_FSIZE, &small);
        pid = StartCapturingErrors({"-h", "-p", std::to_string(port)}, "", errors);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ("visible 0", AskWindow());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ("x", Fetch(port)) << "requests are served on";
    const std::string told = ReadLine(errors, Clock::now() + Patience);
    EXPECT_EQ(0u, told.rfind("vorbel: ", 0)) << told;
    EXPECT_NE(std::string::npos, told.find("File too large")) << told;
    const std::string log = test::ReadFile(Folder.Path + "/vorbel.log");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.size() - 2, log.rfind("\r\n")) << log;
    ::kill(pid, SIGTERM);
    WaitForEnd(pid);
    ::close(errors);
}

TEST_F(VorbelTest, ServingEndsInOrderOnEachStopSignal)
{
    if (!MayServePort80())
        GTEST_SKIP() << "this user may not listen on port 80";
    if (Port80Answers())
        GTEST_SKIP() << "another program serves on port 80";
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("x"), "[Native]", "UseLog=00000001"});
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        const pid_t pid = Start({"-h"});
        ASSERT_GT(pid, 0);
        ASSERT_EQ("visible 0", AskWindow()) << number;
        ASSERT_TRUE(Port80Answers()) << number;
        ::kill(pid, number);
        EXPECT_EQ(0, WaitForEnd(pid)) << number;
        EXPECT_FALSE(Port80Answers()) << number;
        EXPECT_TRUE(std::regex_match(LogEnd(), std::regex("--- SERVER STOP ---- [^\\r\\n]*\\r\\n"
                                                          "=== LOG STOP ==== [^\\r\\n]*\\r\\n\\r\\n")))
            << number << ": " << LogEnd();
    }
}

TEST_F(VorbelTest, ADisplayThatCannotBeOpenedEndsAPlainStartButNotAHeadlessOne)
{
    // No X server listens on so high a display number.
    const std::string display = ":59999";
    int errors = -1;
    const pid_t plain = StartCapturingErrors({}, display, errors);
    ASSERT_GT(plain, 0);
    const std::optional<int> code = WaitForEnd(plain);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code > 0 && *code < 128) << *code;
    EXPECT_NE(std::string::npos, ReadAll(errors).find("vorbel: cannot open the display \":59999\""));
    ::close(errors);
    EXPECT_FALSE(std::filesystem::exists(Runtime + "/TFormVorbel668")) << "no window listens";

    // With -h it serves without any display; with no site root to serve it ends, telling why.
    int headless = -1;
    const pid_t failing = StartCapturingErrors({"-h", "-p", std::to_string(FreePort())}, display, headless);
    ASSERT_GT(failing, 0);
    EXPECT_EQ(1, WaitForEnd(failing));
    EXPECT_NE(std::string::npos, ReadAll(headless).find("vorbel: Path not found to root site: no site root "
                                                        "saved yet: choose a folder, or give -r DIR\n"));
    ::close(headless);
    const int port = FreePort();
    WriteOptions({"[Path]", "Site=" + SiteWithIndex("served headless")});
    ASSERT_GT(Start({"-h", "-p", std::to_string(port)}, display), 0);
    EXPECT_EQ("visible 0", AskWindow());
    EXPECT_EQ("served headless", Fetch(port));
}

TEST_F(VorbelTest, OnWaylandTheWindowShowsASecondStartFindsItAndTheSavedPlaceIsKept)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "Qt's Wayland platform and Mesa's EGL keep objects to the process's end, "
                    "which the leak check reports";
#endif
    if (!ToolInstalled("weston"))
        GTEST_SKIP() << "weston is needed";
    WriteOptions({"[Position]", "Top=00000064", "Left=00000032"});
    const WaylandCompositor compositor(Runtime);
    ASSERT_NE("", compositor.Name);
    ExtraEnvironment.push_back("WAYLAND_DISPLAY=" + compositor.Name);
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_EQ("visible 1", AskWindow());
    const pid_t second = Start({});
    ASSERT_GT(second, 0);
    EXPECT_EQ(0, WaitForEnd(second));
    EXPECT_EQ("visible 1", AskWindow());

    ::kill(first, SIGTERM);
    EXPECT_EQ(0, WaitForEnd(first));
    // The compositor never says where the window is: the place saved before stays.
    const std::string options = test::ReadFile(Folder.Path + "/vorbel.cfg");
    EXPECT_NE(std::string::npos, options.find("Top=00000064\r\n")) << options;
    EXPECT_NE(std::string::npos, options.find("Left=00000032\r\n")) << options;
}

}  // namespace
}  // namespace vorbel
