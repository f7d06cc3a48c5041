/*
 * Turns a raw HTTP request into a TIdHTTPRequestInfo. SplitRequestLine cuts the request line into
 * command, target and version, and SetRequestLine stores them with the command's type.
 * ParseRawHeaders then fills the fields from RawHeaders, and DecodeRequest reads PostStream and
 * the target into parameters, cookies, document path and Basic credentials. ParseRequest shows the
 * order these calls need: DecodeRequest reads ContentType, Host and PostStream, so headers and
 * body must be in place before it runs.
 */
#include "http/IdHTTPRequestInfo.h"

#include "http/IdDecoderMIME.h"
#include "http/IdURI.h"

#include <algorithm>

namespace vorbel {

namespace {

// In the order of TIdCommandType.
const char* const CommandNames[] = {"UNKNOWN", "HEAD", "GET", "POST", "DELETE", "PUT", "TRACE", "OPTIONS"};

// The match is case-insensitive, and the index found is cast straight to TIdCommandType, so
// CommandNames must keep the enum's order. A name not in the table gives Unknown.
TIdCommandType CommandTypeOf(const std::string& Command)
{
    for (std::size_t i = 0; i < std::size(CommandNames); ++i)
        if (SameText(Command, CommandNames[i]))
            return static_cast<TIdCommandType>(i);
    return TIdCommandType::Unknown;
}

// What trimming drops: blanks and controls.
bool IsBlank(char c)
{
    // The cast makes bytes of 0x80 and above non-blank, while tab, CR and NUL all count as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// Reads the whole stream from its start and then rewinds it to 0, so a later reader of PostStream
// also starts at the beginning.
std::string StreamText(TStream& Stream)
{
    std::string text(static_cast<std::size_t>(Stream.GetSize()), '\0');
    Stream.SetPosition(0);
    Stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    Stream.SetPosition(0);
    return text;
}

}  // namespace

// ---- TIdRequestHeaderInfo

TIdRequestHeaderInfo::TIdRequestHeaderInfo()
{
    TIdRequestHeaderInfo::ResetFields();
}

void TIdRequestHeaderInfo::ResetFields()
{
    // These defaults hold only until ParseRawHeaders, which assigns Accept and UserAgent from the
    // headers.
    Accept = "text/html, */*";
    AcceptCharSet.clear();
    UserAgent = "Mozilla/3.0 (compatible; Vorbel HTTP engine)";
    BasicAuthentication = false;
    Range.clear();
    TIdEntityHeaderInfo::ResetFields();
}

void TIdRequestHeaderInfo::ParseRawHeaders()
{
    // The base class runs first, so the entity fields are filled before the request fields.
    TIdEntityHeaderInfo::ParseRawHeaders();
    Accept = RawHeaders.HeaderValue("Accept");
    AcceptCharSet = RawHeaders.HeaderValue("Accept-Charset");
    AcceptEncoding = RawHeaders.HeaderValue("Accept-Encoding");
    AcceptLanguage = RawHeaders.HeaderValue("Accept-Language");
    Host = RawHeaders.HeaderValue("Host");
    From = RawHeaders.HeaderValue("From");
    Referer = RawHeaders.HeaderValue("Referer");
    UserAgent = RawHeaders.HeaderValue("User-Agent");
    const std::string range = RawHeaders.HeaderValue("Range");
    // Only the text after the first "=" is kept, so "bytes=0-99" gives "0-99" and a value without
    // "=" gives "".
    const std::size_t equals = range.find('=');
    Range = equals == std::string::npos ? std::string() : range.substr(equals + 1);
}

// ---- Request line

TIdRequestLine SplitRequestLine(const std::string& Line)
{
    // LastPos counts from 1 and returns 0 when there is no space. For "GET /a HTTP/1.1" it returns
    // 7: Version is substr(7) = "HTTP/1.1", and Target is substr(0, 6) = "GET /a" until the
    // command is cut off it. Spaces inside the target survive.
    const int lastSpace = LastPos(" ", Line);
    if (lastSpace == 0)
        throw EIdHTTPErrorParsingCommand();
    TIdRequestLine parts;
    parts.Version = Line.substr(static_cast<std::size_t>(lastSpace));
    parts.Target = Line.substr(0, static_cast<std::size_t>(lastSpace - 1));
    parts.Command = FetchToken(parts.Target, " ");
    return parts;
}

// ---- TIdHTTPRequestInfo

void TIdHTTPRequestInfo::SetRequestLine(const std::string& Line, const TIdRequestLine& Parts)
{
    RawHTTPCommand = Line;
    Command = UpperCase(Parts.Command);
    Version = Parts.Version;
    CommandType = CommandTypeOf(Command);
}

void TIdHTTPRequestInfo::DecodeRequest(const std::string& Target, bool ParseParams)
{
    // With a body "a=2" and a target "/p?x=1", UnparsedParams becomes "a=2&x=1" and the document
    // part is "/p".
    FormParams = PostStream ? StreamText(*PostStream) : std::string();
    UnparsedParams = FormParams;
    QueryParams = Target;
    const std::string target = FetchToken(QueryParams, "?");
    if (!QueryParams.empty())
        UnparsedParams = UnparsedParams.empty() ? QueryParams : UnparsedParams + '&' + QueryParams;
    if (ParseParams)
        DecodeParams(SameText(ContentType, "application/x-www-form-urlencoded") ? UnparsedParams
                                                                                : QueryParams);
    DecodeCookies();
    DecodeDocument(target);
    DecodeAuthorization();
}

void TIdHTTPRequestInfo::DecodeParams(const std::string& Text)
{
    Params.Clear();
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t end = Text.find('&', start);
        if (end == std::string::npos)
            end = Text.size();
        std::string piece = Text.substr(start, end - start);
        // The plus signs become spaces before percent decoding, so an encoded "%2B" still decodes
        // to "+". Empty pieces, as in "a&&b", are added as empty entries.
        std::replace(piece.begin(), piece.end(), '+', ' ');
        Params.Add(DecodePercent(piece));
        start = end + 1;
    }
}

void TIdHTTPRequestInfo::DecodeCookies()
{
    TStringList values;
    RawHeaders.CollectValues("cookie", &values);
    // Walked by position, since a request may carry a header block of 16 MiB of cookies: cutting
    // each cookie off a copy of the rest took hours. The blanks after each ";" are skipped; the
    // values come trimmed, so the last cookie has none behind it.
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (std::size_t semicolon = value.find(';'); semicolon != std::string::npos;
             semicolon = value.find(';', start)) {
            Cookies.AddCookie(value.substr(start, semicolon - start));
            start = semicolon + 1;
            // For "a=1; b=2", "a=1" is added, start moves past ";" and the blank to "b", and the
            // tail "b=2" is added after the loop.
            while (start < value.size() && IsBlank(value[start]))
                ++start;
        }
        if (start < value.size())
            Cookies.AddCookie(value.substr(start));
    }
}

