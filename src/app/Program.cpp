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
#include "platform/StopSignals.h"
#include "server/HomeServer.h"

#include <QLabel>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorbel {

namespace {

constexpr char InstanceLockName[] = "VorbelOnce";
constexpr char OffscreenPlatform[] = "offscreen";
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

// Ends the message loop once the window it watches has been closed, shown or hidden, so that
// closing always leads to the orderly shut-down.
class TQuitOnClose : public QObject {
public:
    TQuitOnClose(TApplication& AApplication, QWidget& Window) : Application(AApplication)
    {
        Window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        // Queued, so that the window's own close handling runs first.
        if (Event->type() == QEvent::Close)
            QMetaObject::invokeMethod(&Application, &TApplication::quit, Qt::QueuedConnection);
        return false;
    }

private:
    TApplication& Application;
};

// Closes Window when the program is asked to end by a signal (logout, kill, a service manager):
// the same orderly way as its close button, run by the message loop.
class TCloseOnStopSignal {
public:
    explicit TCloseOnStopSignal(QWidget& Window) : Notifier(Signals.Handle(), QSocketNotifier::Read)
    {
        QObject::connect(&Notifier, &QSocketNotifier::activated, &Window, [this, &Window] {
            Signals.Take();
            Window.close();
        });
    }

private:
    TStopSignals Signals;
    QSocketNotifier Notifier;
};

// A start with -h: serving starts on the hidden window. When it cannot start, or the start left a
// held message (the request log could not be opened), the window is shown with that message
// instead, and the message goes to the standard error stream too: a hidden failure would look
// like success.
void StartHidden(TApplication& Application, TFormVorbel668& Form)
{
    Application.ShowMainForm = false;
    Form.BtnStartClick();
    if (HomeServer->GetActive() && !Form.BillboardHold)
        return;
    std::fprintf(stderr, "vorbel: %s\n", Form.LbBillboard->text().toStdString().c_str());
    Application.ShowMainForm = true;
}

// The first instance: the main window, reachable through the channel ChannelName (none when
// empty), until it closes.
void RunMainWindow(TApplication& Application, bool Hidden, const std::string& ChannelName)
{
    TMainWindow form(Application);
    const TWindowChannel channel(ChannelName, *form,
                                 [&form](std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
                                     form->WindowMessage(Msg, WParam, LParam);
                                 });
    const TQuitOnClose quitOnClose(Application, *form);
    const TCloseOnStopSignal closeOnStopSignal(*form);
    Application.OnException = [](QObject* Sender, const std::exception& E) {
        ExceptHandler->ReportException(Sender, E);
    };
    if (Hidden)
        StartHidden(Application, *form);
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

std::string ChooseWindowPlatform()
{
    if (EnvironmentHas("QT_QPA_PLATFORM") || EnvironmentHas("WAYLAND_DISPLAY"))
        return {};
    const bool x11 = EnvironmentHas("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", x11 ? "xcb;offscreen" : "offscreen", 1);
    return x11 ? std::getenv("DISPLAY") : std::string();
}

std::string DisplayFailure(const std::string& DisplayName, bool Hidden)
{
    // Only a start with -h has work to do without a window anybody can see.
    if (Hidden || DisplayName.empty() || QGuiApplication::platformName() != OffscreenPlatform)
        return {};
    return "cannot open the display \"" + DisplayName +
           "\"; set DISPLAY to a display this user may open, or start with -h to serve without a window";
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
    const std::string display = ChooseWindowPlatform();
    TApplication application(ArgumentCount, Arguments);
    if (const std::string failure = DisplayFailure(display, line.Hidden); !failure.empty()) {
        std::fprintf(stderr, "vorbel: %s\n", failure.c_str());
        return EXIT_FAILURE;
    }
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
