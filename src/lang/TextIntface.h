#pragma once

#include "lang/TextConst.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbel {

// The texts of the language in use, read at the moment they are shown; all empty until a
// language is selected. Main thread only.
extern const TTextRecord& CurrentText;

// The masked web page address of the language in use; empty until a language is selected.
extern const std::vector<std::uint8_t>& CurrentPageAddress;

// Make English, Russian or Ukrainian the language in use: its texts and page address replace the
// current ones entirely.
void SelectEnglish();
void SelectRussian();
void SelectUkrainian();

// Empties the current texts and page address, as at program end.
void ClearCurrentText();

// Text with each Placeholder ("{path}", "{setting}") replaced by Value.
std::string Filled(const std::string& Text, std::string_view Placeholder, const std::string& Value);

// Text with each "{port}" replaced by Port.
std::string WithPort(const std::string& Text, unsigned Port);
// The watch limit's text for Unwatched folders, with the command that raises the system's limit
// to Limit.
std::string WithWatchLimit(const std::string& Text, std::size_t Unwatched, std::size_t Limit);

}  // namespace vorbel
