/*
 * Tests the HTTP date helpers. FormatHttpDate writes a TDateTime as an RFC 1123 date.
 * ParseHttpDate reads the RFC 1123, RFC 850 and asctime forms and leaves the zone text in the
 * string it was given. ParseZoneOffset reads a numeric zone, and LocalOffsetFromUTC and
 * HttpDateToLocal shift dates into local time. TryParseHttpDateUTC and FormatHttpDateUTC work on
 * whole Unix seconds and are strict. TDateTime counts days, so an hour is 1/24, and ScopedTimeZone
 * fixes the process zone for one scope so that offset results do not depend on the machine.
 */
#include "http/IdHTTPDate.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ScopedTimeZone;

// One second as a fraction of a day. Comparisons allow a thousandth of it, which is one
// millisecond.
constexpr double OneSecond = 1.0 / 86400.0;
constexpr double Tolerance = OneSecond / 1000.0;

// Builds a TDateTime by adding the encoded date and the encoded time of day. An invalid part fails
// the running test and adds 0 for that part.
TDateTime At(int Year, int Month, int Day, int Hour = 0, int Min = 0, int Sec = 0)
{
    TDateTime date = 0;
    TDateTime time = 0;
    EXPECT_TRUE(TryEncodeDate(Year, Month, Day, date));
    EXPECT_TRUE(TryEncodeTime(Hour, Min, Sec, 0, time));
    return date + time;
}

// Converts a count of hours to days, for example Hours(1.5) is 0.0625.
TDateTime Hours(double Count)
{
    return Count / 24.0;
}

