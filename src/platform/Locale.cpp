/*
 * Maps the locale's character set to a code page, and lower-cases and compares text by the current
 * C locale. NormalisedCodeSet upper-cases the nl_langinfo code set name and drops '-' and '_', so
 * "utf-8" becomes "UTF8" before AnsiCodePage matches it. AnsiLowerCase decodes each character with
 * mbrtowc, lowers it with towlower and encodes it again with wcrtomb.
 */
#include "platform/Locale.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

namespace vorbel {

namespace {

std::string NormalisedCodeSet()
{
    std::string normalised;
    for (const char* c = nl_langinfo(CODESET); *c != '\0'; ++c)
        if (*c != '-' && *c != '_')
            normalised += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return normalised;
}

}  // namespace

int AnsiCodePage()
{
    const std::string codeSet = NormalisedCodeSet();
    if (codeSet == "UTF8")
        return 65001;
    if (codeSet == "CP1251" || codeSet == "WINDOWS1251")
        return 1251;
    if (codeSet == "KOI8R")
        return 20866;
    return 20127;
}

std::string AnsiLowerCase(const std::string& Text)
{
    std::string lowered;
    lowered.reserve(Text.size());
    std::mbstate_t inState{};
    std::size_t i = 0;
    while (i < Text.size()) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, Text.data() + i, Text.size() - i, &inState);
        // A result of -2 means Text ends in the middle of a character; that byte is kept as it is,
        // like one that cannot be decoded.
        if (used == 0 || used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // A zero byte or a byte the locale cannot decode: keep it and start afresh after it.
            lowered += Text[i++];
            inState = std::mbstate_t{};
            continue;
        }
        char encoded[MB_LEN_MAX];
        std::mbstate_t outState{};
        const std::size_t length =
            std::wcrtomb(encoded, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide))), &outState);
        // When the lowered character has no encoding in the locale, the original bytes are copied
        // instead.
        if (length == static_cast<std::size_t>(-1))
            lowered.append(Text, i, used);
        else
            lowered.append(encoded, length);
        i += used;
    }
    return lowered;
}

int AnsiCompareStr(const std::string& A, const std::string& B)
{
    return std::strcoll(A.c_str(), B.c_str());
}

}  // namespace vorbel
