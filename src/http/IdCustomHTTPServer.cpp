#include "http/IdCustomHTTPServer.h"

#include "http/IdHTTPFraming.h"
#include "platform/ScopeGuard.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace vorbel {

namespace {

constexpr int SwitchingProtocols = 101;
constexpr int BadRequest = 400;
constexpr int RequestEntityTooLarge = 413;
constexpr int RequestURITooLong = 414;
constexpr int RequestHeaderFieldsTooLarge = 431;
constexpr int InternalServerError = 500;

// Reads a line of chunked framing into Line; false when it ends with a bare LF. Those lines end
// with CR LF alone (RFC 9112 section 7.1): the leniency toward a bare LF is for the request line
// and the header fields (RFC 9112 section 2.2), and a proxy in front that read a bare LF otherwise
// would find another end of the body.
bool ReadFramingLine(TIdIOHandler& AIOHandler, int MaxLength, std::string& Line)
{
    Line = AIOHandler.ReadLine("\n", TimeoutDefault, MaxLength);
    return !AIOHandler.ReadLnBareLF();
}

// Whether a response of this status may carry a body at all (RFC 9110 sections 15.2, 15.3.5, 15.4.5).
bool StatusHasBody(int ResponseNo)
{
    return ResponseNo >= 200 && ResponseNo != 204 && ResponseNo != 304;
}

// Reads from now on may wait Milliseconds at most (0: without limit).
void StartReadDeadline(TIdIOHandler& AIOHandler, int Milliseconds)
{
    AIOHandler.SetReadDeadline(Milliseconds > 0 ? std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(Milliseconds)
                                                : TIdIOHandler::NoReadDeadline);
}

// Closes a connection whose client took too long, without waiting for anything more from it.
// With Abandon the connection is reset, so that the system frees at once what the client never
// took, instead of holding it for the client after the close.
void DropConnection(TIdTCPConnection& AConnection, bool Abandon)
{
    if (TIdIOHandlerSocket* socket = AConnection.Socket(); socket && socket->Binding()) {
        socket->Binding()->SetPeerSendsNoMore(true);
        if (Abandon) {
            try {
                socket->Binding()->ResetOnClose();
            } catch (const EIdSocketError&) {
                // Closed already: nothing is left to free.
            }
        }
    }
    AConnection.CloseConnection(false);
}

}  // namespace

TIdCustomHTTPServer::TIdCustomHTTPServer()
{
    SetDefaultPort(80);
}

TIdCustomHTTPServer::~TIdCustomHTTPServer()
{
    try {
        SetActive(false);
    } catch (...) {
        // Nothing can be reported from a destructor; the stop has closed what it could.
    }
}

void TIdCustomHTTPServer::SetActive(bool Value)
{
    if (Value == GetActive())
        return;
    if (Value) {
        StartSessions();
        RunOrUndo([this] { TIdCustomTCPServer::SetActive(true); }, [this] { EndSessions(); });
    } else {
        // The connections end before their sessions (the cleaner's last pass ends them all), so
        // that no handler still uses a session that is being freed.
        RunThenFinally([this] { TIdCustomTCPServer::SetActive(false); }, [this] { EndSessions(); });
    }
}

void TIdCustomHTTPServer::SetSessionState(bool Value)
{
    if (GetActive())
        throw EIdHTTPCannotSwitchSessionStateWhenActive();
    SessionState = Value;
}

void TIdCustomHTTPServer::StartSessions()
{
    if (SessionTimeOut != 0)
        SessionList.SessionTimeout = SessionTimeOut;
    else
        SessionState = false;
    SessionList.OnSessionStart = OnSessionStart;
    SessionList.OnSessionEnd = OnSessionEnd;
    if (SessionState) {
        SessionCleaner = std::make_unique<TIdHTTPSessionCleanerThread>(SessionList);
        SessionCleaner->StartThread();
    }
}

void TIdCustomHTTPServer::EndSessions()
{
    if (SessionCleaner) {
        SessionCleaner->TerminateAndWaitFor();
        SessionCleaner.reset();
    }
    SessionList.Clear();
}

// ---- The connection loop

bool TIdCustomHTTPServer::ServeConnection(TIdContext& AContext)
{
    TIdTCPConnection& connection = *AContext.Connection;
    RunThenFinally([&] { ServeRequests(AContext); }, [&] { connection.CloseConnection(false); });
    return false;
}

