#pragma once

#include "lang/TextConst.h"

#include <cstdint>
#include <vector>

namespace vorbel {

// The Ukrainian texts.
extern const TTextRecord UkrainianText;

// The address of the program's Ukrainian web page, masked as UnmaskText takes it.
extern const std::vector<std::uint8_t> UkrainianPageAddress;

}  // namespace vorbel
