/*
 * Wraps one socket descriptor that another thread may close while a call is blocked on it. Each
 * stack call goes through WithDescriptor, which counts a user under HandleLock through BeginUse
 * and EndUse. ReleaseSocket marks the handle closed and, while users remain, only interrupts them,
 * so the last EndUse shuts the socket down and closes it. A close by the thread that last carried
 * traffic first drains the peer and waits for its acknowledgement. Binding, listening, accepting
 * and address bookkeeping sit on top of this; TIdSocketHandles keeps a list of handles that share
 * a default port.
 */
#include "net/IdSocketHandle.h"

#include <utility>

namespace vorbel {

EIdCouldNotBindSocket::EIdCouldNotBindSocket(int ALastError)
    : EIdSocketHandleError("Could not bind socket. Address and port are already in use."),
      LastError(ALastError)
{
}

EIdInvalidPortRange::EIdInvalidPortRange(int Min, int Max)
    : EIdSocketHandleError("Invalid Port Range (" + std::to_string(Min) + " - " + std::to_string(Max) + ")")
{
}

EIdCanNotBindPortInRange::EIdCanNotBindPortInRange(int Min, int Max)
    : EIdSocketHandleError("Can not bind in port range (" + std::to_string(Min) + " - " +
                           std::to_string(Max) + ")")
{
}

EIdCannotSetIPVersionWhenConnected::EIdCannotSetIPVersionWhenConnected()
    : EIdSocketHandleError("Cannot change IPVersion when connected")
{
}

// ---- TIdSocketHandle

TIdSocketHandle::TIdSocketHandle(TIdSocketHandles* ACollection)
{
    // A handle made outside a collection keeps its own default Port.
    if (ACollection)
        Port = ACollection->DefaultPort;
}

TIdSocketHandle::~TIdSocketHandle()
{
    ReleaseSocket();
}

TIdStackSocketHandle TIdSocketHandle::BeginUse(bool Traffic)
{
    std::lock_guard lock(HandleLock);
    // Once ReleaseSocket has cleared Open, no new call may reserve the descriptor.
    if (!Open)
        return Id_INVALID_SOCKET;
    ++Users;
    // Only traffic calls record the thread; ReleaseSocket drains only when the closing thread is
    // that one.
    if (Traffic)
        UserThread = std::this_thread::get_id();
    return Descriptor;
}

void TIdSocketHandle::EndUse()
{
    std::lock_guard lock(HandleLock);
    --Users;
    CloseWhenUnused();
}

void TIdSocketHandle::CloseWhenUnused()
{
    // Caller holds HandleLock. The close happens once both the last user is gone and a close was
    // asked for; clearing ClosePending keeps a later EndUse from closing again.
    if (Users > 0 || !ClosePending)
        return;
    GStack().ShutdownAndClose(Descriptor);
    Descriptor = Id_INVALID_SOCKET;
    ClosePending = false;
}

// Runs Call on the reserved descriptor; without a socket the call fails as on a closed handle.
template <class TCall> auto TIdSocketHandle::WithDescriptor(bool Traffic, TCall&& Call)
{
    const TIdStackSocketHandle handle = BeginUse(Traffic);
    if (handle == Id_INVALID_SOCKET)
        GStack().RaiseSocketError(10038);
    struct Guard {
        TIdSocketHandle* Owner;
        // EndUse runs even when Call throws, so the count always drops and a close that became
        // pending meanwhile is carried out.
        ~Guard() { Owner->EndUse(); }
    } guard{this};
    return Call(handle);
}

void TIdSocketHandle::RecordSocket(TIdStackSocketHandle Handle)
{
    std::lock_guard lock(HandleLock);
    // Every per-connection flag is reset, so a handle reused for a new accept carries no drain,
    // reset or interrupt state from its last socket.
    Descriptor = Handle;
    Open = true;
    Users = 0;
    ClosePending = false;
    UserThread = {};
    PeerSendsNoMore = false;
    AwaitsAcknowledgement = true;
    Resets = false;
    CloseInterrupted = false;
    IsListening = false;
}

void TIdSocketHandle::OpenSocket(int SocketType, int Protocol)
{
    // The earlier socket goes first, so its descriptor is not lost when the new one is recorded.
    ReleaseSocket();
    RecordSocket(GStack().CreateSocketHandle(IPVersion, SocketType, Protocol));
}

void TIdSocketHandle::ReleaseSocket()
{
    std::unique_lock lock(HandleLock);
    // Already closed: a repeat release only interrupts users still blocked, such as a drain, and
    // CloseInterrupted ends an acknowledgement wait at once.
    if (!Open) {
        if (Users > 0) {
            GStack().Interrupt(Descriptor);
            CloseInterrupted = true;
            CloseWake.notify_all();
        }
        return;
    }
    Open = false;
    ClosePending = true;
    if (Users > 0) {
        // The thread blocked on the socket wakes up, fails, and closes it when its call returns.
        GStack().Interrupt(Descriptor);
        return;
    }
    // A listening socket has no peer to wait for.
    if (UserThread != std::this_thread::get_id() || IsListening) {
        CloseWhenUnused();
        return;
    }
    // Drain what the client still sends, so that closing does not reset a reply it has not read
    // yet. The drain counts as a use: a close from another thread meanwhile interrupts it.
    ++Users;
    const TIdStackSocketHandle handle = Descriptor;
    const bool waitForPeer = !PeerSendsNoMore;
    // After ResetOnClose there is no acknowledgement to wait for.
    const bool awaitAcknowledgement = AwaitsAcknowledgement && !Resets;
    // The lock is dropped so that other threads can interrupt the drain; the use taken above keeps
    // the descriptor from being closed under it.
    lock.unlock();
    GStack().ShutdownAndDrain(handle, waitForPeer);
    if (awaitAcknowledgement)
        AwaitAcknowledgement(handle);
    // This drops the drain's use, and with ClosePending set it closes the descriptor.
    EndUse();
}

void TIdSocketHandle::AwaitAcknowledgement(TIdStackSocketHandle Handle)
{
    // A socket closed with bytes its peer has not acknowledged is left to the system, which resets
    // such sockets when it is short of memory for them: the peer would lose the end of its reply.
    // No event tells of an acknowledgement, so the count is looked at, more rarely as the wait goes.
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds FirstLook{5};
    constexpr std::chrono::milliseconds LongestLook{50};
    // The limit caps the whole wait. The patience deadline moves forward each time the count
    // falls, so a peer that stops acknowledging ends the wait early. Looks come after 5, 10, 20,
    // 40, then every 50 ms.
    const Clock::time_point limit = Clock::now() + AcknowledgementLimit;
    Clock::time_point patience = Clock::now() + AcknowledgementPatience;
    int left = GStack().UnacknowledgedBytes(Handle);
    std::unique_lock lock(HandleLock);
    for (auto look = FirstLook; left > 0 && Clock::now() < std::min(limit, patience);
         look = std::min(look * 2, LongestLook)) {
        // A second ReleaseSocket sets CloseInterrupted and ends the wait; only RecordSocket clears
        // it again.
        if (CloseWake.wait_for(lock, look, [this] { return CloseInterrupted; }))
            return;
        const int now = GStack().UnacknowledgedBytes(Handle);
        if (now < left)
            patience = Clock::now() + AcknowledgementPatience;
        left = now;
    }
}

void TIdSocketHandle::Interrupt()
{
    std::lock_guard lock(HandleLock);
    // The descriptor is still valid while a user is blocked on it, even after the handle was
    // marked closed.
    if (Open || Users > 0)
        GStack().Interrupt(Descriptor);
}

void TIdSocketHandle::SetAwaitAcknowledgement(bool Value)
{
    std::lock_guard lock(HandleLock);
    AwaitsAcknowledgement = Value;
}

void TIdSocketHandle::SetPeerSendsNoMore(bool Value)
{
    std::lock_guard lock(HandleLock);
    PeerSendsNoMore = Value;
}

bool TIdSocketHandle::HasSocket() const
{
    std::lock_guard lock(HandleLock);
    return Open;
}

TIdStackSocketHandle TIdSocketHandle::SocketHandle() const
{
    std::lock_guard lock(HandleLock);
    return Open ? Descriptor : Id_INVALID_SOCKET;
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion Value)
{
    // Setting the version a handle already has is allowed while a socket is open.
    if (Value != IPVersion && HasSocket())
        throw EIdCannotSetIPVersionWhenConnected();
    IPVersion = Value;
}

void TIdSocketHandle::BindLocal()
{
    // A fixed port, or a client range that is not fully set, gets a single bind attempt; with Port
    // 0 the stack chooses the port.
    if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
        if (!TryBindLocal())
            throw EIdCouldNotBindSocket(LastBindError);
        return;
    }
    if (ClientPortMax < ClientPortMin)
        throw EIdInvalidPortRange(ClientPortMin, ClientPortMax);
    BindInClientRange();
}

