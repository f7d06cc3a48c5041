// Whole requests from raw bytes, cut the way the connection loop cuts them: the request line up
// to the first line end, header lines up to the first empty line, the rest as the body.
//
// Invariants: only a request line without a blank fails, with its own exception (credentials of
// a scheme other than Basic are left alone); the request line's parts are kept as sent; the body
// arrives whole as FormParams with the stream rewound; a path target gives a document that starts
// with "/"; the length fields agree with each other. The body's bytes, sent again as Basic
// credentials, come back as the user name before their first colon and the password after it.

#include "FuzzCheck.h"
#include "http/IdHTTPRequestInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbel::fuzz {
namespace {

struct TRawRequest {
    std::string RequestLine;
    std::vector<std::string> HeaderLines;
    std::string Body;
};

// The next line of Text from Start: up to LF, without a CR before it; Start moves past the LF.
std::string NextLine(const std::string& Text, std::size_t& Start)
{
    std::size_t end = Text.find('\n', Start);
    if (end == std::string::npos)
        end = Text.size();
    std::string line = Text.substr(Start, end - Start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    Start = end + 1;
    return line;
}

TRawRequest Cut(const std::string& Text)
{
    TRawRequest raw;
    std::size_t start = 0;
    raw.RequestLine = NextLine(Text, start);
    while (start < Text.size()) {
        std::string line = NextLine(Text, start);
        if (line.empty())
            break;
        raw.HeaderLines.push_back(std::move(line));
    }
    if (start < Text.size())
        raw.Body = Text.substr(start);
    return raw;
}

// What the request line gives as the target: between the first blank and the last one.
std::string TargetOf(const std::string& Line)
{
    const std::size_t last = Line.rfind(' ');
    const std::size_t first = Line.find(' ');
    return first == last ? std::string() : Line.substr(first + 1, last - first - 1);
}

void CheckRequest(const TRawRequest& Raw, const TIdHTTPRequestInfo& Request)
{
    const std::string what = "request " + Shown(Raw.RequestLine);
    if (Request.RawHTTPCommand != Raw.RequestLine)
        Fail(what + " keeps the line as " + Shown(Request.RawHTTPCommand));
    if (Request.Version != Raw.RequestLine.substr(Raw.RequestLine.rfind(' ') + 1))
        Fail(what + " gives the version " + Shown(Request.Version));
    if (Request.Command != UpperCase(Request.Command))
        Fail(what + " gives a command not upper-cased: " + Shown(Request.Command));
    if (Request.FormParams != Raw.Body)
        Fail(what + " loses body bytes: " + Shown(Request.FormParams));
    if (!Request.PostStream || Request.PostStream->GetPosition() != 0 ||
        Request.PostStream->GetSize() != static_cast<std::int64_t>(Raw.Body.size()))
        Fail(what + " leaves the body stream elsewhere than at its start");
    if (Request.GetHasContentLength() != (Request.GetContentLength() >= 0) ||
        Request.GetContentLength() > INT32_MAX)
        Fail(what + " gives the length " + std::to_string(Request.GetContentLength()));

    const std::string target = TargetOf(Raw.RequestLine);
    std::string path = target.substr(0, target.find('?'));
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t question = target.find('?');
    if (Request.QueryParams != (question == std::string::npos ? std::string() : target.substr(question + 1)))
        Fail(what + " gives the query " + Shown(Request.QueryParams));
    // A path, or an absolute URL whose path the split starts with "/".
    const bool pathTarget = (!path.empty() && path[0] == '/') || path.find("://") != std::string::npos;
    if (pathTarget && (Request.Document.empty() || Request.Document[0] != '/'))
        Fail(what + " gives the document " + Shown(Request.Document));
    if (Request.AuthExists != !Request.RawHeaders.HeaderValue("Authorization").empty())
        Fail(what + " sees credentials that are not there, or misses them");
}

std::string Base64(const std::string& Text)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < Text.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, Text.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < count ? static_cast<unsigned char>(Text[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            encoded += k <= count ? Alphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return encoded;
}

void CheckCredentials(const std::string& Credentials)
{
    const std::string authorization = "Authorization: Basic " + Base64(Credentials);
    const auto request = ParseRequest("GET / HTTP/1.1", {authorization});
    const std::size_t colon = Credentials.find(':');
    const std::string user = Credentials.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : Credentials.substr(colon + 1);
    if (!request->AuthExists || request->AuthUsername != user || request->AuthPassword != password)
        Fail(Shown(authorization) + " gives " + Shown(request->AuthUsername) + " and " +
             Shown(request->AuthPassword));
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vorbel;
    const fuzz::TRawRequest raw = fuzz::Cut(std::string(reinterpret_cast<const char*>(Data), Size));
    for (const bool parseParams : {true, false}) {
        try {
            const auto request = ParseRequest(raw.RequestLine, raw.HeaderLines, raw.Body, parseParams);
            fuzz::CheckRequest(raw, *request);
        } catch (const EIdHTTPErrorParsingCommand&) {
            if (raw.RequestLine.find(' ') != std::string::npos)
                fuzz::Fail("a request line with a blank is refused: " + fuzz::Shown(raw.RequestLine));
        }
    }
    fuzz::CheckCredentials(raw.Body);
    return 0;
}