// The value is written as given, with no shift for the time zone, and always gets a "GMT" suffix.
TEST(IdHTTPDateTest, FormatsTheValueAsGivenWithGMT)
{
    struct Case {
        TDateTime Value;
        const char* Text;
    };
    const Case cases[] = {
        {At(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {At(2000, 1, 1), "Sat, 01 Jan 2000 00:00:00 GMT"},
        {At(2024, 2, 29, 23, 59, 59), "Thu, 29 Feb 2024 23:59:59 GMT"},
        {At(1999, 12, 31, 12, 0, 5), "Fri, 31 Dec 1999 12:00:05 GMT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Text, FormatHttpDate(c.Value));
}

// After ParseHttpDate the string holds only the trimmed text after the time, which is the zone
// token as written or empty. Names match in any case, the weekday and the space after the comma
// are optional, and two-digit years map to 1994 and 2004. Missing seconds count as 0 and a missing
// time as midnight. 12 AM is hour 0, 1 PM is hour 13 and 12 PM stays 12.
TEST(IdHTTPDateTest, ParsesTheThreeFormsAndLeavesTheZone)
{
    struct Case {
        const char* Text;
        TDateTime Value;
        const char* Rest;
    };
    const TDateTime example = At(1994, 11, 6, 8, 49, 37);
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", example, "GMT"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", example, "GMT"},
        {"Sun Nov  6 08:49:37 1994", example, ""},
        {"  Sun, 06 Nov 1994 08:49:37 +0200  ", example, "+0200"},
        {"Sunday, 06-Nov-94 08:49:37 +0200", example, "+0200"},
        {"Sun,06 Nov 1994 08:49:37 GMT", example, "GMT"},
        {"sun, 06 nov 1994 08:49:37 gmt", example, "gmt"},
        {"06 Nov 1994 08:49:37 GMT", example, "GMT"},
        {"Thu, 01 Jan 04 00:00:00 GMT", At(2004, 1, 1), "GMT"},
        {"Sun, 06 Nov 1994", At(1994, 11, 6), ""},
        {"Sun, 06 Nov 1994 08:49 GMT", At(1994, 11, 6, 8, 49, 0), "GMT"},
        {"Sun, 06 Nov 1994 12:15:00 AM", At(1994, 11, 6, 0, 15, 0), ""},
        {"Sun, 06 Nov 1994 01:15:00 PM", At(1994, 11, 6, 13, 15, 0), ""},
        {"Sun, 06 Nov 1994 12:15:00 PM", At(1994, 11, 6, 12, 15, 0), ""},
    };
    for (const auto& c : cases) {
        std::string text = c.Text;
        EXPECT_NEAR(c.Value, ParseHttpDate(text), Tolerance) << c.Text;
        EXPECT_EQ(c.Rest, text) << c.Text;
    }
}

TEST(IdHTTPDateTest, TextsThatAreNoDateGiveZero)
{
    // Impossible dates (31 February), an hour of 25, a minute of 61, an unknown month and bare
    // numbers all give 0.
    for (const char* text :
         {"", "   ", "garbage", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT",
          "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:61:00 GMT", "-1", "0"}) {
        std::string rest = text;
        EXPECT_EQ(0, ParseHttpDate(rest)) << text;
    }
}

// An offset needs a sign and exactly four digits, HHMM, so "-0130" is minus 1.5 hours and "+0545"
// is 5.75 hours. Names such as GMT, a missing sign, two digits, hour 25 and a doubled sign all
// give 0.
TEST(IdHTTPDateTest, ZoneOffsetsAreSignedSpans)
{
    struct Case {
        const char* Text;
        TDateTime Span;
    };
    const Case cases[] = {
        {"+0200", Hours(2)},
        {"-0130", Hours(-1.5)},
        {"  +0545 ", Hours(5.75)},
        {"+0000", 0},
        {"GMT", 0},
        {"", 0},
        {"+02xx", 0},
        {"+02", 0},
        {"+2500", 0},
        {"+-100", 0},
        {"0200", 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.Span, ParseZoneOffset(c.Text), Tolerance) << c.Text;
}

TEST(IdHTTPDateTest, LocalOffsetFollowsTheTimeZone)
{
    struct Case {
        const char* Zone;
        TDateTime Offset;
    };
    const Case cases[] = {
        {"UTC0", 0},
        {"ABC-3", Hours(3)},
        {"ABC+4", Hours(-4)},
        {"ABC-5:30", Hours(5.5)},
        {"ABC+3:45", Hours(-3.75)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.Zone);
        EXPECT_NEAR(c.Offset, LocalOffsetFromUTC(), Tolerance) << c.Zone;
    }
}

// The result is the written clock value minus the zone offset plus the local offset. Under ABC+4,
// "-0130" gives +1.5 - 4 hours. Empty text gives 0, but text that fails to parse still gets the
// local offset added to 0, which is 3 hours here.
TEST(IdHTTPDateTest, HttpDateToLocalTakesTheZoneOffAndTheLocalOffsetOn)
{
    struct Case {
        const char* Zone;
        const char* Text;
        TDateTime Value;
    };
    const TDateTime example = At(1994, 11, 6, 8, 49, 37);
    const Case cases[] = {
        {"UTC0", "Sun, 06 Nov 1994 08:49:37 GMT", example},
        {"UTC0", "Sun, 06 Nov 1994 08:49:37 +0200", example - Hours(2)},
        {"ABC-3", "Sun, 06 Nov 1994 08:49:37 GMT", example + Hours(3)},
        {"ABC-3", "Sun, 06 Nov 1994 08:49:37 +0200", example + Hours(1)},
        {"ABC-3", "Sunday, 06-Nov-94 08:49:37 +0200", example + Hours(1)},
        {"ABC-3", "Sun Nov  6 08:49:37 1994", example + Hours(3)},
        {"ABC+4", "Sun, 06 Nov 1994 08:49:37 -0130", example + Hours(1.5 - 4)},
        {"ABC-3", "", 0},
        {"ABC-3", "garbage", Hours(3)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.Zone);
        EXPECT_NEAR(c.Value, HttpDateToLocal(c.Text), Tolerance) << c.Zone << " " << c.Text;
    }
}

// Only exact three-letter abbreviations match, in any case. Days run from 1 (Sun) to 7 (Sat) and
// months from 1 to 12, and anything else gives 0.
TEST(IdHTTPDateTest, DayAndMonthNamesMatchWholeAbbreviationsOnly)
{
    EXPECT_EQ(1, DayNumber("Sun"));
    EXPECT_EQ(7, DayNumber("sat"));
    EXPECT_EQ(0, DayNumber("Sunday"));
    EXPECT_EQ(1, MonthNumber("JAN"));
    EXPECT_EQ(12, MonthNumber("Dec"));
    EXPECT_EQ(0, MonthNumber("Ja"));
    EXPECT_EQ(0, MonthNumber(""));
}

// Round trips include a leap day and 2038-01-19 03:14:08, one second past the largest signed
// 32-bit second count.
TEST(IdHTTPDateTest, FormattedDatesParseBack)
{
    for (const TDateTime value :
         {At(1994, 11, 6, 8, 49, 37), At(2038, 1, 19, 3, 14, 8), At(1980, 2, 29, 23, 0, 1)}) {
        std::string text = FormatHttpDate(value);
        EXPECT_NEAR(value, ParseHttpDate(text), Tolerance) << FormatHttpDate(value);
    }
}

// Unix seconds come from all three forms, and FormatHttpDateUTC writes only the RFC 1123 form.
TEST(IdHTTPDateTest, GMTDatesBothWays)
{
    struct Case {
        const char* Text;
        std::int64_t Seconds;
    };
    // 784111777 is 6 November 1994, 08:49:37 UTC.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},       {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
    };
    for (const auto& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_TRUE(TryParseHttpDateUTC(c.Text, seconds)) << c.Text;
        EXPECT_EQ(c.Seconds, seconds) << c.Text;
    }
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", FormatHttpDateUTC(784111777));
    EXPECT_EQ("Thu, 29 Feb 2024 23:59:59 GMT", FormatHttpDateUTC(1709251199));

    // The time zone of the machine plays no part.
    ScopedTimeZone zone("Asia/Kolkata");
    std::int64_t seconds = -1;
    EXPECT_TRUE(TryParseHttpDateUTC("Sun, 06 Nov 1994 08:49:37 GMT", seconds));
    EXPECT_EQ(784111777, seconds);
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", FormatHttpDateUTC(784111777));
}

// Unlike ParseHttpDate, the strict parser needs the literal GMT suffix on the RFC 1123 form and
// refuses trailing text, numeric zones (even +0000), a lower-case month, hour 24 and impossible
// dates.
TEST(IdHTTPDateTest, AnythingButAnHTTPDateIsRefused)
{
    const char* const texts[] = {
        "",
        "yesterday",
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 06 Nov 1994 08:49:37 GMT trailing",
        "Sun, 06 Nov 1994 08:49:37 +0000",
        "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Xyz 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 nov 1994 08:49:37 GMT",
    };
    for (const char* text : texts) {
        std::int64_t seconds = 0;
        EXPECT_FALSE(TryParseHttpDateUTC(text, seconds)) << text;
    }
}

// The current date has whole-second precision and must fall between two clock readings taken
// around it.
TEST(IdHTTPDateTest, TheCurrentDateIsTheClocksSecond)
{
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t now = 0;
    ASSERT_TRUE(TryParseHttpDateUTC(CurrentHttpDate(), now));
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_GE(after, now);
}

}  // namespace
}  // namespace vorbel
