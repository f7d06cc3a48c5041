#pragma once

#include "platform/Classes.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorbel::test {

// Waits for a child process and returns its exit code, or 128 + the signal that ended it.
inline int WaitForChild(pid_t Pid)
{
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs Body in a forked child process and returns its exit code (-1 when no child could be
// started). The child never returns into the test framework; an exception out of Body exits 124.
inline int RunInChild(const std::function<int()>& Body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int code = 124;
        try {
            code = Body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return WaitForChild(pid);
}

// The user and group that an unprivileged child becomes when the tests run as root.
inline constexpr uid_t NobodyId = 65534;

// In a child process: gives up root, so that file permissions apply to it. Does nothing for a
// user who is not root. Returns false when root could not be given up.
inline bool BecomeUnprivileged()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0;
}

// Why a child that gives up root (BecomeUnprivileged) cannot reach Folder; empty when it can. A
// temp folder that only its owner may enter (TMPDIR=/tmp/own with mode 0700) keeps such a child
// out of every folder made in it, whatever their own modes.
inline std::string UnreachableWhenUnprivileged(const std::string& Folder)
{
    const int code = RunInChild([&] {
        if (!BecomeUnprivileged())
            return 2;
        return ::access(Folder.c_str(), X_OK) == 0 ? 0 : 1;
    });
    if (code == 0)
        return "";
    if (code == 2)
        return "root could not be given up";
    return "user " + std::to_string(NobodyId) + ", which the test becomes instead of root, may not pass " +
           "through the folders above " + Folder + ": point TMPDIR at a folder that others may pass through";
}

// Another process that holds a file open with a share lock (fmShareExclusive or
// fmShareDenyWrite) until it is released, until HoldFor has passed, or until this object goes.
class LockHolder {
public:
    LockHolder(const std::string& FileName, unsigned ShareMode,
               std::chrono::milliseconds HoldFor = std::chrono::seconds(10))
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        Pid = ::fork();
        if (Pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            HoldInChild(FileName, ShareMode, HoldFor, ready[1], release[0]);
        }
        ::close(ready[1]);
        ::close(release[0]);
        ReleaseFd = release[1];
        char byte = 0;
        Locked = Pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Lets the child go and waits until it has ended, so that its lock is gone.
    void Release()
    {
        if (ReleaseFd >= 0)
            ::close(ReleaseFd);
        ReleaseFd = -1;
        if (Pid > 0)
            WaitForChild(Pid);
        Pid = -1;
    }

    // True once the child holds its lock.
    bool Locked = false;

private:
    [[noreturn]] static void HoldInChild(const std::string& FileName, unsigned ShareMode,
                                         std::chrono::milliseconds HoldFor, int ReadyFd, int ReleaseFd)
    {
        try {
            TFileStream held(FileName, fmOpenRead | ShareMode);
            if (::write(ReadyFd, "1", 1) != 1)
                ::_exit(2);
            pollfd wait{ReleaseFd, POLLIN, 0};
            ::poll(&wait, 1, static_cast<int>(HoldFor.count()));
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }

    pid_t Pid = -1;
    int ReleaseFd = -1;
};

}  // namespace vorbel::test
