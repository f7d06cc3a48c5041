#pragma once

#include "lang/TextConst.h"

#include <cstdint>
#include <vector>

namespace vorbel {

// The Russian texts.
extern const TTextRecord RussianText;

// The address of the program's Russian web page, masked as UnmaskText takes it.
extern const std::vector<std::uint8_t> RussianPageAddress;

}  // namespace vorbel
