#include "platform/ElfNote.h"

#include <algorithm>
#include <fstream>

#include <elf.h>

namespace vorbel {

namespace {

// Where the fields this reader needs sit in the file header and a section header of one class.
struct TElfLayout {
    std::size_t HeaderSize;
    std::size_t SectionTableOffset, SectionEntrySize, SectionCount;
    std::size_t OffsetWidth;  // width of file offsets, sizes and alignments
    std::size_t SectionHeaderSize, SectionType, SectionOffset, SectionSize, SectionAlign;
};

constexpr TElfLayout Elf32Layout{52, 32, 46, 48, 4, 40, 4, 16, 20, 32};
constexpr TElfLayout Elf64Layout{64, 40, 58, 60, 8, 64, 4, 24, 32, 48};

// Reads byte ranges of a file, refusing any range that does not lie wholly inside it.
class TFileRanges {
public:
    explicit TFileRanges(const std::string& FileName) : File(FileName, std::ios::binary)
    {
        if (File.seekg(0, std::ios::end)) {
            const auto end = File.tellg();
            Size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
        }
    }

    bool Read(std::uint64_t Offset, std::uint64_t Count, std::string& Bytes)
    {
        if (!File || Offset > Size || Count > Size - Offset)
            return false;
        Bytes.resize(Count);
        File.seekg(static_cast<std::streamoff>(Offset));
        return static_cast<bool>(File.read(Bytes.data(), static_cast<std::streamsize>(Count)));
    }

    std::uint64_t GetSize() const { return Size; }

private:
    std::ifstream File;
    std::uint64_t Size = 0;
};

// An unsigned field of Width bytes at Offset in Bytes, in the file's byte order. The caller has
// checked that the field lies inside Bytes.
std::uint64_t Field(const std::string& Bytes, std::size_t Offset, std::size_t Width, bool BigEndian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < Width; ++i) {
        const auto byte = static_cast<unsigned char>(Bytes[Offset + (BigEndian ? i : Width - 1 - i)]);
        value = value << 8 | byte;
    }
    return value;
}

std::uint64_t AlignUp(std::uint64_t Value, std::uint64_t Alignment)
{
    return (Value + Alignment - 1) / Alignment * Alignment;
}

// Looks through the notes of one note section for Owner and Type.
bool FindNote(const std::string& Notes, std::uint64_t Alignment, bool BigEndian, const std::string& Owner,
              std::uint32_t Type, std::string& Description)
{
    std::uint64_t position = 0;
    while (Notes.size() - position >= 12) {
        const std::uint64_t nameSize = Field(Notes, position, 4, BigEndian);
        const std::uint64_t descSize = Field(Notes, position + 4, 4, BigEndian);
        const std::uint64_t noteType = Field(Notes, position + 8, 4, BigEndian);
        const std::uint64_t nameStart = position + 12;
        // Both the description and the next note start at the alignment, counted from the note.
        const std::uint64_t descStart = position + AlignUp(12 + nameSize, Alignment);
        if (descStart > Notes.size() || descSize > Notes.size() - descStart)
            return false;
        // The recorded name size counts the name's terminating zero byte.
        if (noteType == Type && nameSize == Owner.size() + 1 &&
            Notes.compare(nameStart, Owner.size(), Owner) == 0 && Notes[nameStart + Owner.size()] == '\0') {
            Description = Notes.substr(descStart, descSize);
            return true;
        }
        position = std::min<std::uint64_t>(Notes.size(), descStart + AlignUp(descSize, Alignment));
    }
    return false;
}

}  // namespace

bool ReadElfNote(const std::string& FileName, const std::string& Owner, std::uint32_t Type,
                 std::string& Description)
{
    Description.clear();
    TFileRanges file(FileName);
    std::string ident;
    if (!file.Read(0, EI_NIDENT, ident) || ident.compare(0, SELFMAG, ELFMAG) != 0)
        return false;
    const bool wide = ident[EI_CLASS] == ELFCLASS64;
    const bool bigEndian = ident[EI_DATA] == ELFDATA2MSB;
    if ((!wide && ident[EI_CLASS] != ELFCLASS32) || (!bigEndian && ident[EI_DATA] != ELFDATA2LSB))
        return false;
    const TElfLayout& layout = wide ? Elf64Layout : Elf32Layout;
    const std::size_t offsetWidth = layout.OffsetWidth;

    std::string header;
    if (!file.Read(0, layout.HeaderSize, header))
        return false;
    const std::uint64_t tableOffset = Field(header, layout.SectionTableOffset, offsetWidth, bigEndian);
    const std::uint64_t entrySize = Field(header, layout.SectionEntrySize, 2, bigEndian);
    std::uint64_t count = Field(header, layout.SectionCount, 2, bigEndian);
    if (tableOffset == 0 || entrySize < layout.SectionHeaderSize)
        return false;
    std::string entry;
    if (count == 0) {
        // With very many sections the count stands in the size field of section 0.
        if (!file.Read(tableOffset, entrySize, entry))
            return false;
        count = Field(entry, layout.SectionSize, offsetWidth, bigEndian);
    }
    if (tableOffset > file.GetSize() || count > (file.GetSize() - tableOffset) / entrySize)
        return false;

    for (std::uint64_t i = 0; i < count; ++i) {
        if (!file.Read(tableOffset + i * entrySize, entrySize, entry))
            return false;
        if (Field(entry, layout.SectionType, 4, bigEndian) != SHT_NOTE)
            continue;
        const std::uint64_t offset = Field(entry, layout.SectionOffset, offsetWidth, bigEndian);
        const std::uint64_t size = Field(entry, layout.SectionSize, offsetWidth, bigEndian);
        // Notes in a section aligned to 8 are padded to 8 bytes; all others to 4.
        const std::uint64_t alignment =
            Field(entry, layout.SectionAlign, offsetWidth, bigEndian) == 8 ? 8 : 4;
        std::string notes;
        if (file.Read(offset, size, notes) && FindNote(notes, alignment, bigEndian, Owner, Type, Description))
            return true;
    }
    return false;
}

}  // namespace vorbel
