#include "platform/TreeWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {

namespace {

// What a watched folder reports: files written and closed, names made, deleted and moved in or
// out, and the folder's own end. A file still open after its last name went tells nothing more.
constexpr std::uint32_t FolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool IsFolder(const std::string& Path, unsigned char Type)
{
    if (Type == DT_DIR)
        return true;
    if (Type != DT_UNKNOWN && Type != DT_LNK)
        return false;
    struct stat status {};
    return ::stat(Path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

class TTreeWatcher::TWatcherThread : public TThread {
public:
    explicit TWatcherThread(TTreeWatcher& AOwner) : Owner(AOwner) {}

protected:
    void Execute() override
    {
        NameThread("vorbel watcher");
        Owner.Run();
    }

private:
    TTreeWatcher& Owner;
};

TTreeWatcher::TTreeWatcher(std::string ARoot, TChangesEvent AOnChanges, TLimitEvent AOnLimit)
    : Root(std::move(ARoot)), OnChanges(std::move(AOnChanges)), OnLimit(std::move(AOnLimit))
{
    // "/site/" and "/site" name the same folder; the file-system root stays "/".
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
}

TTreeWatcher::~TTreeWatcher()
{
    Stop();
}

bool TTreeWatcher::Ignored(const std::string& Name)
{
    return Name.empty() || Name.front() == '.' || Name.back() == '~' ||
           (Name.size() > 1 && Name.front() == '#' && Name.back() == '#');
}

void TTreeWatcher::Start()
{
    if (Thread)
        return;
    Stopping = false;
    StopEvent.Clear();
    {
        std::lock_guard lock(WalkLock);
        Walked = false;
    }
    Thread = std::make_unique<TWatcherThread>(*this);
    Thread->Resume();
}

void TTreeWatcher::Stop()
{
    if (!Thread)
        return;
    Stopping = true;
    StopEvent.Signal();
    Thread->WaitFor();
    Thread.reset();
}

bool TTreeWatcher::WaitWatching(std::chrono::milliseconds Timeout)
{
    std::unique_lock lock(WalkLock);
    return WalkDone.wait_for(lock, Timeout, [this] { return Walked; });
}

std::string TTreeWatcher::FullPath(const std::string& Folder) const
{
    return Root == "/" ? (Folder.empty() ? Root : Folder) : Root + Folder;
}

void TTreeWatcher::Run()
{
    LimitTold = false;
    Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Inotify < 0) {
        // Out of watching instances (fs.inotify.max_user_instances): serving goes on unwatched.
        LimitReached();
    } else {
        AddTree("", false);
    }
    {
        std::lock_guard lock(WalkLock);
        Walked = true;
    }
    WalkDone.notify_all();
    // Aligned for the event records the kernel writes into it; large enough for a burst.
    std::vector<char> buffer(std::size_t{64} * 1024);
    while (Inotify >= 0 && !Stopping) {
        int timeout = -1;
        if (!Batch.empty() || Overflowed) {
            // Changes that keep coming still end their batch after MaxDelay.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                std::min(LastChange + Quiet, BatchStart + MaxDelay) - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                TellBatch();
                continue;
            }
            timeout = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{Inotify, POLLIN, 0}, {StopEvent.Handle(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if ((ready < 0 && errno != EINTR) || Stopping)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN))
            ReadEvents(buffer);
    }
    if (Inotify >= 0)
        ::close(Inotify);
    Inotify = -1;
    Folders.clear();
    Watches.clear();
    Batch.clear();
    Overflowed = false;
    Watched = 0;
}

void TTreeWatcher::ReadEvents(std::vector<char>& Buffer)
{
    for (;;) {
        const ssize_t length = ::read(Inotify, Buffer.data(), Buffer.size());
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, Buffer.data() + at, sizeof event);
            const std::string name =
                event.len > 0 ? std::string(Buffer.data() + at + sizeof event) : std::string();
            at += static_cast<ssize_t>(sizeof event + event.len);

            if (event.mask & IN_Q_OVERFLOW) {
                if (Batch.empty() && !Overflowed)
                    BatchStart = std::chrono::steady_clock::now();
                Overflowed = true;
                LastChange = std::chrono::steady_clock::now();
                continue;
            }
            if (event.mask & IN_IGNORED) {
                Forget(event.wd);
                continue;
            }
            const auto folder = Folders.find(event.wd);
            if (folder == Folders.end())
                continue;
            if (name.empty()) {
                // The root itself deleted or moved away: no page stays where it was.
                if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && folder->second.empty())
                    Note("/", TNameEvent::Gone);
                continue;
            }
            if (Ignored(name))
                continue;
            const std::string path = folder->second + "/" + name;
            if (event.mask & IN_ISDIR) {
                if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                    AddTree(path, true);
                } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                    RemoveTree(path);
                    Note(path, TNameEvent::Gone);
                }
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                Note(path, TNameEvent::Gone);
            } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                Note(path, TNameEvent::Appeared);
            } else if (event.mask & IN_CLOSE_WRITE) {
                Note(path, TNameEvent::Written);
            }
        }
    }
}

