#include "platform/Process.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vorbel {

namespace {

// A short-lived shell starts the program in the background and ends at once. The program is
// then no child of ours and needs no reaping, and the shell's exit code 127 says it was not found.
constexpr char Launcher[] = "command -v \"$0\" >/dev/null || exit 127; \"$0\" \"$@\" &";

// Owns the spawn attributes and file actions for one start.
class TSpawnSetup {
public:
    TSpawnSetup()
    {
        ::posix_spawnattr_init(&Attributes);
        ::posix_spawn_file_actions_init(&Actions);
    }
    ~TSpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&Actions);
        ::posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    // The server's sockets and the log file must not live on in the started program, and it must
    // not inherit signals this process ignores (SIGPIPE) or blocks.
    bool Prepare()
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF) == 0 &&
               ::posix_spawnattr_setsigmask(&Attributes, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&Attributes, &all) == 0 &&
               ::posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               ::posix_spawn_file_actions_adddup2(&Actions, 1, 2) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&Actions, 3) == 0;
    }

    posix_spawnattr_t Attributes;
    posix_spawn_file_actions_t Actions;
};

}  // namespace

bool StartDetached(const std::string& Program, const std::vector<std::string>& Arguments)
{
    TSpawnSetup setup;
    if (!setup.Prepare())
        return false;
    std::vector<std::string> words{"sh", "-c", Launcher, Program};
    words.insert(words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t shell = 0;
    if (::posix_spawn(&shell, "/bin/sh", &setup.Actions, &setup.Attributes, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(shell, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorbel
