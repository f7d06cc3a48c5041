#pragma once

#include "platform/Thread.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorbel {

// One name under a watched tree that changed during a batch.
struct TTreeChange {
    // The path from the root, beginning with "/" ("/css/site.css"); "/" for the root itself.
    std::string Path;
    // The name is gone at the end of the batch: deleted or moved away. Otherwise it was written,
    // created, or moved there (the rename that ends an editor's save).
    bool Removed = false;

    bool operator==(const TTreeChange&) const = default;
};

// Watches a folder and every folder below it, folders made later included, with inotify, on a
// thread of its own, and tells what changed in batches: a batch ends once no change has come for
// Quiet, or MaxDelay after its first change, so that a save of many files is one batch. Hidden
// names (".git", ".index.html.swp") and editors' backup and autosave files ("page.html~",
// "#page.html#") are not watched; a name made and gone again within one batch (an editor's
// temporary file) is left out of it. It follows the tree as projects change it: a root deleted or
// moved away is looked for every MissingRootPoll and watched again once it is back (told as "/"
// written); after the system dropped changes (its queue overflowed) the tree is walked again;
// symbolic links to folders inside the root are followed, each folder watched once, and links
// that lead outside it are not. It takes at most a budget of watches, half of the system's
// fs.inotify.max_user_watches, leaving the rest to the user's other programs; folders beyond it
// are counted and told, and looked for again every RescanInterval. Start and Stop are for one
// thread; the events come on the watcher's thread.
class TTreeWatcher {
public:
    // The changes of one batch, each name once, in path order. With Overflowed the system dropped
    // changes (its queue was full), so anything may have changed.
    using TChangesEvent = std::function<void(const std::vector<TTreeChange>& Changes, bool Overflowed)>;
    // Told how many folders are not watched, for the budget or the system's limit on watches or
    // watching instances, each time that number changes after a walk; 0 once all are watched.
    // Watching goes on with the folders it has.
    using TLimitEvent = std::function<void(std::size_t Unwatched)>;

    TTreeWatcher(std::string ARoot, TChangesEvent AOnChanges, TLimitEvent AOnLimit);
    // Stops.
    ~TTreeWatcher();
    TTreeWatcher(const TTreeWatcher&) = delete;
    TTreeWatcher& operator=(const TTreeWatcher&) = delete;

    // Starts the thread, which walks the tree and adds its watches before it waits for changes,
    // so that a large tree does not hold the caller. Throws EThread when no thread can start.
    void Start();
    // Ends the thread and every watch; nothing is told after it returns. A batch not yet told is
    // dropped.
    void Stop();
    // Waits up to Timeout until the first walk of the tree is done; true when it is.
    bool WaitWatching(std::chrono::milliseconds Timeout);
    // The folders watched now.
    std::size_t WatchCount() const { return Watched; }
    // The folders found at the last walk that are not watched.
    std::size_t UnwatchedCount() const { return Unwatched; }

    // Set before Start.
    std::chrono::milliseconds Quiet{100};
    std::chrono::milliseconds MaxDelay{1000};
    std::chrono::milliseconds MissingRootPoll{250};
    std::chrono::milliseconds RescanInterval{10000};
    // The budget of watches; 0 takes half of the system's limit.
    std::size_t MaxWatches = 0;
    // A test seam: called on the watcher's thread before each read of the system's events.
    std::function<void()> BeforeReading;

    // Whether a name is left unwatched: hidden, or an editor's backup or autosave file.
    static bool Ignored(const std::string& Name);
    // The share of the system's limit on watches (fs.inotify.max_user_watches) that one watcher
    // takes; 0 when the limit cannot be read.
    static std::size_t SystemBudget();
    // A system limit on watches under which the budget has room for Unwatched more folders.
    static std::size_t LimitToWatch(std::size_t Unwatched);

private:
    class TWatcherThread;
    // How a name took part in a batch: whether it first appeared in it, and whether it is gone
    // at its end.
    struct TPending {
        bool AppearedFirst = false;
        bool Gone = false;
    };
    enum class TNameEvent { Written, Appeared, Gone };
    enum class TAdded { Watched, Known, Elsewhere, Unwatched, Failed };

    // The watcher's thread: the first walk, then the wait for changes until Stop.
    void Run();
    // How long the wait for events may last: until the batch, the root's poll or the rescan is
    // due; -1 for no limit.
    int WaitTimeout();
    void ReadEvents(std::vector<char>& Buffer);
    void TakeEvent(std::uint32_t Mask, int Watch, const std::string& Name);
    // The whole tree walked again: new folders watched, watches of folders no longer there ended,
    // the unwatched counted anew. With Report each file found counts as appeared.
    void Walk(bool Report);
    // Watches Folder (a path from the root, "" for the root) and the folders below it; with
    // Report, each file found counts as appeared, for a folder made or moved in after the start.
    // Adds the folders it cannot watch to Missed, and the watches it meets to Seen when given.
    void AddTree(const std::string& Folder, bool Report, std::size_t& Missed, std::vector<int>* Seen);
    TAdded AddWatch(const std::string& Folder, int& Watch);
    // Whether an entry of a folder is a folder to walk: a folder, or a link to one inside the root.
    bool IsFolderToWalk(const std::string& Path, unsigned char Type) const;
    // Ends the watches of Folder and every folder below it.
    void RemoveTree(const std::string& Folder);
    void Forget(int Watch);
    void RootGone();
    void LookForRoot();
    void Note(const std::string& Path, TNameEvent Event);
    void TellBatch();
    void TellUnwatched(std::size_t Count);
    std::string FullPath(const std::string& Folder) const;
    // Asserts in debug builds that Folders and Watches are each other's inverse.
    void CheckMaps() const;

    std::string Root;
    TChangesEvent OnChanges;
    TLimitEvent OnLimit;
    std::unique_ptr<TWatcherThread> Thread;
    TWakeEvent StopEvent;
    std::atomic<bool> Stopping = false;

    // Used only on the watcher's thread. Folders and Watches hold the same pairs, each the other's
    // inverse: Watches[Folders[w]] == w for every watch w, and Folders[Watches[p]] == p for every
    // path p; a watch the system ended is in neither. CheckMaps asserts it.
    int Inotify = -1;
    std::unordered_map<int, std::string> Folders;  // watch -> folder path from the root
    std::map<std::string, int> Watches;            // folder path -> watch
    std::string RealRoot;                          // the root with its links resolved
    std::size_t Budget = 0;                        // 0 for none
    bool RootMissing = false;
    std::chrono::steady_clock::time_point NextRootPoll;
    std::chrono::steady_clock::time_point NextRescan;
    std::map<std::string, TPending> Batch;
    bool Overflowed = false;
    bool WalkAgain = false;
    std::chrono::steady_clock::time_point BatchStart;
    std::chrono::steady_clock::time_point LastChange;

    std::atomic<std::size_t> Watched = 0;
    std::atomic<std::size_t> Unwatched = 0;
    std::mutex WalkLock;
    std::condition_variable WalkDone;
    bool Walked = false;  // guarded by WalkLock
};

}  // namespace vorbel
