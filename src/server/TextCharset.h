#pragma once

#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace vorbel {

// How many of a file's first bytes decide whether it is UTF-8 text.
inline constexpr std::size_t CharsetHeadSize = 4096;
// How many of those a page's declaration of its own encoding is looked for in, as browsers do.
inline constexpr std::size_t DeclarationHeadSize = 1024;

// Whether answers of Type are text that a charset parameter applies to: text/*, and the script,
// JSON, SVG, manifest and XML types.
bool IsTextType(std::string_view Type);

// The encoding a document of Type names for itself in its first DeclarationHeadSize bytes, where
// its readers look for it: an HTML page's <meta charset> or <meta http-equiv> "charset=", an XML
// document's <?xml encoding?> (SVG too), a stylesheet's @charset; "" when it names none, and for
// other types. Letter case as written.
std::string DeclaredEncoding(std::string_view Type, std::string_view Head);

// Whether Head is valid UTF-8 (RFC 3629). With Cut, more bytes follow, and a character that Head
// ends in the middle of counts as valid.
bool IsValidUtf8(std::string_view Head, bool Cut);

// The Content-Type of an answer of Type whose body starts with Head (Cut when more follows):
// "application/octet-stream" for an unknown (empty) Type; a text type with "; charset=utf-8"
// when Head starts with a UTF-8 byte order mark or is valid UTF-8, unless the document declares
// another encoding, which then holds; any other type as it is.
std::string ContentTypeOfText(const std::string& Type, std::string_view Head, bool Cut);

// The Content-Type each file is served with, decided by ContentTypeOfText from the file's first
// CharsetHeadSize bytes once per version of the file. Used by every connection thread at once.
class TFileContentTypes {
public:
    // The Content-Type of File, whose extension gives Type ("" when unknown). Reads the head of a
    // text file whose version has not been seen; leaves File at its start.
    std::string ContentTypeOf(const std::string& Type, TFileStream& File);

private:
    // A version of a file and the type its extension gives it.
    using TKey =
        std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, std::string>;

    // Decisions kept at most; a full store starts again empty.
    static constexpr std::size_t MaxDecisions = 4096;

    std::mutex Lock;
    std::map<TKey, std::string> Decided;  // under Lock
};

}  // namespace vorbel
