#include "platform/InstanceLock.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {

namespace {

// A folder of the user's own in the temp folder. Another user could have put something of theirs
// under the name first; such an entry is never used.
std::string PrivateTempFolder()
{
    std::error_code error;
    std::string folder =
        (std::filesystem::temp_directory_path(error) / ("vorbel-" + std::to_string(::getuid()))).string();
    if (error)
        return {};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    return folder;
}

}  // namespace

std::string UserRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && DirectoryExists(runtime))
        return ExcludeTrailingPathDelimiter(runtime);
    return PrivateTempFolder();
}

TInstanceLock::TInstanceLock(const std::string& FileName)
{
    // Close-on-exec, so that a program started from here (the desktop opener) never keeps the
    // lock alive after this process has ended.
    Handle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Handle < 0)
        return;
    if (::flock(Handle, LOCK_EX | LOCK_NB) == 0)
        Result = TInstanceLockResult::Acquired;
    else if (errno == EWOULDBLOCK)
        Result = TInstanceLockResult::HeldElsewhere;
}

TInstanceLock::~TInstanceLock()
{
    if (Handle >= 0)
        ::close(Handle);
}

}  // namespace vorbel