bool TIdSocketHandle::TryBindLocal()
{
    try {
        // With no socket open, SocketHandle gives Id_INVALID_SOCKET and the stack's bind fails.
        GStack().BindSocket(SocketHandle(), IP, Port, IPVersion);
        RefreshLocal();
        return true;
    } catch (const EIdSocketError& e) {
        LastBindError = e.LastError;
    } catch (const EIdException&) {
        // Errors that carry no socket code are recorded as 0.
        LastBindError = 0;
    }
    return false;
}

void TIdSocketHandle::BindInClientRange()
{
    // Ports are tried from the highest down: for 5000 to 5002 that is 5002, 5001, then 5000.
    for (int candidate = ClientPortMax; candidate >= ClientPortMin; --candidate) {
        Port = candidate;
        if (TryBindLocal())
            return;
    }
    throw EIdCanNotBindPortInRange(ClientPortMin, ClientPortMax);
}

void TIdSocketHandle::StartListening(int Backlog)
{
    // Listening is not traffic, so UserThread stays unchanged; IsListening makes ReleaseSocket
    // skip the drain.
    WithDescriptor(false, [Backlog](TIdStackSocketHandle handle) { GStack().ListenSocket(handle, Backlog); });
    std::lock_guard lock(HandleLock);
    IsListening = true;
}

