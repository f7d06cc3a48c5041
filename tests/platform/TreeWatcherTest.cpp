/*
 * Exercises TTreeWatcher against real folders under a temporary directory: each test fills Tmp's
 * "site" folder, starts a watcher on it, then edits files while the fixture records what the
 * watcher tells. The change callback runs on the watcher's thread, so it appends each batch under
 * Lock and wakes Changed, and the test thread consumes batches in arrival order through Taken,
 * which only grows. Limit reports are gathered the same way but wake nobody, so tests read them
 * under Lock once a batch shows the watcher has moved on. Start must come after the folder is
 * filled and before any edit, since it waits until watching has begun.
 */
#include "platform/TreeWatcher.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorbel {
namespace {

using namespace std::chrono_literals;

// A batch as the watcher told it.
struct TBatch {
    // Compared as a whole vector, so the tests also check order and that nothing extra was told.
    std::vector<TTreeChange> Changes;
    // Set when the watcher says changes were lost; NextBatchWith keeps looking past such a batch
    // even when it names no change.
    bool Overflowed = false;
};

// A watcher of Tmp's "site" folder that collects its batches and limit reports.
class TreeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { Tmp.MakeDir("site"); }
    // Members are destroyed in reverse order of declaration, so without this the watcher would
    // outlive Lock, Changed and the vectors its callbacks write to.
    void TearDown() override { Watcher.reset(); }

    // Prepare runs after MaxWatches is set and before Start, so a test can change other watcher
    // fields, such as RescanInterval, before watching begins.
    void Start(std::size_t MaxWatches = 0, const std::function<void(TTreeWatcher&)>& Prepare = {})
    {
        // The first callback gets each batch and whether changes were dropped; the second gets a
        // count of folders left unwatched at the limit.
        Watcher = std::make_unique<TTreeWatcher>(
            Tmp.Path + "/site",
            [this](const std::vector<TTreeChange>& Changes, bool Overflowed) {
                // Callbacks come from the watcher's thread, so appending and notifying happen
                // under Lock to pair with the waits below.
                std::lock_guard lock(Lock);
                Batches.push_back({Changes, Overflowed});
                Changed.notify_all();
            },
            [this](std::size_t Watched) {
                std::lock_guard lock(Lock);
                LimitReports.push_back(Watched);
            });
        Watcher->MaxWatches = MaxWatches;
        if (Prepare)
            Prepare(*Watcher);
        Watcher->Start();
        // An ASSERT inside a helper only leaves this function; the test goes on with the failure
        // recorded.
        ASSERT_TRUE(Watcher->WaitWatching(10s));
    }

    // The next batch told, within 10 s; an empty one when none came.
    TBatch NextBatch()
    {
        std::unique_lock lock(Lock);
        // The predicate covers spurious wake-ups and batches told before the wait began; on
        // timeout an empty TBatch is returned.
        if (!Changed.wait_for(lock, 10s, [this] { return Taken < Batches.size(); }))
            return {};
        // Copies the batch out and advances Taken, so each batch is handed out once and in order.
        return Batches[Taken++];
    }

    // Whether another batch comes within Wait.
    bool AnotherBatchWithin(std::chrono::milliseconds Wait)
    {
        std::unique_lock lock(Lock);
        // Does not take the batch, so a later NextBatch still returns it; with a zero Wait it only
        // checks whether one is already there.
        return Changed.wait_for(lock, Wait, [this] { return Taken < Batches.size(); });
    }

    // The next batch that names Path, within 10 s; an empty one when none came.
    TBatch NextBatchWith(const std::string& Path)
    {
        // Goes on while batches come, an overflow batch with no changes included; only the empty
        // batch of a timeout ends the loop.
        for (TBatch batch; !(batch = NextBatch()).Changes.empty() || batch.Overflowed;)
            for (const TTreeChange& change : batch.Changes)
                if (change.Path == Path)
                    return batch;
        return {};
    }

    // Waits up to 10 s until the watcher holds Count watches.
    bool WatchesBecome(std::size_t Count) const
    {
        // Polls, since watch counts change on the watcher's thread with no notification to wait
        // on.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (Watcher->WatchCount() != Count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        // Checked once more after the loop, so a count reached right at the deadline still passes.
        return Watcher->WatchCount() == Count;
    }

    // Relative starts with a slash, or is empty for the root itself, as Site("") is used below.
    std::string Site(const std::string& Relative) const { return Tmp.Path + "/site" + Relative; }

    test::TempDir Tmp;
    std::unique_ptr<TTreeWatcher> Watcher;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TBatch> Batches;
    // Index of the next batch NextBatch hands out; every batch before it has been consumed.
    std::size_t Taken = 0;
    std::vector<std::size_t> LimitReports;
};

