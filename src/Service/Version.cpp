#include "Service/Version.h"

#include "platform/ElfNote.h"

#include <cstdio>

namespace vorbel {

namespace {

// An unsigned little-endian field of Width bytes at Offset; the caller has checked the bounds.
std::uint32_t LittleEndian(const std::string& Bytes, std::size_t Offset, std::size_t Width)
{
    std::uint32_t value = 0;
    for (std::size_t i = Width; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(Bytes[Offset + i]);
    return value;
}

// The text from Position up to its zero byte (or the end); Position moves past it.
std::string NextText(const std::string& Bytes, std::size_t& Position)
{
    std::size_t end = Bytes.find('\0', Position);
    if (end == std::string::npos)
        end = Bytes.size();
    std::string text = Bytes.substr(Position, end - Position);
    Position = end < Bytes.size() ? end + 1 : end;
    return text;
}

// The note holds a translation table (a 32-bit count, then per entry a 16-bit language and a
// 16-bit code page, all little-endian) followed by key and value texts; the key of a text is
// "StringFileInfo\<language><code page>\<name>" with four lower-case hexadecimal digits each.
std::string ReadVersionText(const std::string& FileName, const std::string& Name)
{
    std::string note;
    if (!ReadElfNote(FileName, VersionNoteOwner, VersionNoteType, note) || note.size() < 8)
        return "";
    const std::uint64_t count = LittleEndian(note, 0, 4);
    if (count == 0 || 4 + 4 * count > note.size())
        return "";
    char translation[9];
    std::snprintf(translation, sizeof translation, "%.4x%.4x", LittleEndian(note, 4, 2),
                  LittleEndian(note, 6, 2));
    const std::string key = std::string("StringFileInfo\\") + translation + "\\" + Name;
    std::size_t position = 4 + 4 * count;
    while (position < note.size()) {
        const std::string entryKey = NextText(note, position);
        std::string value = NextText(note, position);
        if (entryKey == key)
            return value;
    }
    return "";
}

}  // namespace

std::string GetProductVersion(const std::string& FileName)
{
    return ReadVersionText(FileName, "ProductVersion");
}

std::string GetLegalCopyright(const std::string& FileName)
{
    return ReadVersionText(FileName, "LegalCopyright");
}

}  // namespace vorbel
