#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorbel {

// The root of every failure of the connection server and the HTTP engine.
class EIdException : public Exception {
public:
    using Exception::Exception;
};

// The base of exceptions that mark a normal end rather than a fault.
class EIdSilentException : public EIdException {
public:
    using EIdException::EIdException;
};

// The peer closed its side of the connection in order; expected at the end of every connection.
class EIdConnClosedGracefully : public EIdSilentException {
public:
    EIdConnClosedGracefully();
};

// A socket call failed; LastError holds the error code, the message its numbered text.
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int ALastError, std::string AMessage);
    int LastError;
};

// A socket call was made on something that is not a socket (code 10038).
class EIdNotASocket : public EIdSocketError {
public:
    using EIdSocketError::EIdSocketError;
};

class EIdStackError : public EIdException {
public:
    using EIdException::EIdException;
};

// A socket list would hold more than its 64 handles, or was read outside its count.
class EIdStackSetSizeExceeded : public EIdStackError {
public:
    EIdStackSetSizeExceeded();
};

// An IP version or address family other than IPv4 and IPv6.
class EIdIPVersionUnsupported : public EIdStackError {
public:
    EIdIPVersionUnsupported();
};

enum TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };

using TIdStackSocketHandle = int;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
inline constexpr int Id_SOCK_STREAM = 1;
// The longest listen queue: listen() cuts any larger backlog to the system's limit.
inline constexpr int Id_SOMAXCONN = 0x7FFFFFFF;
// The TCP level of socket options, and its option that holds a new connection back from accept
// until its first data arrive (its value: seconds to wait for them).
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_TCP_DEFER_ACCEPT = 9;
// The TCP option that ends a connection whose sent data stay unacknowledged, or whose peer
// keeps its window shut, for longer than its value in milliseconds.
inline constexpr int Id_TCP_USER_TIMEOUT = 18;
// The TCP option that sends small segments at once instead of holding them for the peer's
// acknowledgement of the last (Nagle's algorithm).
inline constexpr int Id_TCP_NODELAY = 1;

// The socket error of a bind refused for lack of privilege (a port below 1024 without root).
inline constexpr int Id_WSAEACCES = 10013;
// The socket error of a connection reset by its peer.
inline constexpr int Id_WSAECONNRESET = 10054;
// The socket error of a call that would block, and of a send that timed out.
inline constexpr int Id_WSAEWOULDBLOCK = 10035;

// Timeouts are milliseconds; these two values are not lengths of time.
inline constexpr int TimeoutDefault = -1;   // the caller substitutes its own configured timeout
inline constexpr int TimeoutInfinite = -2;  // wait without limit

// What WaitReadableOr found readable, as bits.
inline constexpr int IdReadableSocket = 1;
inline constexpr int IdReadableOther = 2;

// The error code of the socket vocabulary for a POSIX errno value (ECONNRESET is 10054, ...);
// a value without a counterpart is passed on unchanged.
int SocketErrorFromErrno(int ErrorNumber);
// Whether a socket error means that the system is short of descriptors or memory for the
// moment, rather than that something is wrong with the socket.
bool IsResourceShortage(int Code);

// A set of socket handles that can be waited on for readability; every access takes its lock.
class TIdSocketList {
public:
    TIdSocketList() = default;
    TIdSocketList(const TIdSocketList&) = delete;
    TIdSocketList& operator=(const TIdSocketList&) = delete;
    virtual ~TIdSocketList() = default;

    // Throws EIdStackSetSizeExceeded for a 65th handle.
    virtual void AddSocket(TIdStackSocketHandle Handle) = 0;
    virtual void Remove(TIdStackSocketHandle Handle) = 0;
    virtual void Clear() = 0;
    virtual int Count() = 0;
    virtual bool Contains(TIdStackSocketHandle Handle) = 0;
    // Throws EIdStackSetSizeExceeded for an index outside the count.
    virtual TIdStackSocketHandle Item(int Index) = 0;
    virtual std::unique_ptr<TIdSocketList> Clone() = 0;
    // Waits up to Timeout ms (TimeoutInfinite: without limit) until one handle is readable.
    virtual bool SelectReadable(int Timeout) = 0;
};

// The socket list of this platform: up to 64 handles, waited on with poll.
class TIdSocketListLinux final : public TIdSocketList {
public:
    static constexpr int SetSize = 64;

