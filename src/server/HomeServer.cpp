#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "net/IdStack.h"
#include "platform/Classes.h"
#include "platform/DateUtils.h"
#include "platform/Paths.h"
#include "server/FileAnswer.h"
#include "server/LiveReload.h"
#include "server/MapDocument.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vorbel {

THomeServer* HomeServer = nullptr;

namespace {

// Indexed by the new state of serving.
const char* const ServerStateLines[2] = {"--- SERVER STOP ---- ", "--- SERVER START --- "};

// Entries written since the program started; the log is flushed at every eleventh.
// Changed only under LogLock.
std::uint32_t LogFlushCounter = 0;

const char* const LineEnd = "\r\n";

std::string LogDateTime()
{
    return DateTimeToLocaleText(Now());
}

// Appends Text to Out with every byte for which Plain is false percent-encoded.
template <class TPlain> void AppendPercentEncoded(std::string& Out, std::string_view Text, TPlain Plain)
{
    static const char Hex[] = "0123456789ABCDEF";
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (Plain(byte)) {
            Out += c;
        } else {
            Out += '%';
            Out += Hex[byte >> 4];
            Out += Hex[byte & 0xF];
        }
    }
}

// A request path as it may stand in a Location header: one leading "/" (two would name another
// host), and every byte outside the path characters of RFC 3986 percent-encoded, so that control
// bytes can never end the header.
std::string EncodeLocationPath(const std::string& Document)
{
    const std::size_t start = std::min(Document.find_first_not_of('/'), Document.size());
    std::string encoded = "/";
    AppendPercentEncoded(encoded, std::string_view(Document).substr(start), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    });
    return encoded;
}

// The query of a request target as it may follow a Location path: "?" and the query as sent (its
// escapes stay as they are), with every byte that may not stand in a URI percent-encoded.
std::string EncodeLocationQuery(const std::string& Query)
{
    if (Query.empty())
        return {};
    std::string encoded = "?";
    AppendPercentEncoded(encoded, Query, [](unsigned char c) {
        return c > 0x20 && c < 0x7F &&
               std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
    });
    return encoded;
}

// A log value as text on one line: bytes below 0x20 and 0x7F are written as "\xHH", a backslash
// as "\\". A value longer than MaxSize is cut to fit, with the count of bytes left out at its end,
// so that no client can write lines of its own into the log, steer a terminal that shows it, or
// fill the disk with it.
std::string EscapeLogValue(const std::string& Value, std::size_t MaxSize)
{
    static const char Hex[] = "0123456789ABCDEF";
    // Room left for the longest marker of a cut.
    const std::size_t room = MaxSize - 40;
    std::string escaped;
    std::size_t keptSize = 0;  // the escaped length that still leaves room for the marker
    std::size_t keptBytes = 0;
    std::size_t i = 0;
    for (; i < Value.size() && escaped.size() <= MaxSize; ++i) {
        const auto c = static_cast<unsigned char>(Value[i]);
        if (c < 0x20 || c == 0x7F) {
            escaped += "\\x";
            escaped += Hex[c >> 4];
            escaped += Hex[c & 0xF];
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped += static_cast<char>(c);
        }
        if (escaped.size() <= room) {
            keptSize = escaped.size();
            keptBytes = i + 1;
        }
    }
    if (i == Value.size() && escaped.size() <= MaxSize)
        return escaped;
    escaped.resize(keptSize);
    return escaped + "...[" + std::to_string(Value.size() - keptBytes) + " bytes cut]";
}

// Takes a request body without keeping it: the site serves files and reads no body.
class TDiscardStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override { return Count; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}
};

// Clients of a web server speak first: a connection reaches its thread only once its request has
// arrived, so the thread does not start just to wait for it. A client that stays silent is still
// accepted, after a second or so, when the system stops holding it back.
void DeferAcceptUntilRequest(TIdCustomTCPServer& AServer)
{
    constexpr int WaitSeconds = 1;
    for (int i = 0; i < AServer.Bindings().Count(); ++i) {
        try {
            AServer.Bindings()[i].SetIntOption(Id_IPPROTO_TCP, Id_TCP_DEFER_ACCEPT, WaitSeconds);
        } catch (const EIdSocketError&) {
            // Without it connections are accepted at once, which serves them just as well.
        }
    }
}

