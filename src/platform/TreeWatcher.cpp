#include "platform/TreeWatcher.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>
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

bool IsFolder(const std::string& Path)
{
    struct stat status {};
    return ::stat(Path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The path with every link resolved; empty when it cannot be.
std::string RealPath(const std::string& Path)
{
    char* real = ::realpath(Path.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool IsWithin(const std::string& Path, const std::string& Folder)
{
    return Path == Folder || (Path.starts_with(Folder) && (Folder == "/" || Path[Folder.size()] == '/'));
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

std::size_t TTreeWatcher::SystemBudget()
{
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    std::size_t watches = 0;
    if (!(limit >> watches))
        return 0;
    return std::max<std::size_t>(watches / 2, 1);
}

std::size_t TTreeWatcher::LimitToWatch(std::size_t Unwatched)
{
    // Twice the folders, since the budget is half of the limit, rounded up to a round number.
    constexpr std::size_t Step = 8192;
    const std::size_t needed = SystemBudget() * 2 + Unwatched * 2;
    return (needed + Step - 1) / Step * Step;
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
    Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Inotify < 0) {
        // Out of watching instances (fs.inotify.max_user_instances): serving goes on unwatched.
        TellUnwatched(1);
    } else {
        Walk(false);
    }
    {
        std::lock_guard lock(WalkLock);
        Walked = true;
    }
    WalkDone.notify_all();
    // Aligned for the event records the kernel writes into it; large enough for a burst.
    std::vector<char> buffer(std::size_t{64} * 1024);
    while (Inotify >= 0 && !Stopping) {
        if (WalkAgain) {
            WalkAgain = false;
            Walk(false);
        }
        const int timeout = WaitTimeout();
        if (timeout == 0)
            continue;
        pollfd fds[2] = {{Inotify, POLLIN, 0}, {StopEvent.Handle(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if ((ready < 0 && errno != EINTR) || Stopping)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (BeforeReading)
                BeforeReading();
            ReadEvents(buffer);
        }
    }
    if (Inotify >= 0)
        ::close(Inotify);
    Inotify = -1;
    Folders.clear();
    Watches.clear();
    Batch.clear();
    Overflowed = false;
    RootMissing = false;
    Watched = 0;
    Unwatched = 0;
}

int TTreeWatcher::WaitTimeout()
{
    const auto now = std::chrono::steady_clock::now();
    auto due = std::chrono::steady_clock::time_point::max();
    if (!Batch.empty() || Overflowed) {
        // Changes that keep coming still end their batch after MaxDelay.
        const auto batchDue = std::min(LastChange + Quiet, BatchStart + MaxDelay);
        if (batchDue <= now) {
            TellBatch();
            return 0;
        }
        due = batchDue;
    }
    if (RootMissing) {
        if (NextRootPoll <= now) {
            LookForRoot();
            return 0;
        }
        due = std::min(due, NextRootPoll);
    }
    if (Unwatched > 0 && !RootMissing) {
        if (NextRescan <= now) {
            // Folders deleted, or a limit raised, may have made room.
            NextRescan = now + RescanInterval;
            const std::size_t budget = MaxWatches > 0 ? MaxWatches : SystemBudget();
            if (budget == 0 || budget > Folders.size())
                Walk(false);
            return 0;
        }
        due = std::min(due, NextRescan);
    }
    if (due == std::chrono::steady_clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 1, INT_MAX));
}

void TTreeWatcher::Walk(bool Report)
{
    Budget = MaxWatches > 0 ? MaxWatches : SystemBudget();
    RealRoot = RealPath(Root);
    if (RealRoot.empty() || !IsFolder(Root)) {
        RootGone();
        return;
    }
    std::size_t missed = 0;
    std::vector<int> seen;
    AddTree("", Report, missed, &seen);
    // Folders gone while changes were dropped, whose ends were dropped with them.
    std::unordered_set<int> kept(seen.begin(), seen.end());
    std::vector<int> stale;
    for (const auto& [watch, folder] : Folders)
        if (!kept.contains(watch))
            stale.push_back(watch);
    for (const int watch : stale) {
        ::inotify_rm_watch(Inotify, watch);
        Forget(watch);
    }
    CheckMaps();
    TellUnwatched(missed);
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
            TakeEvent(event.mask, event.wd, name);
        }
    }
}

void TTreeWatcher::TakeEvent(std::uint32_t Mask, int Watch, const std::string& Name)
{
    if (Mask & IN_Q_OVERFLOW) {
        if (Batch.empty() && !Overflowed)
            BatchStart = std::chrono::steady_clock::now();
        Overflowed = true;
        LastChange = std::chrono::steady_clock::now();
        // Folders made meanwhile were never told: only a walk finds them.
        WalkAgain = true;
        return;
    }
    const auto folder = Folders.find(Watch);
    if (folder == Folders.end())
        return;
    if (Mask & IN_IGNORED) {
        if (folder->second.empty())
            RootGone();
        else
            Forget(Watch);
        return;
    }
    if (Name.empty()) {
        // The root itself deleted or moved away: no page stays where it was.
        if ((Mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && folder->second.empty())
            RootGone();
        return;
    }
    if (Ignored(Name))
        return;
    const std::string path = folder->second + "/" + Name;
    if (Mask & (IN_DELETE | IN_MOVED_FROM)) {
        // A folder, or a link that led to one: its watches end with it. The folders a link led
        // to may still be there under their own paths, which a walk finds again.
        const std::size_t watched = Folders.size();
        RemoveTree(path);
        if (!(Mask & IN_ISDIR) && Folders.size() < watched)
            WalkAgain = true;
        Note(path, TNameEvent::Gone);
    } else if ((Mask & IN_ISDIR) ||
               ((Mask & (IN_CREATE | IN_MOVED_TO)) && IsFolderToWalk(FullPath(path), DT_UNKNOWN))) {
        if (Mask & (IN_CREATE | IN_MOVED_TO)) {
            std::size_t missed = 0;
            AddTree(path, true, missed, nullptr);
            if (missed > 0)
                TellUnwatched(Unwatched + missed);
        }
    } else if (Mask & (IN_CREATE | IN_MOVED_TO)) {
        Note(path, TNameEvent::Appeared);
    } else if (Mask & IN_CLOSE_WRITE) {
        Note(path, TNameEvent::Written);
    }
}

void TTreeWatcher::AddTree(const std::string& Folder, bool Report, std::size_t& Missed,
                           std::vector<int>* Seen)
{
    std::vector<std::string> pending = {Folder};
    while (!pending.empty() && !Stopping) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        int watch = -1;
        const TAdded added = AddWatch(folder, watch);
        if (added == TAdded::Failed || added == TAdded::Elsewhere)
            continue;
        if (added == TAdded::Unwatched)
            ++Missed;
        else if (Seen != nullptr)
            Seen->push_back(watch);
        const std::string full = FullPath(folder);
        DIR* listing = ::opendir(full.c_str());
        if (listing == nullptr)
            continue;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (Ignored(name))
                continue;
            const std::string path = folder + "/" + name;
            if (IsFolderToWalk(FullPath(path), entry->d_type))
                pending.push_back(path);
            else if (Report && added == TAdded::Watched)
                Note(path, TNameEvent::Appeared);
        }
        ::closedir(listing);
    }
}

bool TTreeWatcher::IsFolderToWalk(const std::string& Path, unsigned char Type) const
{
    if (Type == DT_DIR)
        return true;
    if (Type != DT_UNKNOWN && Type != DT_LNK)
        return false;
    struct stat link {};
    if (::lstat(Path.c_str(), &link) != 0)
        return false;
    if (S_ISDIR(link.st_mode))
        return true;
    // A link is followed only to a folder inside the root: a link to /usr would take the watches
    // of the whole system, and a change there is no change of the site.
    return S_ISLNK(link.st_mode) && IsFolder(Path) && IsWithin(RealPath(Path), RealRoot);
}

TTreeWatcher::TAdded TTreeWatcher::AddWatch(const std::string& Folder, int& Watch)
{
    const auto known = Watches.find(Folder);
    const int old = known != Watches.end() ? known->second : -1;
    if (old < 0 && Budget > 0 && Folders.size() >= Budget)
        return TAdded::Unwatched;
    // Asked again, the system names the same watch for the same folder.
    Watch = ::inotify_add_watch(Inotify, FullPath(Folder).c_str(), FolderEvents);
    const int error = errno;
    if (Watch >= 0 && Watch == old)
        return TAdded::Known;
    if (old >= 0) {
        // Another folder under the same path now, or none: the old watch goes.
        ::inotify_rm_watch(Inotify, old);
        Forget(old);
    }
    if (Watch < 0)
        return error == ENOSPC ? TAdded::Unwatched : TAdded::Failed;
    // A folder reached a second way (a link to it, or a link loop) is watched once, under its
    // first path.
    if (!Folders.emplace(Watch, Folder).second)
        return TAdded::Elsewhere;
    Watches.emplace(Folder, Watch);
    Watched = Folders.size();
    assert(Folders.size() == Watches.size());
    return TAdded::Watched;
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
    Watches.erase(folder->second);
    Folders.erase(folder);
    Watched = Folders.size();
    assert(Folders.size() == Watches.size());
}

void TTreeWatcher::RootGone()
{
    // Every watch left is on a folder that is no longer the site's.
    RemoveTree("");
    if (!RootMissing)
        Note("/", TNameEvent::Gone);
    RootMissing = true;
    NextRootPoll = std::chrono::steady_clock::now() + MissingRootPoll;
}

void TTreeWatcher::LookForRoot()
{
    NextRootPoll = std::chrono::steady_clock::now() + MissingRootPoll;
    if (!IsFolder(Root))
        return;
    RootMissing = false;
    Walk(true);
    if (!RootMissing)
        Note("/", TNameEvent::Written);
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

void TTreeWatcher::TellUnwatched(std::size_t Count)
{
    if (Count == Unwatched)
        return;
    if (Count > 0 && Unwatched == 0)
        NextRescan = std::chrono::steady_clock::now() + RescanInterval;
    Unwatched = Count;
    if (!OnLimit)
        return;
    try {
        OnLimit(Count);
    } catch (...) {
    }
}

void TTreeWatcher::CheckMaps() const
{
#ifndef NDEBUG
    assert(Folders.size() == Watches.size());
    for (const auto& [watch, folder] : Folders) {
        const auto back = Watches.find(folder);
        assert(back != Watches.end() && back->second == watch);
    }
#endif
}

}  // namespace vorbel
