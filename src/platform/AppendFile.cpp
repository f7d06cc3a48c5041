/*
 * Appends records to a file and renames files over existing ones. The constructor opens the file
 * for appending, creating it with mode 0644, and takes an exclusive flock without waiting, so a
 * second TAppendFile on the same file fails to open. Append writes the whole record or, when a
 * write fails, truncates away the part it already wrote before it throws.
 */
#include "platform/AppendFile.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorbel {

TAppendFile::TAppendFile(const std::string& FileName) : Name(FileName)
{
    Fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0)
        throw EFOpenError(FileName, errno);
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is reported as ErrorSharingViolation rather than the raw errno;
        // the descriptor is closed first, so a failed constructor leaves nothing open.
        const int error = errno == EWOULDBLOCK ? ErrorSharingViolation : errno;
        ::close(Fd);
        throw EFOpenError(FileName, error);
    }
}

TAppendFile::~TAppendFile()
{
    ::close(Fd);
}

std::int64_t TAppendFile::Append(std::string_view Record)
{
    std::size_t written = 0;
    while (written < Record.size()) {
        const ssize_t n = ::write(Fd, Record.data() + written, Record.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 without an error counts as a full disk (ENOSPC), which stops the
        // loop from spinning.
        const int error = n < 0 ? errno : ENOSPC;
        TakeBack(written);
        throw EStreamError("Stream write error: " + SysErrorMessage(error), error);
    }
    // Appending leaves the offset at the file's end, wherever others have moved that.
    return ::lseek(Fd, 0, SEEK_CUR);
}

void TAppendFile::TakeBack(std::size_t Written) noexcept
{
    if (Written == 0)
        return;
    const off_t end = ::lseek(Fd, 0, SEEK_CUR);
    // A file that is now shorter than the written part is left as it is.
    if (end < static_cast<off_t>(Written))
        return;
    // A file that cannot be cut keeps the part: the write's own error is the one to report.
    [[maybe_unused]] const int cut = ::ftruncate(Fd, end - static_cast<off_t>(Written));
}

void RenameReplacing(const std::string& OldName, const std::string& NewName)
{
    if (std::rename(OldName.c_str(), NewName.c_str()) != 0) {
        const int error = errno;
        throw EInOutError(error, SysErrorMessage(error));
    }
}

}  // namespace vorbel
