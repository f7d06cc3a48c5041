#pragma once

#include <string>
#include <string_view>

namespace vorbel {

// The parts of a request target or URL.
class TIdURI {
public:
    // Takes Text apart into the fields below, replacing every backslash by "/" first. An
    // absolute URL ("http://host:80/dir/doc") fills every part; a target that starts with "/"
    // fills Path (up to its last "/"), Document and Params. Params start at the first "?" or,
    // failing that, at the first "=", and lose a "#..." tail to Bookmark.
    void SplitUri(const std::string& Text);

    std::string Protocol;
    std::string Username;
    std::string Password;
    std::string Host;  // an IPv6 literal without its brackets
    std::string Port;
    std::string Path;
    std::string Document;
    std::string Params;
    std::string Bookmark;
};

// Decodes every "%hh" of Text into its byte. A "%" not followed by two hex digits stays as it is,
// and so does "+".
std::string DecodePercent(const std::string& Text);

// Whether a request target can be read only one way: no space and no control byte (RFC 9112
// section 3.2). Bytes beyond ASCII pass, as clients send UTF-8 paths unescaped.
bool IsSoundRequestTarget(std::string_view Target);

// Whether a Host field value, without its surrounding blanks, is a host with an optional port
// (RFC 9112 section 3.2, RFC 3986 section 3.2.2): a registered name or IPv4 address of
// unreserved characters, sub-delimiters and percent escapes, or an IP literal in brackets; the
// port, after ":", decimal digits. Empty is sound: a client sends it for a target without one.
bool IsSoundHost(std::string_view Value);

}  // namespace vorbel
