#include "net/IdServerIOHandler.h"

#include "net/IdSocketHandle.h"
#include "net/IdThread.h"

namespace vorbel {

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::AcceptOnBinding(TIdSocketHandle& ListeningBinding,
                                                                       TIdThread& Listener, TIdYarn*)
{
    std::unique_ptr<TIdIOHandlerSocket> handler = MakeHandler();
    handler->OpenHandler();
    for (;;) {
        if (Listener.IsStopped())
            return nullptr;
        if (ListeningBinding.WaitReadable(AcceptWait) && handler->Binding()->AcceptFrom(ListeningBinding))
            return handler;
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

} // namespace vorbel