bool TIdSocketHandle::AcceptFrom(TIdSocketHandle& Listening)
{
    // Clears the local and remote addresses and sets IPVersion back to Id_IPv4 before the accept
    // fills in the peer.
    ResetAddresses(true);
    int error = 0;
    const TIdStackSocketHandle accepted =
        Listening.WithDescriptor(false, [this, &error](TIdStackSocketHandle handle) {
            const TIdStackSocketHandle result = GStack().AcceptSocket(handle, RemoteIP, RemotePort);
            if (result == Id_INVALID_SOCKET)
                error = GStack().WSGetLastError();
            return result;
        });
    // Set on success too (to 0), so AcceptError always tells of the last attempt only.
    LastAcceptError = error;
    if (accepted == Id_INVALID_SOCKET)
        return false;
    RecordSocket(accepted);
    RefreshLocal();
    return true;
}

bool TIdSocketHandle::WaitReadable(int Timeout)
{
    // A handle without a socket throws here instead of waiting.
    if (!HasSocket())
        throw EIdConnClosedGracefully();
    return WithDescriptor(
        true, [Timeout](TIdStackSocketHandle handle) { return GStack().WaitReadable(handle, Timeout); });
}

int TIdSocketHandle::WaitReadableOr(int OtherHandle, int Timeout)
{
    if (!HasSocket())
        throw EIdConnClosedGracefully();
    return WithDescriptor(true, [OtherHandle, Timeout](TIdStackSocketHandle handle) {
        return GStack().WaitReadableOr(handle, OtherHandle, Timeout);
    });
}

void TIdSocketHandle::RefreshLocal()
{
    WithDescriptor(false, [this](TIdStackSocketHandle handle) { GStack().LocalAddress(handle, IP, Port); });
}

