#pragma once

#include <string>

namespace vorbel {

// Base64 decoding with the standard alphabet of RFC 2045 and "=" as the fill character.
class TIdDecoderMIME {
public:
    // Decodes complete groups of four alphabet characters; a trailing partial group is ignored
    // and decoding ends after the first group that holds the fill character. Characters outside
    // the alphabet (blanks, line breaks) are skipped, as RFC 2045 asks.
    std::string DecodeString(const std::string& Text) const;
};

}  // namespace vorbel
