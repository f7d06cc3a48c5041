#include "net/IdContext.h"

#include <utility>

namespace vorbel {

TIdContext::TIdContext(std::unique_ptr<TIdTCPConnection> AConnection, TIdYarn* AYarn,
                       TIdContextThreadList* AList)
    : TIdTask(AYarn), Connection(std::move(AConnection)), ContextList(AList)
{
    if (ContextList)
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
