#include "server/LiveReload.h"

#include "http/IdCustomHTTPServer.h"
#include "http/IdWebSocket.h"
#include "platform/ScopeGuard.h"
#include "platform/WakeEvent.h"
#include "server/FileAnswer.h"
#include "server/TextCharset.h"

#include <algorithm>
#include <utility>

namespace vorbel {

namespace {

// A browser sends the channel nothing but control frames; a larger message is no browser of ours.
constexpr std::size_t MaxClientPayload = 64 << 10;
// Messages waiting for a channel whose browser does not take them: beyond this, one reload says
// all that they would.
constexpr std::size_t MaxWaitingMessages = 64;
const char* const ReloadMessage = "{\"reload\": true}";

const char* const LiveScript =
    R"js(// Vorbel's live reload: reloads this page when a file of the site is saved, and swaps a saved
// stylesheet in place. Vorbel serves it while "Reload pages on save" is on.
(function () {
  'use strict';
  if (window.__vorbelLiveReload) return;
  window.__vorbelLiveReload = true;
  var channel = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/.vorbel/live';
  var wait = 250;

  function names(href, path) {
    try {
      var url = new URL(href, location.href);
      return url.host === location.host && decodeURIComponent(url.pathname) === path;
    } catch (e) {
      return false;
    }
  }

  function swapStyle(path) {
    var links = document.querySelectorAll('link[rel~="stylesheet" i][href]');
    for (var i = 0; i < links.length; i++) {
      var link = links[i];
      if (!names(link.href, path)) continue;
      var url = new URL(link.href);
      url.searchParams.set('vorbel', String(Date.now()));
      var next = link.cloneNode(false);
      next.href = url.href;
      // The old sheet goes once the new one applies, so that the page never shows unstyled.
      var drop = (function (old) {
        return function () { if (old.parentNode) old.parentNode.removeChild(old); };
      })(link);
      next.addEventListener('load', drop);
      next.addEventListener('error', drop);
      link.parentNode.insertBefore(next, link.nextSibling);
    }
  }

  function connect() {
    var socket;
    try {
      socket = new WebSocket(channel);
    } catch (e) {
      return;
    }
    socket.onopen = function () { wait = 250; };
    socket.onmessage = function (event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message.reload) location.reload();
      else if (typeof message.css === 'string') swapStyle(message.css);
    };
    socket.onclose = function (event) {
      // Switched off (4000), or closed to make room for newer pages (4001): nothing comes back.
      if (event.code === 4000 || event.code === 4001) return;
      setTimeout(connect, wait);
      wait = Math.min(wait * 2, 5000);
    };
  }
  connect();
})();
)js";

bool EndsWithCss(const std::string& Path)
{
    if (Path.size() < 4)
        return false;
    std::string end = Path.substr(Path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return end == ".css";
}

// A text frame must carry UTF-8 (RFC 6455 section 8.1); a browser drops a channel that sends
// anything else.
bool IsUtf8(const std::string& Text)
{
    for (std::size_t i = 0; i < Text.size();) {
        const auto c = static_cast<unsigned char>(Text[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        if (length == 0 || i + length > Text.size() || (length == 2 && c < 0xC2) || (length == 4 && c > 0xF4))
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80)
                return false;
        const auto second = static_cast<unsigned char>(Text[i + 1 < Text.size() ? i + 1 : i]);
        // No overlong forms, no surrogates, nothing beyond U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}

// The code that answers a client's close frame: its own code echoed (RFC 6455 section 5.5.1), none
// for none, 1000 for one that no endpoint may send (section 7.4).
std::uint16_t CloseAnswer(const std::string& Payload)
{
    if (Payload.size() < 2)
        return 0;
    const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(Payload[0]) << 8) |
                                                 static_cast<unsigned char>(Payload[1]));
    const bool sendable = (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
                          (code >= 3000 && code <= 4999);
    return sendable ? code : IdWebSocketNormalClosure;
}

std::string JsonString(const std::string& Text)
{
    static const char Hex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += Hex[byte >> 4];
            json += Hex[byte & 0xF];
        } else {
            json += c;
        }
    }
    return json + '"';
}

}  // namespace