    void AddSocket(TIdStackSocketHandle Handle) override;
    void Remove(TIdStackSocketHandle Handle) override;
    void Clear() override;
    int Count() override;
    bool Contains(TIdStackSocketHandle Handle) override;
    TIdStackSocketHandle Item(int Index) override;
    std::unique_ptr<TIdSocketList> Clone() override;
    bool SelectReadable(int Timeout) override;

    // Waits on the three lists at once; each list given is then cut down to the handles that
    // are readable, writable or in an exceptional state. True when any handle is ready.
    static bool SelectSets(TIdSocketListLinux* ReadList, TIdSocketListLinux* WriteList,
                           TIdSocketListLinux* ExceptList, int Timeout);

private:
    std::vector<TIdStackSocketHandle> Snapshot();
    void Keep(const std::vector<TIdStackSocketHandle>& Handles);

    std::mutex Lock;
    std::vector<TIdStackSocketHandle> Handles;
};

// The one layer that talks to the operating system's sockets; every failure becomes an
// EIdSocketError carrying the code and text of the socket vocabulary.
class TIdStack {
public:
    TIdStack() = default;
    TIdStack(const TIdStack&) = delete;
    TIdStack& operator=(const TIdStack&) = delete;
    virtual ~TIdStack() = default;

    virtual TIdStackSocketHandle CreateSocketHandle(TIdIPVersion IPVersion, int SocketType, int Protocol) = 0;
    // Binds to IP (empty: every local address) and Port; a port above 65535 is refused.
    virtual void BindSocket(TIdStackSocketHandle Handle, const std::string& IP, int Port,
                            TIdIPVersion IPVersion) = 0;
    // Listens with a queue of Backlog; an accept on the socket then never waits.
    virtual void ListenSocket(TIdStackSocketHandle Handle, int Backlog) = 0;
    // The new connection's handle, or Id_INVALID_SOCKET when none was waiting or the accept
    // failed (nothing thrown; WSGetLastError tells which, until the thread's next socket call).
    virtual TIdStackSocketHandle AcceptSocket(TIdStackSocketHandle Handle, std::string& IP, int& Port) = 0;
    // Stops sending, then closes; every failure is ignored.
    virtual void ShutdownAndClose(TIdStackSocketHandle Handle) = 0;
    // Stops sending and reads what the peer still sends until it closes, at most DrainBytes and
    // DrainTime ms, so that the close that follows does not reset a reply it has not read. When
    // the peer has said that it sends nothing more (WaitForPeer false), only what has already
    // arrived is read.
    virtual void ShutdownAndDrain(TIdStackSocketHandle Handle, bool WaitForPeer) = 0;
    // Shuts down both directions so that a call blocked on the socket in another thread returns.
    virtual void Interrupt(TIdStackSocketHandle Handle) = 0;
    // The bytes sent on a connected socket that its peer has not acknowledged yet (the closing
    // FIN counts one); -1 when the system cannot tell.
    virtual int UnacknowledgedBytes(TIdStackSocketHandle Handle) = 0;
    // The byte count received, 0 when the peer has closed, -1 when nothing came within the
    // socket's receive timeout (see SetReceiveTimeout). Bytes already there are taken without any
    // wait.
    virtual int ReceiveInto(TIdStackSocketHandle Handle, void* Buffer, int Length) = 0;
    // The byte count sent, which may be less than Size. With MoreFollows the system may hold the
    // bytes back to go out with the next send, which then must come at once.
    virtual int SendFrom(TIdStackSocketHandle Handle, const void* Buffer, int Size, bool MoreFollows) = 0;
    // Sends up to Count bytes of the file FileHandle from Offset without copying them through
    // user space; the byte count sent, 0 at the end of the file.
    virtual std::int64_t SendFile(TIdStackSocketHandle Handle, int FileHandle, std::int64_t Offset,
                                  std::int64_t Count) = 0;
    // Waits up to Timeout ms (TimeoutInfinite: without limit) until the socket is readable.
    virtual bool WaitReadable(TIdStackSocketHandle Handle, int Timeout) = 0;
    // Waits up to Timeout ms (TimeoutInfinite: without limit) until the socket or OtherHandle, a
    // descriptor of this process, is readable: IdReadableSocket and IdReadableOther tell which,
    // 0 that the time ran out.
    virtual int WaitReadableOr(TIdStackSocketHandle Handle, int OtherHandle, int Timeout) = 0;
    virtual void LocalAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port) = 0;
    virtual void PeerAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port) = 0;
    virtual void SetIntOption(TIdStackSocketHandle Handle, int Level, int Name, int Value) = 0;
    // A send that can pass no byte for Timeout ms fails with code 10035 (0: it waits without
    // limit). Connections accepted on a listening socket take the setting over.
    virtual void SetSendTimeout(TIdStackSocketHandle Handle, int Timeout) = 0;
    // A receive waits at most Timeout ms for its first byte (0: without limit).
    virtual void SetReceiveTimeout(TIdStackSocketHandle Handle, int Timeout) = 0;
    // Makes the next close reset the connection at once, dropping what is still unsent.
    virtual void ResetOnClose(TIdStackSocketHandle Handle) = 0;
    virtual void SetBlockingMode(TIdStackSocketHandle Handle, bool Blocking) = 0;
    virtual bool SupportsIPv6() = 0;
    // The error code of the last failed socket call on this thread.
    virtual int WSGetLastError() = 0;

    // Returns Result unless it is -1; then throws for the last error.
    std::int64_t CheckSocketResult(std::int64_t Result);
    // True when Result is -1 because the call would block; throws for any other error.
    bool IsWouldBlock(std::int64_t Result);
    // Throws EIdNotASocket for code 10038, EIdSocketError for every other code.
    [[noreturn]] void RaiseSocketError(int Code);
    // "Socket Error # <code>" CR LF and the code's text (empty for a code without one).
    static std::string SocketErrorText(int Code);

    // The local host name, read when the stack is created.
    std::string HostName;
};

