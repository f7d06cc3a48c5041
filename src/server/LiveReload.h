#pragma once

#include "platform/TreeWatcher.h"
#include "server/PageInserts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorbel {

class TIdContext;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// Told on the watcher's thread when folders are left unwatched for the budget of watches (a share
// of the system's fs.inotify.max_user_watches), with how many; changes in them reload no page. Told
// again when that number changes, with 0 once every folder is watched.
using TWatchLimitEvent = std::function<void(std::size_t Unwatched)>;

// Reloads the site's pages in every browser that shows them when a file under the site root
// changes, and swaps a changed stylesheet in place. While it is switched on, HTML and XHTML answers
// get ScriptTag inserted; the script opens a WebSocket at ChannelPath, and a watcher of the root
// sends every open page {"reload": true} or {"css": "/path/of/changed.css"} through it, and after
// them, and first of all, {"generation": "G"}: a name of the site's state, new with each start of
// serving and each batch of changes. The reserved path "/.vorbel/" belongs to it while it is on;
// switched off, its channels stay open, paused (nothing is sent), and only a WebSocket handshake
// still opens one. Switching and the serving events are for the window's thread; Answer and the
// channels run on connection threads.
class TLiveReload {
public:
    static constexpr const char* ReservedPath = "/.vorbel/";
    static constexpr const char* ScriptPath = "/.vorbel/live.js";
    static constexpr const char* ChannelPath = "/.vorbel/live";
    // An external script of the site's own origin, so that a page whose Content-Security-Policy
    // allows its own scripts runs it.
    static constexpr const char* ScriptTag = "<script src=\"/.vorbel/live.js\"></script>";
    // The same as an XHTML element, valid wherever it lands in the document's root.
    static constexpr const char* XhtmlScriptTag =
        "<script xmlns=\"http://www.w3.org/1999/xhtml\" src=\"/.vorbel/live.js\"></script>";
    // The channels open at once; a new one beyond closes the oldest of the client address that
    // holds the most.
    static constexpr std::size_t MaxChannels = 256;
    // The channels of one client address; its new one beyond closes its oldest.
    static constexpr std::size_t MaxChannelsPerClient = 8;
    // The close code of a channel closed to make room for another; its page opens a new one once
    // its tab is looked at again.
    static constexpr std::uint16_t MadeRoomCode = 4001;

    TLiveReload();
    // Stops watching; the server has ended every channel before.
    ~TLiveReload();
    TLiveReload(const TLiveReload&) = delete;
    TLiveReload& operator=(const TLiveReload&) = delete;

    bool GetEnabled() const { return Enabled; }
    // While serving, switching on starts watching the root and resumes the channels; switching
    // off stops the watching and pauses them.
    void SetEnabled(bool Value);
    // Serving has started on Root: a new generation; watches it when switched on.
    void ServingStarted(const std::string& Root);
    // Serving has stopped, its connections (the channels among them) closed.
    void ServingStopped();

    // Whether an answer of ContentType gets ScriptTag: an HTML or XHTML answer while switched on.
    bool InsertsInto(const std::string& ContentType) const;
    // What an answer of ContentType from File gets inserted (File is left at its start): null when
    // nothing (switched off, another type, a UTF-16 page).
    std::shared_ptr<const TPageInserts> InsertsFor(TFileStream& File, const std::string& ContentType);
    // The body of a 404 without a page of the site's own: the script tag for a browser's
    // navigation to a page while switched on, so that a tab left on a missing page comes back by
    // itself; empty otherwise.
    std::string NotFoundBody(const TIdHTTPRequestInfo& ARequestInfo) const;
    // Answers a request for the reserved path while switched on: the script, the channel's
    // handshake (its connection then serves the channel until it ends), 404 for any other name;
    // switched off, only a handshake. False, leaving the response alone, for any other request.
    bool Answer(TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

    // Set before serving starts.
    void SetOnWatchLimit(TWatchLimitEvent Handler) { OnWatchLimit = std::move(Handler); }

    // The messages a batch of changes sends: one {"css": path} for each stylesheet when only
    // stylesheets were written, else one {"reload": true}; none for no change.
    static std::vector<std::string> MessagesFor(const std::vector<TTreeChange>& Changes, bool Overflowed);
    // The script's text, "{generation}" standing for the site's state it is served with.
    static const std::string& Script();

    // The channels open now.
    std::size_t ChannelCount() const;
    // Waits up to Timeout until Count channels are open; true when they are.
    bool WaitForChannels(std::size_t Count, std::chrono::milliseconds Timeout);
    // Waits up to Timeout until the watcher has walked the root; false when none watches.
    bool WaitWatching(std::chrono::milliseconds Timeout);
    // Set before serving starts. Test seams: see TTreeWatcher::MaxWatches and MissingRootPoll.
    std::size_t MaxWatches = 0;
    std::chrono::milliseconds MissingRootPoll{250};
    // A channel that has heard nothing from its browser for this long pings it; one that has
    // heard nothing for twice as long ends.
    std::chrono::milliseconds PingInterval{30000};

private:
    struct TChannel;

    // The channel on the connection whose handshake was answered, until it ends.
    void ServeChannel(TIdContext& AContext, const std::string& Client);
    std::shared_ptr<TChannel> OpenChannel(const std::string& Client);
    // Caller holds ChannelsLock.
    void MakeRoomFor(const std::string& Client);
    void CloseChannel(const std::shared_ptr<TChannel>& Channel);
    void CloseAllChannels(std::uint16_t Code);
    void Broadcast(const std::vector<std::string>& Messages);
    // Caller holds ChannelsLock.
    std::string Generation() const;
    // Caller holds ChannelsLock.
    std::string GenerationMessage() const;
    void AnswerScript(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);
    void StartWatching();
    void StopWatching();

    std::atomic<bool> Enabled = false;
    // The window's thread only.
    bool Serving = false;
    std::string Root;
    std::unique_ptr<TTreeWatcher> Watcher;
    TWatchLimitEvent OnWatchLimit;
    TPageInsertCache Pages;

    mutable std::mutex ChannelsLock;
    std::condition_variable ChannelsChanged;
    std::list<std::shared_ptr<TChannel>> Channels;  // guarded by ChannelsLock; the oldest first
    std::string GenerationStart;                    // guarded by ChannelsLock; new per start of serving
    std::uint64_t Batches = 0;                      // guarded by ChannelsLock; counted up per batch
};

}  // namespace vorbel
