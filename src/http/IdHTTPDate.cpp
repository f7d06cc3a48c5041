#include "http/IdHTTPDate.h"

#include "http/IdHeaderList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vorbel {

namespace {

const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int IndexIn(const char* const* Names, int Count, const std::string& Text)
{
    const std::string upper = UpperCase(Text);
    for (int i = 0; i < Count; ++i)
        if (upper == UpperCase(Names[i]))
            return i + 1;
    return 0;
}

// Writes the last Width decimal digits of Value at Out.
void PutDigits(char* Out, unsigned Value, int Width)
{
    for (int i = Width; i-- > 0; Value /= 10)
        Out[i] = static_cast<char>('0' + Value % 10);
}

int IntOr(const std::string& Text, int Default)
{
    std::int32_t value = 0;
    return TryStrToInt(Text, value) ? value : Default;
}

// The day of the month and the month, in whichever order they come, each token cut off the front
// of Text with Delimiter.
void ReadDayAndMonth(std::string& Text, const std::string& Delimiter, int& Day, int& Month)
{
    if (MonthNumber(FetchToken(Text, Delimiter, false)) != 0) {
        Month = MonthNumber(FetchToken(Text, Delimiter));
        Text = TrimLeft(Text);
        Day = IntOr(FetchToken(Text, Delimiter), 1);
        Text = TrimLeft(Text);
    } else {
        Day = IntOr(FetchToken(Text, Delimiter), 1);
        Text = TrimLeft(Text);
        Month = MonthNumber(FetchToken(Text, Delimiter));
        Text = TrimLeft(Text);
    }
}

// The year, which asctime writes after the time: then the time is put back into Text.
int ReadYear(std::string& Text)
{
    std::string token = FetchToken(Text, " ");
    int year = IntOr(token, 1900);
    if (year == 1900) {
        year = IntOr(Text, 1900);
        Text = token;
    }
    if (year < 80)
        year += 2000;
    else if (year < 100)
        year += 1900;
    return year;
}

// The date delimiter: "-" for the RFC 850 form, where the first dash comes before the first
// blank; a blank otherwise.
std::string DateDelimiter(const std::string& Text)
{
    const std::size_t dash = Text.find('-');
    if (dash == std::string::npos || dash == 0)
        return " ";
    const std::size_t blank = Text.find(' ');
    return blank == std::string::npos || dash < blank ? "-" : " ";
}

// Reads "hh:mm:ss" with an optional AM or PM behind it; false for a time that does not exist.
bool ReadTime(std::string& Text, TDateTime& Time)
{
    Time = 0;
    bool am = false;
    bool pm = false;
    if (const std::size_t found = Text.find("AM"); found != std::string::npos) {
        Text.erase(found);
        am = true;
    }
    if (const std::size_t found = Text.find("PM"); found != std::string::npos) {
        Text.erase(found);
        pm = true;
    }
    if (Text.find(':') == std::string::npos)
        return true;
    std::string clock = FetchToken(Text, " ");
    int hour = IntOr(FetchToken(clock, ":"), 0);
    const int minute = IntOr(FetchToken(clock, ":"), 0);
    const int second = IntOr(FetchToken(clock, " "), 0);
    Text = TrimLeft(Text);
    if (am && hour == 12)
        hour = 0;
    else if (pm && hour < 12)
        hour += 12;
    return TryEncodeTime(hour, minute, second, 0, Time);
}

}  // namespace

std::string FormatHttpDate(TDateTime Value)
{
    const TDateTimeParts at = DecodeDateTime(Value);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT", DayNames[DayOfWeek(Value) - 1],
                  at.Day, MonthNames[at.Month - 1], at.Year, at.Hour, at.Min, at.Sec);
    return text;
}

int DayNumber(const std::string& Text)
{
    return IndexIn(DayNames, 7, Text);
}

int MonthNumber(const std::string& Text)
{
    return IndexIn(MonthNames, 12, Text);
}

TDateTime ParseHttpDate(std::string& Text)
{
    Text = Trim(Text);
    if (Text.empty())
        return 0;
    if (DayNumber(Text.substr(0, 3)) != 0) {
        // 'Sun,06 Nov 1994' still drops the whole day name.
        if (Text.size() >= 4 && Text[3] == ',' && (Text.size() < 5 || Text[4] != ' '))
            Text = Text.substr(0, 4) + ' ' + Text.substr(4);
        FetchToken(Text, " ");
        Text = TrimLeft(Text);
    }
    int day = 0;
    int month = 0;
    ReadDayAndMonth(Text, DateDelimiter(Text), day, month);
    const int year = ReadYear(Text);
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        return 0;
    TDateTime time = 0;
    if (!ReadTime(Text, time))
        return 0;
    Text = TrimLeft(Text);
    return date + time;
}

