#pragma once

#include "net/IdStack.h"
#include "platform/DateUtils.h"

#include <cstdint>
#include <string>

namespace vorbel {

// The time zone of the system could not be read.
class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
public:
    EIdFailedToRetreiveTimeZoneInfo() : EIdException("Failed attempting to retrieve time zone information.")
    {
    }
};

// 'Sun, 06 Nov 1994 08:49:37 GMT' for that date-time, taken as it is: no zone is applied.
std::string FormatHttpDate(TDateTime Value);

// Reads an RFC 1123, RFC 850 or asctime date and time from the front of Text and leaves the rest
// (the zone) in Text. 0 when the text is empty or holds no valid date; never raises.
TDateTime ParseHttpDate(std::string& Text);

// The span of a zone written '+hhmm' or '-hhmm', negative for '-'; 0 for any other text.
TDateTime ParseZoneOffset(const std::string& Text);

// 1 (Sunday) to 7 for an abbreviated day name, 1 to 12 for an abbreviated month name, ignoring
// letter case; 0 when the text is no such name.
int DayNumber(const std::string& Text);
int MonthNumber(const std::string& Text);

// Local time minus UTC at this moment, from the C library's time zone.
// Throws EIdFailedToRetreiveTimeZoneInfo when the zone cannot be read.
TDateTime LocalOffsetFromUTC();

// The local date-time of an HTTP date text: its zone taken off, the local offset added. 0 for an
// empty text; a text that does not parse gives the local offset alone.
TDateTime HttpDateToLocal(const std::string& Text);

// The preferred form of an HTTP date (RFC 9110 section 5.6.7) for seconds since the Unix epoch,
// 'Sun, 06 Nov 1994 08:49:37 GMT'.
std::string FormatHttpDateUTC(std::int64_t UnixSeconds);

// Seconds since the Unix epoch of an HTTP date in any of its three forms (RFC 9110 section
// 5.6.7), all of them in GMT; false for any other text, trailing text included.
bool TryParseHttpDateUTC(const std::string& Text, std::int64_t& UnixSeconds);

// The current time as FormatHttpDateUTC writes it, made at most once a second in each thread.
std::string CurrentHttpDate();

}  // namespace vorbel
