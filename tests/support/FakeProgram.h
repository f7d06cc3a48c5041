#pragma once

#include "support/TempDir.h"

#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel::test {

// A stand-in program on PATH for one test: it writes its arguments, one per line, to a pipe the
// test reads, then "fd <n> open" or "fd <n> closed" for a descriptor the test left open. PATH
// holds only the stand-in's folder while the object lives, and is restored after it.
class FakeProgram {
public:
    static constexpr int WatchedDescriptor = 57;

    explicit FakeProgram(const std::string& Name) : SavedPath(::getenv("PATH") ? ::getenv("PATH") : "")
    {
        const std::string pipe = Folder.Path + "/received";
        ::mkfifo(pipe.c_str(), 0600);
        // Opened before the program can start, so that it never waits for a reader; closing it
        // first makes a late writer end on SIGPIPE instead of hanging.
        Reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string script = Folder.Write(Name, "#!/bin/sh\n"
                                                      "{ printf '%s\\n' \"$@\"\n"
                                                      "  if [ -e /proc/self/fd/" +
                                                          std::to_string(WatchedDescriptor) +
                                                          " ]; then s=open; else s=closed; fi\n"
                                                          "  printf 'fd " +
                                                          std::to_string(WatchedDescriptor) +
                                                          " %s\\n' \"$s\"; } > '" + pipe + "'\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", Folder.Path.c_str(), 1);
    }
    ~FakeProgram()
    {
        ::setenv("PATH", SavedPath.c_str(), 1);
        ::close(Reader);
    }
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    // Everything the program wrote, once it has closed the pipe; waits at most ten seconds.
    std::string Received()
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::string text;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd wait{Reader, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return text + "<timed out>";
            char buffer[256];
            const ssize_t count = ::read(Reader, buffer, sizeof buffer);
            if (count == 0)
                return text;
            if (count > 0)
                text.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    TempDir Folder;
    std::string SavedPath;
    int Reader = -1;
};

}  // namespace vorbel::test
