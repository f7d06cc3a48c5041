#include "http/IdURI.h"

#include "http/IdHeaderList.h"

#include <algorithm>

namespace vorbel {

namespace {

// Splits the part of a target from its path on: the path runs to the last "/" before the
// parameters, which start at the first "?" or, failing that, the first "=".
void SplitPathAndParams(const std::string& Text, std::string& Path, std::string& Document,
                        std::string& Params)
{
    std::size_t query = Text.find('?');
    if (query == std::string::npos)
        query = Text.find('=');
    const std::size_t end = query == std::string::npos ? Text.size() : query;
    const std::size_t slash = end == 0 ? std::string::npos : Text.rfind('/', end - 1);
    const std::size_t documentStart = slash == std::string::npos ? 0 : slash + 1;
    Path = Text.substr(0, documentStart);
    Document = Text.substr(documentStart, end - documentStart);
    Params = query == std::string::npos ? std::string() : Text.substr(query);
}

void SplitHostAndPort(const std::string& Authority, std::string& Host, std::string& Port)
{
    if (!Authority.empty() && Authority[0] == '[') {
        const std::size_t close = Authority.find(']');
        if (close == std::string::npos) {
            Host = Authority.substr(1);
            return;
        }
        Host = Authority.substr(1, close - 1);
        if (close + 1 < Authority.size() && Authority[close + 1] == ':')
            Port = Authority.substr(close + 2);
        return;
    }
    std::string rest = Authority;
    Host = FetchToken(rest, ":");
    Port = rest;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Unreserved characters and sub-delimiters (RFC 3986 section 2).
bool IsNameChar(char c)
{
    return IsAsciiAlphanumeric(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A reg-name or IPv4 address: name characters and "%" with two hexadecimal digits.
bool IsRegisteredName(std::string_view Name)
{
    for (std::size_t i = 0; i < Name.size(); ++i) {
        if (Name[i] == '%') {
            if (i + 2 >= Name.size() || !IsHexDigit(Name[i + 1]) || !IsHexDigit(Name[i + 2]))
                return false;
            i += 2;
        } else if (!IsNameChar(Name[i])) {
            return false;
        }
    }
    return true;
}

// The inside of an IP literal's brackets: an IPv6 address, told by its hexadecimal digits,
// colons and dots, or "v", a version and "." before name characters and colons (IPvFuture).
bool IsIPLiteral(std::string_view Literal)
{
    if (!Literal.empty() && (Literal.front() == 'v' || Literal.front() == 'V')) {
        const std::size_t dot = Literal.find('.');
        if (dot == std::string_view::npos || dot == 1 || dot + 1 == Literal.size())
            return false;
        const std::string_view version = Literal.substr(1, dot - 1);
        const std::string_view rest = Literal.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), IsHexDigit) &&
               std::all_of(rest.begin(), rest.end(), [](char c) { return IsNameChar(c) || c == ':'; });
    }
    return Literal.find(':') != std::string_view::npos &&
           std::all_of(Literal.begin(), Literal.end(),
                       [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

bool IsPort(std::string_view Port)
{
    return std::all_of(Port.begin(), Port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void TIdURI::SplitUri(const std::string& Text)
{
    // No code page of this platform has double-byte characters whose second byte could be a
    // backslash, so every backslash is a path delimiter.
    std::string uri = Text;
    std::replace(uri.begin(), uri.end(), '\\', '/');

    *this = TIdURI();
    bool bookmarkFound = false;
    if (const std::size_t scheme = uri.find("://"); scheme != std::string::npos) {
        Protocol = uri.substr(0, scheme);
        uri.erase(0, scheme + 3);
        std::string authority = FetchToken(uri, "/");
        if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
            std::string userInfo = authority.substr(0, at);
            authority.erase(0, at + 1);
            Username = FetchToken(userInfo, ":");
            Password = Username.empty() ? std::string() : userInfo;
        }
        SplitHostAndPort(authority, Host, Port);
        SplitPathAndParams(uri, Path, Document, Params);
        Path = '/' + Path;
        if (const std::size_t hash = Document.find('#'); hash != std::string::npos) {
            Bookmark = Document.substr(hash + 1);
            Document.erase(hash);
            bookmarkFound = true;
        }
    } else {
        SplitPathAndParams(uri, Path, Document, Params);
    }
    if (!bookmarkFound) {
        if (const std::size_t hash = Params.find('#'); hash != std::string::npos) {
            Bookmark = Params.substr(hash + 1);
            Params.erase(hash);
        }
    }
}

std::string DecodePercent(const std::string& Text)
{
    std::string result;
    result.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // Only "%" and two hexadecimal digits is an escape; anything else is what it says, so that
        // "50%off.html" names that file and "/index.html%" never names "/index.html".
        if (Text[i] == '%' && i + 2 < Text.size() && IsHexDigit(Text[i + 1]) && IsHexDigit(Text[i + 2])) {
            result += static_cast<char>(HexValue(Text[i + 1]) * 16 + HexValue(Text[i + 2]));
            i += 2;
        } else {
            result += Text[i];
        }
    }
    return result;
}

bool IsSoundRequestTarget(std::string_view Target)
{
    // A space or control byte inside the target is read differently by other parsers: one cuts
    // the line there, another ends it at a bare CR, another drops a NUL.
    return std::none_of(Target.begin(), Target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool IsSoundHost(std::string_view Value)
{
    std::string_view rest = Value;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || !IsIPLiteral(rest.substr(1, close - 1)))
            return false;
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        if (!IsRegisteredName(rest.substr(0, colon)))
            return false;
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    }
    return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
}

}  // namespace vorbel