void TIdHTTPRequestInfo::DecodeDocument(const std::string& Target)
{
    // The asterisk form of a target is kept as it is, without being split as a URI.
    if (Target == "*") {
        Document = "*";
        return;
    }
    TIdURI uri;
    uri.SplitUri(Target);
    // The parameters part (from an "=" on) is kept as sent.
    Document = DecodePercent(uri.Path) + DecodePercent(uri.Document) + uri.Params;
    // A host from an absolute target fills Host only when the Host header gave none.
    if (!uri.Host.empty() && Host.empty())
        Host = uri.Host;
}

void TIdHTTPRequestInfo::DecodeAuthorization()
{
    std::string authorization = RawHeaders.HeaderValue("Authorization");
    // AuthExists is set for any scheme, even when no credentials are decoded from it.
    AuthExists = !authorization.empty();
    if (!AuthExists)
        return;
    // Credentials of another scheme (a page's bearer token) are no concern of a static server.
    if (!SameText(FetchToken(authorization, " "), "Basic"))
        return;
    std::string credentials = TIdDecoderMIME().DecodeString(authorization);
    // The username ends at the first ":", and the password keeps the rest, colons included.
    AuthUsername = FetchToken(credentials, ":");
    AuthPassword = credentials;
}

// ---- Parsing without a connection

std::unique_ptr<TIdHTTPRequestInfo> ParseRequest(const std::string& RequestLine,
                                                 const std::vector<std::string>& HeaderLines,
                                                 const std::string& Body, bool ParseParams)
{
    // A line without a space throws here, before any request object is made.
    const TIdRequestLine parts = SplitRequestLine(RequestLine);
    auto request = std::make_unique<TIdHTTPRequestInfo>();
    request->SetRequestLine(RequestLine, parts);
    request->RawHeaders.Clear();
    for (const std::string& line : HeaderLines)
        request->RawHeaders.Add(line);
    request->ParseRawHeaders();
    // The body is copied into a memory stream and rewound, and DecodeRequest reads it back as
    // FormParams.
    auto body = std::make_unique<TMemoryStream>();
    body->WriteBuffer(Body.data(), static_cast<std::int64_t>(Body.size()));
    body->SetPosition(0);
    request->PostStream = std::move(body);
    request->DecodeRequest(parts.Target, ParseParams);
    return request;
}

}  // namespace vorbel
