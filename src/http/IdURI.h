#pragma once

#include <string>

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

}  // namespace vorbel
