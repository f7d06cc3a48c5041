#pragma once

#include "http/IdEntityHeaderInfo.h"
#include "http/IdServerCookies.h"
#include "net/IdStack.h"
#include "platform/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorbel {

class TIdContext;
class TIdTCPConnection;
class TIdCustomHTTPServer;
class TIdHTTPSession;
class TIdIOHandler;

// A response's header block was to be sent a second time.
class EIdHTTPHeaderAlreadyWritten : public EIdException {
public:
    EIdHTTPHeaderAlreadyWritten() : EIdException("Header has already been written.") {}
};

// Text sent within a response's content stream: Text goes right before the byte At of the body's
// part of the stream (counted from ContentStreamStart; At equal to the part's length is its end).
struct TIdContentInsert {
    std::int64_t At = 0;
    std::string Text;
};
using TIdContentInserts = std::vector<TIdContentInsert>;

// The header fields of a response.
class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
    TIdResponseHeaderInfo();

    // Adds "Content-Range" and "Accept-Ranges" to the entity lines.
    void BuildRawHeaders() override;

    std::string AcceptRanges;
    std::string Location;
    std::string Server;
    std::string ProxyConnection;
};

// The response to one request, as the request handler fills it.
class TIdHTTPResponseInfo : public TIdResponseHeaderInfo {
public:
    // Status 200 "OK", Content-Type "text/html", Server "Vorbel/1.0", no body. The connection
    // and the server are borrowed.
    TIdHTTPResponseInfo(TIdTCPConnection* AConnection, TIdCustomHTTPServer* AServer);
    ~TIdHTTPResponseInfo() override;

    // Builds the lines the header block sends (never folded). With AuthRealm set, the response
    // becomes a Basic challenge: status 401, "WWW-Authenticate", and a short page as the body.
    void BuildRawHeaders() override;

    int GetResponseNo() const { return ResponseNo; }
    // Stores the status code and sets ResponseText to its reason.
    void SetResponseNo(int Value);

    bool GetCloseAfterResponse() const { return CloseAfterResponse; }
    // Also sets Connection to "close" or "keep-alive".
    void SetCloseAfterResponse(bool Value);

    TStream* GetContentStream() const { return ContentStream.get(); }
    // Takes the body stream; one attached before is freed.
    void SetContentStream(std::unique_ptr<TStream> Value) { ContentStream = std::move(Value); }
    // Frees the content stream, closing a served file.
    void ReleaseContent() { ContentStream.reset(); }

    // Sends the status line, the header lines and the cookies as one block. A missing
    // Content-Length is taken from ContentText, else from the content stream. Throws
    // EIdHTTPHeaderAlreadyWritten the second time, and the connection's errors.
    void SendHeader();
    // Sends the body (ContentText, else the content stream's part, else a short status page),
    // after the header when it has not gone yet; then drops the content. With HeadersOnly only
    // the header goes.
    void SendContent();
    // Sends the header and then the whole file to AConnection; returns the body bytes sent. An
    // empty ContentType becomes the type of the file's extension, "application/octet-stream"
    // when the server's MIME table does not know it.
    virtual std::int64_t SendFile(TIdTCPConnection& AConnection, const std::string& FileName);

    std::string AuthRealm;
    TIdServerCookies Cookies;
    std::string ContentText;  // the body; wins over the content stream
    bool HeaderHasBeenWritten = false;
    std::string ResponseText;
    TIdHTTPSession* Session = nullptr;  // the request's session, borrowed
    // Set for the answer to HEAD: the header block is that of GET, Content-Length included, and
    // no body byte is ever sent (RFC 9110 section 9.3.2).
    bool HeadersOnly = false;
    // The part of the content stream that is the body: ContentStreamLength bytes from
    // ContentStreamStart. A negative length sends the whole stream from its start.
    std::int64_t ContentStreamStart = 0;
    std::int64_t ContentStreamLength = -1;
    // Texts sent between the bytes of the content stream's part, in the order of their At, so that
    // a changed file still goes by the system's file transfer around them. Content-Length counts
    // them; they need a ContentStreamLength of 0 or more.
    std::shared_ptr<const TIdContentInserts> ContentInserts;
    // Set by a handler that switches the connection to another protocol with status 101 (RFC 9110
    // section 15.2.2): once the answer has gone, the engine calls it on the connection's thread,
    // and it owns the connection until it returns; the connection then closes. The engine calls it
    // only after a 101. Meanwhile the connection stays outside the connection bound
    // (TIdCustomTCPServer::KeepOutsideBound), which so never closes it to make room.
    std::function<void(TIdContext& AContext)> TakeOver;

private:
    // The I/O handler of the response's connection. Throws EIdException "Not Connected" without one.
    TIdIOHandler& IOHandler() const;
    // The status line, the header lines and the cookies, each ended by CR LF, and the empty line.
    std::string HeadText() const;
    void WriteContentStream(TIdIOHandler& AIOHandler);
    void WriteContentWithInserts(TIdIOHandler& AIOHandler);

    TIdTCPConnection* TCPConnection;
    TIdCustomHTTPServer* HTTPServer;
    int ResponseNo = 0;
    bool CloseAfterResponse = false;
    std::unique_ptr<TStream> ContentStream;
};

// The reason text of a status code; "Unknown Response Code" for a code without one.
std::string ResponseTextFor(int ResponseNo);

}  // namespace vorbel
