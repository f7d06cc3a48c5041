/*
 * Decides and fills HTTP answers for files served from disk: conditional requests, one byte range,
 * or pages with inserted texts. DecideFileAnswer reads the request's validators and Range header
 * and picks whole, partial, not modified or unsatisfiable; AnswerWithFile turns that choice into
 * status, headers and a bounded stream. Tagged pages carry entity tags marked with their inserts
 * and get no range support. Entity tags come from the file's inode, size and modification time, so
 * any rewrite changes them.
 */
#include "server/FileAnswer.h"

#include "http/IdHTTPDate.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <string_view>
#include <utility>

namespace vorbel {

namespace {

constexpr int PartialContent = 206;
constexpr int NotModified = 304;
constexpr int RangeNotSatisfiable = 416;
constexpr int NotFound = 404;

std::string_view TrimBlanks(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// A non-empty run of decimal digits; a number beyond 64 bits reads as the largest one, which is
// past the end of any file.
bool ReadDecimal(std::string_view Text, std::int64_t& Value)
{
    if (Text.empty())
        return false;
    constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();
    Value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Value is past (Largest - digit) / 10 exactly when Value * 10 + digit would overflow, so
        // the check comes before the multiplication.
        Value = Value > (Largest - digit) / 10 ? Largest : Value * 10 + digit;
    }
    return true;
}

// One range of a Range header: "first-last", "first-" or "-suffix".
TRangeRequest ReadOneRange(std::string_view Range, std::int64_t Size)
{
    const std::size_t dash = Range.find('-');
    // Returning {} here and below leaves the header without effect: DecideFileAnswer returns the
    // same default as when no Range header is present.
    if (dash == std::string_view::npos)
        return {};
    const std::string_view firstText = Range.substr(0, dash);
    const std::string_view lastText = Range.substr(dash + 1);
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (firstText.empty()) {
        std::int64_t suffix = 0;
        if (!ReadDecimal(lastText, suffix))
            return {};
        if (suffix == 0)
            return {TRangeRequest::Unsatisfiable, {}};
        // A suffix names the last bytes: "-500" of a 1000-byte file gives first 500, length 500;
        // "-5000" gives the whole file from 0.
        first = suffix >= Size ? 0 : Size - suffix;
        return {TRangeRequest::Partial, {first, Size - first}};
    }
    if (!ReadDecimal(firstText, first))
        return {};
    const bool open = lastText.empty();
    // "5-3" has last before first and is ignored rather than refused.
    if (!open && (!ReadDecimal(lastText, last) || last < first))
        return {};
    if (first >= Size)
        return {TRangeRequest::Unsatisfiable, {}};
    // The end is clamped to the file: "500-" and "500-5000" of a 1000-byte file both give first
    // 500, length 500, while "1000-" is unsatisfiable.
    if (open || last >= Size)
        last = Size - 1;
    return {TRangeRequest::Partial, {first, last - first + 1}};
}

// Whether a list of entity tags names Tag, by the weak comparison (RFC 9110 section 8.8.3.2).
// A list that does not parse names nothing.
bool ListNamesTag(std::string_view List, const std::string& Tag)
{
    const std::string_view opaque = std::string_view(Tag);
    std::size_t at = 0;
    for (;;) {
        while (at < List.size() && (List[at] == ' ' || List[at] == '\t' || List[at] == ','))
            ++at;
        if (at == List.size())
            return false;
        // The weak prefix is skipped on the list's side only, so "W/\"x\"" matches the tag
        // "\"x\""; Tag must come with its quotes, as EntityTagOf gives it.
        if (List.substr(at, 2) == "W/")
            at += 2;
        // An entry that is not quoted ends the search with false, even when a later entry would
        // have matched.
        if (at == List.size() || List[at] != '"')
            return false;
        const std::size_t close = List.find('"', at + 1);
        if (close == std::string_view::npos)
            return false;
        if (List.substr(at, close - at + 1) == opaque)
            return true;
        at = close + 1;
    }
}

std::string AllValues(const TIdHTTPRequestInfo& ARequestInfo, const std::string& Name)
{
    TStringList values;
    ARequestInfo.RawHeaders.CollectValues(Name, &values);
    // Repeated header lines are joined with ", " so that they read as one list, as a
    // comma-separated header allows.
    std::string joined;
    for (int i = 0; i < values.Count(); ++i)
        joined += (i > 0 ? ", " : "") + values[i];
    return joined;
}

bool IfNoneMatchHolds(const TIdHTTPRequestInfo& ARequestInfo, const std::string& Tag)
{
    const std::string list = AllValues(ARequestInfo, "If-None-Match");
    return TrimBlanks(list) == "*" || ListNamesTag(list, Tag);
}

bool NotModifiedSince(const TIdHTTPRequestInfo& ARequestInfo, const TFileIdentity& File)
{
    std::int64_t since = 0;
    // The date has one-second precision: a file modified at or before it counts as unmodified; a
    // date that does not parse counts as modified.
    return TryParseHttpDateUTC(
               std::string(TrimBlanks(ARequestInfo.RawHeaders.HeaderValue("If-Modified-Since"))), since) &&
           File.ModifiedSeconds <= since;
}

// Whether the client's copy, named by If-Range, is the file as it is now. An entity tag must be
// the same strong tag; a date must be the file's own modification time and, to be trusted as
// strong, lie at least a second in the past (RFC 9110 sections 13.1.5 and 8.8.2.2).
bool IfRangeHolds(const std::string& Value, const std::string& Tag, const TFileIdentity& File,
                  std::int64_t NowSeconds)
{
    const std::string_view validator = TrimBlanks(Value);
    // Tag never begins with "W/", so a weak validator never holds and the whole file is sent.
    if (validator.starts_with('"') || validator.starts_with("W/"))
        return validator == Tag;
    std::int64_t date = 0;
    // With the file modified at second 100, a client naming that date gets its range only from
    // second 102 on, since a change within the same second would not move the date.
    return TryParseHttpDateUTC(std::string(validator), date) && date == File.ModifiedSeconds &&
           File.ModifiedSeconds + 1 < NowSeconds;
}

// 64-bit FNV-1a: a short mark of a text that changes whenever the text does.
std::uint64_t TextMark(std::string_view Text)
{
    std::uint64_t mark = 14695981039346656037ULL;
    for (const char c : Text) {
        mark ^= static_cast<unsigned char>(c);
        mark *= 1099511628211ULL;
    }
    return mark;
}

std::string MarkText(std::string_view Text)
{
    // Sixteen hexadecimal digits hold any 64-bit mark; to_chars writes no leading zeros.
    char mark[17];
    const auto end = std::to_chars(mark, mark + sizeof mark, TextMark(Text), 16).ptr;
    return std::string(mark, end);
}

// The entity tag of File with Inserts: the file's, marked with what is inserted, so that it differs
// from the file's own and changes with the inserted texts and their places.
std::string TaggedEntityTag(const TFileIdentity& File, const TPageInserts& Inserts)
{
    std::string tag = EntityTagOf(File);
    // The mark goes in before the closing quote: "\"1a-400-10.000000005\"" becomes
    // "\"1a-400-10.000000005-" followed by the mark and the quote.
    tag.insert(tag.size() - 1, "-" + Inserts.Mark);
    return tag;
}

// Makes the body File's first Size bytes with Inserts among them.
void SetTaggedContent(TIdHTTPResponseInfo& AResponseInfo, std::unique_ptr<TFileStream> File,
                      std::int64_t Size, std::shared_ptr<const TPageInserts> Inserts)
{
    // The announced length counts the inserted bytes as well, while the stream itself is held to
    // the file's Size bytes.
    AResponseInfo.SetContentLength(Size + Inserts->Added);
    AResponseInfo.ContentStreamStart = 0;
    AResponseInfo.ContentStreamLength = Size;
    const TIdContentInserts* list = &Inserts->List;
    // An aliasing pointer: it points at List but keeps the whole TPageInserts alive for as long as
    // the response uses the list.
    AResponseInfo.ContentInserts = std::shared_ptr<const TIdContentInserts>(std::move(Inserts), list);
    AResponseInfo.SetContentStream(std::move(File));
}

}  // namespace

TRangeRequest ReadRangeRequest(const std::string& Value, std::int64_t Size)
{
    const std::string_view text = TrimBlanks(Value);
    const std::size_t equals = text.find('=');
    // An empty or sizeless file takes no ranges; the unit name is compared without regard to case.
    if (equals == std::string_view::npos ||
        !SameText(std::string(TrimBlanks(text.substr(0, equals))), "bytes") || Size <= 0)
        return {};
    std::string_view set = text.substr(equals + 1);
    std::string_view only;
    int ranges = 0;
    while (!set.empty()) {
        const std::size_t comma = set.find(',');
        const std::string_view range = TrimBlanks(set.substr(0, comma));
        set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
        // Empty elements such as those in "bytes=0-5,," are skipped; only a set of exactly one
        // range is honoured, and several ranges leave the header without effect.
        if (range.empty())
            continue;
        only = range;
        ++ranges;
    }
    return ranges == 1 ? ReadOneRange(only, Size) : TRangeRequest{};
}

std::string EntityTagOf(const TFileIdentity& File)
{
    // "inode-size-seconds.nanoseconds": the first three in hexadecimal (the seconds as the bits of
    // their unsigned form), the nanoseconds in nine decimal digits. Written in place: a formatted
    // print costs more than the rest of the response head.
    char tag[80] = "\"";
    // The buffer of 80 holds the longest tag: a quote, three 16-digit parts with their dashes,
    // nine digits and the closing quote, 62 characters.
    char* out = tag + 1;
    for (const std::uint64_t part : {File.Inode, static_cast<std::uint64_t>(File.Size),
                                     static_cast<std::uint64_t>(File.ModifiedSeconds)}) {
        out = std::to_chars(out, tag + sizeof tag, part, 16).ptr;
        *out++ = '-';
    }
    // The last dash becomes the point between seconds and nanoseconds.
    out[-1] = '.';
    auto nanoseconds = static_cast<std::uint64_t>(File.ModifiedNanoseconds % 1000000000);
    // The digits are written from the right, so leading zeros stay: inode 26, size 1024, second 16
    // and 5 nanoseconds give "\"1a-400-10.000000005\"".
    for (int i = 9; i-- > 0; nanoseconds /= 10)
        out[i] = static_cast<char>('0' + nanoseconds % 10);
    out[9] = '"';
    return std::string(tag, out + 10);
}

std::string EntityTagOfText(std::string_view Text)
{
    // The "m" prefix and the decimal length keep these tags apart from file tags, which begin with
    // a hexadecimal inode.
    return "\"m" + MarkText(Text) + "-" + std::to_string(Text.size()) + "\"";
}

TFileAnswer DecideFileAnswer(const TIdHTTPRequestInfo& ARequestInfo, const TFileIdentity& File,
                             std::int64_t NowSeconds)
{
    // Other methods take none of the conditional or range handling and get the default answer.
    if (ARequestInfo.CommandType != TIdCommandType::Get && ARequestInfo.CommandType != TIdCommandType::Head)
        return {};
    const TIdHeaderList& headers = ARequestInfo.RawHeaders;
    // If-None-Match, when present, decides alone (RFC 9110 section 13.2.2).
    const bool notModified =
        headers.FindHeader("If-None-Match") >= 0
            ? IfNoneMatchHolds(ARequestInfo, EntityTagOf(File))
            : headers.FindHeader("If-Modified-Since") >= 0 && NotModifiedSince(ARequestInfo, File);
    // A validator that holds wins over Range, so a cached copy gets 304 rather than a part.
    if (notModified)
        return {TFileAnswer::NotModified, {}};
    if (headers.FindHeader("Range") < 0)
        return {};
    if (headers.FindHeader("If-Range") >= 0 &&
        !IfRangeHolds(headers.HeaderValue("If-Range"), EntityTagOf(File), File, NowSeconds))
        return {};
    const TRangeRequest range = ReadRangeRequest(headers.HeaderValue("Range"), File.Size);
    switch (range.Kind) {
    case TRangeRequest::Partial:
        return {TFileAnswer::Partial, range.Range};
    case TRangeRequest::Unsatisfiable:
        return {TFileAnswer::RangeNotSatisfiable, {}};
    default:
        return {};
    }
}

void AnswerWithFile(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                    std::unique_ptr<TFileStream> File, const std::string& ContentType)
{
    const TFileIdentity identity = File->Identity();
    const TFileAnswer answer =
        DecideFileAnswer(ARequestInfo, identity, static_cast<std::int64_t>(std::time(nullptr)));
    // "no-cache" lets clients store the file but makes them check back with its validators before
    // each use; the ETag, Last-Modified and Accept-Ranges headers go out with every kind of
    // answer, 304 and 416 included.
    AResponseInfo.CacheControl = "no-cache";
    AResponseInfo.CustomHeaders.Add("ETag: " + EntityTagOf(identity));
    AResponseInfo.CustomHeaders.Add("Last-Modified: " + FormatHttpDateUTC(identity.ModifiedSeconds));
    AResponseInfo.AcceptRanges = "bytes";
    const std::string size = std::to_string(identity.Size);
    switch (answer.Kind) {
    case TFileAnswer::Whole:
        AResponseInfo.ContentType = ContentType;
        AResponseInfo.SetContentLength(identity.Size);
        // Exactly the bytes announced, even when the file grows meanwhile.
        AResponseInfo.ContentStreamStart = 0;
        AResponseInfo.ContentStreamLength = identity.Size;
        AResponseInfo.SetContentStream(std::move(File));
        break;
    case TFileAnswer::Partial: {
        const std::int64_t last = answer.Range.First + answer.Range.Length - 1;
        AResponseInfo.SetResponseNo(PartialContent);
        AResponseInfo.ContentType = ContentType;
        // For range 500 to 999 of a 1000-byte file this gives "Content-Range: bytes 500-999/1000".
        AResponseInfo.CustomHeaders.Add("Content-Range: bytes " + std::to_string(answer.Range.First) + '-' +
                                        std::to_string(last) + '/' + size);
        AResponseInfo.SetContentLength(answer.Range.Length);
        AResponseInfo.ContentStreamStart = answer.Range.First;
        AResponseInfo.ContentStreamLength = answer.Range.Length;
        AResponseInfo.SetContentStream(std::move(File));
        break;
    }
    case TFileAnswer::NotModified:
        AResponseInfo.SetResponseNo(NotModified);
        AResponseInfo.ContentType.clear();
        break;
    case TFileAnswer::RangeNotSatisfiable:
        AResponseInfo.SetResponseNo(RangeNotSatisfiable);
        AResponseInfo.ContentType.clear();
        AResponseInfo.CustomHeaders.Add("Content-Range: bytes */" + size);
        AResponseInfo.SetContentLength(0);
        break;
    }
}

bool IfNoneMatchNames(const TIdHTTPRequestInfo& ARequestInfo, const std::string& Tag)
{
    // Only If-None-Match is checked: tagged pages send no Last-Modified, so a date would not
    // describe their contents.
    return (ARequestInfo.CommandType == TIdCommandType::Get ||
            ARequestInfo.CommandType == TIdCommandType::Head) &&
           ARequestInfo.RawHeaders.FindHeader("If-None-Match") >= 0 && IfNoneMatchHolds(ARequestInfo, Tag);
}

void AnswerWithTaggedPage(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo,
                          std::unique_ptr<TFileStream> File, const std::string& ContentType,
                          std::shared_ptr<const TPageInserts> Inserts)
{
    if (!Inserts) {
        AnswerWithFile(ARequestInfo, AResponseInfo, std::move(File), ContentType);
        return;
    }
    const TFileIdentity identity = File->Identity();
    const std::string entityTag = TaggedEntityTag(identity, *Inserts);
    AResponseInfo.CacheControl = "no-cache";
    AResponseInfo.CustomHeaders.Add("ETag: " + entityTag);
    // Tagged pages answer only whole or 304; their Range and If-Range headers are not read.
    if (IfNoneMatchNames(ARequestInfo, entityTag)) {
        AResponseInfo.SetResponseNo(NotModified);
        AResponseInfo.ContentType.clear();
        return;
    }
    AResponseInfo.ContentType = ContentType;
    SetTaggedContent(AResponseInfo, std::move(File), identity.Size, std::move(Inserts));
}

void AnswerNotFound(TIdHTTPResponseInfo& AResponseInfo, std::unique_ptr<TFileStream> Page,
                    std::shared_ptr<const TPageInserts> Inserts, const std::string& Fallback)
{
    AResponseInfo.SetResponseNo(NotFound);
    // With neither page nor fallback the 404 goes out with no body set here.
    if (!Page && Fallback.empty())
        return;
    AResponseInfo.ContentType = "text/html";
    AResponseInfo.CacheControl = "no-cache";
    if (!Page) {
        AResponseInfo.ContentText = Fallback;
        AResponseInfo.SetContentLength(static_cast<std::int64_t>(Fallback.size()));
        return;
    }
    const std::int64_t size = Page->Identity().Size;
    if (Inserts) {
        SetTaggedContent(AResponseInfo, std::move(Page), size, std::move(Inserts));
        return;
    }
    AResponseInfo.SetContentLength(size);
    AResponseInfo.ContentStreamStart = 0;
    AResponseInfo.ContentStreamLength = size;
    AResponseInfo.SetContentStream(std::move(Page));
}

}  // namespace vorbel
