#pragma once

#include "http/IdHTTPFraming.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"
#include "http/IdHTTPSession.h"
#include "http/IdMimeTable.h"
#include "net/IdCustomTCPServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorbel {

// SessionState was to be switched while the server serves.
class EIdHTTPCannotSwitchSessionStateWhenActive : public EIdException {
public:
    EIdHTTPCannotSwitchSessionStateWhenActive()
        : EIdException("Cannot change session state when the server is active.")
    {
    }
};

// A request handler: it fills the response, and reports failure only by throwing.
using TIdHTTPCommandEvent = std::function<void(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                               TIdHTTPResponseInfo& AResponseInfo)>;
// Told of a request the server answered itself before any handler: Status is the refusal sent (400,
// 413, 414, 431, 501, 505), or 0 for a request cut short after its line (a timeout, the client
// gone), which gets no answer. The request holds its line and RemoteIP, and the Referer and
// User-Agent of the header lines read before the refusal.
using TIdHTTPRefusedEvent =
    std::function<void(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Status)>;
// Gives the stream that receives a request's body; none leaves it to a memory stream.
using TOnCreatePostStream = std::function<std::unique_ptr<TStream>(TIdContext& AContext)>;
// Gives a session for a request that needs a new one; none leaves it to the session list.
using TOnCreateSession = std::function<std::unique_ptr<TIdHTTPSession>(TIdContext& AContext)>;
// Told about a session cookie that names no session; clearing VContinueProcessing keeps the
// request from its handler (the response's header is still sent).
using TIdHTTPInvalidSessionEvent = std::function<void(
    TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
    bool& VContinueProcessing, const std::string& AInvalidSessionID)>;

// An HTTP/1.1 server: on every accepted connection it reads requests, builds their request and
// response records, hands both to the request handler and sends the response. Settings are set
// before the start and only read while it serves; the handlers run on connection threads.
class TIdCustomHTTPServer : public TIdCustomTCPServer {
public:
    // The name of the cookie that carries the session ID.
    static constexpr const char* SessionIDCookie = "IDHTTPSESSIONID";
    // The largest body the server reads into a memory stream of its own; a longer one is refused
    // with 413. A stream from OnCreatePostStream takes any length that fits 32 bits.
    static constexpr std::int64_t MaxInMemoryBodySize = std::int64_t{64} << 20;

    // Port 80, keep-alive off, parameters parsed, sessions off.
    TIdCustomHTTPServer();
    // Stops serving.
    ~TIdCustomHTTPServer() override;

    // Starting prepares the sessions (SessionTimeOut 0 switches them off) before listening.
    // Stopping ends the session cleaner, closes every connection and waits for its thread, then
    // ends every session. Throws as TIdCustomTCPServer::SetActive does.
    void SetActive(bool Value) override;

    bool GetSessionState() const { return SessionState; }
    // Throws EIdHTTPCannotSwitchSessionStateWhenActive while the server is active.
    void SetSessionState(bool Value);

    TIdMimeTable& GetMIMETable() { return MIMETable; }
    const TIdMimeTable& GetMIMETable() const { return MIMETable; }
    TIdHTTPDefaultSessionList& GetSessionList() { return SessionList; }

    // Whether a connection may carry several requests: those of HTTP/1.1 unless the request says
    // "Connection: close", those of HTTP/1.0 that say "Connection: keep-alive" (RFC 9112 section
    // 9.3). Off, every response closes its connection.
    bool KeepAlive = false;
    // With KeepAlive: the most requests one connection carries (0 for no limit), and how long
    // (ms) a connection may wait for its next request before it is closed (0: IdleTimeout).
    int MaxRequestsPerConnection = 0;
    int KeepAliveTimeout = 0;
    bool ParseParams = true;
    std::string ServerSoftware;  // when not blank, the Server header of every response
    int MaximumHeaderLineCount = 1024;
    // Bounds on what a client may make the server wait for or hold, each 0 for none. IdleTimeout
    // (ms): a new connection that sends no byte of its first request for so long is closed.
    // HeadTimeout (ms): the request line and headers must arrive within so long of the request's
    // first bytes, and its body within so long again. MaxHeaderSize: the bytes of the request
    // line and headers together; a larger head is answered 431. MaxRequestLineSize: the longest
    // request line (0: the I/O handler's line limit); a longer one is answered 414. MaxBodySize:
    // the largest body read, into any stream; a larger one is answered 413. A refused request
    // closes its connection; a connection past a timeout is closed without a reply.
    int IdleTimeout = 0;
    int HeadTimeout = 0;
    int MaxHeaderSize = 0;
    int MaxRequestLineSize = 0;
    std::int64_t MaxBodySize = 0;
    int SessionTimeOut = 0;  // milliseconds
    bool AutoStartSession = false;

    TIdHTTPCommandEvent OnCommandOther;
    // Called on the connection's thread; what it throws is ignored.
    TIdHTTPRefusedEvent OnCommandRefused;
    TOnCreateSession OnCreateSession;
    TIdHTTPInvalidSessionEvent OnInvalidSession;
    TOnSessionStartEvent OnSessionStart;
    TOnSessionEndEvent OnSessionEnd;

protected:
    // Serves requests until one's response closes the connection or an error ends it; then closes
    // the connection. Always false: the connection's thread ends afterwards.
    bool ServeConnection(TIdContext& AContext) override;
    // A new connection waits for its first request from the start.
    void NoteNewContext(TIdContext& AContext) override;
    // Answers 503: the client may try again later.
    void RefuseConnection(TIdIOHandler& AIOHandler, TIdShedReason Reason) override;

