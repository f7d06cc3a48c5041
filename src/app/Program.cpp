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
#include "app/SiteAddress.h"
#include "app/WindowChannel.h"
#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/ScopeGuard.h"
#include "platform/StopSignals.h"
#include "server/HomeServer.h"

#include <QComboBox>
#include <QCommandLineParser>
#include <QLabel>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vorbel {

namespace {

constexpr char InstanceLockName[] = "VorbelOnce";
constexpr char OffscreenPlatform[] = "offscreen";
// The exit code of a start whose arguments cannot be followed, as command-line tools have it.
constexpr int UsageExitCode = 2;

// The options the application object takes out of the arguments itself (QGuiApplication,
// QApplication and the X11 platform). They are known to the parser only so that it lets them
// pass; the application object acts on them.
constexpr const char* QtValueOptions[] = {"platform",        "platformpluginpath",
                                          "platformtheme",   "plugin",
                                          "qwindowgeometry", "geometry",
                                          "qwindowtitle",    "title",
                                          "qwindowicon",     "icon",
                                          "display",         "name",
                                          "visual",          "style",
                                          "stylesheet",      "session",
                                          "qmljsdebugger"};
constexpr const char* QtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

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

bool OnNoDisplay()
{
    return QGuiApplication::platformName() == OffscreenPlatform;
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
    TMainWindow(TApplication& Application, std::function<void(const std::string& Message)> OnHeldText)
        : Form(std::make_unique<TFormVorbel668>(Application, std::move(OnHeldText)))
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

// A start with -h: serving starts on the hidden window, and where it serves goes to the standard
// output stream at once, for a service manager's journal or a script waiting for it. When it
// cannot start, or the start left a held message (the request log could not be opened), the window
// is shown with its messages instead (they went to the standard error stream as the billboard took
// them): a hidden failure would look like success. Returns false when serving did not start on no
// display, where no window can show the failure and running on would serve nothing.
bool StartHidden(TApplication& Application, TFormVorbel668& Form)
{
    Application.ShowMainForm = false;
    Form.BtnStartClick();
    if (HomeServer->GetActive()) {
        const TSiteAddresses addresses =
            SiteAddresses(InterfaceLister(), ListeningSockets(HomeServer->GetServer()));
        std::fprintf(stdout, "%s\n",
                     ServingLine(HomeServer->GetSiteRoot(), addresses.Open, addresses.All).c_str());
        std::fflush(stdout);
        if (!Form.BillboardHold)
            return true;
    }
    Application.ShowMainForm = true;
    return HomeServer->GetActive() || !OnNoDisplay();
}

// One line on the standard error stream, at once: a service manager's journal or a terminal reads
// it as it comes.
void WriteToStandardError(const std::string& Message)
{
    std::fprintf(stderr, "vorbel: %s\n", Message.c_str());
    std::fflush(stderr);
}

// The first instance: the main window, reachable through the channel ChannelName (none when
// empty), until it closes. Every held message of the start-up (an options file's fault, the log,
// the root, the port) goes to the standard error stream too, in the order they come; with -h, so
// does every later one, since nobody may see the window. Returns the exit code.
int RunMainWindow(TApplication& Application, const TCommandLine& Line, const std::string& ChannelName)
{
    TMainWindow form(Application, WriteToStandardError);
    const TWindowChannel channel(ChannelName, *form,
                                 [&form](std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
                                     form->WindowMessage(Msg, WParam, LParam);
                                 });
    const TQuitOnClose quitOnClose(Application, *form);
    const TCloseOnStopSignal closeOnStopSignal(*form);
    Application.OnException = [](QObject* Sender, const std::exception& E) {
        ExceptHandler->ReportException(Sender, E);
    };
    if (!Line.Root.empty()) {
        form->RunOnlyRoot = Line.Root;
        form->CbPath->setEditText(QString::fromStdString(Line.Root));
    }
    if (Line.Hidden && !StartHidden(Application, *form)) {
        Application.OnException = nullptr;
        return EXIT_FAILURE;
    }
    if (!Line.Hidden)
        form->OnHeldText = nullptr;
    if (Application.ShowMainForm)
        form->show();
    Application.exec();
    Application.OnException = nullptr;
    return EXIT_SUCCESS;
}

int RunEntry(TApplication& Application, const TCommandLine& Line)
{
    HomeServer->SetPort(Line.Port != 0 ? Line.Port : VorbelOptions->GetPort());
    HomeServer->SetKeepAlive(VorbelOptions->GetKeepAlive());
    if (Line.LiveReload)
        HomeServer->SetLiveReload(true);
    // Held until the program ends; the kernel frees it if the process dies first.
    const TInstanceLock lock(InstanceLockFileName());
    // Only the holder of the lock may take over the channel: a start that could not take the lock
    // at all runs on, but must not cut a running window off from later starts.
    if (lock.Result != TInstanceLockResult::HeldElsewhere)
        return RunMainWindow(Application, Line,
                             lock.Result == TInstanceLockResult::Acquired ? WindowChannelName()
                                                                          : std::string());
    ForwardToRunningWindow();
    if (!OnNoDisplay())
        return EXIT_SUCCESS;
    // Without a display nobody sees the running window come forward, and this start neither
    // serves nor shows anything: ending silently with success would hide that.
    std::fprintf(stderr, "vorbel: Vorbel already runs for this user, so this start ends; stop that one "
                         "first (systemctl --user stop vorbel, or close its window)\n");
    return EXIT_FAILURE;
}

}  // namespace

TModuleList::TModuleList(std::vector<TModule> AModules) : Modules(std::move(AModules)) {}

TModuleList::~TModuleList()
{
    ShutDown();
}

void TModuleList::StartUp()
{
    RunOrUndo(
        [this] {
            for (; Started < Modules.size(); ++Started)
                if (Modules[Started].StartUp)
                    Modules[Started].StartUp();
        },
        [this] { ShutDown(); });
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

std::string NoDisplayFailure(const TCommandLine& Line)
{
    if (Line.Hidden || Line.PlatformChosen || EnvironmentHas("QT_QPA_PLATFORM") ||
        EnvironmentHas("DISPLAY") || EnvironmentHas("WAYLAND_DISPLAY"))
        return {};
    return "no display: start with -h to serve without a window";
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
    QCommandLineParser parser;
    // "-stylesheet" is one option, as the application object reads it, not eleven letters; so
    // "-h" is an option of its own and never a cluster, and "-port 80" reads like "--port 80".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption hidden(QStringList{"h", "hidden"});
    const QCommandLineOption port(QStringList{"p", "port"}, "", "port");
    const QCommandLineOption root(QStringList{"r", "root"}, "", "folder");
    const QCommandLineOption liveReload(QStringList{"live-reload"});
    const QCommandLineOption help(QStringList{"help", "?"});
    const QCommandLineOption version(QStringList{"version", "V"});
    for (const auto& option : {hidden, port, root, liveReload, help, version})
        parser.addOption(option);
    for (const char* name : QtValueOptions)
        parser.addOption(QCommandLineOption(name, "", "value"));
    for (const char* name : QtFlagOptions)
        parser.addOption(QCommandLineOption(name));

    QStringList words;
    for (int i = 0; i < ArgumentCount; ++i)
        words.push_back(QString::fromLocal8Bit(Arguments[i]));
    TCommandLine line;
    if (!parser.parse(words)) {
        line.Error = parser.errorText().toStdString();
        return line;
    }
    line.Help = parser.isSet(help);
    line.Version = parser.isSet(version);
    line.Hidden = parser.isSet(hidden);
    line.LiveReload = parser.isSet(liveReload);
    line.PlatformChosen = parser.isSet("platform");
    if (parser.isSet(port)) {
        const std::string value = parser.value(port).toLocal8Bit().toStdString();
        line.Port = ParsePort(value);
        if (line.Port == 0)
            line.Error = "\"" + value + "\" is no port: give a number from 1 to 65535";
    }
    const QStringList folders = parser.positionalArguments();
    if (line.Error.empty() && folders.size() + (parser.isSet(root) ? 1 : 0) > 1)
        line.Error = "give one folder to serve, as -r DIR or as DIR";
    else if (line.Error.empty() && (parser.isSet(root) || !folders.empty())) {
        const std::string value =
            (parser.isSet(root) ? parser.value(root) : folders.front()).toLocal8Bit().toStdString();
        if (value.empty() || !ExpandFileName(value, line.Root))
            line.Error = "\"" + value + "\" is no folder to serve";
        else if (line.Root.size() > 1)
            line.Root = ExcludeTrailingPathDelimiter(line.Root);
    }
    return line;
}

std::string UsageText()
{
    return "Usage: vorbel [options] [DIR]\n"
           "A small web server for static HTML sites: serves a folder, the site root, over HTTP.\n"
           "\n"
           "  -h, --hidden      start serving at once with the window hidden (here -h means\n"
           "                    hidden, never help); a second start shows the window\n"
           "  -p, --port PORT   serve PORT (1 to 65535) for this run instead of the saved port\n"
           "                    (80 unless vorbel.cfg names another)\n"
           "  -r, --root DIR    serve the folder DIR for this run; the saved site root stays\n"
           "  DIR               the same as -r DIR\n"
           "  --live-reload     reload pages in the browser when a file of the site is saved,\n"
           "                    for this run (inserts a script tag into HTML answers)\n"
           "  -?, --help        print this help and end\n"
           "  -V, --version     print the version and end\n"
           "\n"
           "Qt's own options work too, among them -platform NAME, -display DISPLAY, -style NAME,\n"
           "-stylesheet FILE, -reverse and -qwindowgeometry GEOMETRY.\n"
           "\n"
           "With -h, Vorbel prints \"Serving <root> at <address>\" once it serves. Without a display\n"
           "a start without -h ends with status 1 at once; a start with -h runs on Qt's offscreen\n"
           "platform, and when it cannot serve it prints every reason (the root, the port, the log,\n"
           "vorbel.cfg) and ends with status 1. A start with options that cannot be followed ends\n"
           "with status 2.\n"
           "\n"
           "Files: vorbel.cfg (options) and vorbel.log (request log), beside the program when its\n"
           "folder is writable and not an installed one, else in ~/.config/vorbel/ and\n"
           "~/.local/state/vorbel/ (or $XDG_CONFIG_HOME and $XDG_STATE_HOME).\n";
}

std::string VersionText()
{
    return "vorbel " VORBEL_VERSION "\n";
}

std::string ServingLine(const std::string& Root, const std::string& Open, const std::vector<std::string>& All)
{
    const auto others = std::count_if(All.begin(), All.end(),
                                      [&Open](const std::string& Address) { return Address != Open; });
    std::string line = "Serving " + Root + " at " + Open + "/";
    if (others > 0)
        line += " (and " + std::to_string(others) + " more address" + (others > 1 ? "es" : "") + ")";
    return line;
}

int RunProgram(int ArgumentCount, char** Arguments)
{
    // Read before the application object takes the arguments it knows out of the list.
    const TCommandLine line = ParseCommandLine(ArgumentCount, Arguments);
    if (line.Help || line.Version) {
        std::fputs((line.Help ? UsageText() : VersionText()).c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (!line.Error.empty()) {
        std::fprintf(stderr, "vorbel: %s\nTry 'vorbel --help' for the options.\n", line.Error.c_str());
        return UsageExitCode;
    }
    if (const std::string failure = NoDisplayFailure(line); !failure.empty()) {
        WriteToStandardError(failure);
        return EXIT_FAILURE;
    }
    const std::string display = ChooseWindowPlatform();
    TApplication application(ArgumentCount, Arguments);
    if (const std::string failure = DisplayFailure(display, line.Hidden); !failure.empty()) {
        WriteToStandardError(failure);
        return EXIT_FAILURE;
    }
    TModuleList modules(ProgramModules());
    try {
        modules.StartUp();
        return RunEntry(application, line);
    } catch (const std::exception& e) {
        WriteToStandardError(e.what());
        return EXIT_FAILURE;
    }
}

}  // namespace vorbel
