#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel::test {

// One note for MakeElfImage.
struct ElfNote {
    std::string Owner;
    std::uint32_t Type;
    std::string Description;
};

// The shape of a file made by MakeElfImage.
struct ElfShape {
    bool Wide = true;        // 64-bit class, else 32-bit
    bool BigEndian = false;  // byte order of every field
    std::uint64_t NoteAlign = 4;
};

// Builds a small ELF file: a data section that holds the same bytes a note section would (so
// that a reader must look at section types), then one note section with Notes, and the section
// table at the end.
inline std::string MakeElfImage(const ElfShape& Shape, const std::vector<ElfNote>& Notes)
{
    auto put = [&](std::string& Out, std::uint64_t Value, std::size_t Width) {
        for (std::size_t i = 0; i < Width; ++i) {
            const std::size_t shift = 8 * (Shape.BigEndian ? Width - 1 - i : i);
            Out += static_cast<char>(Value >> shift & 0xFF);
        }
    };
    auto pad = [](std::string& Out, std::uint64_t Alignment) {
        while (Out.size() % Alignment != 0)
            Out += '\0';
    };
    const std::size_t word = Shape.Wide ? 8 : 4;
    const std::size_t headerSize = Shape.Wide ? 64 : 52;
    const std::size_t sectionHeaderSize = Shape.Wide ? 64 : 40;

    std::string notes;
    for (const auto& note : Notes) {
        put(notes, note.Owner.size() + 1, 4);
        put(notes, note.Description.size(), 4);
        put(notes, note.Type, 4);
        notes += note.Owner + '\0';
        pad(notes, Shape.NoteAlign);
        notes += note.Description;
        pad(notes, Shape.NoteAlign);
    }

    std::string body(headerSize, '\0');
    pad(body, 8);
    const std::uint64_t dataOffset = body.size();
    body += notes;
    pad(body, 8);
    const std::uint64_t notesOffset = body.size();
    body += notes;
    pad(body, 8);
    const std::uint64_t tableOffset = body.size();

    auto section = [&](std::uint32_t Type, std::uint64_t Offset, std::uint64_t Size, std::uint64_t Align) {
        std::string entry;
        put(entry, 0, 4);                     // name
        put(entry, Type, 4);                  // type
        put(entry, Type == 0 ? 0 : 2, word);  // flags: allocated
        put(entry, 0, word);                  // address
        put(entry, Offset, word);
        put(entry, Size, word);
        put(entry, 0, 4);  // link
        put(entry, 0, 4);  // info
        put(entry, Align, word);
        put(entry, 0, word);  // entry size
        return entry;
    };
    body += section(0, 0, 0, 0);
    body += section(1, dataOffset, notes.size(), 8);                 // SHT_PROGBITS
    body += section(7, notesOffset, notes.size(), Shape.NoteAlign);  // SHT_NOTE

    std::string header = "\x7F"
                         "ELF";
    header += static_cast<char>(Shape.Wide ? 2 : 1);
    header += static_cast<char>(Shape.BigEndian ? 2 : 1);
    header += '\1';
    header.resize(16, '\0');
    put(header, 2, 2);     // executable
    put(header, 62, 2);    // machine
    put(header, 1, 4);     // version
    put(header, 0, word);  // entry
    put(header, 0, word);  // program header table: none
    put(header, tableOffset, word);
    put(header, 0, 4);  // flags
    put(header, headerSize, 2);
    put(header, 0, 2);  // program header entry size
    put(header, 0, 2);  // program header count
    put(header, sectionHeaderSize, 2);
    put(header, 3, 2);  // section count
    put(header, 0, 2);  // no section name table
    body.replace(0, headerSize, header);
    return body;
}

}  // namespace vorbel::test
