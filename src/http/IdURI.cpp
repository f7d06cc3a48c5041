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
    std::size_t i = 0;
    while (i < Text.size()) {
        if (Text[i] != '%') {
            result += Text[i++];
            continue;
        }
        const std::size_t first = i + 1;
        const std::size_t last = std::min(i + 3, Text.size());
        i = last;
        if (first == last || !std::all_of(Text.begin() + static_cast<std::ptrdiff_t>(first),
                                          Text.begin() + static_cast<std::ptrdiff_t>(last), IsHexDigit))
            continue;
        int code = 0;
        for (std::size_t k = first; k < last; ++k)
            code = code * 16 + HexValue(Text[k]);
        result += static_cast<char>(code);
    }
    return result;
}

}  // namespace vorbel
