#include "app/Program.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace vorbel {
namespace {

using test::ScopedEnvironment;

// Modules that write what they do into Log; the one named Failing throws when it starts.
std::vector<TModule> RecordingModules(std::vector<std::string>& Log, const std::string& Failing = "")
{
    std::vector<TModule> modules;
    for (const char* name : {"a", "b", "c", "d"}) {
        modules.push_back({name,
                           [&Log, name, Failing] {
                               if (name == Failing)
                                   throw std::runtime_error(std::string(name) + " failed");
                               Log.push_back(std::string("up ") + name);
                           },
                           [&Log, name] { Log.push_back(std::string("down ") + name); }});
    }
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
        log.clear();
        modules.ShutDown();
    }
    EXPECT_EQ((std::vector<std::string>{"down d", "down c", "down b", "down a"}), log);
}

TEST(ProgramTest, AModuleThatFailsToStartStopsTheOnesBeforeIt)
{
    std::vector<std::string> log;
    {
        TModuleList modules(RecordingModules(log, "c"));
        EXPECT_THROW(modules.StartUp(), std::runtime_error);
    }
    EXPECT_EQ((std::vector<std::string>{"up a", "down b", "down a"}), log);
}

TEST(ProgramTest, TheListStopsWhatItStartedWhenItGoes)
{
    std::vector<std::string> log;
    {
        TModuleList modules(RecordingModules(log));
        modules.StartUp();
    }
    EXPECT_EQ((std::vector<std::string>{"up a", "up c", "up d", "down d", "down c", "down b", "down a"}),
              log);
}

TEST(ProgramTest, DashHFirstStartsHiddenAndAPortOptionGoesWithItInEitherOrder)
{
    struct Case {
        std::vector<std::string> Arguments;
        bool Hidden;
        int Port;
        const char* Error;
    };
    const Case cases[] = {
        {{}, false, 0, ""},
        {{"-h"}, true, 0, ""},
        {{"-h", "extra", "-H"}, true, 0, ""},
        {{"-H"}, false, 0, ""},
        {{"/h"}, false, 0, ""},
        {{"-h "}, false, 0, ""},
        {{"--h"}, false, 0, ""},
        {{"x", "-h"}, false, 0, ""},
        {{""}, false, 0, ""},
        {{"-p", "8080", "-h"}, true, 8080, ""},
        {{"-h", "--port", "8081"}, true, 8081, ""},
        {{"--port=1"}, false, 1, ""},
        {{"-p", "65535"}, false, 65535, ""},
        {{"-p", "80", "x", "-h"}, false, 80, ""},
        {{"-h", "-p", "8080", "-p", "9090"}, true, 9090, ""},
        {{"-h", "-p"}, true, 0, "-p needs a port number from 1 to 65535"},
        {{"--port"}, false, 0, "--port needs a port number from 1 to 65535"},
        {{"-p", "0"}, false, 0, "\"0\" is no port: give a number from 1 to 65535"},
        {{"-p", "65536"}, false, 0, "\"65536\" is no port: give a number from 1 to 65535"},
        {{"-p", "-h"}, false, 0, "\"-h\" is no port: give a number from 1 to 65535"},
        {{"-p", "80a"}, false, 0, "\"80a\" is no port: give a number from 1 to 65535"},
        {{"-p", "+80"}, false, 0, "\"+80\" is no port: give a number from 1 to 65535"},
        {{"--port="}, false, 0, "\"\" is no port: give a number from 1 to 65535"},
        {{"-p", "00000000080"}, false, 0, "\"00000000080\" is no port: give a number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"vorbel"};
        words.insert(words.end(), c.Arguments.begin(), c.Arguments.end());
        std::vector<char*> arguments;
        std::string shown;
        for (auto& word : words) {
            arguments.push_back(word.data());
            shown += "[" + word + "]";
        }
        arguments.push_back(nullptr);
        const TCommandLine line = ParseCommandLine(static_cast<int>(words.size()), arguments.data());
        EXPECT_EQ(c.Hidden, line.Hidden) << shown;
        EXPECT_EQ(c.Port, line.Port) << shown;
        EXPECT_EQ(c.Error, line.Error) << shown;
    }
}

TEST(ProgramTest, TheWindowPlatformFallsBackToOffscreenWithoutADisplay)
{
    struct Case {
        const char* What;
        std::optional<std::string> Platform, Wayland, Display;
        std::optional<std::string> Chosen;
        std::string X11Display;
    };
    const Case cases[] = {
        {"no display", std::nullopt, std::nullopt, std::nullopt, "offscreen", ""},
        {"empty display", std::nullopt, std::nullopt, "", "offscreen", ""},
        {"X11 display", std::nullopt, std::nullopt, ":0", "xcb;offscreen", ":0"},
        {"Wayland session", std::nullopt, "wayland-0", ":0", std::nullopt, ""},
        {"named by the user", "vnc", std::nullopt, std::nullopt, "vnc", ""},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.Platform);
        const ScopedEnvironment wayland("WAYLAND_DISPLAY", c.Wayland);
        const ScopedEnvironment display("DISPLAY", c.Display);
        EXPECT_EQ(c.X11Display, ChooseWindowPlatform()) << c.What;
        const char* chosen = ::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(c.Chosen, chosen ? std::optional<std::string>(chosen) : std::nullopt) << c.What;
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
    const Case cases[] = {{":7", false, true}, {":7", true, false}, {"", false, false}, {"", true, false}};
    for (const auto& c : cases) {
        const std::string failure = DisplayFailure(c.Display, c.Hidden);
        EXPECT_EQ(c.Fails, !failure.empty()) << c.Display << " " << c.Hidden;
        if (c.Fails) {
            EXPECT_NE(std::string::npos, failure.find("\"" + c.Display + "\"")) << failure;
        }
    }
}

}  // namespace
}  // namespace vorbel