void TIdCustomHTTPServer::ServeRequests(TIdContext& AContext)
{
    TIdTCPConnection& connection = *AContext.Connection;
    try {
        for (int served = 0; ServeRequest(AContext, served) == TAfterRequest::Keep; ++served) {
        }
    } catch (const EIdReadTimeout&) {
        DropConnection(connection, false);
    } catch (const EIdSocketError& e) {
        // A send that timed out: the client has read nothing for the whole write timeout.
        if (e.LastError == Id_WSAEWOULDBLOCK)
            DropConnection(connection, true);
        else if (e.LastError != Id_WSAECONNRESET)
            throw;
    } catch (const EIdClosedSocket&) {
        connection.CloseConnection(true);
    }
}

TIdCustomHTTPServer::TAfterRequest TIdCustomHTTPServer::ServeRequest(TIdContext& AContext, int RequestsServed)
{
    TIdTCPConnection& connection = *AContext.Connection;
    TIdIOHandler& io = *connection.IOHandler;
    WaitForRequest(AContext, RequestsServed > 0);
    TIdHTTPRequestInfo request;
    TIdRequestLine parts;
    if (const int refusal = ReadRequest(AContext, request, parts)) {
        RefuseRequest(AContext, request, refusal);
        return TAfterRequest::CloseRefused;
    }
    io.SetReadDeadline(TIdIOHandler::NoReadDeadline);
    AContext.SetWait(TIdContext::TWait::Nothing);
    request.DecodeRequest(parts.Target, ParseParams);
    const bool clientKeeps = ClientKeepsConnection(request);
    const bool persists = clientKeeps && ServerKeepsConnection(RequestsServed + 1);
    // A client that sends no further request (RFC 9112 section 9.6) has sent its whole request:
    // closing need not wait for the client's own close.
    if (TIdIOHandlerSocket* socket = connection.Socket(); socket && socket->Binding() && !clientKeeps)
        socket->Binding()->SetPeerSendsNoMore(true);

    TIdHTTPResponseInfo response(&connection, this);
    response.SetCloseAfterResponse(!persists);
    bool continueProcessing = true;
    request.Session = GetSessionFromCookie(AContext, request, response, continueProcessing);
    response.Session = request.Session;
    if (!Trim(ServerSoftware).empty())
        response.Server = ServerSoftware;
    response.HeadersOnly = request.CommandType == TIdCommandType::Head;
    if (continueProcessing)
        Dispatch(AContext, request, response);
    // A connection that switches protocols speaks the new one from here on, and ends with it. It
    // has a bound of its own and never makes room for others; it leaves this one before its client
    // hears of the switch, so that the client's next connection finds the place free.
    const bool takesOver = response.TakeOver && response.GetResponseNo() == SwitchingProtocols;
    if (takesOver)
        KeepOutsideBound(AContext);
    AContext.SetWait(takesOver ? TIdContext::TWait::Nothing : TIdContext::TWait::Reader);
    SendResponse(response);
    if (!takesOver)
        return response.GetCloseAfterResponse() ? TAfterRequest::CloseNotKept : TAfterRequest::Keep;
    response.TakeOver(AContext);
    return TAfterRequest::CloseTakenOver;
}

int TIdCustomHTTPServer::ReadRequest(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                     TIdRequestLine& Parts)
{
    TIdIOHandler& io = *AContext.Connection->IOHandler;
    // What a client tried stays on record even when it never finished.
    const TScopeFail record([&]() noexcept {
        if (!ARequestInfo.RawHTTPCommand.empty())
            TellRefused(AContext, ARequestInfo, 0);
    });
    StartReadDeadline(io, HeadTimeout);
    TIdBodyFraming framing = TIdBodyFraming::None;
    if (const int refusal = ReadRequestHead(AContext, ARequestInfo, Parts, framing))
        return refusal;
    StartReadDeadline(io, HeadTimeout);
    return ReadBody(AContext, ARequestInfo, framing);
}

void TIdCustomHTTPServer::WaitForRequest(TIdContext& AContext, bool Reused)
{
    TIdIOHandler& io = *AContext.Connection->IOHandler;
    if (io.InputBuffer() && io.InputBuffer()->ByteCount() > 0) {
        AContext.SetWait(TIdContext::TWait::Request);
        return;  // pipelined: the next request has arrived with the last
    }
    StartReadDeadline(io, Reused && KeepAliveTimeout > 0 ? KeepAliveTimeout : IdleTimeout);
    if (!Reused) {
        io.WaitForInput();
        return;
    }
    // Between requests the connection is the first to make room for a new one.
    AContext.SetWait(TIdContext::TWait::NextRequest);
    io.WaitForInput();
    AContext.SetWait(TIdContext::TWait::Request);
}

