#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorbel {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// A run of bytes of a file: Length bytes from First.
struct TByteRange {
    std::int64_t First = 0;
    std::int64_t Length = 0;
};

// What a "Range" header asks of a file of a given size.
struct TRangeRequest {
    enum TKind { Whole, Partial, Unsatisfiable };
    TKind Kind = Whole;
    TByteRange Range;  // the bytes to send, for Partial
};

// Reads a "Range" value (RFC 9110 section 14.2) against a file of Size bytes. One satisfiable
// byte range is Partial; one that starts at or past the end, or a suffix of 0 bytes, is
// Unsatisfiable. Everything else is Whole: no header, another unit, a syntax error, an empty
// file, and several ranges, which are answered with the whole file.
TRangeRequest ReadRangeRequest(const std::string& Value, std::int64_t Size);

// The strong entity tag of a file version, quotes included.
std::string EntityTagOf(const TFileIdentity& File);
// The strong entity tag of a text served from memory, quotes included: it changes whenever the
// text does.
std::string EntityTagOfText(std::string_view Text);

// How a request for one file is answered.
struct TFileAnswer {
    enum TKind { Whole, Partial, NotModified, RangeNotSatisfiable };
    TKind Kind = Whole;
    TByteRange Range;  // the bytes to send, for Partial
};

// Weighs the request's conditions (If-None-Match before If-Modified-Since, then Range with
// If-Range; RFC 9110 section 13.2.2) against the file. Only GET and HEAD are conditional and
// ranged; NowSeconds is the current time since the Unix epoch.
TFileAnswer DecideFileAnswer(const TIdHTTPRequestInfo& ARequestInfo, const TFileIdentity& File,
                             std::int64_t NowSeconds);

// Fills the response for a request answered from File: the status that DecideFileAnswer
// chooses, the validators, "Cache-Control: no-cache" so that browsers ask again each time, and
// the file (or the part of it) as the body with ContentType. The response takes the file; it is
// closed at once when no byte of it is sent.
void AnswerWithFile(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                    std::unique_ptr<TFileStream> File, const std::string& ContentType);

// Whether a GET or HEAD request has If-None-Match naming Tag (or "*"): the client's copy is
// current (RFC 9110 section 13.1.2).
bool IfNoneMatchNames(const TIdHTTPRequestInfo& ARequestInfo, const std::string& Tag);

// The largest page that gets a tag inserted; a larger one goes as its file is.
inline constexpr std::int64_t MaxTaggedPageSize = std::int64_t{16} << 20;

// Page with Tag inserted before its last "</body>", whatever its letter case, or at its end when
// it has none.
std::string InsertBeforeBodyEnd(std::string Page, std::string_view Tag);

// Whether the page in File, Size bytes, can take a tag: not larger than MaxTaggedPageSize and not
// UTF-16 by its byte order mark (the tag's bytes would not be text there). Leaves File at its start.
bool TakesTag(TFileStream& File, std::int64_t Size);

// The page in File, at most Size bytes from its start, with Tag inserted (InsertBeforeBodyEnd).
std::string ReadTaggedPage(TFileStream& File, std::int64_t Size, std::string_view Tag);

// As AnswerWithFile, for an HTML page that gets Tag inserted where TakesTag allows. The page with
// the tag is a variant of its own: its length, an entity tag that is never the file's, and no
// Last-Modified, so that no cache mixes it with the file's bytes; If-None-Match is weighed against
// that tag (If-Modified-Since not at all), and a Range is answered with the whole page.
void AnswerWithTaggedPage(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                          std::unique_ptr<TFileStream> File, const std::string& ContentType,
                          std::string_view Tag);

// Makes a 404 answer carry Page, the site's own page for it, whole, as text/html and never
// cached; with a Tag, inserted as for AnswerWithTaggedPage. Without a Page the answer has no body.
void AnswerNotFound(TIdHTTPResponseInfo& AResponseInfo, std::unique_ptr<TFileStream> Page,
                    std::string_view Tag);

}  // namespace vorbel