// Serving only reads: a method that would change or probe the site is refused, and names the
// methods there are (RFC 9110 sections 15.5.6 and 9.3.7).
void AnswerOtherMethod(TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    constexpr int NoContent = 204;
    constexpr int MethodNotAllowed = 405;
    const bool options = ARequestInfo.CommandType == TIdCommandType::Options;
    AResponseInfo.SetResponseNo(options ? NoContent : MethodNotAllowed);
    AResponseInfo.ContentType.clear();
    if (!options)
        AResponseInfo.SetContentLength(0);
    AResponseInfo.CustomHeaders.Add("Allow: GET, HEAD, POST");
}

}  // namespace

THomeServer::THomeServer(std::string ALogFileName)
    : Server(std::make_unique<TIdHTTPServer>()), LiveReload(std::make_unique<TLiveReload>()),
      LogFileName(std::move(ALogFileName))
{
    // A browser opens several connections at once, and a benchmark hundreds: with a short queue
    // the kernel drops their SYNs while the listener hands over, and each dropped client waits a
    // whole second before it tries again.
    Server->ListenQueue = Id_SOMAXCONN;
    // A client on the network must not be able to hold threads, memory or descriptors without
    // end, by staying silent, sending or reading slowly, or sending without limit.
    Server->MaxConnections = MaxConnections;
    Server->IdleTimeout = IdleTimeout;
    // Browsers and other clients keep a connection for the next request; a connection that waits
    // for one makes room for a new connection when the bound is reached.
    Server->KeepAlive = true;
    Server->KeepAliveTimeout = KeepAliveTimeout;
    Server->MaxRequestsPerConnection = MaxRequestsPerConnection;
    Server->MaxRequestLineSize = MaxRequestLineSize;
    Server->HeadTimeout = HeadTimeout;
    Server->WriteTimeout = WriteTimeout;
    Server->MaxHeaderSize = MaxHeaderSize;
    Server->MaxBodySize = MaxBodySize;
    Server->OnCreatePostStream = [](TIdContext&) { return std::make_unique<TDiscardStream>(); };
    Server->OnAfterBind = [](TIdCustomTCPServer& AServer) { DeferAcceptUntilRequest(AServer); };
    Server->OnCommandGet = [this](TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                  TIdHTTPResponseInfo& AResponseInfo) {
        HandleCommandGet(AContext, ARequestInfo, AResponseInfo);
    };
    Server->OnCommandOther = [](TIdContext&, TIdHTTPRequestInfo& ARequestInfo,
                                TIdHTTPResponseInfo& AResponseInfo) {
        AnswerOtherMethod(ARequestInfo, AResponseInfo);
    };
}

THomeServer::~THomeServer()
{
    // Nothing may leave a destructor: a failing stop or close has nobody left to tell.
    try {
        SetActive(false);
    } catch (...) {
    }
    try {
        SetLogEnabled(false);
    } catch (...) {
    }
}

bool THomeServer::GetActive() const
{
    return Server->GetActive();
}

void THomeServer::SetActive(bool Value)
{
    if (Server->GetActive() == Value)
        return;
    if (Value)
        ServedRoot = SiteRoot;
    try {
        Server->SetActive(Value);
        if (Value)
            LiveReload->ServingStarted(ServedRoot);
        else
            LiveReload->ServingStopped();
        if (LogEnabled)
            WriteServerStateLine();
    } catch (const EIdCouldNotBindSocket& e) {
        const std::string& text = e.LastError == Id_WSAEACCES ? CurrentText.PortDenied : CurrentText.PortBusy;
        throw Exception(WithPort(text, static_cast<unsigned>(GetPort())));
    } catch (const Exception& e) {
        throw Exception(e.Message);
    }
}

int THomeServer::GetPort() const
{
    return Server->GetDefaultPort();
}

