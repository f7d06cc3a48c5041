#pragma once

#include "net/IdStack.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorbel {

class EIdSocketHandleError : public EIdException {
public:
    using EIdException::EIdException;
};

// A fixed port could not be bound, whatever the reason; LastError holds the socket error behind
// it (10048 when the port is in use, 10013 when it is refused for lack of privilege), 0 if none.
class EIdCouldNotBindSocket : public EIdSocketHandleError {
public:
    explicit EIdCouldNotBindSocket(int ALastError = 0);
    int LastError;
};

class EIdInvalidPortRange : public EIdSocketHandleError {
public:
    EIdInvalidPortRange(int Min, int Max);
};

class EIdCanNotBindPortInRange : public EIdSocketHandleError {
public:
    EIdCanNotBindPortInRange(int Min, int Max);
};

class EIdCannotSetIPVersionWhenConnected : public EIdSocketHandleError {
public:
    EIdCannotSetIPVersionWhenConnected();
};

class TIdSocketHandles;

// One socket with its local and remote addresses: a listening binding or an accepted connection.
// Its socket may be closed from another thread (the server's stop) while its own thread waits,
// receives or sends on it: the descriptor stays reserved until that call has returned, so it is
// never reused under a running call.
class TIdSocketHandle {
public:
    explicit TIdSocketHandle(TIdSocketHandles* ACollection = nullptr);
    TIdSocketHandle(const TIdSocketHandle&) = delete;
    TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;
    ~TIdSocketHandle();

    // Releases any socket, then creates a new one for IPVersion.
    void OpenSocket(int SocketType = Id_SOCK_STREAM, int Protocol = 0);
    // Closes the socket; nothing when there is none. When the thread that last used the socket
    // closes it, what the peer still sends is drained first, and the socket is kept until the peer
    // has acknowledged every byte sent (see AcknowledgementPatience); a close from any other thread
    // interrupts calls blocked on the socket instead, and cuts such a wait short.
    void ReleaseSocket();
    // Wakes a call blocked on the socket in another thread; the socket stays recorded.
    void Interrupt();
    // Tells that the peer sends nothing more on this connection: closing then reads only what has
    // already arrived instead of waiting for the peer's own close. Reset for every new socket.
    void SetPeerSendsNoMore(bool Value);
    // Whether closing waits for the peer to acknowledge what was sent; true for every new socket.
    // Without the wait, what the peer has not acknowledged yet is left to the system, which drops
    // it when it runs short of memory for such sockets.
    void SetAwaitAcknowledgement(bool Value);

    // A close that waits for the peer's acknowledgement gives up once the peer has acknowledged
    // nothing for this long, or after AcknowledgementLimit in all.
    static constexpr std::chrono::milliseconds AcknowledgementPatience{2000};
    static constexpr std::chrono::milliseconds AcknowledgementLimit{20000};

    // Binds IP and Port (or a port of the client range). Throws EIdCouldNotBindSocket,
    // EIdInvalidPortRange or EIdCanNotBindPortInRange.
    void BindLocal();
    bool TryBindLocal();
    void StartListening(int Backlog);
    // Accepts one connection of Listening into this handle, with both its addresses; false when
    // none was waiting or the accept failed (AcceptError tells why).
    bool AcceptFrom(TIdSocketHandle& Listening);
    // The socket error of the last AcceptFrom that failed, 0 after one that succeeded.
    int AcceptError() const { return LastAcceptError; }
    // Throws EIdConnClosedGracefully when there is no socket.
    bool WaitReadable(int Timeout);
    // As TIdStack::WaitReadableOr; throws EIdConnClosedGracefully when there is no socket.
    int WaitReadableOr(int OtherHandle, int Timeout);
    void RefreshLocal();
    void RefreshRemote();
    void ResetAddresses(bool ResetLocal);

