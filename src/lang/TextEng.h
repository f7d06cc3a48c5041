#pragma once

#include "lang/TextConst.h"

#include <cstdint>
#include <vector>

namespace vorbel {

// The English texts.
extern const TTextRecord EnglishText;

// The address of the program's English web page, masked as UnmaskText takes it.
extern const std::vector<std::uint8_t> EnglishPageAddress;

}  // namespace vorbel