// The messages waiting for one channel, and whether it is to close; posted to from any thread,
// taken by the channel's own.
struct TLiveReload::TChannel {
    TWakeEvent Wake;
    std::mutex Lock;
    std::vector<std::string> Waiting;  // guarded by Lock
    std::uint16_t CloseCode = 0;       // guarded by Lock; set when the channel is to close

    void Post(const std::string& Message)
    {
        {
            std::lock_guard lock(Lock);
            if (Waiting.size() >= MaxWaitingMessages)
                Waiting.assign(1, ReloadMessage);
            else
                Waiting.push_back(Message);
        }
        Wake.Signal();
    }

    void Close(std::uint16_t Code)
    {
        {
            std::lock_guard lock(Lock);
            CloseCode = Code;
        }
        Wake.Signal();
    }
};

TLiveReload::TLiveReload() = default;

TLiveReload::~TLiveReload()
{
    StopWatching();
}

void TLiveReload::SetEnabled(bool Value)
{
    if (Value == Enabled)
        return;
    Enabled = Value;
    if (Value) {
        StartWatching();
    } else {
        StopWatching();
        CloseAllChannels(SwitchedOffCode);
    }
}

void TLiveReload::ServingStarted(const std::string& ARoot)
{
    Serving = true;
    Root = ARoot;
    StartWatching();
}

void TLiveReload::ServingStopped()
{
    Serving = false;
    StopWatching();
    CloseAllChannels(IdWebSocketGoingAway);
}

void TLiveReload::StartWatching()
{
    if (!Serving || !Enabled || Watcher)
        return;
    Watcher = std::make_unique<TTreeWatcher>(
        Root,
        [this](const std::vector<TTreeChange>& Changes, bool Overflowed) {
            Broadcast(MessagesFor(Changes, Overflowed));
        },
        [this](std::size_t) {
            if (OnWatchLimit)
                OnWatchLimit();
        });
    Watcher->MaxWatches = MaxWatches;
    try {
        Watcher->Start();
    } catch (const EThread&) {
        // Without a thread to watch, pages are served as ever, only not reloaded.
        Watcher.reset();
    }
}

void TLiveReload::StopWatching()
{
    Watcher.reset();
}

bool TLiveReload::WaitWatching(std::chrono::milliseconds Timeout)
{
    return Watcher && Watcher->WaitWatching(Timeout);
}

bool TLiveReload::InsertsInto(const std::string& ContentType) const
{
    return Enabled && (ContentType == "text/html" || ContentType.starts_with("text/html;"));
}

std::vector<std::string> TLiveReload::MessagesFor(const std::vector<TTreeChange>& Changes, bool Overflowed)
{
    if (Changes.empty() && !Overflowed)
        return {};
    const bool stylesOnly =
        !Overflowed && std::all_of(Changes.begin(), Changes.end(), [](const TTreeChange& c) {
            return !c.Removed && EndsWithCss(c.Path) && IsUtf8(c.Path);
        });
    if (!stylesOnly)
        return {ReloadMessage};
    std::vector<std::string> messages;
    messages.reserve(Changes.size());
    for (const TTreeChange& change : Changes)
        messages.push_back("{\"css\": " + JsonString(change.Path) + "}");
    return messages;
}

const std::string& TLiveReload::Script()
{
    static const std::string script = LiveScript;
    return script;
}

bool TLiveReload::Answer(TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    if (!Enabled || !ARequestInfo.Document.starts_with(ReservedPath))
        return false;
    if (ARequestInfo.Document == ScriptPath) {
        AnswerScript(ARequestInfo, AResponseInfo);
    } else if (ARequestInfo.Document == ChannelPath) {
        if (AnswerWebSocketHandshake(ARequestInfo, AResponseInfo))
            AResponseInfo.TakeOver = [this](TIdContext& AContext) { ServeChannel(AContext); };
    } else {
        AResponseInfo.SetResponseNo(404);
    }
    return true;
}

