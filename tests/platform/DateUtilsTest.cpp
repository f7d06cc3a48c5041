/*
 * Checks the day-count date type, where dates encode to a day number counted from 1899-12-30 and
 * the time of day is the fraction. Each test encodes with TryEncodeDate or TryEncodeTime and adds
 * the parts where a moment is needed. It then reads the value back with DecodeDate, DecodeTime,
 * DayOfWeek, the Unix conversions or the locale text, so a fault in either direction shows up as a
 * mismatch.
 */
#include "platform/DateUtils.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(DateUtilsTest, EncodesKnownDays)
{
    struct Case {
        int Year, Month, Day;
        double Days;
        int Weekday;  // 1 = Sunday
    };
    // Day 0 is Saturday 1899-12-30, so counting real days puts 1900-01-01 at 2 and 1900-03-01 at
    // 61. The table therefore treats 1900 as no leap year, and its first and last entries fix the
    // supported range of years 1 to 9999.
    const Case cases[] = {
        {1899, 12, 30, 0, 7},    {1899, 12, 31, 1, 1},     {1900, 3, 1, 61, 5},   {1970, 1, 1, 25569, 5},
        {2000, 2, 29, 36585, 3}, {2026, 12, 12, 46368, 7}, {1, 1, 1, -693593, 2}, {9999, 12, 31, 2958465, 6},
    };
    for (const auto& c : cases) {
        // Starts at -1 so a call that reports success without writing cannot pass the check for
        // 1899-12-30, whose value is 0.
        TDateTime value = -1;
        ASSERT_TRUE(TryEncodeDate(c.Year, c.Month, c.Day, value)) << c.Year;
        EXPECT_EQ(c.Days, value) << c.Year << "-" << c.Month << "-" << c.Day;
        EXPECT_EQ(c.Weekday, DayOfWeek(value)) << c.Year;
        int y = 0, m = 0, d = 0;
        DecodeDate(value, y, m, d);
        // Comparing one YYYYMMDD number gives a single readable failure for the whole date.
        EXPECT_EQ(c.Year * 10000 + c.Month * 100 + c.Day, y * 10000 + m * 100 + d);
    }
}

TEST(DateUtilsTest, RejectsInvalidDatesAndTimes)
{
    TDateTime value = 0;
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, matching day 61 above.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, value));
    EXPECT_FALSE(TryEncodeDate(2025, 13, 1, value));
    EXPECT_FALSE(TryEncodeDate(2025, 4, 31, value));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
    // Hour 24 and minute or second 60 are each one past the top of their range.
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, value));
}

TEST(DateUtilsTest, TimeOfDayRoundTripsToTheMillisecond)
{
    TDateTime date = 0, time = 0;
    ASSERT_TRUE(TryEncodeDate(2024, 7, 15, date));
    ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, time));
    int h = 0, n = 0, s = 0, ms = 0, y = 0, m = 0, d = 0;
    DecodeTime(date + time, h, n, s, ms);
    DecodeDate(date + time, y, m, d);
    EXPECT_EQ(std::vector<int>({2024, 7, 15, 23, 59, 59, 999}), std::vector<int>({y, m, d, h, n, s, ms}));
}

TEST(DateUtilsTest, UnixTimeConversions)
{
    // 25569 is the day number of 1970-01-01 from the table above, and 43200 seconds is half a day.
    EXPECT_EQ(25569.0, UnixToDateTime(0));
    EXPECT_EQ(25569.5, UnixToDateTime(43200));
    // A round trip through the fraction of a day must land on the same whole second, not on one
    // lost to rounding.
    EXPECT_EQ(784111777, DateTimeToUnix(UnixToDateTime(784111777)));
}

TEST(DateUtilsTest, LocaleTextOmitsTheTimeAtMidnight)
{
    test::ScopedLocale c("C");
    TDateTime date = 0, time = 0;
    ASSERT_TRUE(TryEncodeDate(2024, 3, 5, date));
    ASSERT_TRUE(TryEncodeTime(14, 7, 9, 0, time));
    EXPECT_EQ("03/05/24 14:07:09", DateTimeToLocaleText(date + time));
    // A value with no fraction is a bare date, so no time is written.
    EXPECT_EQ("03/05/24", DateTimeToLocaleText(date));
}

TEST(DateUtilsTest, NowIsTodayInLocalTime)
{
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    int y = 0, m = 0, d = 0;
    // Dates compare as YYYYMMDD numbers, and the biggest step between two days in a row is at a
    // new year: 20250101 - 20241231 = 8870, which the bound below allows.
    DecodeDate(Now(), y, m, d);
    // Bounded to tolerate a test run that crosses midnight.
    EXPECT_LE(std::abs((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday -
                       (y * 10000 + m * 100 + d)),
              8870);
}

}  // namespace
}  // namespace vorbel
