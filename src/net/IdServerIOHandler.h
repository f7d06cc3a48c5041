#pragma once

#include "net/IdIOHandler.h"
#include "net/IdStack.h"

#include <memory>

namespace vorbel {

class TIdSocketHandle;
class TIdThread;
class TIdYarn;

// Makes the I/O handler of each connection a server accepts.
class TIdServerIOHandler : public TIdComponent {
public:
    // Waits for a connection on ListeningBinding and answers its open handler; none when
    // Listener was stopped first.
    virtual std::unique_ptr<TIdIOHandler> AcceptOnBinding(TIdSocketHandle& ListeningBinding,
                                                          TIdThread& Listener, TIdYarn* Yarn) = 0;
    // The open handler of a connection already waiting on ListeningBinding; none when there is
    // none (this one never waits for it).
    virtual std::unique_ptr<TIdIOHandler> AcceptWaiting(TIdSocketHandle&) { return nullptr; }
    virtual void PrepareHandler() {}
};

// The server I/O handler that gives every connection a TIdIOHandlerStack.
class TIdServerIOHandlerStack : public TIdServerIOHandler {
public:
    // How long one wait for a connection lasts before the listener's stop is looked at again.
    static constexpr int AcceptWait = 250;
    // While the system has no descriptor or memory for a new connection, the listener waits
    // this long before it tries again, doubling the pause up to AcceptWait.
    static constexpr int FirstAcceptPause = 5;

    std::unique_ptr<TIdIOHandler> AcceptOnBinding(TIdSocketHandle& ListeningBinding, TIdThread& Listener,
                                                  TIdYarn* Yarn) override;
    std::unique_ptr<TIdIOHandler> AcceptWaiting(TIdSocketHandle& ListeningBinding) override;
    // An unconnected handler.
    virtual std::unique_ptr<TIdIOHandlerSocket> MakeHandler();
};

}  // namespace vorbel