// Ignored is static, so no watcher runs; the cases keep a lone "#" and a "#" inside a name, while
// a leading dot, a trailing tilde, a name wrapped in "#" and the empty name are dropped.
TEST_F(TreeWatcherTest, IgnoresHiddenNamesAndEditorsLeftovers)
{
    struct Case {
        const char* Name;
        bool Ignored;
    };
    const Case cases[] = {{"index.html", false}, {".git", true},         {".index.html.swp", true},
                          {"index.html~", true}, {"#index.html#", true}, {"#", false},
                          {"a#b", false},        {"4913", false},        {"", true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.Ignored, TTreeWatcher::Ignored(c.Name)) << c.Name;
}

// A write to an existing file must give exactly one change, with Removed false.
TEST_F(TreeWatcherTest, AFileWrittenInPlaceIsOneChange)
{
    Tmp.Write("site/index.html", "old");
    Start();
    Tmp.Write("site/index.html", "new");
    const TBatch batch = NextBatch();
    EXPECT_EQ((std::vector<TTreeChange>{{"/index.html", false}}), batch.Changes);
    EXPECT_FALSE(batch.Overflowed);
}

TEST_F(TreeWatcherTest, ARenameOverSaveShowsTheFileAndNotTheTemporaryOne)
{
    Tmp.Write("site/css/site.css", "old");
    Start();
    // As editors save: a new file beside the old one, then renamed over it.
    Tmp.Write("site/css/site.css.tmp4711", "new");
    // The rename replaces the watched file; only its final name may be told, never the temporary
    // one.
    std::filesystem::rename(Site("/css/site.css.tmp4711"), Site("/css/site.css"));
    EXPECT_EQ((std::vector<TTreeChange>{{"/css/site.css", false}}), NextBatch().Changes);
}

TEST_F(TreeWatcherTest, ABackupRenameAndANewFileAreOneChangeOfTheFile)
{
    Tmp.Write("site/page.html", "old");
    Start();
    // vim's way with a backup: the old file moved aside, the new one written, the backup deleted.
    std::filesystem::rename(Site("/page.html"), Site("/page.html~"));
    Tmp.Write("site/page.html", "new");
    std::filesystem::remove(Site("/page.html~"));
    // The backup's name ends in "~", which Ignored drops, so its rename and deletion leave only
    // page.html, told as present because a file of that name exists again.
    EXPECT_EQ((std::vector<TTreeChange>{{"/page.html", false}}), NextBatch().Changes);
}

TEST_F(TreeWatcherTest, ADeletionIsAChangeWithTheNameGone)
{
    Tmp.Write("site/docs/old.html");
    Start();
    std::filesystem::remove(Site("/docs/old.html"));
    // Removed true marks that the path no longer exists.
    EXPECT_EQ((std::vector<TTreeChange>{{"/docs/old.html", true}}), NextBatch().Changes);
}

TEST_F(TreeWatcherTest, ManyFilesSavedAtOnceAreOneBatch)
{
    Start();
    for (int i = 0; i < 50; ++i)
        Tmp.Write("site/f" + std::to_string(i) + ".html", "x");
    // All 50 distinct paths come in one batch, and the 500 ms check shows none were split into
    // another.
    EXPECT_EQ(50u, NextBatch().Changes.size());
    EXPECT_FALSE(AnotherBatchWithin(500ms));
}

TEST_F(TreeWatcherTest, AChangeThatNeverStopsStillEndsItsBatch)
{
    Start();
    // A writer that never pauses for the quiet time: a change every 20 ms for 2.5 s.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    // Each AnotherBatchWithin(20ms) both paces the writes and ends the loop the moment any batch
    // is told.
    for (int written = 0; std::chrono::steady_clock::now() < until && !AnotherBatchWithin(20ms); ++written)
        Tmp.Write("site/busy.html", std::to_string(written));
    // When the 2.5 s ran out with no batch this fails; a zero wait only checks.
    EXPECT_TRUE(AnotherBatchWithin(0ms)) << "a batch is held back for MaxDelay at most";
}

TEST_F(TreeWatcherTest, AFolderMadeLaterIsWatchedWithTheFilesAlreadyInIt)
{
    Start();
    Tmp.Write("site/new/deeper/first.html", "1");
    const TBatch made = NextBatch();
    EXPECT_EQ((std::vector<TTreeChange>{{"/new/deeper/first.html", false}}), made.Changes);
    // Three watches: the root, new and new/deeper, all added when new appeared, with the file
    // already in deeper told as one change.
    EXPECT_EQ(3u, Watcher->WatchCount());
    Tmp.Write("site/new/deeper/first.html", "2");
    // A second write shows deeper is really watched, not only scanned once.
    EXPECT_EQ((std::vector<TTreeChange>{{"/new/deeper/first.html", false}}), NextBatch().Changes);
}

TEST_F(TreeWatcherTest, AFolderMovedAwayAndBackIsWatchedUnderItsNewName)
{
    Tmp.Write("site/a/page.html");
    Tmp.MakeDir("outside");
    Start();
    std::filesystem::rename(Site("/a"), Tmp.Path + "/outside/a");
    // A folder moved out of the root is told as the folder removed, not as its files.
    EXPECT_EQ((std::vector<TTreeChange>{{"/a", true}}), NextBatch().Changes);
    // Only the root remains watched, so the moved folder's watches were dropped.
    EXPECT_EQ(1u, Watcher->WatchCount());
    std::filesystem::rename(Tmp.Path + "/outside/a", Site("/b"));
    // Moved back under another name, the folder is taken in again and its existing file told as
    // written.
    EXPECT_EQ((std::vector<TTreeChange>{{"/b/page.html", false}}), NextBatch().Changes);
    Tmp.Write("site/b/page.html", "edited");
    EXPECT_EQ((std::vector<TTreeChange>{{"/b/page.html", false}}), NextBatch().Changes);
}

TEST_F(TreeWatcherTest, HiddenFoldersAreNotWatched)
{
    Tmp.Write("site/.git/objects/x", "1");
    Start();
    // The root is the only watch: .git and all below it are skipped when the tree is first walked.
    EXPECT_EQ(1u, Watcher->WatchCount());
    Tmp.Write("site/.git/objects/x", "2");
    Tmp.Write("site/.git/new/y", "1");
    Tmp.Write("site/.page.html.swp", "1");
    // Writes in the hidden folder, a new folder under it and a hidden file at the root must all
    // stay silent.
    EXPECT_FALSE(AnotherBatchWithin(500ms));
    EXPECT_EQ(1u, Watcher->WatchCount());
}

TEST_F(TreeWatcherTest, AtTheWatchLimitItSaysSoOnceAndWatchesWhatItHas)
{
    for (const char* folder : {"site/a", "site/b", "site/c", "site/d"})
        Tmp.MakeDir(folder);
    // A budget of two watches for five folders, the root and four more: two are watched and three
    // are left over.
    Start(2);
    EXPECT_EQ(2u, Watcher->WatchCount());
    EXPECT_EQ(3u, Watcher->UnwatchedCount());
    Tmp.MakeDir("site/e");
    // Folder e cannot be watched either, which raises the unwatched count from 3 to 4; the root,
    // watched from the start, still tells index.html.
    Tmp.Write("site/index.html", "in the root, which is watched");
    EXPECT_EQ((std::vector<TTreeChange>{{"/index.html", false}}), NextBatch().Changes);
    // Held to the end of the test, as the watcher's thread may still append a report.
    std::lock_guard lock(Lock);
    EXPECT_EQ((std::vector<std::size_t>{3, 4}), LimitReports) << "each count of unwatched folders told once";
}

TEST_F(TreeWatcherTest, FoldersBeyondTheBudgetAreWatchedOnceThereIsRoom)
{
    for (const char* folder : {"site/a", "site/b", "site/c"})
        Tmp.MakeDir(folder);
    // A short RescanInterval lets folders that could not be watched be retried within the test's
    // waits.
    Start(2, [](TTreeWatcher& W) { W.RescanInterval = 100ms; });
    // The root and three folders against a budget of two leave two unwatched.
    ASSERT_EQ(2u, Watcher->UnwatchedCount());
    std::filesystem::remove_all(Site("/a"));
    std::filesystem::remove_all(Site("/b"));
    // Whichever of a, b and c held the second watch, the end is the root and c watched and nothing
    // left over.
    ASSERT_TRUE(WatchesBecome(2));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (Watcher->UnwatchedCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(0u, Watcher->UnwatchedCount());
    Tmp.Write("site/c/page.html", "seen");
    // A write in c being told shows it is watched, not merely counted.
    EXPECT_FALSE(NextBatchWith("/c/page.html").Changes.empty());
    std::lock_guard lock(Lock);
    // The last report is zero, so the watcher also tells when the shortfall is gone.
    EXPECT_EQ(0u, LimitReports.back());
}

TEST_F(TreeWatcherTest, TheRootDeletedAndMadeAgainIsWatchedAgain)
{
    Tmp.Write("site/css/site.css", "p {}");
    // MissingRootPoll is shortened so the root's return is found well within the 10 s waits.
    Start(0, [](TTreeWatcher& W) { W.MissingRootPoll = 50ms; });
    std::filesystem::remove_all(Site(""));
    // The root is told as "/", looked for past any other batches, such as ones naming the css
    // file.
    const TBatch gone = NextBatchWith("/");
    ASSERT_FALSE(gone.Changes.empty());
    EXPECT_TRUE(gone.Changes.front().Removed);
    // With the root gone nothing is watched, not even the root.
    EXPECT_EQ(0u, Watcher->WatchCount());
    // Made again, as a build does: the folder first, its files after.
    Tmp.MakeDir("site");
    Tmp.Write("site/index.html", "back");
    Tmp.Write("site/css/site.css", "p { color: red }");
    const TBatch back = NextBatchWith("/");
    ASSERT_FALSE(back.Changes.empty());
    EXPECT_FALSE(back.Changes.front().Removed) << "the root told as written once it is back";
    // The root and css once more: the css folder is found although it was made after the root came
    // back.
    ASSERT_TRUE(WatchesBecome(2));
    Tmp.Write("site/css/site.css", "p { color: blue }");
    EXPECT_FALSE(NextBatchWith("/css/site.css").Changes.empty());
}

TEST_F(TreeWatcherTest, AfterTheSystemDroppedChangesNewFoldersAreWatched)
{
    std::size_t queue = 16384;
    // The kernel's limit on queued inotify events decides how many writes below are enough to
    // overflow it.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
    std::mutex holdLock;
    std::condition_variable released;
    bool holding = true;
    Start(0, [&](TTreeWatcher& W) {
        // Blocks the watcher until holding is cleared, so the events pile up in the kernel queue.
        W.BeforeReading = [&] {
            std::unique_lock lock(holdLock);
            released.wait(lock, [&] { return !holding; });
        };
    });
    // More events than the system keeps while the watcher does not read: a folder made after
    // them is never told.
    for (std::size_t i = 0; i < queue / 2 + 100; ++i)
        Tmp.Write("site/f" + std::to_string(i), "");
    // The folder is made after the flood, so its creation is among the events the system drops.
    Tmp.MakeDir("site/made");
    {
        std::lock_guard lock(holdLock);
        // holding changes under holdLock so the waiting predicate cannot miss it.
        holding = false;
    }
    released.notify_all();
    TBatch batch;
    // Batches are taken until one tells the overflow; an empty batch without it means a timeout
    // and fails the test.
    while (!(batch = NextBatch()).Overflowed)
        ASSERT_FALSE(batch.Changes.empty()) << "no batch told the overflow";
    // The root and made: after the overflow the watcher finds made although it was never told
    // about it.
    ASSERT_TRUE(WatchesBecome(2));
    Tmp.Write("site/made/page.html", "seen");
    EXPECT_FALSE(NextBatchWith("/made/page.html").Changes.empty());
}

TEST_F(TreeWatcherTest, LinksAreFollowedInsideTheRootOnlyOnceEachAndNotOutside)
{
    Tmp.MakeDir("site/real/deep");
    Tmp.MakeDir("outside/a/b");
    std::filesystem::create_directory_symlink(Tmp.Path + "/outside", Site("/out"));
    // /usr lies outside the root and must not be followed.
    std::filesystem::create_directory_symlink("/usr", Site("/usr"));
    // This link leads back to the root, so following it would reach folders already watched.
    std::filesystem::create_directory_symlink(Site(""), Site("/real/loop"));
    // A second name for real, which must not add watches of its own.
    std::filesystem::create_directory_symlink(Site("/real"), Site("/alias"));
    Start();
    EXPECT_EQ(3u, Watcher->WatchCount()) << "the root, real and deep, each once";
    EXPECT_EQ(0u, Watcher->UnwatchedCount());
    // A removed link takes its watches along; the folders it led to stay watched by their own path.
    std::filesystem::remove(Site("/alias"));
    // Removing the link is told under its own path.
    ASSERT_FALSE(NextBatchWith("/alias").Changes.empty());
    // The count stays at three, since real and deep are watched by their own path.
    ASSERT_TRUE(WatchesBecome(3));
    Tmp.Write("site/real/deep/page.html", "seen");
    const TBatch batch = NextBatch();
    ASSERT_FALSE(batch.Changes.empty());
    // Only the end of the path is checked, so the change may be told under any path leading to
    // deep.
    EXPECT_TRUE(batch.Changes.front().Path.ends_with("/deep/page.html")) << batch.Changes.front().Path;
}

TEST_F(TreeWatcherTest, StopEndsTheWatchingAndAStartBeginsAgain)
{
    Start();
    Watcher->Stop();
    // Stop drops every watch.
    EXPECT_EQ(0u, Watcher->WatchCount());
    Tmp.Write("site/index.html", "unseen");
    // A write after Stop must give no batch.
    EXPECT_FALSE(AnotherBatchWithin(400ms));
    Watcher->Start();
    // A new Start needs its own wait before edits are seen.
    ASSERT_TRUE(Watcher->WaitWatching(10s));
    Tmp.Write("site/index.html", "seen");
    EXPECT_EQ((std::vector<TTreeChange>{{"/index.html", false}}), NextBatch().Changes);
}

}  // namespace
}  // namespace vorbel
