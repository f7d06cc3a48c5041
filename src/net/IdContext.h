#pragma once

#include "net/IdTCPConnection.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorbel {

class TIdContext;

using TIdContextThreadList = TIdThreadSafeList<TIdContext>;

// One accepted connection and what runs it: the server's connect, work and disconnect hooks.
// It is on the server's context list for as long as it exists, and it owns the connection.
class TIdContext : public TIdTask {
public:
    // Adds the context to AList.
    TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn, TIdContextThreadList* AList);
    // Closes the connection, leaves the list, then frees the connection.
    ~TIdContext() override;

    std::unique_ptr<TIdTCPConnection> Connection;
    TIdContextThreadList* ContextList;
    // The listening binding the connection came through; none for one made otherwise.
    TIdSocketHandle* ListenBinding = nullptr;
    std::function<void(TIdContext&)> StartHook;
    // Answers whether the connection goes on; unset means it does.
    std::function<bool(TIdContext&)> WorkHook;
    std::function<void(TIdContext&)> EndHook;
    // Since when, in steady-clock ticks, the connection has waited between two requests for its
    // client's next one; 0 while it is new or busy with a request. Set by the connection's thread;
    // the server claims it (back to 0) to close the connection when it needs room.
    std::atomic<std::int64_t> IdleSince = 0;

protected:
    void BeforeRun() override;
    bool Run() override;
    void AfterRun() override;
};

}  // namespace vorbel
