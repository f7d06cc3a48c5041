#pragma once

#include <optional>
#include <string>

#include <stdlib.h>
#include <time.h>

namespace vorbel::test {

// Sets the TZ environment variable (a POSIX zone such as "UTC0" or "ABC-3" for three hours
// east of Greenwich) for a test, and restores the old zone after it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* Zone)
    {
        if (const char* old = ::getenv("TZ"))
            Saved = old;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (Saved)
            ::setenv("TZ", Saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> Saved;
};

}  // namespace vorbel::test
