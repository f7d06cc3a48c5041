/*
 * Unit tests for the program's startup pieces: ordered module start and stop in TModuleList,
 * command-line parsing into TCommandLine, the usage, version and serving texts, and the choice of
 * window platform with its display checks. RecordingModules builds four modules that write "up"
 * and "down" entries into one shared log, so each module test reads the start and stop order from
 * that log. Parse turns a word list into a real argv with the program name in front, and also
 * builds a bracketed copy of it for failure messages. The platform tests set or clear
 * QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY through ScopedEnvironment before each call, because
 * the functions under test read those variables.
 */
#include "app/Program.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <stdexcept>

#include <unistd.h>

namespace vorbel {
namespace {

using test::ScopedEnvironment;

// Modules that write what they do into Log; the one named Failing throws when it starts.
std::vector<TModule> RecordingModules(std::vector<std::string>& Log, const std::string& Failing = "")
{
    // Every lambda captures Log by reference, so Log must outlive the returned modules and any
    // list built from them.
    std::vector<TModule> modules;
    for (const char* name : {"a", "b", "c", "d"}) {
        modules.push_back({name,
                           [&Log, name, Failing] {
                               // The failing module throws before it logs, so its "up" entry never
                               // appears.
                               if (name == Failing)
                                   throw std::runtime_error(std::string(name) + " failed");
                               Log.push_back(std::string("up ") + name);
                           },
                           [&Log, name] { Log.push_back(std::string("down ") + name); }});
    }
    // Module b gets no start step but keeps its stop step, which shows that a module with a null
    // StartUp is passed over when starting yet still stopped.
    modules[1].StartUp = nullptr;
    return modules;
}

TEST(ProgramTest, ModulesStartInOrderAndStopInReverseOnce)
{
    std::vector<std::string> log;
    {
        TModuleList modules(RecordingModules(log));
        modules.StartUp();
        EXPECT_EQ((std::vector<std::string>{"up a", "up c", "up d"}), log);
        // Clearing the log here keeps the start entries apart from the stop entries; the check
        // after the scope then also proves that the list's destructor adds no second round of
        // "down" entries after ShutDown.
        log.clear();
        modules.ShutDown();
    }
    // b is stopped even though its start step was null.
    EXPECT_EQ((std::vector<std::string>{"down d", "down c", "down b", "down a"}), log);
}

TEST(ProgramTest, AModuleThatFailsToStartStopsTheOnesBeforeIt)
{
    std::vector<std::string> log;
    {
        // With c failing, a starts, b is passed over, and c throws before logging, so neither c
        // nor d starts.
        TModuleList modules(RecordingModules(log, "c"));
        EXPECT_THROW(modules.StartUp(), std::runtime_error);
    }
    // Only the modules ahead of c are stopped, b included, in reverse order; neither c nor d gets
    // a "down" entry. The check comes after the scope, so it also covers whatever the destructor
    // does.
    EXPECT_EQ((std::vector<std::string>{"up a", "down b", "down a"}), log);
}

TEST(ProgramTest, TheListStopsWhatItStartedWhenItGoes)
{
    std::vector<std::string> log;
    {
        // There is no ShutDown call here: leaving the scope must stop the modules by itself.
        TModuleList modules(RecordingModules(log));
        modules.StartUp();
    }
    EXPECT_EQ((std::vector<std::string>{"up a", "up c", "up d", "down d", "down c", "down b", "down a"}),
              log);
}

TCommandLine Parse(const std::vector<std::string>& Arguments, std::string& Shown)
{
    // The program name goes first, as argv[0], just as a real start passes it.
    std::vector<std::string> words = {"vorbel"};
    words.insert(words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> arguments;
    Shown.clear();
    for (auto& word : words) {
        // The pointers point into the strings held by words, which live until ParseCommandLine
        // returns.
        arguments.push_back(word.data());
        // Brackets mark each word's bounds, so an empty argument shows as "[]" in a failure
        // message.
        Shown += "[" + word + "]";
    }
    // argv ends with a null pointer, as it does in a real start.
    arguments.push_back(nullptr);
    // argc counts the words but not the closing null; for {"-h"} it is 2.
    return ParseCommandLine(static_cast<int>(words.size()), arguments.data());
}

// -h is "hidden" wherever it stands and never help; Qt's own options and one word that is no
// option (the folder) pass; anything else that looks like an option is refused, and so are two
// folders.
TEST(ProgramTest, TheCommandLineReadsHiddenPortRootHelpAndVersionAndRefusesWhatItDoesNotKnow)
{
    // Help and Version default to false, so most cases give only the arguments, the hidden flag,
    // the port and the error.
    struct Case {
        std::vector<std::string> Arguments;
        bool Hidden;
        int Port;
        const char* Error;
        bool Help = false;
        bool Version = false;
    };
    // Later options override earlier ones: "-h -p 8080 -p 9090" gives port 9090. Single-dash
    // letters do not combine: "-hp" is refused as one unknown option.
    const Case cases[] = {
        {{}, false, 0, ""},
        {{"-h"}, true, 0, ""},
        {{"--hidden"}, true, 0, ""},
        {{"x", "-h"}, true, 0, ""},
        {{"-h", "extra"}, true, 0, ""},
        {{"/h"}, false, 0, ""},
        {{""}, false, 0, "\"\" is no folder to serve"},
        {{"a", "-h", "b"}, true, 0, "give one folder to serve, as -r DIR or as DIR"},
        {{"-r", "a", "b"}, false, 0, "give one folder to serve, as -r DIR or as DIR"},
        {{"-p", "8080", "-h"}, true, 8080, ""},
        {{"-h", "--port", "8081"}, true, 8081, ""},
        {{"--port=1"}, false, 1, ""},
        {{"-p", "65535"}, false, 65535, ""},
        {{"-p", "80", "x", "-h"}, true, 80, ""},
        {{"-h", "-p", "8080", "-p", "9090"}, true, 9090, ""},
        {{"--help"}, false, 0, "", true},
        {{"-?"}, false, 0, "", true},
        {{"-h", "--help"}, true, 0, "", true},
        {{"--version"}, false, 0, "", false, true},
        {{"-V"}, false, 0, "", false, true},
        // Qt's options, with their values, in each form the application object reads.
        {{"-stylesheet", "a.qss", "-h", "-style", "fusion", "-reverse"}, true, 0, ""},
        {{"-platform", "offscreen", "-display", ":3", "-qwindowgeometry", "300x200+0+0", "-p", "81"},
         false,
         81,
         ""},
        {{"--stylesheet=a.qss", "-style=fusion", "-h"}, true, 0, ""},
        {{"-H"}, false, 0, "Unknown option 'H'."},
        {{"--h"}, true, 0, ""},
        {{"-h", "--verbose"}, true, 0, "Unknown option 'verbose'."},
        {{"-hp", "80"}, false, 0, "Unknown option 'hp'."},
        {{"-h", "-p"}, true, 0, "Missing value after '-p'."},
        {{"--port"}, false, 0, "Missing value after '--port'."},
        {{"-r"}, false, 0, "Missing value after '-r'."},
        {{"-stylesheet"}, false, 0, "Missing value after '-stylesheet'."},
        {{"-p", "0"}, false, 0, "\"0\" is no port: give a number from 1 to 65535"},
        {{"-p", "65536"}, false, 0, "\"65536\" is no port: give a number from 1 to 65535"},
        {{"-p", "-h"}, false, 0, "\"-h\" is no port: give a number from 1 to 65535"},
        {{"-p", "80a"}, false, 0, "\"80a\" is no port: give a number from 1 to 65535"},
        {{"-p", "+80"}, false, 0, "\"+80\" is no port: give a number from 1 to 65535"},
        {{"--port="}, false, 0, "\"\" is no port: give a number from 1 to 65535"},
        {{"-p", "00000000080"}, false, 0, "\"00000000080\" is no port: give a number from 1 to 65535"},
        {{"--root="}, false, 0, "\"\" is no folder to serve"},
    };
    for (const auto& c : cases) {
        std::string shown;
        const TCommandLine line = Parse(c.Arguments, shown);
        // The error string is checked in every case; the other fields only matter when parsing
        // succeeded, so they are skipped after an error.
        EXPECT_EQ(c.Error, line.Error) << shown;
        if (!line.Error.empty())
            continue;
        EXPECT_EQ(c.Hidden, line.Hidden) << shown;
        EXPECT_EQ(c.Port, line.Port) << shown;
        EXPECT_EQ(c.Help, line.Help) << shown;
        EXPECT_EQ(c.Version, line.Version) << shown;
    }
}

TEST(ProgramTest, ARootOptionOrAFolderIsMadeAbsoluteWithoutATrailingSlash)
{
    // getcwd fills a PATH_MAX buffer, so the expected roots for relative paths can be built from
    // the folder the test runs in.
    char folder[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(folder, sizeof folder));
    const std::string current = folder;
    struct Case {
        std::vector<std::string> Arguments;
        std::string Root;
    };
    // Relative paths are joined to the current folder, "." and ".." and doubled slashes are folded
    // away, a trailing slash is dropped except on "/" itself, and "--" makes the next word a
    // folder even when it starts with a dash.
    const Case cases[] = {
        {{}, ""},
        {{"-r", "/srv/site/"}, "/srv/site"},
        {{"--root", "/srv//a/../site"}, "/srv/site"},
        {{"--root=site"}, current + "/site"},
        {{"-h", "-r", "./x/"}, current + "/x"},
        {{"-r", "/"}, "/"},
        {{"site/"}, current + "/site"},
        {{"-h", "/srv/site", "-p", "80"}, "/srv/site"},
        {{"-style", "fusion", "/srv/site"}, "/srv/site"},
        {{"--", "-x"}, current + "/-x"},
    };
    for (const auto& c : cases) {
        std::string shown;
        const TCommandLine line = Parse(c.Arguments, shown);
        // Every case here is meant to parse, so any error is a failure in its own right.
        EXPECT_EQ("", line.Error) << shown;
        EXPECT_EQ(c.Root, line.Root) << shown;
    }
}

TEST(ProgramTest, LiveReloadIsAnOptionForOneRun)
{
    struct Case {
        std::vector<std::string> Arguments;
        bool LiveReload;
        const char* Error;
    };
    // The flag takes no value, also accepts a single dash like Qt's options, and must be spelled
    // with its hyphen.
    const Case cases[] = {
        {{}, false, ""},
        {{"--live-reload"}, true, ""},
        {{"-h", "--live-reload", "-p", "8080"}, true, ""},
        {{"-live-reload"}, true, ""},
        {{"--live-reload=1"}, false, "Unexpected value after '--live-reload'."},
        {{"--livereload"}, false, "Unknown option 'livereload'."},
    };
    for (const auto& c : cases) {
        std::string shown;
        const TCommandLine line = Parse(c.Arguments, shown);
        EXPECT_EQ(c.Error, line.Error) << shown;
        if (line.Error.empty()) {
            EXPECT_EQ(c.LiveReload, line.LiveReload) << shown;
        }
    }
}

TEST(ProgramTest, TheUsageNamesEveryOptionAndTheVersionIsOneLine)
{
    const std::string usage = UsageText();
    // Each entry is searched for as a substring, so the usage may word and order its lines freely
    // as long as these pieces appear.
    for (const char* option : {"-h, --hidden", "-p, --port PORT", "-r, --root DIR", "--live-reload", "--help",
                               "--version", "-stylesheet", "never help"})
        EXPECT_NE(std::string::npos, usage.find(option)) << option;
    EXPECT_EQ("vorbel 1.0.0\n", VersionText());
}

TEST(ProgramTest, TheServingLineNamesTheRootTheAddressToOpenAndHowManyMoreThereAre)
{
    struct Case {
        std::vector<std::string> All;
        const char* Line;
    };
    // The count after the address leaves out the address being opened and switches between
    // "address" and "addresses"; a trailing slash is added to the address shown.
    const Case cases[] = {
        {{"http://10.0.0.5:8080"}, "Serving /srv/site at http://10.0.0.5:8080/"},
        {{"http://10.0.0.5:8080", "http://127.0.0.1:8080"},
         "Serving /srv/site at http://10.0.0.5:8080/ (and 1 more address)"},
        {{"http://10.0.0.5:8080", "http://127.0.0.1:8080", "http://[::1]:8080"},
         "Serving /srv/site at http://10.0.0.5:8080/ (and 2 more addresses)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Line, ServingLine("/srv/site", "http://10.0.0.5:8080", c.All));
    // With no network address, "localhost" is the one to open; every listed address is another.
    EXPECT_EQ("Serving /s at http://localhost/ (and 1 more address)",
              ServingLine("/s", "http://localhost", {"http://127.0.0.1"}));
}

TEST(ProgramTest, TheWindowPlatformFallsBackToOffscreenWithoutADisplay)
{
    struct Case {
        const char* What;
        std::optional<std::string> Platform, Wayland, Display;
        std::optional<std::string> Chosen;
        std::string X11Display;
    };
    // ChooseWindowPlatform returns the X11 display it relies on, or "" when there is none, and
    // writes its choice into QT_QPA_PLATFORM. An empty DISPLAY counts as none; an X11 display gets
    // "xcb;offscreen", which lists offscreen after xcb; a Wayland session leaves the variable
    // unset; a platform the user already named is kept.
    const Case cases[] = {
        {"no display", std::nullopt, std::nullopt, std::nullopt, "offscreen", ""},
        {"empty display", std::nullopt, std::nullopt, "", "offscreen", ""},
        {"X11 display", std::nullopt, std::nullopt, ":0", "xcb;offscreen", ":0"},
        {"Wayland session", std::nullopt, "wayland-0", ":0", std::nullopt, ""},
        {"named by the user", "vnc", std::nullopt, std::nullopt, "vnc", ""},
    };
    for (const auto& c : cases) {
        // All three variables are set in each pass, so every case sees exactly the values it
        // names, whatever the previous case left behind.
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.Platform);
        const ScopedEnvironment wayland("WAYLAND_DISPLAY", c.Wayland);
        const ScopedEnvironment display("DISPLAY", c.Display);
        EXPECT_EQ(c.X11Display, ChooseWindowPlatform()) << c.What;
        // The variable is read after the call, because the chosen platform shows only in the
        // environment.
        const char* chosen = ::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(c.Chosen, chosen ? std::optional<std::string>(chosen) : std::nullopt) << c.What;
    }
}

// A start without -h on no display at all ends before anything starts; a platform chosen by the
// user (by QT_QPA_PLATFORM or -platform) counts as a display.
TEST(ProgramTest, APlainStartWithoutAnyDisplayOrPlatformFails)
{
    struct Case {
        const char* What;
        std::vector<std::string> Arguments;
        std::optional<std::string> Platform, Wayland, Display;
        bool Fails;
    };
    // Empty variables count as unset, and a folder alone still fails; -h, any display variable, or
    // a platform named by QT_QPA_PLATFORM or by -platform lets the start go on.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt, std::nullopt, true},
        {"empty variables", {}, "", "", "", true},
        {"a folder alone", {"/srv/site"}, std::nullopt, std::nullopt, std::nullopt, true},
        {"-h", {"-h"}, std::nullopt, std::nullopt, std::nullopt, false},
        {"X11", {}, std::nullopt, std::nullopt, ":0", false},
        {"Wayland", {}, std::nullopt, "wayland-0", std::nullopt, false},
        {"QT_QPA_PLATFORM", {}, "offscreen", std::nullopt, std::nullopt, false},
        {"-platform", {"-platform", "offscreen"}, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.Platform);
        const ScopedEnvironment wayland("WAYLAND_DISPLAY", c.Wayland);
        const ScopedEnvironment display("DISPLAY", c.Display);
        std::string shown;
        // NoDisplayFailure takes the parsed line, so "-platform" is seen as an argument rather
        // than read from the environment.
        const std::string failure = NoDisplayFailure(Parse(c.Arguments, shown));
        EXPECT_EQ(c.Fails ? "no display: start with -h to serve without a window" : "", failure) << c.What;
    }
}

TEST(ProgramTest, OnlyAPlainStartFailsWhenItsX11DisplayFellBackToOffscreen)
{
    // These tests run on the offscreen platform, as the program does after such a fallback.
    struct Case {
        std::string Display;
        bool Hidden;
        bool Fails;
    };
    // Only a non-empty X11 display on a plain start fails; with -h, or with an empty display,
    // meaning no X11 display was chosen, there is no message.
    const Case cases[] = {{":7", false, true}, {":7", true, false}, {"", false, false}, {"", true, false}};
    for (const auto& c : cases) {
        const std::string failure = DisplayFailure(c.Display, c.Hidden);
        EXPECT_EQ(c.Fails, !failure.empty()) << c.Display << " " << c.Hidden;
        if (c.Fails) {
            // The message names the display in quotes, so ":7" must show up as "\":7\"".
            EXPECT_NE(std::string::npos, failure.find("\"" + c.Display + "\"")) << failure;
        }
    }
}

}  // namespace
}  // namespace vorbel
