#pragma once

#include "net/IdCustomTCPServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace vorbel::test {

// Whether Count connections of Server wait for Wait, their next request unless told, within 5 s.
// The server's thread marks a connection so only just after its reply has left, which its client
// may have read already; nothing tells that moment but the mark itself.
inline bool WaitForIdleConnections(TIdCustomTCPServer& Server, std::size_t Count,
                                   TIdContext::TWait Wait = TIdContext::TWait::NextRequest)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::size_t idle = 0;
        {
            const auto contexts = Server.ContextList.Locked();
            for (const TIdContext* context : *contexts)
                idle += TIdContext::WaitOf(context->WaitWord()) == Wait;
        }
        if (idle >= Count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}

// Returns once the millisecond in which the connections waiting now were marked has passed. The
// marks count whole milliseconds, and of two with the same the server may close either to make
// room: a connection made to wait after this has surely waited less than these.
inline void LetTheWaitsAge()
{
    const std::int64_t marked = TIdContext::NowMs();
    while (TIdContext::NowMs() <= marked)
        std::this_thread::yield();
}

}  // namespace vorbel::test