    virtual std::unique_ptr<TIdHTTPSession> CreateSession(TIdContext& AContext);
    virtual void DoInvalidSession(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                  TIdHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing,
                                  const std::string& AInvalidSessionID);
    virtual void DoCommandGet(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                              TIdHTTPResponseInfo& AResponseInfo);
    virtual void DoCommandOther(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                TIdHTTPResponseInfo& AResponseInfo);
    virtual std::unique_ptr<TStream> CreatePostStream(TIdContext& AContext);
    virtual void DoCommandRefused(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Status);

    // The handler for HEAD, GET and POST.
    TIdHTTPCommandEvent OnCommandGet;
    TOnCreatePostStream OnCreatePostStream;

private:
    // The connection's requests until one closes it; a timeout, a client that takes nothing for the
    // write timeout, a reset or a closed socket end them quietly.
    void ServeRequests(TIdContext& AContext);
    // What becomes of a connection once a request has had its answer, and why.
    enum class TAfterRequest {
        // It carries the client's next request.
        Keep,
        // The request was refused before it was read whole: where the next one would begin is
        // not known.
        CloseRefused,
        // The client asked to close, or the server keeps it no longer (KeepAlive off, the cap on
        // requests per connection).
        CloseNotKept,
        // The protocol a 101 switched to had the connection, and has ended with it.
        CloseTakenOver,
    };

    // One request and its response, after RequestsServed others on the connection, then the
    // protocol that a 101 switches to (TIdHTTPResponseInfo::TakeOver).
    TAfterRequest ServeRequest(TIdContext& AContext, int RequestsServed);
    // Waits for the first bytes of the next request: IdleTimeout on a new connection,
    // KeepAliveTimeout on a Reused one, which meanwhile waits for its NextRequest (TIdContext::TWait).
    void WaitForRequest(TIdContext& AContext, bool Reused);
    // Reads the request and its body; answers the status that refuses it, 0 when it was read whole.
    // A request cut short after its line is told of (OnCommandRefused) before the failure goes on.
    int ReadRequest(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, TIdRequestLine& Parts);
    // Reads the request line and the header lines into ARequestInfo and checks them. Answers the
    // status that refuses the request (400, 414, 431, 501, 505), 0 when its body can be read as
    // Framing says.
    int ReadRequestHead(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, TIdRequestLine& Parts,
                        TIdBodyFraming& Framing);
    // The request line, after the empty lines a client may send before it.
    std::string ReadRequestLine(TIdIOHandler& AIOHandler) const;
    // Whether the server keeps a connection open after its RequestCount-th request.
    bool ServerKeepsConnection(int RequestCount) const;
    // Whether the client expects the connection to carry another request after this one.
    static bool ClientKeepsConnection(const TIdHTTPRequestInfo& ARequestInfo);
    // Reads the body into the request's PostStream, as Framing says. Answers the status that
    // refuses the request instead (400 for a length that is not a decimal number or chunks that
    // do not parse, 413 for a body beyond 32 bits, beyond MaxBodySize or, for the server's own
    // memory stream, beyond MaxInMemoryBodySize), 0 when the body was read.
    int ReadBody(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, TIdBodyFraming Framing);
    // Reads chunks of at most Limit bytes in all into Dest and drops the trailer lines; answers as
    // ReadBody does.
    int ReadChunkedBody(TIdIOHandler& AIOHandler, TStream& Dest, std::int64_t Limit) const;
    // Reads the header lines into Dest. False when they are more than MaximumHeaderLineCount, or
    // with the request line's RequestLineSize bytes pass MaxHeaderSize, or one is longer than a
    // line may be.
    bool ReadHeaders(TIdIOHandler& AIOHandler, TStringList& Dest, std::size_t RequestLineSize);
    // Tells a client that waits before sending its body to send it now.
    void AnswerExpectContinue(TIdContext& AContext, const TIdHTTPRequestInfo& ARequestInfo);
    // Tells OnCommandRefused of ARequestInfo, then sends it a bodiless answer with status Code.
    void RefuseRequest(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Code);
    // DoCommandRefused, with the request's Referer and User-Agent as far as they were read.
    void TellRefused(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, int Status) noexcept;
    // The request handler's turn; its failures other than socket errors become a 500 page.
    void Dispatch(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);
    void SendResponse(TIdHTTPResponseInfo& AResponseInfo);
    // The request's session from its cookie, or a new one with AutoStartSession; none when
    // sessions are off. VContinueProcessing tells whether the handler runs.
    TIdHTTPSession* GetSessionFromCookie(TIdContext& AContext, TIdHTTPRequestInfo& ARequestInfo,
                                         TIdHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing);
    void StartSessions();
    // Stops the session cleaner and ends every session.
    void EndSessions();

    bool SessionState = false;
    TIdHTTPDefaultSessionList SessionList;
    TIdMimeTable MIMETable;
    std::unique_ptr<TIdHTTPSessionCleanerThread> SessionCleaner;
};

}  // namespace vorbel
