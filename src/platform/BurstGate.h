#pragma once

#include <chrono>
#include <mutex>

namespace vorbel {

// Lets the first event of a burst through, so that a flood of the same failure is told once:
// an event starts a new burst when none came for Quiet before it. Thread-safe.
class TBurstGate {
public:
    explicit TBurstGate(std::chrono::steady_clock::duration AQuiet) : Quiet(AQuiet) {}

    // Whether the event that happens now starts a burst.
    bool Pass()
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(Lock);
        const bool first = !Seen || now - Last >= Quiet;
        Seen = true;
        Last = now;
        return first;
    }

private:
    std::chrono::steady_clock::duration Quiet;
    std::mutex Lock;
    bool Seen = false;
    std::chrono::steady_clock::time_point Last;
};

}  // namespace vorbel
