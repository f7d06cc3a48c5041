/*
 * Wraps a non-blocking eventfd as a raisable flag: Signal adds one to its counter, Clear reads the
 * counter, which also resets it to zero, and WaitFor polls for readability and then clears.
 */
#include "platform/WakeEvent.h"

#include "platform/SysUtils.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vorbel {

TWakeEvent::TWakeEvent() : Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (Descriptor < 0)
        throw Exception(SysErrorMessage(errno));
}

TWakeEvent::~TWakeEvent()
{
    ::close(Descriptor);
}

void TWakeEvent::Signal()
{
    const std::uint64_t one = 1;
    // A counter that cannot take more is raised already.
    [[maybe_unused]] const ssize_t written = ::write(Descriptor, &one, sizeof one);
}

bool TWakeEvent::Clear()
{
    std::uint64_t count = 0;
    // With the counter at zero the non-blocking read fails at once instead of waiting, so Clear
    // answers false.
    return ::read(Descriptor, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool TWakeEvent::WaitFor(int Timeout)
{
    pollfd fd{Descriptor, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&fd, 1, Timeout < 0 ? -1 : Timeout);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && Clear();
}

}  // namespace vorbel
