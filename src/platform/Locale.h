#pragma once

#include <string>

namespace vorbel {

// The code page of the locale's character set: 65001 for UTF-8, 1251 for CP1251, 20866 for
// KOI8-R, 20127 (US-ASCII) for anything else.
int AnsiCodePage();

// Lower-cases Text by the letter rules of the user's locale (LC_CTYPE). Bytes that do not decode
// in the locale's character set are kept unchanged.
std::string AnsiLowerCase(const std::string& Text);

// Compares by the collation of the user's locale (LC_COLLATE): <0, 0 or >0.
int AnsiCompareStr(const std::string& A, const std::string& B);

}  // namespace vorbel