void TIdSocketHandle::RefreshRemote()
{
    WithDescriptor(
        false, [this](TIdStackSocketHandle handle) { GStack().PeerAddress(handle, RemoteIP, RemotePort); });
}

void TIdSocketHandle::ResetAddresses(bool ResetLocal)
{
    if (ResetLocal) {
        IP.clear();
        Port = 0;
    }
    RemoteIP.clear();
    RemotePort = 0;
    IPVersion = Id_IPv4;
}

int TIdSocketHandle::Receive(void* Buffer, int Length)
{
    return WithDescriptor(true, [this, Buffer, Length](TIdStackSocketHandle handle) {
        // A plain Receive sets the timeout back to 0, so it is not cut short by a timeout that
        // ReceiveWithin left on the socket.
        if (ReceiveTimeout != 0) {
            GStack().SetReceiveTimeout(handle, 0);
            ReceiveTimeout = 0;
        }
        return GStack().ReceiveInto(handle, Buffer, Length);
    });
}

int TIdSocketHandle::ReceiveWithin(void* Buffer, int Length, int Timeout)
{
    return WithDescriptor(true, [this, Buffer, Length, Timeout](TIdStackSocketHandle handle) {
        // The receive itself waits, bounded by the socket's timeout: one call where a wait for
        // readability would take three. The timeout is set only when it would let the call wait
        // too long or far too short, so that the equal waits between the requests of a connection
        // set it once.
        if (ReceiveTimeout > Timeout || ReceiveTimeout < Timeout - Timeout / 8) {
            GStack().SetReceiveTimeout(handle, Timeout);
            ReceiveTimeout = Timeout;
        }
        return GStack().ReceiveInto(handle, Buffer, Length);
    });
}

int TIdSocketHandle::Send(const void* Buffer, int Size, bool MoreFollows)
{
    return WithDescriptor(true, [Buffer, Size, MoreFollows](TIdStackSocketHandle handle) {
        return GStack().SendFrom(handle, Buffer, Size, MoreFollows);
    });
}

std::int64_t TIdSocketHandle::SendFile(int FileHandle, std::int64_t Offset, std::int64_t Count)
{
    return WithDescriptor(true, [FileHandle, Offset, Count](TIdStackSocketHandle handle) {
        return GStack().SendFile(handle, FileHandle, Offset, Count);
    });
}

void TIdSocketHandle::SetIntOption(int Level, int OptionName, int Value)
{
    WithDescriptor(false, [Level, OptionName, Value](TIdStackSocketHandle handle) {
        GStack().SetIntOption(handle, Level, OptionName, Value);
    });
}

void TIdSocketHandle::SetSendTimeout(int Timeout)
{
    WithDescriptor(false,
                   [Timeout](TIdStackSocketHandle handle) { GStack().SetSendTimeout(handle, Timeout); });
}

void TIdSocketHandle::ResetOnClose()
{
    WithDescriptor(false, [](TIdStackSocketHandle handle) { GStack().ResetOnClose(handle); });
    std::lock_guard lock(HandleLock);
    Resets = true;
}

// ---- TIdSocketHandles

TIdSocketHandle& TIdSocketHandles::Add()
{
    // Each new handle takes this collection's DefaultPort.
    Items.push_back(std::make_unique<TIdSocketHandle>(this));
    return *Items.back();
}

void TIdSocketHandles::Assign(const TIdSocketHandles& Source)
{
    // Without this check, assigning a collection to itself would have Clear empty the source
    // before it is copied.
    if (&Source == this)
        return;
    Clear();
    for (const auto& item : Source.Items) {
        TIdSocketHandle& copy = Add();
        copy.IP = item->IP;
        copy.Port = item->Port;
        // A fresh handle has no socket, so setting its version cannot throw.
        copy.SetIPVersion(item->GetIPVersion());
        copy.ClientPortMin = item->ClientPortMin;
        copy.ClientPortMax = item->ClientPortMax;
    }
}

}  // namespace vorbel
