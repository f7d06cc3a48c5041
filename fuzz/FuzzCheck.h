#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorbel::fuzz {

// Ends the run when an invariant does not hold, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const std::string& What)
{
    std::fprintf(stderr, "invariant broken: %s\n", What.c_str());
    std::abort();
}

// The text with every byte outside printable ASCII written as \xHH, for failure messages.
inline std::string Shown(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            shown += c;
        } else {
            shown += "\\x";
            shown += Hex[byte >> 4];
            shown += Hex[byte & 15];
        }
    }
    return shown + "\"";
}

}  // namespace vorbel::fuzz
