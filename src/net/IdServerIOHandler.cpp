/*
 * Turns connections waiting on a listening socket into freshly opened stack handlers.
 * AcceptOnBinding waits in slices of AcceptWait ms, so a stopped listener is noticed within one
 * slice, and it backs off while the system lacks resources. AcceptWaiting takes one already queued
 * connection without waiting. Both get their handler from MakeHandler, which a subclass may
 * override.
 */
#include "net/IdServerIOHandler.h"

#include "net/IdSocketHandle.h"
#include "net/IdThread.h"

#include <algorithm>

namespace vorbel {

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::AcceptOnBinding(TIdSocketHandle& ListeningBinding,
                                                                       TIdThread& Listener, TIdYarn*)
{
    std::unique_ptr<TIdIOHandlerSocket> handler = MakeHandler();
    handler->OpenHandler();
    // The pause runs 5, 10, 20, 40, 80, 160 ms, then stays at 250 ms.
    int pause = FirstAcceptPause;
    for (;;) {
        if (Listener.IsStopped())
            return nullptr;
        if (!ListeningBinding.WaitReadable(AcceptWait))
            continue;
        if (handler->Binding()->AcceptFrom(ListeningBinding))
            return handler;
        // The connection stays queued and the socket readable: trying again at once would spin
        // until descriptors free up.
        if (IsResourceShortage(handler->Binding()->AcceptError())) {
            Listener.PauseUnlessStopped(pause);
            pause = std::min(pause * 2, AcceptWait);
        }
    }
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::AcceptWaiting(TIdSocketHandle& ListeningBinding)
{
    std::unique_ptr<TIdIOHandlerSocket> handler = MakeHandler();
    handler->OpenHandler();
    if (!handler->Binding()->AcceptFrom(ListeningBinding))
        return nullptr;
    return handler;
}

std::unique_ptr<TIdIOHandlerSocket> TIdServerIOHandlerStack::MakeHandler()
{
    return std::make_unique<TIdIOHandlerStack>();
}

}  // namespace vorbel
