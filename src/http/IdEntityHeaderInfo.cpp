/*
 * Keeps the entity headers of a message both as typed fields and as raw header lines.
 * ParseRawHeaders fills the fields from RawHeaders, and BuildRawHeaders rewrites RawHeaders from
 * the fields, then appends CustomHeaders. ResetFields returns both to their empty state. A content
 * length below zero stands for "none" throughout, and a date of zero or less is never written.
 */
#include "http/IdEntityHeaderInfo.h"

#include "http/IdHTTPDate.h"

namespace vorbel {

namespace {

// Text that is not a 64-bit integer yields Default.
std::int64_t Int64Or(const std::string& Text, std::int64_t Default)
{
    std::int64_t value = 0;
    return TryStrToInt64(Text, value) ? value : Default;
}

}  // namespace

TIdEntityHeaderInfo::TIdEntityHeaderInfo()
{
    RawHeaders.FoldLinesLength = 1024;
    // The qualified call runs this class's own ResetFields.
    TIdEntityHeaderInfo::ResetFields();
}

void TIdEntityHeaderInfo::SetContentLength(std::int64_t Value)
{
    ContentLength = Value;
    // HasContentLength stays true exactly when ContentLength is zero or more.
    HasContentLength = Value >= 0;
}

void TIdEntityHeaderInfo::ResetFields()
{
    Connection.clear();
    ContentVersion.clear();
    ContentEncoding.clear();
    ContentLanguage.clear();
    ContentType.clear();
    SetContentLength(-1);
    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    ContentRangeInstanceLength = 0;
    Date = 0;
    Expires = 0;
    LastModified = 0;
    RawHeaders.Clear();
}

void TIdEntityHeaderInfo::ParseRawHeaders()
{
    Connection = RawHeaders.HeaderValue("Connection");
    ContentVersion = RawHeaders.HeaderValue("Content-Version");
    ContentEncoding = RawHeaders.HeaderValue("Content-Encoding");
    ContentLanguage = RawHeaders.HeaderValue("Content-Language");
    ContentType = RawHeaders.HeaderValue("Content-Type");

    // The value is read as 32 bits, so a length too large or not a number becomes -1 (none).
    std::int32_t length = -1;
    SetContentLength(TryStrToInt(Trim(RawHeaders.HeaderValue("Content-Length")), length) ? length : -1);

    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    ContentRangeInstanceLength = 0;
    // "bytes 0-499/1234" gives start 0, end 499 and instance length 1234; any part that is absent
    // or not a number is 0.
    if (std::string range = RawHeaders.HeaderValue("Content-Range"); !range.empty()) {
        FetchToken(range, " ");  // the unit, "bytes"
        std::string span = FetchToken(range, "/");
        const std::string instanceLength = FetchToken(range, " ");
        ContentRangeStart = Int64Or(FetchToken(span, "-"), 0);
        ContentRangeEnd = Int64Or(span, 0);
        ContentRangeInstanceLength = Int64Or(instanceLength, 0);
    }

    Date = HttpDateToLocal(RawHeaders.HeaderValue("Date"));
    LastModified = HttpDateToLocal(RawHeaders.HeaderValue("Last-Modified"));

    // "Expires" may also be a number of seconds from now; -1 is no such number.
    const std::string expires = RawHeaders.HeaderValue("Expires");
    std::int32_t seconds = 0;
    // "3600" sets Expires to Now() plus 3600 / 86400, one twenty-fourth of a day.
    if (TryStrToInt(Trim(expires), seconds) && seconds != -1)
        Expires = Now() + static_cast<double>(seconds) / 86400.0;
    else
        Expires = HttpDateToLocal(expires);

    Pragma = RawHeaders.HeaderValue("Pragma");
}

void TIdEntityHeaderInfo::BuildRawHeaders()
{
    // Clearing first keeps lines built earlier from staying beside the new ones.
    RawHeaders.Clear();
    RawHeaders.StoreHeader("Connection", Connection);
    RawHeaders.StoreHeader("Content-Version", ContentVersion);
    RawHeaders.StoreHeader("Content-Encoding", ContentEncoding);
    RawHeaders.StoreHeader("Content-Language", ContentLanguage);
    RawHeaders.StoreHeader("Content-Type", ContentType);
    // A negative length writes no Content-Length line.
    if (ContentLength >= 0)
        RawHeaders.StoreHeader("Content-Length", std::to_string(ContentLength));
    RawHeaders.StoreHeader("Cache-control", CacheControl);
    // A Date or Expires of zero or less writes no line.
    if (Date > 0)
        RawHeaders.StoreHeader("Date", FormatHttpDate(Date));
    if (Expires > 0)
        RawHeaders.StoreHeader("Expires", FormatHttpDate(Expires));
    RawHeaders.StoreHeader("Pragma", Pragma);
    // The custom lines go after the others as they are, duplicates included.
    for (const std::string& line : CustomHeaders)
        RawHeaders.Add(line);
}

}  // namespace vorbel
