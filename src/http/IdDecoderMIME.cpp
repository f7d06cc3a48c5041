/*
 * Decodes base64 text: a table built at compile time maps each byte of the alphabet to its 6-bit
 * value, and DecodeString packs each group of four kept characters into 24 bits, then writes up to
 * three bytes from them.
 */
#include "http/IdDecoderMIME.h"

#include <array>

namespace vorbel {

namespace {

constexpr char FillChar = '=';

// The 6-bit value of each byte; -1 for bytes outside the alphabet.
constexpr std::array<int, 256> MakeDecodeTable()
{
    std::array<int, 256> table{};
    for (int& value : table)
        value = -1;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> DecodeTable = MakeDecodeTable();

}  // namespace

std::string TIdDecoderMIME::DecodeString(const std::string& Text) const
{
    std::string result;
    // Every four characters give at most three bytes.
    result.reserve(Text.size() / 4 * 3);
    char group[4];
    int filled = 0;
    for (const char c : Text) {
        // The fill character is kept even though the table gives it -1.
        if (c != FillChar && DecodeTable[static_cast<unsigned char>(c)] < 0)
            continue;
        group[filled++] = c;
        if (filled < 4)
            continue;
        filled = 0;
        int bits = 0;
        int bytes = 3;
        for (int i = 0; i < 4; ++i) {
            const bool fill = group[i] == FillChar;
            // "=" in place i leaves i - 1 whole bytes: "QQ==" is one, "QUI=" two.
            if (fill && bytes == 3)
                bytes = i > 0 ? i - 1 : 0;
            // "QUI=" packs 16, 20, 8 and 0 into bits that yield 0x41 0x42, "AB".
            bits = bits << 6 | (fill ? 0 : DecodeTable[static_cast<unsigned char>(group[i])]);
        }
        for (int i = 0; i < bytes; ++i)
            result += static_cast<char>(bits >> (16 - 8 * i) & 0xFF);
        // A group with fill ends the data, so later characters are dropped.
        if (bytes < 3)
            break;
    }
    return result;
}

}  // namespace vorbel
