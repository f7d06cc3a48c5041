#pragma once

#include <cstdint>
#include <string>

namespace vorbel {

// The owner and type of the ELF note that carries an executable's version texts; the build writes
// it into the vorbel executable (cmake/VersionNote.cpp.in).
inline constexpr char VersionNoteOwner[] = "Vorbel";
inline constexpr std::uint32_t VersionNoteType = 1;

// The ProductVersion text of the executable FileName's version note, for its first translation;
// "" when the file carries no such text.
std::string GetProductVersion(const std::string& FileName);

// The LegalCopyright text of the executable FileName's version note, for its first translation;
// "" when the file carries no such text.
std::string GetLegalCopyright(const std::string& FileName);

}  // namespace vorbel
