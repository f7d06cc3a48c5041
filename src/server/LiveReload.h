#pragma once

#include "platform/TreeWatcher.h"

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

// Told once, on the watcher's thread, when the system's limit on watches is reached: changes in
// the folders beyond it reload no page.
using TWatchLimitEvent = std::function<void()>;

// Reloads the site's pages in every browser that shows them when a file under the site root
// changes, and swaps a changed stylesheet in place. While it is switched on, HTML answers get
// ScriptTag inserted; the script opens a WebSocket at ChannelPath, and a watcher of the root sends
// every open page {"reload": true} or {"css": "/path/of/changed.css"} through it. The reserved
// path "/.vorbel/" belongs to it while it is on. Switching and the serving events are for the
// window's thread; Answer and the channels run on connection threads.
class TLiveReload {
public:
    static constexpr const char* ReservedPath = "/.vorbel/";
    static constexpr const char* ScriptPath = "/.vorbel/live.js";
    static constexpr const char* ChannelPath = "/.vorbel/live";
    // An external script of the site's own origin, so that a page whose Content-Security-Policy
    // allows its own scripts runs it.
    static constexpr const char* ScriptTag = "<script src=\"/.vorbel/live.js\"></script>";
    // The channels open at once; a new one beyond closes the oldest.
    static constexpr std::size_t MaxChannels = 256;
    // Close codes after which the script does not come back: live reload switched off, and a
    // channel closed to make room for newer ones.
    static constexpr std::uint16_t SwitchedOffCode = 4000;
    static constexpr std::uint16_t ReplacedCode = 4001;

    TLiveReload();
    // Stops watching; the server has ended every channel before.
    ~TLiveReload();
    TLiveReload(const TLiveReload&) = delete;
    TLiveReload& operator=(const TLiveReload&) = delete;

    bool GetEnabled() const { return Enabled; }
    // While serving, switching on starts watching the root; switching off stops it and closes
    // every channel.
    void SetEnabled(bool Value);
    // Serving has started on Root; watches it when switched on.
    void ServingStarted(const std::string& Root);
    // Serving has stopped, its connections (the channels among them) closed.
    void ServingStopped();

    // Whether an answer of ContentType gets ScriptTag: an HTML answer while switched on.
    bool InsertsInto(const std::string& ContentType) const;
    // Answers a request for the reserved path while switched on: the script, the channel's
    // handshake (its connection then serves the channel until it ends), 404 for any other name.
    // False, leaving the response alone, for any other request.
    bool Answer(TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

    // Set before serving starts.
    void SetOnWatchLimit(TWatchLimitEvent Handler) { OnWatchLimit = std::move(Handler); }

    // The messages a batch of changes sends: one {"css": path} for each stylesheet when only
    // stylesheets were written, else one {"reload": true}; none for no change.
    static std::vector<std::string> MessagesFor(const std::vector<TTreeChange>& Changes, bool Overflowed);
    // The script's text.
    static const std::string& Script();

    // The channels open now.
    std::size_t ChannelCount() const;
    // Waits up to Timeout until Count channels are open; true when they are.
    bool WaitForChannels(std::size_t Count, std::chrono::milliseconds Timeout);
    // Waits up to Timeout until the watcher has walked the root; false when none watches.
    bool WaitWatching(std::chrono::milliseconds Timeout);
    // Set before serving starts. A test seam: see TTreeWatcher::MaxWatches.
    std::size_t MaxWatches = 0;
    // A channel that has heard nothing from its browser for this long pings it; one that has
    // heard nothing for twice as long ends.
    std::chrono::milliseconds PingInterval{30000};

private:
    struct TChannel;

    // The channel on the connection whose handshake was answered, until it ends.
    void ServeChannel(TIdContext& AContext);
    std::shared_ptr<TChannel> OpenChannel();
    void CloseChannel(const std::shared_ptr<TChannel>& Channel);
    void CloseAllChannels(std::uint16_t Code);
    void Broadcast(const std::vector<std::string>& Messages);
    void AnswerScript(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);
    void StartWatching();
    void StopWatching();

    std::atomic<bool> Enabled = false;
    // The window's thread only.
    bool Serving = false;
    std::string Root;
    std::unique_ptr<TTreeWatcher> Watcher;
    TWatchLimitEvent OnWatchLimit;

    mutable std::mutex ChannelsLock;
    std::condition_variable ChannelsChanged;
    std::list<std::shared_ptr<TChannel>> Channels;  // guarded by ChannelsLock; the oldest first
};

}  // namespace vorbel
