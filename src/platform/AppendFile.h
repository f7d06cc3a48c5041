#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorbel {

// A file that only grows, by whole records: it is opened for appending, so that a program that
// empties it meanwhile leaves no hole of zero bytes, and each record reaches the system in one
// write, taken back when the system takes only part of it (a full disk), so that the file never
// ends in a cut record and no later record is glued to one.
class TAppendFile {
public:
    // Opens FileName, creating it when missing, under an exclusive lock that readers pass. Throws
    // EFOpenError; its ErrorCode is ErrorSharingViolation while another open holds the lock.
    explicit TAppendFile(const std::string& FileName);
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Appends Record whole, or nothing of it; answers the file's size after it. Throws
    // EStreamError with the system's error number.
    std::int64_t Append(std::string_view Record);

    const std::string& FileName() const { return Name; }

private:
    // Cuts the Written bytes of a record the system took only in part off the file's end.
    void TakeBack(std::size_t Written) noexcept;

    std::string Name;
    int Fd = -1;
};

// Renames OldName to NewName, replacing a file of that name. Throws EInOutError.
void RenameReplacing(const std::string& OldName, const std::string& NewName);

}  // namespace vorbel