void TTreeWatcher::AddTree(const std::string& Folder, bool Report)
{
    std::vector<std::string> pending = {Folder};
    while (!pending.empty() && !Stopping && !LimitTold) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        if (!AddWatch(folder))
            continue;
        const std::string full = FullPath(folder);
        DIR* listing = ::opendir(full.c_str());
        if (listing == nullptr)
            continue;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (Ignored(name))
                continue;
            const std::string path = folder + "/" + name;
            if (IsFolder(FullPath(path), entry->d_type))
                pending.push_back(path);
            else if (Report)
                Note(path, TNameEvent::Appeared);
        }
        ::closedir(listing);
    }
}

bool TTreeWatcher::AddWatch(const std::string& Folder)
{
    if (MaxWatches > 0 && Folders.size() >= MaxWatches) {
        LimitReached();
        return false;
    }
    const int watch = ::inotify_add_watch(Inotify, FullPath(Folder).c_str(), FolderEvents);
    if (watch < 0) {
        if (errno == ENOSPC)
            LimitReached();
        return false;
    }
    // A folder reached a second way (a link to it) is watched once, under its first path.
    if (!Folders.emplace(watch, Folder).second)
        return false;
    if (const auto stale = Watches.find(Folder); stale != Watches.end())
        Folders.erase(stale->second);
    Watches[Folder] = watch;
    Watched = Folders.size();
    return true;
}

void TTreeWatcher::RemoveTree(const std::string& Folder)
{
    // The folder and the paths below it, which follow it in order: "/a", "/a/b", but not "/ab".
    std::vector<int> gone;
    for (auto it = Watches.lower_bound(Folder);
         it != Watches.end() && it->first.starts_with(Folder) &&
         (it->first.size() == Folder.size() || it->first[Folder.size()] == '/');
         ++it)
        gone.push_back(it->second);
    for (const int watch : gone) {
        ::inotify_rm_watch(Inotify, watch);
        Forget(watch);
    }
}

void TTreeWatcher::Forget(int Watch)
{
    const auto folder = Folders.find(Watch);
    if (folder == Folders.end())
        return;
    if (const auto it = Watches.find(folder->second); it != Watches.end() && it->second == Watch)
        Watches.erase(it);
    Folders.erase(folder);
    Watched = Folders.size();
}

void TTreeWatcher::Note(const std::string& Path, TNameEvent Event)
{
    const auto now = std::chrono::steady_clock::now();
    if (Batch.empty() && !Overflowed)
        BatchStart = now;
    LastChange = now;
    const auto [entry, added] = Batch.try_emplace(Path);
    if (added)
        entry->second.AppearedFirst = Event == TNameEvent::Appeared;
    entry->second.Gone = Event == TNameEvent::Gone;
}

void TTreeWatcher::TellBatch()
{
    std::vector<TTreeChange> changes;
    for (const auto& [path, pending] : Batch)
        if (!(pending.AppearedFirst && pending.Gone))
            changes.push_back({path, pending.Gone});
    const bool overflowed = std::exchange(Overflowed, false);
    Batch.clear();
    if ((changes.empty() && !overflowed) || !OnChanges)
        return;
    // A receiver's failure must not end the watching.
    try {
        OnChanges(changes, overflowed);
    } catch (...) {
    }
}

void TTreeWatcher::LimitReached()
{
    if (LimitTold)
        return;
    LimitTold = true;
    if (!OnLimit)
        return;
    try {
        OnLimit(Folders.size());
    } catch (...) {
    }
}

}  // namespace vorbel
