/*
 * Closes, checks and tests a connection through its I/O handler. A close runs OnClosing, then the
 * optional peer notice, then the handler's close and OnDisconnected, and these last two run even
 * when the notice throws.
 */
#include "net/IdTCPConnection.h"

#include "platform/ScopeGuard.h"

namespace vorbel {

void TIdTCPConnection::CloseConnection(bool NotifyPeer)
{
    // A missing or already closed handler ends the call before any callback, so a second close
    // fires nothing.
    if (!IOHandler || !IOHandler->Opened())
        return;
    if (OnClosing)
        OnClosing(*this);
    const auto close = [this] {
        IOHandler->CloseHandler();
        if (OnDisconnected)
            OnDisconnected(*this);
    };
    // RunThenFinally runs close after the notice whether or not NotifyPeerOfDisconnect throws, so
    // the socket is never left open by a failed notice.
    RunThenFinally(
        [this, NotifyPeer] {
            if (NotifyPeer)
                NotifyPeerOfDisconnect();
        },
        close);
}

bool TIdTCPConnection::IsConnected()
{
    return IOHandler && IOHandler->IsConnected();
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool RaiseIfDisconnected)
{
    if (IOHandler)
        IOHandler->CheckDisconnect(RaiseIfDisconnected, false);
    else if (RaiseIfDisconnected)
        throw EIdException("Not Connected");
}

}  // namespace vorbel