// The stack over POSIX sockets.
class TIdStackLinux final : public TIdStack {
public:
    static constexpr int DrainBytes = 1 << 20;
    static constexpr int DrainTime = 2000;

    TIdStackLinux();

    TIdStackSocketHandle CreateSocketHandle(TIdIPVersion IPVersion, int SocketType, int Protocol) override;
    void BindSocket(TIdStackSocketHandle Handle, const std::string& IP, int Port,
                    TIdIPVersion IPVersion) override;
    void ListenSocket(TIdStackSocketHandle Handle, int Backlog) override;
    TIdStackSocketHandle AcceptSocket(TIdStackSocketHandle Handle, std::string& IP, int& Port) override;
    void ShutdownAndClose(TIdStackSocketHandle Handle) override;
    void ShutdownAndDrain(TIdStackSocketHandle Handle, bool WaitForPeer) override;
    void Interrupt(TIdStackSocketHandle Handle) override;
    int UnacknowledgedBytes(TIdStackSocketHandle Handle) override;
    int ReceiveInto(TIdStackSocketHandle Handle, void* Buffer, int Length) override;
    int SendFrom(TIdStackSocketHandle Handle, const void* Buffer, int Size, bool MoreFollows) override;
    std::int64_t SendFile(TIdStackSocketHandle Handle, int FileHandle, std::int64_t Offset,
                          std::int64_t Count) override;
    bool WaitReadable(TIdStackSocketHandle Handle, int Timeout) override;
    int WaitReadableOr(TIdStackSocketHandle Handle, int OtherHandle, int Timeout) override;
    void LocalAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port) override;
    void PeerAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port) override;
    void SetIntOption(TIdStackSocketHandle Handle, int Level, int Name, int Value) override;
    void SetSendTimeout(TIdStackSocketHandle Handle, int Timeout) override;
    void SetReceiveTimeout(TIdStackSocketHandle Handle, int Timeout) override;
    void ResetOnClose(TIdStackSocketHandle Handle) override;
    void SetBlockingMode(TIdStackSocketHandle Handle, bool Blocking) override;
    bool SupportsIPv6() override;
    int WSGetLastError() override;
};

// Makes the stack every socket user works with.
using TIdStackClass = std::unique_ptr<TIdStack> (*)();

// The class of stack AcquireStack creates: TIdStackLinux unless changed before the first user.
extern TIdStackClass StackClass;

// Registers one user of the stack; the first creates it. Throws EIdException "Stack Class is
// undefined." when StackClass is unset.
void AcquireStack();
// Unregisters one user; the last frees the stack.
void ReleaseStack();
// The stack, while at least one user holds it.
TIdStack& GStack();
// The number of users holding the stack.
int StackUsageCount();

// The base of the connection server's components: each holds the stack while it exists.
class TIdComponent {
public:
    TIdComponent() { AcquireStack(); }
    TIdComponent(const TIdComponent&) = delete;
    TIdComponent& operator=(const TIdComponent&) = delete;
    virtual ~TIdComponent() { ReleaseStack(); }

    std::string Name;
};

}  // namespace vorbel
