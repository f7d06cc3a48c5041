#pragma once

#include "net/IdCustomTCPServer.h"

#include <chrono>
#include <cstddef>
#include <thread>

namespace vorbel::test {

// Whether Count connections of Server wait for their next request within 5 s. The server's thread
// marks a connection so only just after its reply has left, which its client may have read already;
// nothing tells that moment but the mark itself.
inline bool WaitForIdleConnections(TIdCustomTCPServer& Server, std::size_t Count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::size_t idle = 0;
        {
            const auto contexts = Server.ContextList.Locked();
            for (const TIdContext* context : *contexts)
                idle += TIdContext::WaitOf(context->WaitWord()) == TIdContext::TWait::NextRequest;
        }
        if (idle >= Count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
}

}  // namespace vorbel::test