void THomeServer::SetPort(int Value)
{
    Server->SetDefaultPort(Value);
}

bool THomeServer::GetKeepAlive() const
{
    return Server->KeepAlive;
}

void THomeServer::SetKeepAlive(bool Value)
{
    // Connection threads read the setting without a lock: it changes only while none runs.
    if (!Server->GetActive())
        Server->KeepAlive = Value;
}

bool THomeServer::GetLiveReload() const
{
    return LiveReload->GetEnabled();
}

void THomeServer::SetLiveReload(bool Value)
{
    LiveReload->SetEnabled(Value);
}

void THomeServer::SetOnWatchLimit(TWatchLimitEvent Handler)
{
    LiveReload->SetOnWatchLimit(std::move(Handler));
}

// ---- the request log

void THomeServer::SetLogEnabled(bool Value)
{
    std::lock_guard lock(LogLock);
    if (Value == LogEnabled)
        return;
    // Whatever fails, the log ends up either open and on or closed and off.
    try {
        if (Value) {
            OpenLog();
            WriteLog(std::string("=== LOG START === ") + LogDateTime() + LineEnd);
            FlushLog();
        } else {
            WriteLog(std::string("=== LOG STOP ==== ") + LogDateTime() + LineEnd + LineEnd);
            FlushLog();
            LogFile.reset();
        }
    } catch (...) {
        LogFile.reset();
        LogBuffer.clear();
        LogEnabled = false;
        throw;
    }
    LogEnabled = Value;
}

// Caller holds LogLock.
void THomeServer::OpenLog()
{
    // Appends to an existing log, creates a missing one; the exclusive lock lets others read it
    // but keeps a second writer out.
    const unsigned mode =
        FileExists(LogFileName) ? fmOpenWrite | fmShareExclusive : fmCreate | fmShareExclusive;
    try {
        LogFile = std::make_unique<TFileStream>(LogFileName, mode);
        LogFile->Seek(0, TSeekOrigin::soEnd);
    } catch (const EStreamError& e) {
        throw EInOutError(e.ErrorCode, e.Message);
    }
}

// Caller holds LogLock. Output collects in LogBuffer until FlushLog, or until 128 bytes stand.
void THomeServer::WriteLog(const std::string& Text)
{
    LogBuffer += Text;
    if (LogBuffer.size() >= LogBufferSize)
        FlushLog();
}

// Caller holds LogLock.
void THomeServer::FlushLog()
{
    if (LogBuffer.empty())
        return;
    try {
        LogFile->WriteBuffer(LogBuffer.data(), static_cast<std::int64_t>(LogBuffer.size()));
    } catch (const EStreamError& e) {
        LogBuffer.clear();
        throw EInOutError(e.ErrorCode, e.Message);
    }
    LogBuffer.clear();
}

// Caller holds LogLock.
void THomeServer::SwitchLogOffAfterFailure(const std::string& Message)
{
    LogFile.reset();
    LogBuffer.clear();
    LogEnabled = false;
    if (OnLogFailed)
        OnLogFailed(Message);
}

void THomeServer::WriteServerStateLine()
{
    std::lock_guard lock(LogLock);
    if (!LogFile)
        return;
    // Serving has switched already; a log that cannot record it must not undo that.
    try {
        WriteLog(ServerStateLines[GetActive() ? 1 : 0] + LogDateTime() + "  " + SiteRoot + LineEnd);
        FlushLog();
    } catch (const Exception& e) {
        SwitchLogOffAfterFailure(e.Message);
    }
}

