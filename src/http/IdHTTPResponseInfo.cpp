/*
 * Builds and sends the answer to one HTTP request: a status line, header lines, cookies and a body
 * taken from text, from a stream part with optional inserted texts, or from a file. A handler
 * fills the fields, then SendHeader or SendContent turns them into lines through BuildRawHeaders
 * and HeadText and writes them through the connection's I/O handler. HeaderHasBeenWritten enforces
 * the order: the header goes once, before any body. SendContent then drops the body text, the
 * inserts and the stream.
 */
#include "http/IdHTTPResponseInfo.h"

#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPDate.h"
#include "net/IdTCPConnection.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vorbel {

namespace {

const std::pair<int, const char*> ReasonTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method not allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity To Long"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {426, "Upgrade Required"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
};

// The status that BuildRawHeaders forces whenever AuthRealm is set.
constexpr int Unauthorized = 401;

}  // namespace

std::string ResponseTextFor(int ResponseNo)
{
    const auto found = std::find_if(std::begin(ReasonTexts), std::end(ReasonTexts),
                                    [ResponseNo](const auto& entry) { return entry.first == ResponseNo; });
    // Linear search over the table; for example 404 gives "Not Found", while 299 is not listed and
    // gives "Unknown Response Code".
    return found == std::end(ReasonTexts) ? "Unknown Response Code" : found->second;
}

// ---- TIdResponseHeaderInfo

TIdResponseHeaderInfo::TIdResponseHeaderInfo()
{
    ContentType = "text/html";
}

void TIdResponseHeaderInfo::BuildRawHeaders()
{
    TIdEntityHeaderInfo::BuildRawHeaders();
    if (ContentRangeEnd > 0 || ContentRangeInstanceLength > 0) {
        const std::string range =
            ContentRangeEnd > 0 ? std::to_string(ContentRangeStart) + '-' + std::to_string(ContentRangeEnd)
                                : std::string("*");
        const std::string length =
            ContentRangeInstanceLength > 0 ? std::to_string(ContentRangeInstanceLength) : std::string("*");
        RawHeaders.StoreHeader("Content-Range", "bytes " + range + '/' + length);
    }
    RawHeaders.StoreHeader("Accept-Ranges", AcceptRanges);
}

// ---- TIdHTTPResponseInfo

TIdHTTPResponseInfo::TIdHTTPResponseInfo(TIdTCPConnection* AConnection, TIdCustomHTTPServer* AServer)
    : TCPConnection(AConnection), HTTPServer(AServer)
{
    // -1 means the length is not known yet; SendHeader fills it in from the body before the lines
    // are built.
    SetContentLength(-1);
    RawHeaders.FoldLines = false;
    Server = "Vorbel/1.0";
    ContentType = "text/html";
    SetResponseNo(200);
}

TIdHTTPResponseInfo::~TIdHTTPResponseInfo() = default;

void TIdHTTPResponseInfo::SetResponseNo(int Value)
{
    ResponseNo = Value;
    ResponseText = ResponseTextFor(Value);
}

void TIdHTTPResponseInfo::SetCloseAfterResponse(bool Value)
{
    CloseAfterResponse = Value;
    Connection = Value ? "close" : "keep-alive";
}

void TIdHTTPResponseInfo::BuildRawHeaders()
{
    TIdResponseHeaderInfo::BuildRawHeaders();
    RawHeaders.StoreHeader("Server", Server);
    // A browser reads every answer as the type it names, never as one it guesses from the bytes: a
    // guess could run a file as a page or a script.
    RawHeaders.StoreHeader("X-Content-Type-Options", "nosniff");
    // An origin server with a clock dates every response (RFC 9110 section 6.6.1).
    if (Date <= 0)
        RawHeaders.Add("Date: " + CurrentHttpDate());
    RawHeaders.StoreHeader("Content-Type", ContentType);
    RawHeaders.StoreHeader("Location", Location);
    // With the length still -1, no Content-Length line is sent.
    if (GetContentLength() >= 0)
        RawHeaders.StoreHeader("Content-Length", std::to_string(GetContentLength()));
    if (LastModified > 0)
        RawHeaders.StoreHeader("Last-Modified", FormatHttpDate(LastModified));
    if (!AuthRealm.empty()) {
        // Overrides any status the handler set, so the header carries 401 and its reason text.
        SetResponseNo(Unauthorized);
        RawHeaders.StoreHeader("WWW-Authenticate", "Basic realm=\"" + AuthRealm + '"');
        ContentText = "<HTML><BODY><B>" + std::to_string(Unauthorized) + ' ' + ResponseTextFor(Unauthorized) +
                      "</B></BODY></HTML>";
        // The challenge page replaces whatever body was meant, so the length announced must be
        // its own: a stale or missing length would break the framing of a kept-alive connection.
        SetContentLength(static_cast<std::int64_t>(ContentText.size()));
        RawHeaders.StoreHeader("Content-Length", std::to_string(GetContentLength()));
    }
}

TIdIOHandler& TIdHTTPResponseInfo::IOHandler() const
{
    if (!TCPConnection || !TCPConnection->IOHandler)
        throw EIdException("Not Connected");
    return *TCPConnection->IOHandler;
}