void TLiveReload::AnswerScript(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    static const std::string tag = EntityTagOfText(Script());
    AResponseInfo.CacheControl = "no-cache";
    AResponseInfo.CustomHeaders.Add("ETag: " + tag);
    if (IfNoneMatchNames(ARequestInfo, tag)) {
        AResponseInfo.SetResponseNo(304);
        AResponseInfo.ContentType.clear();
        return;
    }
    static const std::string type = ContentTypeOfText("text/javascript", Script(), false);
    AResponseInfo.ContentType = type;
    AResponseInfo.ContentText = Script();
    AResponseInfo.SetContentLength(static_cast<std::int64_t>(Script().size()));
}

// ---- channels

std::shared_ptr<TLiveReload::TChannel> TLiveReload::OpenChannel()
{
    auto channel = std::make_shared<TChannel>();
    {
        std::lock_guard lock(ChannelsLock);
        Channels.push_back(channel);
        while (Channels.size() > MaxChannels) {
            Channels.front()->Close(ReplacedCode);
            Channels.pop_front();
        }
    }
    ChannelsChanged.notify_all();
    return channel;
}

void TLiveReload::CloseChannel(const std::shared_ptr<TChannel>& Channel)
{
    {
        std::lock_guard lock(ChannelsLock);
        Channels.remove(Channel);
    }
    ChannelsChanged.notify_all();
}

void TLiveReload::CloseAllChannels(std::uint16_t Code)
{
    {
        std::lock_guard lock(ChannelsLock);
        for (const std::shared_ptr<TChannel>& channel : Channels)
            channel->Close(Code);
        Channels.clear();
    }
    ChannelsChanged.notify_all();
}

std::size_t TLiveReload::ChannelCount() const
{
    std::lock_guard lock(ChannelsLock);
    return Channels.size();
}

bool TLiveReload::WaitForChannels(std::size_t Count, std::chrono::milliseconds Timeout)
{
    std::unique_lock lock(ChannelsLock);
    return ChannelsChanged.wait_for(lock, Timeout, [this, Count] { return Channels.size() == Count; });
}

void TLiveReload::Broadcast(const std::vector<std::string>& Messages)
{
    std::lock_guard lock(ChannelsLock);
    for (const std::shared_ptr<TChannel>& channel : Channels)
        for (const std::string& message : Messages)
            channel->Post(message);
}

void TLiveReload::ServeChannel(TIdContext& AContext)
{
    using Clock = std::chrono::steady_clock;
    const std::shared_ptr<TChannel> channel = OpenChannel();
    RunThenFinally(
        [&] {
            TIdWebSocket socket(*AContext.Connection->IOHandler, MaxClientPayload);
            Clock::time_point heard = Clock::now();
            Clock::time_point nextPing = heard + PingInterval;
            for (;;) {
                std::vector<std::string> waiting;
                std::uint16_t closeCode;
                {
                    std::lock_guard lock(channel->Lock);
                    waiting.swap(channel->Waiting);
                    closeCode = channel->CloseCode;
                }
                for (const std::string& message : waiting)
                    socket.SendText(message);
                if (closeCode != 0) {
                    socket.SendClose(closeCode);
                    return;
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(nextPing - Clock::now()).count();
                switch (
                    socket.Wait(channel->Wake.Handle(), static_cast<int>(std::max<std::int64_t>(left, 0)))) {
                case TIdInputWait::Woken:
                    channel->Wake.Clear();
                    break;
                case TIdInputWait::TimedOut:
                    // A browser that went away without a word (a phone that slept, a cable
                    // pulled) answers no ping.
                    if (Clock::now() - heard >= 2 * PingInterval)
                        return;
                    socket.SendPing();
                    nextPing = Clock::now() + PingInterval;
                    break;
                case TIdInputWait::Input: {
                    socket.Receive();
                    heard = Clock::now();
                    TIdWebSocketFrame frame;
                    for (TIdWebSocketRead read;
                         (read = socket.TakeFrame(frame)) != TIdWebSocketRead::Incomplete;) {
                        if (read == TIdWebSocketRead::Refused)
                            return;
                        if (frame.Opcode == TIdWebSocketOpcode::Close) {
                            socket.SendClose(CloseAnswer(frame.Payload));
                            return;
                        }
                        if (frame.Opcode == TIdWebSocketOpcode::Ping)
                            socket.SendPong(frame.Payload);
                    }
                    break;
                }
                }
            }
        },
        [&] { CloseChannel(channel); });
}

}  // namespace vorbel
