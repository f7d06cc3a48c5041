#pragma once

#include <string>

namespace vorbel {

// The folder for the user's runtime files (instance lock, window socket), without a trailing "/":
// $XDG_RUNTIME_DIR when it names a folder, otherwise "<temp folder>/vorbel-<uid>", made private
// to the user when missing. Empty when neither can be had (the temp folder's entry belongs to
// someone else or is not a folder).
std::string UserRuntimeFolder();

// How taking an instance lock ended.
enum class TInstanceLockResult {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed,         // the lock file could not be opened or locked
};

// An exclusive lock on one file, marking the one running instance of a program. It is taken at
// once or not at all, held while the object lives, and freed by the kernel when the process
// ends without releasing it. The lock file itself is left in place.
class TInstanceLock {
public:
    explicit TInstanceLock(const std::string& FileName);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    TInstanceLockResult Result = TInstanceLockResult::Failed;

private:
    int Handle = -1;
};

}  // namespace vorbel
