/*
 * Checks TInstanceLock, which tries to lock a given file when constructed and reports in Result
 * whether it succeeded. It also checks UserRuntimeFolder, which picks the folder such lock files
 * live in. The lock must refuse a second holder, come free when its holder is destroyed or its
 * process killed, and fail outright for a path it cannot open. The folder is XDG_RUNTIME_DIR when
 * that names a folder, and otherwise a private vorbel-<uid> folder under TMPDIR.
 */
#include "platform/InstanceLock.h"

#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::ScopedEnvironment;
using test::TempDir;
using test::WaitForChild;

TEST(InstanceLockTest, OneHolderAtATimeAndTheLockIsFreedWithItsHolder)
{
    TempDir folder;
    const std::string file = folder.Path + "/VorbelOnce";
    {
        TInstanceLock first(file);
        EXPECT_EQ(TInstanceLockResult::Acquired, first.Result);
        // A second lock on the same file from the same process is refused too, not only one from
        // another process.
        TInstanceLock second(file);
        EXPECT_EQ(TInstanceLockResult::HeldElsewhere, second.Result);
    }
    // The scope of the first two locks has ended, so their destructors have freed the file.
    TInstanceLock again(file);
    EXPECT_EQ(TInstanceLockResult::Acquired, again.Result);
}

TEST(InstanceLockTest, AProcessThatDiesHoldingTheLockLeavesItFree)
{
    TempDir folder;
    const std::string file = folder.Path + "/VorbelOnce";
    // The pipe makes the parent wait until the child has tried the lock, so the check below cannot
    // run before the child holds it.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        TInstanceLock lock(file);
        const char state = lock.Result == TInstanceLockResult::Acquired ? '1' : '0';
        // pause keeps the child, and with it the lock, alive until it is killed. If the write
        // fails, _exit ends the child without running the destructors and exit handlers it shares
        // with the parent.
        if (::write(ready[1], &state, 1) == 1)
            ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(1, ::read(ready[0], &state, 1));
    ::close(ready[0]);
    EXPECT_EQ('1', state);
    EXPECT_EQ(TInstanceLockResult::HeldElsewhere, TInstanceLock(file).Result);
    ::kill(holder, SIGKILL);
    // SIGKILL runs no destructor, so the lock comes free only because the process has ended;
    // reaping the child first makes sure it has before the retry.
    WaitForChild(holder);
    EXPECT_EQ(TInstanceLockResult::Acquired, TInstanceLock(file).Result);
}

TEST(InstanceLockTest, ALockFileThatCannotBeOpenedFails)
{
    TempDir folder;
    const std::string target = folder.Write("target");
    const std::string link = folder.Path + "/link";
    std::filesystem::create_symlink(target, link);
    // A path under a missing folder, a symbolic link to an existing file and a folder each yield
    // Failed rather than HeldElsewhere.
    for (const std::string& file : {folder.Path + "/missing/VorbelOnce", link, folder.MakeDir("folder")})
        EXPECT_EQ(TInstanceLockResult::Failed, TInstanceLock(file).Result) << file;
}

TEST(InstanceLockTest, RuntimeFolderIsTheSessionsOrAPrivateOneInTheTempFolder)
{
    TempDir temp;
    const ScopedEnvironment tmpdir("TMPDIR", temp.Path);
    // The private folder expected whenever the session folder is unset, empty or not a folder.
    const std::string own = temp.Path + "/vorbel-" + std::to_string(::getuid());
    const std::string session = temp.MakeDir("session");
    struct Case {
        const char* What;
        std::optional<std::string> Runtime;
        std::string Expected;
    };
    const Case cases[] = {
        {"session folder", session, session},
        {"session folder with a trailing slash", session + "/", session},
        {"unset", std::nullopt, own},
        {"empty", std::string(), own},
        {"not a folder", temp.Path + "/missing", own},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.Runtime);
        EXPECT_EQ(c.Expected, UserRuntimeFolder()) << c.What;
    }
    // Checked after the loop: the private folder has been created with owner-only access.
    struct stat info {};
    ASSERT_EQ(0, ::stat(own.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST(InstanceLockTest, ATempEntryThatIsNoFolderIsNeverUsed)
{
    TempDir temp;
    const ScopedEnvironment tmpdir("TMPDIR", temp.Path);
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string target = temp.MakeDir("elsewhere");
    // A symbolic link in place of the private folder makes the result empty, even though it points
    // to a real folder.
    std::filesystem::create_symlink(target, temp.Path + "/vorbel-" + std::to_string(::getuid()));
    EXPECT_EQ("", UserRuntimeFolder());
}

}  // namespace
}  // namespace vorbel
