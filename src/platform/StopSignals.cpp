#include "platform/StopSignals.h"

#include "platform/SysUtils.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vorbel {

namespace {

constexpr std::array<int, 3> Signals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while no instance exists.
volatile std::sig_atomic_t WriteHandle = -1;
std::array<struct sigaction, Signals.size()> Previous{};

void OnStopSignal(int Number)
{
    // Only async-signal-safe calls here; a full pipe already carries the news.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(Number);
    if (WriteHandle >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(WriteHandle, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TStopSignals::TStopSignals()
{
    int handles[2];
    if (::pipe2(handles, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(SysErrorMessage(errno));
    ReadHandle = handles[0];
    WriteHandle = handles[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls resume, so that no code of the program sees EINTR for this.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Signals.size(); ++i)
        ::sigaction(Signals[i], &action, &Previous[i]);
}

TStopSignals::~TStopSignals()
{
    for (std::size_t i = 0; i < Signals.size(); ++i)
        ::sigaction(Signals[i], &Previous[i], nullptr);
    const int writeHandle = WriteHandle;
    WriteHandle = -1;
    ::close(writeHandle);
    ::close(ReadHandle);
}

int TStopSignals::Take()
{
    int last = 0;
    unsigned char bytes[16];
    for (ssize_t count; (count = ::read(ReadHandle, bytes, sizeof bytes)) > 0;)
        last = bytes[count - 1];
    return last;
}

}  // namespace vorbel