TDateTime ParseZoneOffset(const std::string& Text)
{
    const std::string zone = Trim(Text).substr(0, 5);
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-'))
        return 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    TDateTime span = 0;
    // Both parts must be plain digits: "+-100" is no zone.
    const std::string hourText = zone.substr(1, 2);
    const std::string minuteText = zone.size() > 3 ? zone.substr(3, 2) : std::string();
    if (hourText.find_first_not_of("0123456789") != std::string::npos ||
        minuteText.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(hourText, hours) ||
        !TryStrToInt(minuteText, minutes) || !TryEncodeTime(hours, minutes, 0, 0, span))
        return 0;
    return zone[0] == '-' ? -span : span;
}

TDateTime LocalOffsetFromUTC()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
        throw EIdFailedToRetreiveTimeZoneInfo();
    // Whole minutes, as a zone's bias is counted; seconds of historical offsets are dropped.
    const long minutes = local.tm_gmtoff / 60;
    TDateTime span = 0;
    TryEncodeTime(static_cast<int>(std::labs(minutes) / 60), static_cast<int>(std::labs(minutes) % 60), 0, 0,
                  span);
    return minutes < 0 ? -span : span;
}

TDateTime HttpDateToLocal(const std::string& Text)
{
    if (Text.empty())
        return 0;
    std::string rest = Text;
    TDateTime value = ParseHttpDate(rest);
    if (rest.size() > 4)
        value -= ParseZoneOffset(rest);
    return value + LocalOffsetFromUTC();
}

// ---- Dates in GMT

// Calendar arithmetic alone: the C library's conversions take a process-wide lock, which every
// response would queue on. The fields are written into place, at a fraction of a formatted print's
// cost; a time beyond the four-digit years that the format holds gives the nearest it can show.
std::string FormatHttpDateUTC(std::int64_t UnixSeconds)
{
    using namespace std::chrono;
    constexpr std::int64_t FirstSecond = -62167219200;  // 0000-01-01 00:00:00
    constexpr std::int64_t LastSecond = 253402300799;   // 9999-12-31 23:59:59
    const sys_seconds time{seconds{std::clamp(UnixSeconds, FirstSecond, LastSecond)}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[] = "Ddd, 00 Mmm 0000 00:00:00 GMT";
    std::memcpy(text, DayNames[weekday{day}.c_encoding()], 3);
    PutDigits(text + 5, static_cast<unsigned>(date.day()), 2);
    std::memcpy(text + 8, MonthNames[static_cast<unsigned>(date.month()) - 1], 3);
    PutDigits(text + 12, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    PutDigits(text + 17, static_cast<unsigned>(clock.hours().count()), 2);
    PutDigits(text + 20, static_cast<unsigned>(clock.minutes().count()), 2);
    PutDigits(text + 23, static_cast<unsigned>(clock.seconds().count()), 2);
    return std::string(text, sizeof text - 1);
}

namespace {

// The month of a three-letter name, 0 to 11, with the case RFC 9110 writes; -1 otherwise.
int MonthIndex(const char* Name)
{
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(Name, MonthNames[i]) == 0)
            return i;
    return -1;
}

// Reads Text with one scanf pattern whose last conversion is %n, so that only a text consumed
// to its end counts.
template <typename... Args>
bool ScanWhole(const std::string& Text, const char* Format, int& Consumed, Args*... Values)
{
    Consumed = -1;
    return std::sscanf(Text.c_str(), Format, Values..., &Consumed) == static_cast<int>(sizeof...(Args)) &&
           Consumed == static_cast<int>(Text.size());
}

}  // namespace

bool TryParseHttpDateUTC(const std::string& Text, std::int64_t& UnixSeconds)
{
    char day[16] = {}, month[4] = {};
    int monthDay = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
    const bool fixdate = ScanWhole(Text, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", consumed, day,
                                   &monthDay, month, &year, &hour, &minute, &second);
    const bool rfc850 =
        !fixdate && ScanWhole(Text, "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", consumed, day,
                              &monthDay, month, &year, &hour, &minute, &second);
    if (rfc850)
        year += year < 70 ? 2000 : 1900;
    const bool asctime = !fixdate && !rfc850 &&
                         ScanWhole(Text, "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", consumed, day, month,
                                   &monthDay, &hour, &minute, &second, &year);
    const bool parsed = fixdate || rfc850 || asctime;
    const int monthIndex = parsed ? MonthIndex(month) : -1;
    if (monthIndex < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
        year < 1970)
        return false;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year},
                              std::chrono::month{static_cast<unsigned>(monthIndex + 1)},
                              std::chrono::day{static_cast<unsigned>(monthDay)}};
    if (monthDay < 1 || !date.ok())
        return false;
    UnixSeconds =
        (sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second}) / seconds{1};
    return true;
}

std::string CurrentHttpDate()
{
    // Each thread keeps the text of the second it last asked for: no lock for many connection
    // threads to queue on, and one formatting a second per thread at most.
    thread_local std::int64_t madeFor = -1;
    thread_local std::string text;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (now != madeFor) {
        text = FormatHttpDateUTC(now);
        madeFor = now;
    }
    return text;
}

}  // namespace vorbel
