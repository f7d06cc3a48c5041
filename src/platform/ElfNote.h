#pragma once

#include <cstdint>
#include <string>

namespace vorbel {

// Reads the description of the first note named Owner with type Type from the note sections of
// the ELF file FileName (either class, either byte order). Returns false, leaving Description
// empty, when the file cannot be read, is no well-formed ELF file or carries no such note.
bool ReadElfNote(const std::string& FileName, const std::string& Owner, std::uint32_t Type,
                 std::string& Description);

}  // namespace vorbel