int TIdCustomHTTPServer::ReadRequestHead(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                         TIdRequestLine& Parts, TIdBodyFraming& Framing)
{
    TIdTCPConnection& connection = *AContext.Connection;
    TIdIOHandler& io = *connection.IOHandler;
    if (TIdIOHandlerSocket* socket = connection.Socket(); socket && socket->Binding())
        ARequestInfo.RemoteIP = socket->Binding()->RemoteIP;
    std::string line;
    try {
        line = ReadRequestLine(io);
        ARequestInfo.RawHTTPCommand = line;
        Parts = SplitRequestLine(line);
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
        // The start of the line, for the record; the connection closes after the answer.
        if (TIdBuffer* buffer = io.InputBuffer()) {
            line = buffer->ExtractText(std::min(buffer->ByteCount(), std::max(MaxRequestLineSize, 1)));
            ARequestInfo.RawHTTPCommand = line.substr(0, line.find('\n'));
        }
        return RequestURITooLong;
    } catch (const EIdHTTPErrorParsingCommand&) {
        return BadRequest;
    }
    ARequestInfo.SetRequestLine(line, Parts);
    ARequestInfo.RawHeaders.Clear();
    if (!ReadHeaders(io, ARequestInfo.RawHeaders, line.size()))
        return RequestHeaderFieldsTooLarge;
    const TIdRequestFraming framing = CheckRequestHead(Parts.Target, Parts.Version, ARequestInfo.RawHeaders);
    if (framing.Refusal != 0)
        return framing.Refusal;
    ARequestInfo.ParseRawHeaders();
    Framing = framing.Body;
    return 0;
}

std::string TIdCustomHTTPServer::ReadRequestLine(TIdIOHandler& AIOHandler) const
{
    // Empty lines before a request are skipped (RFC 9112 section 2.2): some clients end a body
    // with an extra line end.
    constexpr int MaxEmptyLines = 8;
    const int maxLength = MaxRequestLineSize > 0 ? MaxRequestLineSize : -1;
    std::string line;
    for (int empty = 0; line.empty() && empty <= MaxEmptyLines; ++empty)
        line = AIOHandler.ReadLine("\n", TimeoutDefault, maxLength);
    return line;
}

bool TIdCustomHTTPServer::ServerKeepsConnection(int RequestCount) const
{
    return KeepAlive && (MaxRequestsPerConnection <= 0 || RequestCount < MaxRequestsPerConnection);
}

bool TIdCustomHTTPServer::ClientKeepsConnection(const TIdHTTPRequestInfo& ARequestInfo)
{
    // HTTP/1.1 keeps the connection unless asked to close it; HTTP/1.0 only when asked to keep it
    // (RFC 9112 section 9.3). The options of every Connection line count, as one list.
    TStringList values;
    ARequestInfo.RawHeaders.CollectValues("Connection", &values);
    std::string options;
    for (const std::string& value : values)
        options.append(value).append(",");
    if (ConnectionHasOption(options, "close"))
        return false;
    return ARequestInfo.Version != "HTTP/1.0" || ConnectionHasOption(options, "keep-alive");
}

int TIdCustomHTTPServer::ReadBody(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                  TIdBodyFraming Framing)
{
    ARequestInfo.PostStream = CreatePostStream(AContext);
    const bool inMemory = !ARequestInfo.PostStream;
    if (inMemory)
        ARequestInfo.PostStream = std::make_unique<TMemoryStream>();
    ARequestInfo.PostStream->SetPosition(0);
    std::int64_t limit = inMemory ? MaxInMemoryBodySize : std::numeric_limits<std::int32_t>::max();
    if (MaxBodySize > 0)
        limit = std::min(limit, MaxBodySize);
    switch (Framing) {
    case TIdBodyFraming::None:
        // Without Content-Length or Transfer-Encoding a request has no body, POST included (RFC
        // 9112 section 6.3).
        return 0;
    case TIdBodyFraming::Chunked:
        AnswerExpectContinue(AContext, ARequestInfo);
        return ReadChunkedBody(*AContext.Connection->IOHandler, *ARequestInfo.PostStream, limit);
    case TIdBodyFraming::Length:
        break;
    }
    // A length beyond the limit is never allocated: it is refused before any byte of the body is
    // read (the head's checks have refused one that is not decimal digits).
    const std::int64_t length = ARequestInfo.GetContentLength();
    if (length < 0 || length > limit)
        return RequestEntityTooLarge;
    if (length > 0) {
        AnswerExpectContinue(AContext, ARequestInfo);
        AContext.Connection->IOHandler->ReadIntoStream(*ARequestInfo.PostStream, length, false);
    }
    return 0;
}