void THomeServer::WriteRequestEntry(const TIdHTTPRequestInfo& ARequestInfo)
{
    std::string entry = EscapeLogValue(ARequestInfo.RemoteIP, MaxLogValueSize) + " - [" + LogDateTime() +
                        "] \"" + EscapeLogValue(ARequestInfo.RawHTTPCommand, MaxLogValueSize) + "\" - \"" +
                        EscapeLogValue(ARequestInfo.Referer, MaxLogValueSize) + "\" - \"" +
                        EscapeLogValue(ARequestInfo.UserAgent, MaxLogValueSize) + "\"";
    std::lock_guard lock(LogLock);
    // The log may have been switched off since LogEnabled was read.
    if (!LogFile)
        return;
    // The request is served whatever becomes of its log entry.
    try {
        WriteLog(entry);
        FlushLog();
        // The line end waits in the buffer for the next write, flush or close.
        WriteLog(LineEnd);
        if (++LogFlushCounter > 10) {
            LogFlushCounter = 0;
            FlushLog();
        }
    } catch (const Exception& e) {
        SwitchLogOffAfterFailure(e.Message);
    }
}

// ---- serving

void THomeServer::HandleCommandGet(TIdContext&, TIdHTTPRequestInfo& ARequestInfo,
                                   TIdHTTPResponseInfo& AResponseInfo)
{
    if (LogEnabled)
        WriteRequestEntry(ARequestInfo);

    if (LiveReload->Answer(ARequestInfo, AResponseInfo))
        return;
    const TMappedDocument mapped = MapDocument(ServedRoot, ARequestInfo.Document);
    ARequestInfo.Document = mapped.MappedDocument;
    if (mapped.FilePath.empty()) {
        AnswerMissing(ARequestInfo, AResponseInfo);
        return;
    }
    if (mapped.NamesFolder && mapped.MappedDocument.back() != '/') {
        // Relative links of the folder's page resolve against the folder only with its "/".
        AResponseInfo.SetResponseNo(301);
        AResponseInfo.Location =
            EncodeLocationPath(mapped.MappedDocument + "/") + EncodeLocationQuery(ARequestInfo.QueryParams);
        return;
    }
    std::unique_ptr<TFileStream> file;
    try {
        file =
            std::make_unique<TFileStream>(mapped.FilePath, fmOpenRead | fmOpenRegularOnly | fmShareDenyNone);
    } catch (const EFOpenError& e) {
        // The error's text, which names the file's full path, stays in the server.
        if (OpenFailureStatus(e.ErrorCode) == 404)
            AnswerMissing(ARequestInfo, AResponseInfo);
        else
            AResponseInfo.SetResponseNo(OpenFailureStatus(e.ErrorCode));
        return;
    }
    const std::string type = Server->GetMIMETable().GetFileMIMEType(mapped.FilePath);
    if (LiveReload->InsertsInto(type))
        AnswerWithTaggedPage(ARequestInfo, AResponseInfo, std::move(file), type, TLiveReload::ScriptTag);
    else
        AnswerWithFile(ARequestInfo, AResponseInfo, std::move(file), type);
    if (OnFileServed)
        OnFileServed(mapped.FilePath);
}

int THomeServer::OpenFailureStatus(int ErrorCode)
{
    // Out of descriptors or memory the file is there, only not now: the client may try again.
    // A file the server may not read, one gone since it was found, or one that is no regular file
    // is not there for the client.
    return ErrorCode == EMFILE || ErrorCode == ENFILE || ErrorCode == ENOMEM ? 503 : 404;
}

void THomeServer::AnswerMissing(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    // The site's own page for a missing one, as static hosts serve it; a page that cannot be read
    // leaves the answer without a body.
    std::unique_ptr<TFileStream> page;
    if (const TMappedDocument notFound = MapDocument(ServedRoot, "/404.html");
        !notFound.FilePath.empty() && !notFound.NamesFolder) {
        try {
            page = std::make_unique<TFileStream>(notFound.FilePath,
                                                 fmOpenRead | fmOpenRegularOnly | fmShareDenyNone);
        } catch (const EFOpenError&) {
        }
    }
    AnswerNotFound(AResponseInfo, std::move(page),
                   LiveReload->InsertsInto("text/html") ? TLiveReload::ScriptTag : "");
    // The server's own paths are no broken link of the site.
    if (OnNotFound && !ARequestInfo.Document.starts_with(TLiveReload::ReservedPath))
        OnNotFound(ARequestInfo.Document);
}

}  // namespace vorbel
