// HTTP dates: one date-time written in the three forms a peer may send, then any text.
//
// Invariants: the RFC 1123, RFC 850 and asctime forms of one date all parse to it and leave the
// zone behind; a "+hhmm" or "-hhmm" zone moves the local value by exactly its span; any text
// parses to 0 or to a valid date in whole seconds whose formatted text parses back to the same
// value. The run is in UTC, so the local offset is 0.

#include "FuzzCheck.h"
#include "http/IdHTTPDate.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vorbel::fuzz {
namespace {

const char* const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct TParts {
    int Year, Month, Day, Hour, Minute, Second;
};

std::string Printed(const char* Format, const TParts& P, int WeekDay, bool LongDay, int Year)
{
    char text[96];
    const char* day = LongDay ? LongDayNames[WeekDay - 1] : DayNames[WeekDay - 1];
    if (LongDay)
        std::snprintf(text, sizeof text, Format, day, P.Day, MonthNames[P.Month - 1], Year, P.Hour, P.Minute,
                      P.Second);
    else
        std::snprintf(text, sizeof text, Format, day, MonthNames[P.Month - 1], P.Day, P.Hour, P.Minute,
                      P.Second, Year);
    return text;
}

void ExpectParses(const std::string& Text, TDateTime Expected, const std::string& Rest)
{
    std::string rest = Text;
    const TDateTime value = ParseHttpDate(rest);
    if (value != Expected || rest != Rest)
        Fail(Shown(Text) + " parses to " + std::to_string(value) + " leaving " + Shown(rest) + ", expected " +
             std::to_string(Expected) + " leaving " + Shown(Rest));
}

void CheckForms(FuzzedDataProvider& Data)
{
    TParts p{};
    // Two-digit years stand for 1980 to 2079, and 1900 is the parser's mark for "no year here",
    // so only four-digit years from 100 on, other than 1900, come back unchanged.
    p.Year = Data.ConsumeIntegralInRange(100, 9999);
    if (p.Year == 1900)
        p.Year = 1901;
    p.Month = Data.ConsumeIntegralInRange(1, 12);
    p.Day = Data.ConsumeIntegralInRange(1, DaysInMonth(p.Year, p.Month));
    p.Hour = Data.ConsumeIntegralInRange(0, 23);
    p.Minute = Data.ConsumeIntegralInRange(0, 59);
    p.Second = Data.ConsumeIntegralInRange(0, 59);
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(p.Year, p.Month, p.Day, date);
    TryEncodeTime(p.Hour, p.Minute, p.Second, 0, time);
    const TDateTime value = date + time;
    const int weekDay = DayOfWeek(value);

    const std::string rfc1123 = FormatHttpDate(value);
    ExpectParses(rfc1123, value, "GMT");
    ExpectParses(Printed("%s %s %2d %.2d:%.2d:%.2d %d", p, weekDay, false, p.Year), value, "");
    if (p.Year >= 1980 && p.Year <= 2079)
        ExpectParses(Printed("%s, %.2d-%s-%.2d %.2d:%.2d:%.2d GMT", p, weekDay, true, p.Year % 100), value,
                     "GMT");

    const int zoneHours = Data.ConsumeIntegralInRange(0, 23);
    const int zoneMinutes = Data.ConsumeIntegralInRange(0, 59);
    const bool west = Data.ConsumeBool();
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%.2d%.2d", west ? '-' : '+', zoneHours, zoneMinutes);
    TDateTime span = 0;
    TryEncodeTime(zoneHours, zoneMinutes, 0, 0, span);
    const TDateTime expected = west ? value + span : value - span;
    const TDateTime local = HttpDateToLocal(rfc1123.substr(0, rfc1123.size() - 3) + zone);
    if (std::fabs(local - expected) > 0.5 / MSecsPerDay)
        Fail("the zone " + std::string(zone) + " moves " + rfc1123 + " to " + std::to_string(local));
}

void CheckAnyText(const std::string& Text)
{
    std::string rest = Text;
    const TDateTime value = ParseHttpDate(rest);
    HttpDateToLocal(Text);
    if (value == 0)
        return;
    const TDateTimeParts at = DecodeDateTime(value);
    if (!std::isfinite(value) || at.Year < 1 || at.Year > 9999 || at.MSec != 0)
        Fail(Shown(Text) + " parses to " + std::to_string(value) + ", no date in whole seconds");
    if (at.Year >= 100 && at.Year != 1900)
        ExpectParses(FormatHttpDate(value), value, "GMT");
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider data(Data, Size);
    vorbel::fuzz::CheckForms(data);
    vorbel::fuzz::CheckAnyText(data.ConsumeRemainingBytesAsString());
    return 0;
}
