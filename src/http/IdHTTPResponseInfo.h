#pragma once

#include "http/IdEntityHeaderInfo.h"
#include "http/IdServerCookies.h"
#include "platform/Classes.h"

#include <string>

namespace vorbel {

class TIdTCPConnection;
class TIdCustomHTTPServer;
class TIdHTTPSession;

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
    // Releases the content stream as ReleaseContent does.
    ~TIdHTTPResponseInfo() override;

    // Builds the lines the header block sends (never folded). With AuthRealm set, the response
    // becomes a Basic challenge: status 401, "WWW-Authenticate", and a short page as the body.
    void BuildRawHeaders() override;

    int GetResponseNo() const { return ResponseNo; }
    // Stores the status code and sets ResponseText to its reason; 404 also closes the connection
    // after the response.
    void SetResponseNo(int Value);

    bool GetCloseAfterResponse() const { return CloseAfterResponse; }
    // Also sets Connection to "close" or "keep-alive".
    void SetCloseAfterResponse(bool Value);

    TStream* GetContentStream() const { return ContentStream; }
    // Attaches the body stream; one already attached is released first (freed when
    // FreeContentStream is set).
    void SetContentStream(TStream* Value);
    // Frees the content stream when FreeContentStream is set, and detaches it in any case.
    void ReleaseContent();

    std::string AuthRealm;
    TIdServerCookies Cookies;
    std::string ContentText;  // the body; wins over the content stream
    bool FreeContentStream = true;
    bool HeaderHasBeenWritten = false;
    std::string ResponseText;
    TIdHTTPSession* Session = nullptr;  // the request's session, borrowed

private:
    TIdTCPConnection* TCPConnection;
    TIdCustomHTTPServer* HTTPServer;
    int ResponseNo = 0;
    bool CloseAfterResponse = false;
    TStream* ContentStream = nullptr;
};

// The reason text of a status code; "Unknown Response Code" for a code without one.
std::string ResponseTextFor(int ResponseNo);

}  // namespace vorbel
