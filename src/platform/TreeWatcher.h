#pragma once

#include "platform/Thread.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
// temporary file) is left out of it. Symbolic links to folders are followed, each folder watched
// once. Start and Stop are for one thread; the events come on the watcher's thread.
class TTreeWatcher {
public:
    // The changes of one batch, each name once, in path order. With Overflowed the system dropped
    // changes (its queue was full), so anything may have changed.
    using TChangesEvent = std::function<void(const std::vector<TTreeChange>& Changes, bool Overflowed)>;
    // Told once when a folder cannot be watched for the system's limit on watches
    // (fs.inotify.max_user_watches) or on watching instances: Watched folders are watched, the
    // rest not. Watching goes on with them.
    using TLimitEvent = std::function<void(std::size_t Watched)>;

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

    // Set before Start.
    std::chrono::milliseconds Quiet{100};
    std::chrono::milliseconds MaxDelay{1000};
    // A test seam: at most this many folders are watched, as if the system's limit were reached
    // there; 0 leaves the limit to the system.
    std::size_t MaxWatches = 0;

    // Whether a name is left unwatched: hidden, or an editor's backup or autosave file.
    static bool Ignored(const std::string& Name);

private:
    class TWatcherThread;
    // How a name took part in a batch: whether it first appeared in it, and whether it is gone
    // at its end.
    struct TPending {
        bool AppearedFirst = false;
        bool Gone = false;
    };
    enum class TNameEvent { Written, Appeared, Gone };

    // The watcher's thread: the first walk, then the wait for changes until Stop.
    void Run();
    void ReadEvents(std::vector<char>& Buffer);
    // Watches Folder (a path from the root, "" for the root) and the folders below it; with
    // Report, each file found counts as appeared, for a folder made or moved in after the start.
    void AddTree(const std::string& Folder, bool Report);
    // Watches one folder; false when it cannot be (the limit, a folder gone, no permission, or
    // the folder watched already under another path).
    bool AddWatch(const std::string& Folder);
    // Ends the watches of Folder and every folder below it.
    void RemoveTree(const std::string& Folder);
    void Forget(int Watch);
    void Note(const std::string& Path, TNameEvent Event);
    void TellBatch();
    void LimitReached();
    std::string FullPath(const std::string& Folder) const;

    std::string Root;
    TChangesEvent OnChanges;
    TLimitEvent OnLimit;
    std::unique_ptr<TWatcherThread> Thread;
    TWakeEvent StopEvent;
    std::atomic<bool> Stopping = false;

    // Used only on the watcher's thread.
    int Inotify = -1;
    std::unordered_map<int, std::string> Folders;  // watch -> folder path from the root
    std::map<std::string, int> Watches;            // folder path -> watch
    bool LimitTold = false;
    std::map<std::string, TPending> Batch;
    bool Overflowed = false;
    std::chrono::steady_clock::time_point BatchStart;
    std::chrono::steady_clock::time_point LastChange;

    std::atomic<std::size_t> Watched = 0;
    std::mutex WalkLock;
    std::condition_variable WalkDone;
    bool Walked = false;  // guarded by WalkLock
};

}  // namespace vorbel