int TIdCustomHTTPServer::ReadChunkedBody(TIdIOHandler& AIOHandler, TStream& Dest, std::int64_t Limit) const
{
    // A size line, with its extensions, and a trailer line are short; a longer one is a client
    // that tries something else.
    constexpr int MaxChunkLine = 4096;
    constexpr int MaxTrailerLines = 64;
    std::string line;
    try {
        for (std::int64_t total = 0;;) {
            std::int64_t size = 0;
            if (!ReadFramingLine(AIOHandler, MaxChunkLine, line) || !ReadChunkSize(line, size))
                return BadRequest;
            if (size == 0)
                break;
            if (size > Limit - total)
                return RequestEntityTooLarge;
            AIOHandler.ReadIntoStream(Dest, size, false);
            total += size;
            if (!ReadFramingLine(AIOHandler, 2, line) || !line.empty())
                return BadRequest;
        }
        for (int trailers = 0;; ++trailers) {
            if (!ReadFramingLine(AIOHandler, MaxChunkLine, line))
                return BadRequest;
            if (line.empty())
                break;
            if (trailers == MaxTrailerLines)
                return BadRequest;
        }
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
        return BadRequest;
    }
    Dest.SetPosition(0);
    return 0;
}

bool TIdCustomHTTPServer::ReadHeaders(TIdIOHandler& AIOHandler, TStringList& Dest,
                                      std::size_t RequestLineSize)
{
    AIOHandler.CaptureLineLimit = MaximumHeaderLineCount;
    // The request line and its CR LF count against the head's size too.
    AIOHandler.CaptureByteLimit = MaxHeaderSize > 0 ? static_cast<std::int64_t>(MaxHeaderSize) -
                                                          static_cast<std::int64_t>(RequestLineSize) - 2
                                                    : -1;
    try {
        AIOHandler.CaptureLines(Dest, "", true);
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
        return false;
    } catch (const EIdMaxCaptureLineExceeded&) {
        return false;
    }
    return true;
}

void TIdCustomHTTPServer::AnswerExpectContinue(TIdContext& AContext, const TIdHTTPRequestInfo& ARequestInfo)
{
    // A client that expects "100 Continue" holds its body back until it comes or its own wait
    // runs out; an HTTP/1.0 request's expectation is ignored (RFC 9110 section 10.1.1).
    if (!SameText(Trim(ARequestInfo.RawHeaders.HeaderValue("Expect")), "100-continue") ||
        !SameText(ARequestInfo.Version, "HTTP/1.1"))
        return;
    AContext.Connection->IOHandler->WriteText("HTTP/1.1 100 Continue\r\n\r\n");
}

void TIdCustomHTTPServer::RefuseRequest(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Code)
{
    TellRefused(AContext, ARequestInfo, Code);
    AContext.SetWait(TIdContext::TWait::Reader);
    TIdHTTPResponseInfo response(AContext.Connection.get(), this);
    response.SetResponseNo(Code);
    response.SetCloseAfterResponse(true);
    response.ContentType.clear();
    response.SetContentLength(0);
    if (!Trim(ServerSoftware).empty())
        response.Server = ServerSoftware;
    response.SendHeader();
}

void TIdCustomHTTPServer::TellRefused(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                      int Status) noexcept
{
    try {
        // The head may have been refused before it was parsed.
        ARequestInfo.Referer = ARequestInfo.RawHeaders.HeaderValue("Referer");
        ARequestInfo.UserAgent = ARequestInfo.RawHeaders.HeaderValue("User-Agent");
        DoCommandRefused(AContext, ARequestInfo, Status);
    } catch (const std::exception&) {
        // The refusal goes out whatever became of the report.
    }
}

void TIdCustomHTTPServer::NoteNewContext(TIdContext& AContext)
{
    AContext.SetWait(TIdContext::TWait::Request);
}

