#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "net/IdStack.h"
#include "platform/AppendFile.h"
#include "platform/Classes.h"
#include "platform/DateUtils.h"
#include "platform/Paths.h"
#include "platform/ScopeGuard.h"
#include "server/FileAnswer.h"
#include "server/LiveReload.h"
#include "server/MapDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace vorbel {

THomeServer* HomeServer = nullptr;

namespace {

// Indexed by the new state of serving.
const char* const ServerStateLines[2] = {"--- SERVER STOP ---- ", "--- SERVER START --- "};

// Heads of the lines that tell what the server did beside serving; as long as ServerStateLines.
const char* const ConnectionNoteHead = "--- CONNECTION ----- ";
const char* const ListenerNoteHead = "--- LISTEN FAILED -- ";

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

// The code point of the UTF-8 sequence at Text[At] and its length, or a length of 0 where none
// starts (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t Utf8SequenceAt(std::string_view Text, std::size_t At, char32_t& CodePoint)
{
    const auto lead = static_cast<unsigned char>(Text[At]);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        CodePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        CodePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        CodePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (Text.size() - At < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(Text[At + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        CodePoint = CodePoint << 6 | (next & 0x3F);
    }
    if (CodePoint < least || CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
        return 0;
    return length;
}

// Characters that are text but would mislead a reader of the log: C1 controls (a terminal takes
// U+009B for CSI), the marks and controls that reorder what is shown, and the separators some
// viewers break lines at.
bool MisleadsReader(char32_t CodePoint)
{
    return (CodePoint >= 0x80 && CodePoint <= 0x9F) || CodePoint == 0x061C || CodePoint == 0x200E ||
           CodePoint == 0x200F || (CodePoint >= 0x202A && CodePoint <= 0x202E) ||
           (CodePoint >= 0x2066 && CodePoint <= 0x2069) || CodePoint == 0x2028 || CodePoint == 0x2029;
}

// Appends the escape of one byte, "\xHH".
void AppendByteEscape(std::string& Out, unsigned char Byte)
{
    static const char Hex[] = "0123456789ABCDEF";
    Out += "\\x";
    Out += Hex[Byte >> 4];
    Out += Hex[Byte & 0xF];
}

// Appends the unit of Value at At, escaped, and answers its length in bytes.
std::size_t AppendEscapedUnit(std::string& Out, std::string_view Value, std::size_t At)
{
    const auto c = static_cast<unsigned char>(Value[At]);
    if (c < 0x20 || c == 0x7F || c == '"') {
        AppendByteEscape(Out, c);
        return 1;
    }
    if (c == '\\') {
        Out += "\\\\";
        return 1;
    }
    if (c < 0x80) {
        Out += static_cast<char>(c);
        return 1;
    }
    char32_t codePoint = 0;
    const std::size_t length = Utf8SequenceAt(Value, At, codePoint);
    if (length == 0) {
        AppendByteEscape(Out, c);
        return 1;
    }
    if (MisleadsReader(codePoint)) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(codePoint));
        Out += escape;
    } else {
        Out.append(Value.substr(At, length));
    }
    return length;
}

// A log value as text on one line that reads only one way: a byte below 0x20, 0x7F and '"' are
// written as "\xHH", a backslash as "\\", a byte that is not part of valid UTF-8 as "\xHH", and the
// characters that would mislead a reader (MisleadsReader) as "\u{XXXX}"; other UTF-8 text stays as
// it is, so that Cyrillic reads as Cyrillic. A value longer than MaxSize is cut to fit, between
// whole characters, with the count of bytes left out at its end, so that no client can write lines
// or fields of its own into the log, steer a terminal that shows it, or fill the disk with it.
std::string EscapeLogValue(const std::string& Value, std::size_t MaxSize)
{
    // Room left for the longest marker of a cut.
    const std::size_t room = MaxSize - 40;
    std::string escaped;
    std::size_t keptSize = 0;  // the escaped length that still leaves room for the marker
    std::size_t keptBytes = 0;
    std::size_t i = 0;
    while (i < Value.size() && escaped.size() <= MaxSize) {
        i += AppendEscapedUnit(escaped, Value, i);
        if (escaped.size() <= room) {
            keptSize = escaped.size();
            keptBytes = i;
        }
    }
    if (i == Value.size() && escaped.size() <= MaxSize)
        return escaped;
    escaped.resize(keptSize);
    return escaped + "...[" + std::to_string(Value.size() - keptBytes) + " bytes cut]";
}

// What a connection closed without being served tells the log.
std::string ShedNote(TIdShedReason Reason, const std::string& RemoteIP, std::uint64_t Count, int Bound,
                     int Share)
{
    const std::string client = "a connection of " + EscapeLogValue(RemoteIP, 64);
    const std::string count = " (" + std::to_string(Count) + " so far; more of the same are only counted)";
    switch (Reason) {
    case TIdShedReason::MadeRoom:
        return client + " was closed to make room at the bound of " + std::to_string(Bound) + count;
    case TIdShedReason::ShareHeld:
        return client + " was refused: that client holds its share of " + std::to_string(Share) + count;
    case TIdShedReason::Full:
        return client + " was refused: " + std::to_string(Bound) + " connections are busy" + count;
    case TIdShedReason::FairShare:
        return client + " was refused: the bound of " + std::to_string(Bound) +
               " is full and that client holds its fair share of it" + count;
    case TIdShedReason::NoThread:
        break;
    }
    return client + " was refused: no thread could be had for it" + count;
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
    Server->MaxConnectionsPerClient = MaxConnectionsPerClient;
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
    Server->OnCommandOther = [this](TIdContext&, TIdHTTPRequestInfo& ARequestInfo,
                                    TIdHTTPResponseInfo& AResponseInfo) {
        if (LogEnabled)
            WriteRequestEntry(ARequestInfo);
        AnswerOtherMethod(ARequestInfo, AResponseInfo);
    };
    // The log shows what every client tried, answered by the handler or not.
    Server->OnCommandRefused = [this](TIdContext&, TIdHTTPRequestInfo& ARequestInfo, int) {
        if (LogEnabled)
            WriteRequestEntry(ARequestInfo);
    };
    Server->OnConnectionShed = [this](TIdShedReason Reason, const std::string& RemoteIP) {
        if (LogEnabled)
            WriteNote(ConnectionNoteHead, ShedNote(Reason, RemoteIP, Server->GetShedCount(Reason),
                                                   Server->MaxConnections, Server->MaxConnectionsPerClient));
    };
    Server->OnListenException = [this](TIdThread&, const std::exception& E) { ListenFailed(E); };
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
    // Bindings made beforehand name their own port; those a start makes take the default.
    TIdSocketHandles& bindings = Server->Bindings();
    for (int i = 0; i < bindings.Count(); ++i)
        if (bindings[i].Port != 0)
            return bindings[i].Port;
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
    const TScopeFail closeLog([this]() noexcept {
        LogFile.reset();
        LogEnabled = false;
    });
    if (Value) {
        OpenLog();
        WriteLog(std::string("=== LOG START === ") + LogDateTime() + LineEnd);
    } else {
        WriteLog(std::string("=== LOG STOP ==== ") + LogDateTime() + LineEnd + LineEnd);
        LogFile.reset();
    }
    LogEnabled = Value;
}

// Caller holds LogLock.
void THomeServer::OpenLog()
{
    // Appends to an existing log, creates a missing one; the exclusive lock lets others read it
    // but keeps a second writer out.
    try {
        LogFile = std::make_unique<TAppendFile>(LogFileName);
    } catch (const EStreamError& e) {
        throw EInOutError(e.ErrorCode, e.Message);
    }
}

// Caller holds LogLock.
void THomeServer::WriteLog(const std::string& Text)
{
    std::int64_t size = 0;
    try {
        size = LogFile->Append(Text);
    } catch (const EStreamError& e) {
        throw EInOutError(e.ErrorCode, e.Message);
    }
    if (MaxLogSize > 0 && size > MaxLogSize)
        RotateLog();
}

// Caller holds LogLock.
void THomeServer::RotateLog()
{
    // The full log keeps its lock until the new one holds its own: no second writer gets between.
    std::unique_ptr<TAppendFile> full = std::move(LogFile);
    RenameReplacing(LogFileName, LogFileName + ".1");
    OpenLog();
    full.reset();
    std::string start = std::string("=== LOG START === ") + LogDateTime() + LineEnd;
    if (GetActive())
        start += ServerStateLine();
    LogFile->Append(start);
}

// Caller holds LogLock.
void THomeServer::SwitchLogOffAfterFailure(const std::string& Message)
{
    LogFile.reset();
    LogEnabled = false;
    if (OnLogFailed)
        OnLogFailed(Message);
}

std::string THomeServer::ServerStateLine() const
{
    // The window may choose another root while connection threads rotate the log; the line names
    // the one being served, which only a start changes.
    return ServerStateLines[GetActive() ? 1 : 0] + LogDateTime() + "  " + ServedRoot + LineEnd;
}

void THomeServer::WriteServerStateLine()
{
    std::lock_guard lock(LogLock);
    if (!LogFile)
        return;
    // Serving has switched already; a log that cannot record it must not undo that.
    try {
        WriteLog(ServerStateLine());
    } catch (const Exception& e) {
        SwitchLogOffAfterFailure(e.Message);
    }
}

void THomeServer::WriteRequestEntry(const TIdHTTPRequestInfo& ARequestInfo)
{
    // The entry and its line end go in one write: a process killed meanwhile leaves the entry
    // whole or absent, and never glues the next one to it.
    const std::string entry = EscapeLogValue(ARequestInfo.RemoteIP, MaxLogValueSize) + " - [" +
                              LogDateTime() + "] \"" +
                              EscapeLogValue(ARequestInfo.RawHTTPCommand, MaxLogValueSize) + "\" - \"" +
                              EscapeLogValue(ARequestInfo.Referer, MaxLogValueSize) + "\" - \"" +
                              EscapeLogValue(ARequestInfo.UserAgent, MaxLogValueSize) + "\"" + LineEnd;
    std::lock_guard lock(LogLock);
    // The log may have been switched off since LogEnabled was read.
    if (!LogFile)
        return;
    // The request is served whatever becomes of its log entry.
    try {
        WriteLog(entry);
    } catch (const Exception& e) {
        SwitchLogOffAfterFailure(e.Message);
    }
}

void THomeServer::WriteNote(const char* Head, const std::string& Text)
{
    const std::string line = Head + LogDateTime() + "  " + Text + LineEnd;
    std::lock_guard lock(LogLock);
    if (!LogFile)
        return;
    try {
        WriteLog(line);
    } catch (const Exception& e) {
        SwitchLogOffAfterFailure(e.Message);
    }
}

void THomeServer::ListenFailed(const std::exception& E)
{
    // The listener goes on with the next connection; a failure that repeats is told once.
    if (!ListenFailures.Pass())
        return;
    const std::string message = std::string("Accepting a connection failed: ") + E.what();
    if (LogEnabled)
        WriteNote(ListenerNoteHead, EscapeLogValue(message, MaxLogValueSize));
    if (OnListenFailed)
        OnListenFailed(message);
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
        if (const int status = OpenFailureStatus(e.ErrorCode); status != 404)
            AResponseInfo.SetResponseNo(status);
        else
            AnswerMissing(ARequestInfo, AResponseInfo);
        return;
    }
    const std::string type =
        ContentTypes.ContentTypeOf(Server->GetMIMETable().GetFileMIMEType(mapped.FilePath), *file);
    if (std::shared_ptr<const TPageInserts> inserts = LiveReload->InsertsFor(*file, type))
        AnswerWithTaggedPage(ARequestInfo, AResponseInfo, std::move(file), type, std::move(inserts));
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
    // The site's page goes out with the charset its bytes call for, as any page does.
    const std::string type = page ? ContentTypes.ContentTypeOf("text/html", *page) : std::string();
    std::shared_ptr<const TPageInserts> inserts = page ? LiveReload->InsertsFor(*page, type) : nullptr;
    AnswerNotFound(AResponseInfo, std::move(page), std::move(inserts),
                   LiveReload->NotFoundBody(ARequestInfo));
    if (!type.empty())
        AResponseInfo.ContentType = type;
    // The server's own paths are no broken link of the site.
    if (OnNotFound && !ARequestInfo.Document.starts_with(TLiveReload::ReservedPath))
        OnNotFound(ARequestInfo.Document);
}

}  // namespace vorbel
