#include "net/IdContext.h"

#include <chrono>
#include <utility>

namespace vorbel {

TIdContext::TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
                       TIdContextThreadList* AList)
    : TIdTask(AYarn), Connection(std::move(AConnection)), ContextList(nullptr)
{
    if (AList)
        Enlist(AList);
}

void TIdContext::Enlist(TIdContextThreadList* AList)
{
    ContextList = AList;
    ContextList->Add(this);
}

TIdContext::~TIdContext()
{
    // Closed while still on the list, so that a server stop meanwhile can cut a close that
    // waits for the peer short.
    try {
        if (Connection)
            Connection->CloseConnection(false);
    } catch (...) {
        // The connection is freed below whatever its close reported.
    }
    if (ContextList)
        ContextList->Remove(this);
    Connection.reset();
}

void TIdContext::SetWait(TWait Wait)
{
    const std::uint64_t since = Wait == TWait::Nothing ? 0 : static_cast<std::uint64_t>(NowMs());
    WaitState.store(static_cast<std::uint64_t>(Wait) << 56 | since, std::memory_order_relaxed);
}

bool TIdContext::ClaimWait(std::uint64_t Word)
{
    return WaitState.compare_exchange_strong(Word, 0);
}

std::int64_t TIdContext::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TIdContext::BeforeRun()
{
    if (StartHook)
        StartHook(*this);
}

bool TIdContext::Run()
{
    return WorkHook ? WorkHook(*this) : true;
}

void TIdContext::AfterRun()
{
    if (EndHook)
        EndHook(*this);
}

}  // namespace vorbel