void TIdCustomHTTPServer::RefuseConnection(TIdIOHandler& AIOHandler, TIdShedReason)
{
    // Sent before anything is read: the client has sent its request already (or does so at
    // once), and the close after it reads only what has arrived.
    AIOHandler.WriteText("HTTP/1.1 503 Service Unavailable\r\nServer: Vorbel/1.0\r\n"
                         "X-Content-Type-Options: nosniff\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void TIdCustomHTTPServer::Dispatch(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                   TIdHTTPResponseInfo& AResponseInfo)
{
    try {
        switch (ARequestInfo.CommandType) {
        case TIdCommandType::Head:
        case TIdCommandType::Get:
        case TIdCommandType::Post:
            DoCommandGet(AContext, ARequestInfo, AResponseInfo);
            break;
        default:
            DoCommandOther(AContext, ARequestInfo, AResponseInfo);
            break;
        }
    } catch (const EIdSocketError&) {
        throw;
    } catch (const std::exception& e) {
        AResponseInfo.SetResponseNo(InternalServerError);
        AResponseInfo.ContentText = e.what();
    }
}

void TIdCustomHTTPServer::SendResponse(TIdHTTPResponseInfo& AResponseInfo)
{
    const bool hasContent = !AResponseInfo.ContentText.empty() || AResponseInfo.GetContentStream();
    if (!AResponseInfo.HeaderHasBeenWritten) {
        // On a connection that stays open the client can only tell where an empty body ends when
        // its length is announced; otherwise it would wait for a close that never comes (RFC 9112
        // section 6.3).
        if (!hasContent && !AResponseInfo.GetCloseAfterResponse() && AResponseInfo.GetContentLength() < 0 &&
            StatusHasBody(AResponseInfo.GetResponseNo()))
            AResponseInfo.SetContentLength(0);
        AResponseInfo.SendHeader();
    }
    if (hasContent)
        AResponseInfo.SendContent();
}

// ---- Sessions

TIdHTTPSession* TIdCustomHTTPServer::GetSessionFromCookie(TIdContext& AContext,
                                                          TIdHTTPRequestInfo& ARequestInfo,
                                                          TIdHTTPResponseInfo& AResponseInfo,
                                                          bool& VContinueProcessing)
{
    VContinueProcessing = true;
    if (!SessionState)
        return nullptr;
    TIdHTTPSession* session = nullptr;
    for (int i = 0; i < ARequestInfo.Cookies.Count() && !session; ++i) {
        if (!SameText(ARequestInfo.Cookies[i].CookieName, SessionIDCookie))
            continue;
        const std::string sessionID = ARequestInfo.Cookies[i].Value;
        session = SessionList.GetSession(sessionID, ARequestInfo.RemoteIP);
        if (!session)
            DoInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, sessionID);
    }
    if (session || !AutoStartSession || !VContinueProcessing)
        return session;
    std::unique_ptr<TIdHTTPSession> supplied = CreateSession(AContext);
    session = supplied ? SessionList.Add(std::move(supplied))
                       : SessionList.CreateUniqueSession(ARequestInfo.RemoteIP);
    TIdCookie& cookie = AResponseInfo.Cookies.Add();
    cookie.CookieName = SessionIDCookie;
    cookie.Value = session->SessionID;
    cookie.Path = "/";
    return session;
}

// ---- Overridable steps

std::unique_ptr<TIdHTTPSession> TIdCustomHTTPServer::CreateSession(TIdContext& AContext)
{
    return OnCreateSession ? OnCreateSession(AContext) : nullptr;
}

void TIdCustomHTTPServer::DoInvalidSession(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                           TIdHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing,
                                           const std::string& AInvalidSessionID)
{
    if (OnInvalidSession)
        OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
}

void TIdCustomHTTPServer::DoCommandGet(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                       TIdHTTPResponseInfo& AResponseInfo)
{
    if (OnCommandGet)
        OnCommandGet(AContext, ARequestInfo, AResponseInfo);
}

void TIdCustomHTTPServer::DoCommandOther(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                         TIdHTTPResponseInfo& AResponseInfo)
{
    if (OnCommandOther)
        OnCommandOther(AContext, ARequestInfo, AResponseInfo);
}

std::unique_ptr<TStream> TIdCustomHTTPServer::CreatePostStream(TIdContext& AContext)
{
    return OnCreatePostStream ? OnCreatePostStream(AContext) : nullptr;
}

void TIdCustomHTTPServer::DoCommandRefused(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Status)
{
    if (OnCommandRefused)
        OnCommandRefused(AContext, ARequestInfo, Status);
}

}  // namespace vorbel
