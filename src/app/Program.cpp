#include "app/Program.h"

#include "CfgFile/Options.h"
#include "Service/DwmApi.h"
#include "Service/GlassGradient.h"
#include "Service/GlassManager.h"
#include "Service/Gradient.h"
#include "Service/WindowsVersion.h"
#include "app/Application.h"
#include "app/Exceptions.h"
#include "app/MainForm.h"
#include "app/WindowChannel.h"
#include "lang/TextIntface.h"
#include "platform/InstanceLock.h"
#include "server/HomeServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorbel {

namespace {

constexpr char InstanceLockName[] = "VorbelOnce";
// The exit code of a start whose arguments cannot be followed, as command-line tools have it.
constexpr int UsageExitCode = 2;

// The port in Text, written in decimal; 0 when Text is no port from 1 to 65535.
int ParsePort(const std::string& Text)
{
    constexpr int Highest = 65535;
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(Text);
    return port <= Highest ? port : 0;
}

bool EnvironmentHas(const char* Name)
{
    const char* value = std::getenv(Name);
    return value != nullptr && *value != '\0';
}

std::string InstanceLockFileName()
{
    const std::string folder = UserRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + InstanceLockName;
}

// A second start: brings the running window forward, first asking it to show itself when it is
// hidden. Nothing happens when no window answers (the first instance may still be starting).
void ForwardToRunningWindow()
{
    TWindowLink window(WindowChannelName());
    if (!window.Found())
        return;
    if (!window.IsWindowVisible())
        window.PostMessage(WM_SHOWMAINWINDOW, ShowMainWindowParam, 0);
    window.SetForegroundWindow();
}

// Keeps FormVorbel668 pointing at the main window exactly while the window exists.
class TMainWindow {
public:
    explicit TMainWindow(TApplication& Application) : Form(std::make_unique<TFormVorbel668>(Application))
    {
        FormVorbel668 = Form.get();
    }
    ~TMainWindow() { FormVorbel668 = nullptr; }
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    TFormVorbel668& operator*() const { return *Form; }
    TFormVorbel668* operator->() const { return Form.get(); }

private:
    std::unique_ptr<TFormVorbel668> Form;
};

// The first instance: the main window, reachable through the channel ChannelName (none when
// empty), until it closes.
void RunMainWindow(TApplication& Application, bool Hidden, const std::string& ChannelName)
{
    TMainWindow form(Application);
    const TWindowChannel channel(ChannelName, *form,
                                 [&form](std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
                                     form->WindowMessage(Msg, WParam, LParam);
                                 });
    Application.OnException = [](QObject* Sender, const std::exception& E) {
        ExceptHandler->ReportException(Sender, E);
    };
    if (Hidden) {
        Application.ShowMainForm = false;
        form->BtnStartClick();
    }
    if (Application.ShowMainForm)
        form->show();
    Application.exec();
    Application.OnException = nullptr;
}

void RunEntry(TApplication& Application, const TCommandLine& Line)
{
    HomeServer->SetPort(Line.Port != 0 ? Line.Port : VorbelOptions->GetPort());
    // Held until the program ends; the kernel frees it if the process dies first.
    const TInstanceLock lock(InstanceLockFileName());
    // Only the holder of the lock may take over the channel: a start that could not take the lock
    // at all runs on, but must not cut a running window off from later starts.
    if (lock.Result == TInstanceLockResult::HeldElsewhere)
        ForwardToRunningWindow();
    else
        RunMainWindow(Application, Line.Hidden,
                      lock.Result == TInstanceLockResult::Acquired ? WindowChannelName() : std::string());
}

}  // namespace

TModuleList::TModuleList(std::vector<TModule> AModules) : Modules(std::move(AModules)) {}

TModuleList::~TModuleList()
{
    ShutDown();
}

void TModuleList::StartUp()
{
    try {
        for (; Started < Modules.size(); ++Started)
            if (Modules[Started].StartUp)
                Modules[Started].StartUp();
    } catch (...) {
        ShutDown();
        throw;
    }
}

void TModuleList::ShutDown()
{
    for (; Started > 0; --Started)
        if (Modules[Started - 1].ShutDown)
            Modules[Started - 1].ShutDown();
}

std::vector<TModule> ProgramModules()
{
    // Qt's folder dialog needs nothing set up, so the folder-dialog module has no place here.
    return {
        {"WindowsVersion", InitWindowsVersion, {}},
        {"DwmApi", InitDwmApi, DoneDwmApi},
        {"TextIntface", {}, ClearCurrentText},
        {"HomeServer", [] { HomeServer = new THomeServer(); },
         [] {
             delete HomeServer;
             HomeServer = nullptr;
         }},
        {"Options", [] { InitVorbelOptions(); }, FreeVorbelOptions},
        {"Gradient", InitGradient, DoneGradient},
        {"GlassManager", InitGlassManager, DoneGlassManager},
        {"GlassGradient", InitGlassGradient, DoneGlassGradient},
        {"Exceptions", InitExceptHandler, DoneExceptHandler},
    };
}

void ChooseWindowPlatform()
{
    if (EnvironmentHas("QT_QPA_PLATFORM") || EnvironmentHas("WAYLAND_DISPLAY"))
        return;
    ::setenv("QT_QPA_PLATFORM", EnvironmentHas("DISPLAY") ? "xcb;offscreen" : "offscreen", 1);
}

TCommandLine ParseCommandLine(int ArgumentCount, char** Arguments)
{
    TCommandLine line;
    bool firstSeen = false;
    for (int i = 1; i < ArgumentCount && line.Error.empty(); ++i) {
        const std::string argument = Arguments[i];
        std::string value;
        if (argument == "-p" || argument == "--port") {
            if (i + 1 == ArgumentCount) {
                line.Error = argument + " needs a port number from 1 to 65535";
                break;
            }
            value = Arguments[++i];
        } else if (argument.starts_with("--port=")) {
            value = argument.substr(std::strlen("--port="));
        } else {
            if (!firstSeen)
                line.Hidden = argument == "-h";
            firstSeen = true;
            continue;
        }
        line.Port = ParsePort(value);
        if (line.Port == 0)
            line.Error = "\"" + value + "\" is no port: give a number from 1 to 65535";
    }
    return line;
}

int RunProgram(int ArgumentCount, char** Arguments)
{
    // Read before the application object takes the arguments it knows out of the list.
    const TCommandLine line = ParseCommandLine(ArgumentCount, Arguments);
    if (!line.Error.empty()) {
        std::fprintf(stderr, "vorbel: %s\n", line.Error.c_str());
        return UsageExitCode;
    }
    ChooseWindowPlatform();
    TApplication application(ArgumentCount, Arguments);
    TModuleList modules(ProgramModules());
    try {
        modules.StartUp();
        RunEntry(application, line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorbel: %s\n", e.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace vorbel
