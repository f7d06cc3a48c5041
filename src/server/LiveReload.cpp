#include "server/LiveReload.h"

#include "http/IdCustomHTTPServer.h"
#include "http/IdWebSocket.h"
#include "net/IdConnectionBound.h"
#include "platform/ScopeGuard.h"
#include "platform/SysUtils.h"
#include "platform/WakeEvent.h"
#include "server/FileAnswer.h"
#include "server/LiveScript.h"
#include "server/TextCharset.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <random>
#include <utility>

namespace vorbel {

namespace {

// A browser sends the channel nothing but control frames; a larger message is no browser of ours.
constexpr std::size_t MaxClientPayload = 64 << 10;
// Messages waiting for a channel whose browser does not take them: beyond this, one reload says
// all that they would.
constexpr std::size_t MaxWaitingMessages = 64;
const char* const ReloadMessage = "{\"reload\": true}";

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

bool IsHtmlType(const std::string& ContentType, const char* Type)
{
    return ContentType == Type || (ContentType.starts_with(Type) && ContentType[std::strlen(Type)] == ';');
}

// Whether a request is a browser's navigation to a page: Sec-Fetch-Dest says so, or, from a
// browser that does not send it, the answer it accepts names HTML.
bool AsksForDocument(const TIdHTTPRequestInfo& ARequestInfo)
{
    const std::string destination = ARequestInfo.RawHeaders.HeaderValue("Sec-Fetch-Dest");
    if (!destination.empty())
        return SameText(destination, "document");
    std::string accept = ARequestInfo.RawHeaders.HeaderValue("Accept");
    std::transform(accept.begin(), accept.end(), accept.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return accept.find("text/html") != std::string::npos;
}

bool AsksForUpgrade(const TIdHTTPRequestInfo& ARequestInfo)
{
    return ARequestInfo.RawHeaders.FindHeader("Upgrade") >= 0;
}

// A name for a start of serving that the one before it, in this run or an earlier one, had not.
std::string NewGenerationStart()
{
    std::random_device source;
    const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
    char text[17];
    const auto end = std::to_chars(text, text + sizeof text, value, 36).ptr;
    return std::string(text, end);
}

}  // namespace

// The messages waiting for one channel, and whether it is to close; posted to from any thread,
// taken by the channel's own.
struct TLiveReload::TChannel {
    explicit TChannel(std::string AClient) : Client(std::move(AClient)) {}

