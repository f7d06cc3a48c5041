#pragma once

#include "platform/Classes.h"
#include "server/PageInserts.h"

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

// As AnswerWithFile, for a page that gets Inserts. The page with them is a variant of its own: its
// length, an entity tag that is never the file's and changes with what is inserted, and no
// Last-Modified, so that no cache mixes it with the file's bytes; If-None-Match is weighed against
// that tag (If-Modified-Since not at all), and a Range is answered with the whole page. The file
// goes by the system's file transfer between the inserted texts; nothing of it is held.
void AnswerWithTaggedPage(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                          std::unique_ptr<TFileStream> File, const std::string& ContentType,
                          std::shared_ptr<const TPageInserts> Inserts);

// Makes a 404 answer carry Page, the site's own page for it, whole, as text/html and never
// cached, with Inserts when there are any. Without a Page the body is Fallback, as text/html, and
// none when Fallback is empty.
void AnswerNotFound(TIdHTTPResponseInfo& AResponseInfo, std::unique_ptr<TFileStream> Page,
                    std::shared_ptr<const TPageInserts> Inserts, const std::string& Fallback);

}  // namespace vorbel
