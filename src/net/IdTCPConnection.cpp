#include "net/IdTCPConnection.h"

namespace vorbel {

void TIdTCPConnection::CloseConnection(bool NotifyPeer)
{
    if (!IOHandler || !IOHandler->Opened())
        return;
    const auto close = [this] {
        IOHandler->CloseHandler();
        if (OnDisconnected)
            OnDisconnected(*this);
    };
    try {
        if (NotifyPeer)
            NotifyPeerOfDisconnect();
    } catch (...) {
        close();
        throw;
    }
    close();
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

} // namespace vorbel
