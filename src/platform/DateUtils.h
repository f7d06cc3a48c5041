#pragma once

#include <ctime>
#include <string>

namespace vorbel {

// A point in time as a day count since 30 December 1899; the fraction is the time of day.
// 0 stands for "no date".
using TDateTime = double;

inline constexpr double MSecsPerDay = 86400000.0;
inline constexpr int UnixDateDelta = 25569;  // days from 30 December 1899 to 1 January 1970

// False for an invalid date (month 1..12, day within the month, year 1..9999).
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
// False for an invalid time (hour 0..23, minute and second 0..59, millisecond 0..999).
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);

// The calendar date and time of day of a date-time, all at once.
struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
};
TDateTimeParts DecodeDateTime(TDateTime Value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime Value);
bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// Seconds since the Unix epoch, both read as the same clock (no time zone applied).
TDateTime UnixToDateTime(std::time_t Value);
std::time_t DateTimeToUnix(TDateTime Value);

// The current local date and time.
TDateTime Now();

// The user's short date ("%x" in the LC_TIME locale), then a blank and the long time ("%X")
// unless the time of day is exactly midnight.
std::string DateTimeToLocaleText(TDateTime Value);

}  // namespace vorbel
