#pragma once

#include <optional>
#include <string>

#include <stdlib.h>

namespace vorbel::test {

// Sets (or, given no value, removes) an environment variable for one test, and restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* AName, const std::optional<std::string>& Value) : Name(AName)
    {
        if (const char* saved = ::getenv(Name))
            Saved = saved;
        if (Value)
            ::setenv(Name, Value->c_str(), 1);
        else
            ::unsetenv(Name);
    }
    ~ScopedEnvironment()
    {
        if (Saved)
            ::setenv(Name, Saved->c_str(), 1);
        else
            ::unsetenv(Name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* Name;
    std::optional<std::string> Saved;
};

}  // namespace vorbel::test
