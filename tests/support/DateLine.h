#pragma once

#include "http/IdHTTPDate.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace vorbel::test {

// Whether Value is an HTTP date within a few seconds of the clock, as a response is dated.
inline bool IsCurrentHttpDate(const std::string& Value)
{
    std::int64_t seconds = 0;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return TryParseHttpDateUTC(Value, seconds) && seconds <= now && seconds >= now - 5;
}

// The response with the "Date" line of its header block taken out when it holds the current
// date, so that expectations can be fixed texts.
inline std::string WithoutDateLine(const std::string& Response)
{
    const std::size_t headEnd = Response.find("\r\n\r\n");
    const std::size_t line = Response.find("\r\nDate: ");
    if (line == std::string::npos || headEnd == std::string::npos || line >= headEnd)
        return Response;
    const std::size_t lineEnd = Response.find("\r\n", line + 2);
    if (!IsCurrentHttpDate(Response.substr(line + 8, lineEnd - line - 8)))
        return Response;
    return Response.substr(0, line) + Response.substr(lineEnd);
}

}  // namespace vorbel::test
