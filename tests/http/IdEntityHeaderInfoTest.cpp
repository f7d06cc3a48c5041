/*
 * Checks that TIdEntityHeaderInfo fills its entity fields from raw header lines. Each test loads
 * lines through Parse, which runs ParseRawHeaders, and then reads the fields or the content-length
 * getters. Several tests parse twice into one object, so they also show that a second parse resets
 * every covered field rather than keeping old values. Dates are checked under a fixed time zone,
 * because the parsed values are shifted into local time.
 */
#include "http/IdEntityHeaderInfo.h"

#include "http/IdHTTPDate.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vorbel {
namespace {

using test::ScopedTimeZone;

// RawHeaders is cleared before the new lines are added, so a reused object sees only this call's
// headers; the reset checks depend on this.
void Parse(TIdEntityHeaderInfo& Info, std::initializer_list<const char*> Lines)
{
    Info.RawHeaders.Clear();
    for (const char* line : Lines)
        Info.RawHeaders.Add(line);
    Info.ParseRawHeaders();
}

// Only plain decimal text is taken, with surrounding spaces trimmed, and it must fit a signed
// 32-bit value: 2147483647 is read, one more gives -1. "-5" is kept as -5 yet reports no length,
// so GetHasContentLength follows the sign of the value, as SetContentLength(-1) also shows.
TEST(IdEntityHeaderInfoTest, ContentLengthIsA32BitNumberOrUnknown)
{
    struct Case {
        const char* Line;
        std::int64_t Length;
        bool Has;
    };
    const Case cases[] = {
        {"Content-Length: 0", 0, true},
        {"Content-Length: 42", 42, true},
        {"Content-Length:   42  ", 42, true},
        {"Content-Length: 2147483647", 2147483647, true},
        {"Content-Length: 2147483648", -1, false},
        {"Content-Length: abc", -1, false},
        {"Content-Length: 12abc", -1, false},
        {"Content-Length: 0x10", -1, false},
        {"Content-Length: -5", -5, false},
        {"Content-Length:", -1, false},
        {"X-Other: 5", -1, false},
    };
    for (const auto& c : cases) {
        TIdEntityHeaderInfo info;
        Parse(info, {c.Line});
        EXPECT_EQ(c.Length, info.GetContentLength()) << c.Line;
        EXPECT_EQ(c.Has, info.GetHasContentLength()) << c.Line;
    }
}

TEST(IdEntityHeaderInfoTest, ContentRangeGivesStartEndAndInstanceLength)
{
    struct Case {
        const char* Line;
        std::int64_t Start;
        std::int64_t End;
        std::int64_t Length;
    };
    // A "*" range gives start and end 0, and a "*" instance length gives 0. Values above 32 bits,
    // such as 6000000000, are kept whole.
    const Case cases[] = {
        {"Content-Range: bytes 0-99/1000", 0, 99, 1000},
        {"Content-Range: bytes 5000000000-5000000099/6000000000", 5000000000LL, 5000000099LL, 6000000000LL},
        {"Content-Range: bytes */1000", 0, 0, 1000},
        {"Content-Range: bytes 0-99/*", 0, 99, 0},
        {"Content-Range: garbage", 0, 0, 0},
        {"X-Other: 1", 0, 0, 0},
    };
    for (const auto& c : cases) {
        TIdEntityHeaderInfo info;
        // Every part is first set to 7, so a 0 afterwards proves the parse wrote it rather than
        // leaving the old value.
        info.ContentRangeStart = info.ContentRangeEnd = info.ContentRangeInstanceLength = 7;
        Parse(info, {c.Line});
        EXPECT_EQ(c.Start, info.ContentRangeStart) << c.Line;
        EXPECT_EQ(c.End, info.ContentRangeEnd) << c.Line;
        EXPECT_EQ(c.Length, info.ContentRangeInstanceLength) << c.Line;
    }
}

TEST(IdEntityHeaderInfoTest, ParsingOverwritesEveryFieldItCovers)
{
    TIdEntityHeaderInfo info;
    Parse(info, {"Connection: keep-alive", "Content-Type: text/plain", "Content-Encoding: gzip",
                 "Content-Language: de", "Content-Version: 2", "Pragma: no-cache", "Content-Length: 3"});
    EXPECT_EQ("keep-alive", info.Connection);
    EXPECT_EQ("text/plain", info.ContentType);
    EXPECT_EQ("gzip", info.ContentEncoding);
    EXPECT_EQ("de", info.ContentLanguage);
    EXPECT_EQ("2", info.ContentVersion);
    EXPECT_EQ("no-cache", info.Pragma);
    // An empty header set clears every string field and puts the length back to -1.
    Parse(info, {});
    EXPECT_EQ("", info.Connection);
    EXPECT_EQ("", info.ContentType);
    EXPECT_EQ("", info.ContentEncoding);
    EXPECT_EQ("", info.ContentLanguage);
    EXPECT_EQ("", info.ContentVersion);
    EXPECT_EQ("", info.Pragma);
    EXPECT_EQ(-1, info.GetContentLength());
}

TEST(IdEntityHeaderInfoTest, DatesAreReadAsLocalTime)
{
    // In a POSIX zone string the sign is inverted, so "ABC-3" is three hours ahead of UTC. A GMT
    // date gains 3 hours. A +0200 date is 06:49:37 UTC, so local time is 09:49:37, one hour after
    // the value written. The asctime form has no zone, is taken as GMT and gains 3 hours.
    ScopedTimeZone zone("ABC-3");
    TIdEntityHeaderInfo info;
    Parse(info, {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "Last-Modified: Sun, 06 Nov 1994 08:49:37 +0200",
                 "Expires: Sun Nov  6 08:49:37 1994"});
    std::string text = "Sun, 06 Nov 1994 08:49:37";
    const TDateTime utc = ParseHttpDate(text);
    const double hour = 1.0 / 24;
    EXPECT_NEAR(utc + 3 * hour, info.Date, 1e-9);
    EXPECT_NEAR(utc + 1 * hour, info.LastModified, 1e-9);
    EXPECT_NEAR(utc + 3 * hour, info.Expires, 1e-9);

    // With no date headers, all three dates go back to 0.
    Parse(info, {});
    EXPECT_EQ(0, info.Date);
    EXPECT_EQ(0, info.LastModified);
    EXPECT_EQ(0, info.Expires);
}

TEST(IdEntityHeaderInfoTest, ExpiresInSecondsCountsFromNow)
{
    ScopedTimeZone zone("UTC0");
    TIdEntityHeaderInfo info;
    // Expires given as a count of seconds is added to the current time. "-1" gives no time in
    // either form, so Expires stays 0.
    Parse(info, {"Expires: -1"});  // no number of seconds, and no date either
    EXPECT_EQ(0, info.Expires);

    // The parse falls between two clock readings, so the result must be one hour (3600 s is 1/24
    // day) past before and at most one hour past after.
    const TDateTime before = Now();
    Parse(info, {"Expires: 3600"});
    const TDateTime after = Now();
    const double hour = 1.0 / 24;
    EXPECT_GE(info.Expires, before + hour - 1e-9);
    EXPECT_LE(info.Expires, after + hour + 1e-9);
}

TEST(IdEntityHeaderInfoTest, SettingTheLengthSetsWhetherItIsKnown)
{
    TIdEntityHeaderInfo info;
    // A fresh object has no length. Zero is a known length, and setting -1 makes it unknown again.
    EXPECT_EQ(-1, info.GetContentLength());
    EXPECT_FALSE(info.GetHasContentLength());
    info.SetContentLength(0);
    EXPECT_TRUE(info.GetHasContentLength());
    info.SetContentLength(-1);
    EXPECT_FALSE(info.GetHasContentLength());
}

}  // namespace
}  // namespace vorbel