    // The byte count received (0: the peer has closed) or sent.
    int Receive(void* Buffer, int Length);
    // As Receive, waiting at most Timeout ms for the first byte, and not much less: -1 when none
    // came in time. Thread rules as Receive's: the connection's own thread.
    int ReceiveWithin(void* Buffer, int Length, int Timeout);
    // With MoreFollows the bytes may wait for the next send (see TIdStack::SendFrom).
    int Send(const void* Buffer, int Size, bool MoreFollows = false);
    std::int64_t SendFile(int FileHandle, std::int64_t Offset, std::int64_t Count);
    void SetIntOption(int Level, int OptionName, int Value);
    // See TIdStack::SetSendTimeout.
    void SetSendTimeout(int Timeout);
    // See TIdStack::ResetOnClose.
    void ResetOnClose();

    TIdIPVersion GetIPVersion() const { return IPVersion; }
    // Throws EIdCannotSetIPVersionWhenConnected for a change while a socket is open.
    void SetIPVersion(TIdIPVersion Value);
    bool HasSocket() const;
    // The descriptor, or Id_INVALID_SOCKET when there is no socket.
    TIdStackSocketHandle SocketHandle() const;

    std::string IP;
    int Port = 0;
    int ClientPortMin = 0;
    int ClientPortMax = 0;
    std::string RemoteIP;
    int RemotePort = 0;

private:
    // Reserves the descriptor for one call; Id_INVALID_SOCKET when there is no socket. Traffic
    // marks the calling thread as the one that receives and sends on the socket.
    TIdStackSocketHandle BeginUse(bool Traffic);
    void EndUse();
    template <class TCall> auto WithDescriptor(bool Traffic, TCall&& Call);
    // Caller holds HandleLock.
    void CloseWhenUnused();
    // Waits until the peer has acknowledged what was sent on Handle, or the wait gives up, or
    // another thread closes the socket. Counts as a use of the descriptor.
    void AwaitAcknowledgement(TIdStackSocketHandle Handle);
    void BindInClientRange();
    void RecordSocket(TIdStackSocketHandle Handle);

    TIdIPVersion IPVersion = Id_IPv4;
    mutable std::mutex HandleLock;
    TIdStackSocketHandle Descriptor = Id_INVALID_SOCKET;  // guarded by HandleLock, as are the next four
    bool Open = false;                                    // the socket is the handle's; false once released
    int Users = 0;                                        // calls running on the descriptor
    bool ClosePending = false;                            // released while in use: the last call closes it
    std::thread::id UserThread;                           // the thread that last received or sent
    bool PeerSendsNoMore = false;                         // guarded by HandleLock, as are the next three
    bool AwaitsAcknowledgement = true;                    // closing waits for the peer's acknowledgement
    bool Resets = false;                                  // closing resets the connection
    bool CloseInterrupted = false;                        // another thread has closed the socket
    std::condition_variable CloseWake;                    // raised with CloseInterrupted
    bool IsListening = false;                             // guarded by HandleLock
    int ReceiveTimeout = 0;                               // as set on the socket; the receiving thread's
    int LastBindError = 0;
    int LastAcceptError = 0;
};

// The bindings of a server: an owned collection of socket handles.
class TIdSocketHandles {
public:
    TIdSocketHandles() = default;
    TIdSocketHandles(const TIdSocketHandles&) = delete;
    TIdSocketHandles& operator=(const TIdSocketHandles&) = delete;

    // A new binding on DefaultPort.
    TIdSocketHandle& Add();
    TIdSocketHandle& AddBinding() { return Add(); }
    // Replaces the items with copies of Source's addresses and ports (no sockets).
    void Assign(const TIdSocketHandles& Source);
    void Clear() { Items.clear(); }
    int Count() const { return static_cast<int>(Items.size()); }
    TIdSocketHandle& operator[](int Index) { return *Items.at(static_cast<std::size_t>(Index)); }

    int DefaultPort = 0;

private:
    std::vector<std::unique_ptr<TIdSocketHandle>> Items;
};

}  // namespace vorbel
