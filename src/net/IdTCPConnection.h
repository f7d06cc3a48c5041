#pragma once

#include "net/IdIOHandler.h"
#include "net/IdStack.h"

#include <functional>
#include <memory>

namespace vorbel {

// One connection: it owns the I/O handler that reads and writes it and offers the disconnect
// used when the connection ends.
class TIdTCPConnection : public TIdComponent {
public:
    TIdTCPConnection() = default;
    ~TIdTCPConnection() override = default;

    // Closes the handler's socket when it is open, then fires OnDisconnected. Safe to call from
    // the server's stop while the connection's own thread is blocked on the socket.
    void CloseConnection(bool NotifyPeer = true);
    bool IsConnected();
    // Throws EIdConnClosedGracefully when the peer has closed and nothing is left to read, or
    // EIdException "Not Connected" without a handler.
    void CheckForGracefulDisconnect(bool RaiseIfDisconnected = true);
    // The socket handler, or none when the handler is of another kind.
    TIdIOHandlerSocket* Socket() const { return dynamic_cast<TIdIOHandlerSocket*>(IOHandler.get()); }

    std::unique_ptr<TIdIOHandler> IOHandler;
    // Called as a close of the open connection begins, before it waits for anything; on the
    // thread that closes it, which may be another than the connection's own.
    std::function<void(TIdTCPConnection&)> OnClosing;
    std::function<void(TIdTCPConnection&)> OnDisconnected;

protected:
    // Tells the peer that the connection ends, before it is closed; nothing for a plain socket.
    virtual void NotifyPeerOfDisconnect() {}
};

}  // namespace vorbel