    const std::string Client;  // the client address's key (IdClientKey)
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

TLiveReload::TLiveReload() : Pages(ScriptTag, XhtmlScriptTag), GenerationStart(NewGenerationStart()) {}

TLiveReload::~TLiveReload()
{
    StopWatching();
}

void TLiveReload::SetEnabled(bool Value)
{
    if (Value == Enabled)
        return;
    // The channels stay open either way: with the watching stopped nothing reaches them, so
    // pausing them, and a channel opened meanwhile, needs no step of its own.
    Enabled = Value;
    if (Value)
        StartWatching();
    else
        StopWatching();
}

void TLiveReload::ServingStarted(const std::string& ARoot)
{
    Serving = true;
    Root = ARoot;
    {
        std::lock_guard lock(ChannelsLock);
        GenerationStart = NewGenerationStart();
        Batches = 0;
    }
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
        [this](std::size_t Unwatched) {
            if (OnWatchLimit)
                OnWatchLimit(Unwatched);
        });
    Watcher->MaxWatches = MaxWatches;
    Watcher->MissingRootPoll = MissingRootPoll;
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
    return Enabled &&
           (IsHtmlType(ContentType, "text/html") || IsHtmlType(ContentType, "application/xhtml+xml"));
}

std::shared_ptr<const TPageInserts> TLiveReload::InsertsFor(TFileStream& File, const std::string& ContentType)
{
    if (!InsertsInto(ContentType))
        return nullptr;
    return Pages.InsertsFor(File, IsHtmlType(ContentType, "application/xhtml+xml"));
}

std::string TLiveReload::NotFoundBody(const TIdHTTPRequestInfo& ARequestInfo) const
{
    return Enabled && AsksForDocument(ARequestInfo) ? ScriptTag : std::string();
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
    return LiveReloadScript();
}

bool TLiveReload::Answer(TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    // Switched off, a page open from before still finds its channel, paused, instead of retrying
    // into a 404; anything else under the reserved path is the site's again.
    const bool channel = ARequestInfo.Document == ChannelPath;
    if (!ARequestInfo.Document.starts_with(ReservedPath) ||
        (!Enabled && !(channel && AsksForUpgrade(ARequestInfo))))
        return false;
    if (channel) {
        if (AnswerWebSocketHandshake(ARequestInfo, AResponseInfo))
            AResponseInfo.TakeOver = [this, client = IdClientKey(ARequestInfo.RemoteIP)](
                                         TIdContext& AContext) { ServeChannel(AContext, client); };
    } else if (ARequestInfo.Document == ScriptPath) {
        AnswerScript(ARequestInfo, AResponseInfo);
    } else {
        AResponseInfo.SetResponseNo(404);
    }
    return true;
}

void TLiveReload::AnswerScript(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    std::string generation;
    {
        std::lock_guard lock(ChannelsLock);
        generation = Generation();
    }
    // Asked for right after its page, it names the state the page was loaded under.
    std::string script = LiveReloadScript(generation);
    const std::string tag = EntityTagOfText(script);
    AResponseInfo.CacheControl = "no-cache";
    AResponseInfo.CustomHeaders.Add("ETag: " + tag);
    if (IfNoneMatchNames(ARequestInfo, tag)) {
        AResponseInfo.SetResponseNo(304);
        AResponseInfo.ContentType.clear();
        return;
    }
    AResponseInfo.ContentType = ContentTypeOfText("text/javascript", script, false);
    AResponseInfo.SetContentLength(static_cast<std::int64_t>(script.size()));
    AResponseInfo.ContentText = std::move(script);
}

// ---- channels

std::shared_ptr<TLiveReload::TChannel> TLiveReload::OpenChannel(const std::string& Client)
{
    auto channel = std::make_shared<TChannel>(Client);
    {
        std::lock_guard lock(ChannelsLock);
        MakeRoomFor(Client);
        // Its first message names the site's state, taken in the same step as joining, so that
        // no batch falls between the two.
        channel->Post(GenerationMessage());
        Channels.push_back(channel);
    }
    ChannelsChanged.notify_all();
    return channel;
}

void TLiveReload::MakeRoomFor(const std::string& Client)
{
    std::map<std::string, std::size_t> held;
    for (const std::shared_ptr<TChannel>& channel : Channels)
        ++held[channel->Client];
    // One address can take its own oldest channel, never another's, until the whole bound is
    // full; then the address holding the most gives its oldest, so that no host shuts out others.
    std::string giver = Client;
    if (held[Client] < MaxChannelsPerClient) {
        if (Channels.size() < MaxChannels)
            return;
        giver = std::max_element(held.begin(), held.end(), [](const auto& A, const auto& B) {
                    return A.second < B.second;
                })->first;
    }
    const auto oldest = std::find_if(Channels.begin(), Channels.end(),
                                     [&giver](const auto& Channel) { return Channel->Client == giver; });
    (*oldest)->Close(MadeRoomCode);
    Channels.erase(oldest);
}

std::string TLiveReload::Generation() const
{
    return GenerationStart + "." + std::to_string(Batches);
}

std::string TLiveReload::GenerationMessage() const
{
    return "{\"generation\": \"" + Generation() + "\"}";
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
    if (Messages.empty())
        return;
    std::lock_guard lock(ChannelsLock);
    ++Batches;
    const std::string generation = GenerationMessage();
    for (const std::shared_ptr<TChannel>& channel : Channels) {
        for (const std::string& message : Messages)
            channel->Post(message);
        channel->Post(generation);
    }
}

void TLiveReload::ServeChannel(TIdContext& AContext, const std::string& Client)
{
    using Clock = std::chrono::steady_clock;
    const std::shared_ptr<TChannel> channel = OpenChannel(Client);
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