void TIdHTTPResponseInfo::SendHeader()
{
    // Every call after the first throws, including one after an earlier attempt that failed while
    // writing, because the flag is set before anything is sent.
    if (HeaderHasBeenWritten)
        throw EIdHTTPHeaderAlreadyWritten();
    TIdIOHandler& io = IOHandler();
    HeaderHasBeenWritten = true;
    // For example, ContentText "hello" gives 5. A stream part of 10 bytes gives 10. A negative
    // part length takes the whole stream size. Inserted texts are not added here, so a handler
    // using ContentInserts must set the length itself.
    if (GetContentLength() == -1) {
        if (!ContentText.empty())
            SetContentLength(static_cast<std::int64_t>(ContentText.size()));
        else if (ContentStream)
            SetContentLength(ContentStreamLength >= 0 ? ContentStreamLength : ContentStream->GetSize());
    }
    BuildRawHeaders();
    // The head waits for a body that follows, and leaves with it.
    const bool bodyFollows =
        !HeadersOnly && (!ContentText.empty() || (ContentStream && GetContentLength() > 0));
    io.WriteText(HeadText(), bodyFollows);
}

std::string TIdHTTPResponseInfo::HeadText() const
{
    // Built in one buffer and sent in one piece.
    std::string head;
    head.reserve(256);
    const auto addLine = [&head](std::string_view Part, std::string_view Rest = {}) {
        head.append(Part).append(Rest).append("\r\n");
    };
    // For example "HTTP/1.1 404 Not Found".
    addLine("HTTP/1.1 " + std::to_string(ResponseNo) + ' ', ResponseText);
    for (const std::string& line : RawHeaders)
        addLine(line);
    // Cookies go after the stored header lines and are not part of RawHeaders, so BuildRawHeaders
    // never rewrites them.
    for (const TIdCookie& cookie : Cookies)
        addLine("Set-Cookie: ", cookie.GetServerCookie());
    // The empty line ends the header block.
    addLine({});
    return head;
}

void TIdHTTPResponseInfo::SendContent()
{
    if (!HeaderHasBeenWritten)
        SendHeader();
    // For HEAD only the header block goes out, but the content is still dropped below.
    if (!HeadersOnly) {
        TIdIOHandler& io = IOHandler();
        if (!ContentText.empty())
            io.WriteText(ContentText);
        else if (ContentStream)
            WriteContentStream(io);
        else
            io.WriteLine("<HTML><BODY><B>" + std::to_string(ResponseNo) + ' ' + ResponseText +
                         "</B></BODY></HTML>");
    }
    // The body is dropped once it is sent, which also closes a served file through ReleaseContent.
    ContentText.clear();
    ContentInserts.reset();
    ReleaseContent();
}

void TIdHTTPResponseInfo::WriteContentStream(TIdIOHandler& AIOHandler)
{
    // A negative length ignores ContentStreamStart and any inserts.
    if (ContentStreamLength < 0) {
        AIOHandler.WriteStream(*ContentStream, 0, false);
        return;
    }
    // Inserts are checked before the zero-length test, so inserts with a zero length still send
    // their texts.
    if (ContentInserts) {
        WriteContentWithInserts(AIOHandler);
        return;
    }
    if (ContentStreamLength == 0)
        return;
    ContentStream->SetPosition(ContentStreamStart);
    AIOHandler.WriteStream(*ContentStream, ContentStreamLength, false);
}

void TIdHTTPResponseInfo::WriteContentWithInserts(TIdIOHandler& AIOHandler)
{
    ContentStream->SetPosition(ContentStreamStart);
    std::int64_t sent = 0;
    for (const TIdContentInsert& insert : *ContentInserts) {
        // Example: part length 100, inserts at 10 "A" and 150 "B". The first writes 10 bytes, then
        // "A", and sent becomes 10. The second is clamped to 100, writes 90 bytes, then "B" with
        // nothing after it. An insert whose At lies behind sent is written in place without moving
        // the stream back.
        const std::int64_t at = std::min(insert.At, ContentStreamLength);
        if (at > sent)
            AIOHandler.WriteStream(*ContentStream, at - sent, false);
        sent = std::max(sent, at);
        // The second argument tells the handler whether more of the stream is still to follow.
        AIOHandler.WriteText(insert.Text, sent < ContentStreamLength);
    }
    if (ContentStreamLength > sent)
        AIOHandler.WriteStream(*ContentStream, ContentStreamLength - sent, false);
}

std::int64_t TIdHTTPResponseInfo::SendFile(TIdTCPConnection& AConnection, const std::string& FileName)
{
    // The constructor sets "text/html", so the lookup only runs when the handler cleared
    // ContentType. With no server, the fallback type is used.
    if (ContentType.empty()) {
        ContentType = HTTPServer ? HTTPServer->GetMIMETable().GetFileMIMEType(FileName) : std::string();
        if (ContentType.empty())
            ContentType = "application/octet-stream";
    }
    // The stream is opened only to read the size and closes at the end of this statement. The file
    // is read again by WriteFileContents.
    SetContentLength(TFileStream(FileName, fmOpenRead | fmShareDenyWrite).GetSize());
    SendHeader();
    // For HEAD the header carries the file's length, but zero body bytes are reported.
    if (HeadersOnly)
        return 0;
    if (!AConnection.IOHandler)
        throw EIdException("Not Connected");
    return AConnection.IOHandler->WriteFileContents(FileName);
}

}  // namespace vorbel
