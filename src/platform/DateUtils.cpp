/*
 * Converts between calendar parts, Unix seconds, locale text and TDateTime, a double whose whole
 * part counts days and whose fraction is the time of day. Dates are encoded and decoded through a
 * day count since 1970, shifted by UnixDateDelta. Decoding first rounds the value to whole
 * milliseconds, so DecodeDate and DecodeTime see the same instant. Now and DateTimeToLocaleText
 * build on these encoders and decoders.
 */
#include "platform/DateUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vorbel {

namespace {

// Days since 1 January 1970 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years start in March here, so the leap day is the last day of its year: 10 February 2024 is
    // counted with y = 2023.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& Year, int& Month, int& Day)
{
    z += 719468;
    // Division that rounds toward minus infinity, so days before 1 March of year 0 fall into the
    // era below it.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    Year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (Month <= 2));
}

// Milliseconds since 30 December 1899, rounded to the nearest millisecond.
long long TotalMSecs(TDateTime Value)
{
    // Both decoders round here first, so a value a hair under midnight gives the next day's date
    // together with time 00:00:00.000, never 24:00.
    return std::llround(Value * MSecsPerDay);
}

}  // namespace

bool IsLeapYear(int Year)
{
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month)
{
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result)
{
    // The month is tested before DaysInMonth runs, so an out-of-range month never indexes its
    // table.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    Result = static_cast<double>(
        DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) + UnixDateDelta);
    return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result)
{
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
        return false;
    Result = (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / MSecsPerDay;
    return true;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day)
{
    const long long ms = TotalMSecs(Value);
    // Floor division: ms = -1, one millisecond before day 0, gives days = -1, not 0.
    const long long days = ms / 86400000LL - (ms % 86400000LL < 0 ? 1 : 0);
    CivilFromDays(days - UnixDateDelta, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec)
{
    // A negative value keeps its time within its own day: ms = -1 gives 86399999, that is
    // 23:59:59.999.
    long long ms = TotalMSecs(Value) % 86400000LL;
    if (ms < 0)
        ms += 86400000LL;
    MSec = static_cast<int>(ms % 1000);
    Sec = static_cast<int>(ms / 1000 % 60);
    Min = static_cast<int>(ms / 60000 % 60);
    Hour = static_cast<int>(ms / 3600000);
}

TDateTimeParts DecodeDateTime(TDateTime Value)
{
    TDateTimeParts parts;
    DecodeDate(Value, parts.Year, parts.Month, parts.Day);
    DecodeTime(Value, parts.Hour, parts.Min, parts.Sec, parts.MSec);
    return parts;
}

int DayOfWeek(TDateTime Value)
{
    // The +7 keeps the remainder non-negative before day 0; day 0 gives (6 % 7) + 1 = 7, so Sunday
    // is 1.
    const long long days = static_cast<long long>(std::floor(Value));
    // Day 0, 30 December 1899, was a Saturday.
    return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

TDateTime UnixToDateTime(std::time_t Value)
{
    return static_cast<double>(Value) / 86400.0 + UnixDateDelta;
}

std::time_t DateTimeToUnix(TDateTime Value)
{
    // Rounds to the nearest whole second instead of truncating, so a value just below a second's
    // mark still gives that second.
    return static_cast<std::time_t>(std::llround((Value - UnixDateDelta) * 86400.0));
}

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // localtime_r may report a leap second as 60, which TryEncodeTime would refuse; it is clamped
    // to 59.
    TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms), time);
    return date + time;
}

std::string DateTimeToLocaleText(TDateTime Value)
{
    const TDateTimeParts at = DecodeDateTime(Value);
    std::tm parts{};
    parts.tm_year = at.Year - 1900;
    parts.tm_mon = at.Month - 1;
    parts.tm_mday = at.Day;
    parts.tm_hour = at.Hour;
    parts.tm_min = at.Min;
    parts.tm_sec = at.Sec;
    // tm_wday counts Sunday as 0, one below DayOfWeek.
    parts.tm_wday = DayOfWeek(Value) - 1;
    // A value at exactly midnight is printed as a date alone (%x); any other time also gets the
    // locale's time (%X).
    const bool midnight = at.Hour == 0 && at.Min == 0 && at.Sec == 0 && at.MSec == 0;
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, midnight ? "%x" : "%x %X", &parts);
    return std::string(buffer, length);
}

}  // namespace vorbel
