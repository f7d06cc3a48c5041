/*
 * Checks where UserFileName puts a program's options and log, and which base folders
 * UserBaseFolder gives: beside the executable when its folder is writable and has no installed
 * layout, otherwise in a program folder under the XDG config or state folder. Each test points the
 * XDG variables into a TempDir through ScopedEnvironment, so no real user folder is touched. The
 * case of an unwritable folder runs in a child process that gives up root, because root may write
 * any folder.
 */
#include "platform/UserFiles.h"

#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::ScopedEnvironment;
using test::TempDir;

// Permission bits only, setuid, setgid and sticky included; 0 when stat fails, which no expected
// mode equals.
mode_t ModeOf(const std::string& Path)
{
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(UserFilesTest, AWritableFolderKeepsTheFilesBesideTheExecutable)
{
    TempDir tmp;
    // The trailing slash matters, since expected names append the file name to exe directly.
    const std::string exe = tmp.MakeDir("portable") + "/";
    const ScopedEnvironment config("XDG_CONFIG_HOME", tmp.Path + "/config");
    const ScopedEnvironment state("XDG_STATE_HOME", tmp.Path + "/state");
    EXPECT_EQ(exe + "vorbel.cfg", UserFileName("vorbel.cfg", TUserFileKind::Config, exe));
    EXPECT_EQ(exe + "vorbel.log", UserFileName("vorbel.log", TUserFileKind::State, exe));
    // Neither XDG folder is made when the files stay beside the executable.
    EXPECT_FALSE(std::filesystem::exists(tmp.Path + "/config"));
    EXPECT_FALSE(std::filesystem::exists(tmp.Path + "/state"));
}

// The case of a system-wide installation: an unprivileged user may not write the executable's
// folder, so the options and the log go to the XDG folders, made private to the user.
TEST(UserFilesTest, AFolderTheUserMayNotWriteSendsTheFilesToTheXdgFoldersMadePrivate)
{
    TempDir tmp;
    ::chmod(tmp.Path.c_str(), 0755);  // the unprivileged child must reach the folders below
    if (const std::string why = test::UnreachableWhenUnprivileged(tmp.Path); !why.empty())
        GTEST_SKIP() << why;
    const std::string exe = tmp.MakeDir("system") + "/";
    // 0555 takes write away from everyone, yet root could still write, hence the child dropping
    // its privileges.
    ASSERT_EQ(0, ::chmod(exe.c_str(), 0555));
    const std::string home = tmp.MakeDir("home");
    // As root the child becomes the nobody user, so home must belong to that id for the child to
    // make folders in it.
    const uid_t child = ::geteuid() == 0 ? test::NobodyId : ::geteuid();
    ASSERT_EQ(0, ::chown(home.c_str(), child, static_cast<gid_t>(-1)));
    const ScopedEnvironment config("XDG_CONFIG_HOME", home + "/cfg/deeper");
    // The state value's trailing slash must not give a doubled slash in the result.
    const ScopedEnvironment state("XDG_STATE_HOME", home + "/state/");
    const int outcome = test::RunInChild([&] {
        if (!test::BecomeUnprivileged())
            return 3;
        return UserFileName("vorbel.cfg", TUserFileKind::Config, exe) ==
                           home + "/cfg/deeper/vorbel/vorbel.cfg" &&
                       UserFileName("vorbel.log", TUserFileKind::State, exe) ==
                           home + "/state/vorbel/vorbel.log"
                   ? 0
                   : 2;
    });
    EXPECT_EQ(0, outcome);
    for (const char* folder : {"/cfg", "/cfg/deeper", "/cfg/deeper/vorbel", "/state", "/state/vorbel"})
        EXPECT_EQ(0700u, ModeOf(home + folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(exe + "vorbel.cfg"));
}

TEST(UserFilesTest, AnInstalledCopyKeepsItsFilesPerUserEvenForRoot)
{
    TempDir tmp;
    const ScopedEnvironment config("XDG_CONFIG_HOME", tmp.Path + "/config");
    // With /usr/bin/ as the executable's folder the XDG path is used, whatever the user may write.
    EXPECT_EQ(tmp.Path + "/config/vorbel/vorbel.cfg",
              UserFileName("vorbel.cfg", TUserFileKind::Config, "/usr/bin/"));
    // The program folder is made by the call, with mode 0700.
    EXPECT_EQ(0700u, ModeOf(tmp.Path + "/config/vorbel"));
}

// A copy installed under any prefix the user may write (cmake --install --prefix ~/.local, or
// /opt/vorbel) is told by its layout: "bin" with "share" beside it. A folder merely named bin
// is a portable copy's.
TEST(UserFilesTest, ACopyInAPrefixsBinFolderKeepsItsFilesPerUser)
{
    struct Case {
        const char* Bin;
        const char* Share;  // nullptr: none
        bool PerUser;
    };
    const Case cases[] = {
        {"home/.local/bin", "home/.local/share", true},
        {"opt/vorbel/bin", "opt/vorbel/share", true},
        {"tools/bin", nullptr, false},
        {"tools/binaries", "tools/share", false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string exe = tmp.MakeDir(c.Bin) + "/";
        if (c.Share != nullptr)
            tmp.MakeDir(c.Share);
        const ScopedEnvironment config("XDG_CONFIG_HOME", tmp.Path + "/config");
        // Only a folder named exactly bin with share beside it counts; bin without share, or share
        // beside binaries, keeps the files beside the executable.
        const std::string expected = c.PerUser ? tmp.Path + "/config/vorbel/vorbel.cfg" : exe + "vorbel.cfg";
        EXPECT_EQ(expected, UserFileName("vorbel.cfg", TUserFileKind::Config, exe)) << c.Bin;
    }
}

TEST(UserFilesTest, BaseFoldersComeFromXdgOrHomeAndARelativeVariableIsIgnored)
{
    struct Case {
        const char* Config;  // nullptr: unset
        const char* State;
        const char* ConfigFolder;
        const char* StateFolder;
    };
    // A relative value and an empty one both fall back to folders under HOME, and a trailing slash
    // is dropped.
    const Case cases[] = {
        {nullptr, nullptr, "/home/u/.config", "/home/u/.local/state"},
        {"/x/cfg", "/x/state/", "/x/cfg", "/x/state"},
        {"relative/cfg", "", "/home/u/.config", "/home/u/.local/state"},
    };
    // HOME is fixed so the fallback folders are known in advance.
    const ScopedEnvironment home("HOME", std::string("/home/u"));
    for (const auto& c : cases) {
        const ScopedEnvironment config("XDG_CONFIG_HOME",
                                       c.Config ? std::optional<std::string>(c.Config) : std::nullopt);
        const ScopedEnvironment state("XDG_STATE_HOME",
                                      c.State ? std::optional<std::string>(c.State) : std::nullopt);
        EXPECT_EQ(c.ConfigFolder, UserBaseFolder(TUserFileKind::Config)) << (c.Config ? c.Config : "(unset)");
        EXPECT_EQ(c.StateFolder, UserBaseFolder(TUserFileKind::State)) << (c.State ? c.State : "(unset)");
    }
}

TEST(UserFilesTest, AnExistingProgramFolderKeepsItsMode)
{
    TempDir tmp;
    const std::string folder = tmp.MakeDir("config/vorbel");
    // 0750 differs from the 0700 given to new folders, so it shows the existing folder was left as
    // it was.
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0750));
    const ScopedEnvironment config("XDG_CONFIG_HOME", tmp.Path + "/config");
    EXPECT_EQ(folder + "/vorbel.cfg", UserFileName("vorbel.cfg", TUserFileKind::Config, "/usr/bin/"));
    EXPECT_EQ(0750u, ModeOf(folder));
}

}  // namespace
}  // namespace vorbel
