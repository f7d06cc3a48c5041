/*
 * Gives the socket layer its Linux system calls and its error reporting. Each errno is mapped
 * through one table to a socket error code that picks both the exception raised and its text. A
 * poll-based socket list waits on read, write and exception sets and then keeps only the ready
 * handles. TIdStackLinux covers a connection's steps: create, bind, listen without blocking,
 * accept, send, receive, drain on close and interrupt. One process-wide stack is counted by
 * AcquireStack and ReleaseStack, and GStack, which SelectSets also calls, needs an acquire to be
 * held.
 */
#include "net/IdStack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorbel {

// The Id_ constants are passed straight to socket and setsockopt, so a mismatch would quietly
// request the wrong type or option; this stops the build instead.
static_assert(Id_SOCK_STREAM == SOCK_STREAM && Id_IPPROTO_TCP == IPPROTO_TCP &&
              Id_TCP_DEFER_ACCEPT == TCP_DEFER_ACCEPT && Id_TCP_USER_TIMEOUT == TCP_USER_TIMEOUT);

EIdConnClosedGracefully::EIdConnClosedGracefully() : EIdSilentException("Connection Closed Gracefully.") {}

EIdSocketError::EIdSocketError(int ALastError, std::string AMessage)
    : EIdException(std::move(AMessage)), LastError(ALastError)
{
}

EIdStackSetSizeExceeded::EIdStackSetSizeExceeded() : EIdStackError("Set Size Exceeded.") {}

EIdIPVersionUnsupported::EIdIPVersionUnsupported()
    : EIdStackError("The requested IPVersion / Address family is not supported.")
{
}

namespace {

// The socket error codes with their texts, and the errno values each stands for (0: none).
struct TSocketErrorEntry {
    // The code callers see: RaiseSocketError reports it and SocketErrorText looks its text up by
    // it.
    int Code;
    const char* Text;
    // 0 means no errno maps here; that entry is reached by its code alone, for its text.
    int Errno;
    // A second errno folded into the same code, as EPIPE into 10054 and EPERM into 10013.
    int AlsoErrno;
};

// Each code appears once, so the text lookup finds at most one entry; the errno lookup stops at
// the first entry naming that errno.
constexpr TSocketErrorEntry SocketErrors[] = {
    {10004, "Interrupted system call.", EINTR, 0},
    {10009, "Bad file number.", EBADF, 0},
    {10013, "Access denied.", EACCES, EPERM},
    {10014, "Buffer fault.", EFAULT, 0},
    {10022, "Invalid argument.", EINVAL, 0},
    {10024, "Too many open files.", EMFILE, ENFILE},
    {10035, "Operation would block.", EAGAIN, 0},
    {10036, "Operation now in progress.", EINPROGRESS, 0},
    {10037, "Operation already in progress.", EALREADY, 0},
    {10038, "Socket operation on non-socket.", ENOTSOCK, 0},
    {10039, "Destination address required.", EDESTADDRREQ, 0},
    {10040, "Message too long.", EMSGSIZE, 0},
    {10041, "Protocol wrong type for socket.", EPROTOTYPE, 0},
    {10042, "Bad protocol option.", ENOPROTOOPT, 0},
    {10043, "Protocol not supported.", EPROTONOSUPPORT, 0},
    {10044, "Socket type not supported.", ESOCKTNOSUPPORT, 0},
    {10045, "Operation not supported on socket.", EOPNOTSUPP, 0},
    {10046, "Protocol family not supported.", EPFNOSUPPORT, 0},
    {10047, "Address family not supported by protocol family.", EAFNOSUPPORT, 0},
    {10048, "Address already in use.", EADDRINUSE, 0},
    {10049, "Cannot assign requested address.", EADDRNOTAVAIL, 0},
    {10050, "Network is down.", ENETDOWN, 0},
    {10051, "Network is unreachable.", ENETUNREACH, 0},
    {10052, "Net dropped connection or reset.", ENETRESET, 0},
    {10053, "Software caused connection abort.", ECONNABORTED, 0},
    // Sending to a peer that has gone away; the peer's reset is what the caller needs to know.
    {10054, "Connection reset by peer.", ECONNRESET, EPIPE},
    {10055, "No buffer space available.", ENOBUFS, ENOMEM},
    {10056, "Socket is already connected.", EISCONN, 0},
    {10057, "Socket is not connected.", ENOTCONN, 0},
    {10058, "Cannot send or receive after socket is closed.", ESHUTDOWN, 0},
    {10059, "Too many references, cannot splice.", ETOOMANYREFS, 0},
    {10060, "Connection timed out.", ETIMEDOUT, 0},
    {10061, "Connection refused.", ECONNREFUSED, 0},
    {10062, "Too many levels of symbolic links.", ELOOP, 0},
    {10063, "File name too long.", ENAMETOOLONG, 0},
    {10064, "Host is down.", EHOSTDOWN, 0},
    {10065, "No route to host.", EHOSTUNREACH, 0},
    {10066, "Directory not empty", ENOTEMPTY, 0},
    {11001, "Host not found.", 0, 0},
};

}  // namespace

// Scans the table linearly, e.g. EPERM matches the AlsoErrno of the 10013 entry and returns 10013.
int SocketErrorFromErrno(int ErrorNumber)
{
    // Without this guard, errno 0 would match the first entry whose AlsoErrno is 0 and come back
    // as 10004.
    if (ErrorNumber != 0)
        for (const TSocketErrorEntry& entry : SocketErrors)
            if (entry.Errno == ErrorNumber || entry.AlsoErrno == ErrorNumber)
                return entry.Code;
    // An errno the table lacks passes through unchanged, e.g. ENOENT stays 2, and its text then
    // has no description after the number.
    return ErrorNumber;
}

bool IsResourceShortage(int Code)
{
    // 10024: no descriptor left in the process or the system; 10055: no buffer space or memory.
    return Code == 10024 || Code == 10055;
}

// ---- TIdSocketListLinux

namespace {

// Any negative timeout becomes poll's infinite wait of -1; 0 polls without waiting.
int PollTimeout(int Timeout)
{
    return Timeout < 0 ? -1 : Timeout;
}

// poll() that goes on waiting when a signal interrupts it.
int PollRetrying(pollfd* Fds, std::size_t Count, int Timeout)
{
    // Each retry after EINTR passes the full Timeout again, so signals can lengthen the total
    // wait.
    int result;
    do
        result = ::poll(Fds, Count, PollTimeout(Timeout));
    while (result < 0 && errno == EINTR);
    return result;
}

// A hung-up or failed socket counts as readable so the waiting reader wakes, and its next recv
// reports the end or the error.
constexpr short ReadableEvents = POLLIN | POLLHUP | POLLERR;

}  // namespace

// Duplicates are not checked, so one handle can be added twice and take two of the SetSize places.
void TIdSocketListLinux::AddSocket(TIdStackSocketHandle Handle)
{
    std::lock_guard lock(Lock);
    if (static_cast<int>(Handles.size()) >= SetSize)
        throw EIdStackSetSizeExceeded();
    Handles.push_back(Handle);
}

// Only the first occurrence goes; a handle that is absent is ignored.
void TIdSocketListLinux::Remove(TIdStackSocketHandle Handle)
{
    std::lock_guard lock(Lock);
    const auto found = std::find(Handles.begin(), Handles.end(), Handle);
    if (found != Handles.end())
        Handles.erase(found);
}

void TIdSocketListLinux::Clear()
{
    std::lock_guard lock(Lock);
    Handles.clear();
}

int TIdSocketListLinux::Count()
{
    std::lock_guard lock(Lock);
    return static_cast<int>(Handles.size());
}

bool TIdSocketListLinux::Contains(TIdStackSocketHandle Handle)
{
    std::lock_guard lock(Lock);
    return std::find(Handles.begin(), Handles.end(), Handle) != Handles.end();
}

// An index out of range raises EIdStackSetSizeExceeded, not a range error.
TIdStackSocketHandle TIdSocketListLinux::Item(int Index)
{
    std::lock_guard lock(Lock);
    if (Index < 0 || Index >= static_cast<int>(Handles.size()))
        throw EIdStackSetSizeExceeded();
    return Handles[static_cast<std::size_t>(Index)];
}

// The copy takes its handles from a snapshot made under this list's lock, and it has a lock of its
// own.
std::unique_ptr<TIdSocketList> TIdSocketListLinux::Clone()
{
    auto copy = std::make_unique<TIdSocketListLinux>();
    copy->Handles = Snapshot();
    return copy;
}

std::vector<TIdStackSocketHandle> TIdSocketListLinux::Snapshot()
{
    std::lock_guard lock(Lock);
    return Handles;
}

// Replaces the whole contents; SelectSets uses it to leave only the ready handles.
void TIdSocketListLinux::Keep(const std::vector<TIdStackSocketHandle>& Ready)
{
    std::lock_guard lock(Lock);
    Handles = Ready;
}

bool TIdSocketListLinux::SelectReadable(int Timeout)
{
    // The wait works on a copy: the list itself stays as it is.
    TIdSocketListLinux copy;
    copy.Handles = Snapshot();
    return SelectSets(&copy, nullptr, nullptr, Timeout);
}

// The three lists share one pollfd array in order, each remembering where its part starts. For
// example, read {5,7} and write {7} give [5 IN, 7 IN, 7 OUT], with read at First 0 and write at
// First 2. A null list is skipped, and each list given is rewritten to its ready handles.
bool TIdSocketListLinux::SelectSets(TIdSocketListLinux* ReadList, TIdSocketListLinux* WriteList,
                                    TIdSocketListLinux* ExceptList, int Timeout)
{
    struct Watch {
        TIdSocketListLinux* List;
        short Events;
        std::vector<TIdStackSocketHandle> Handles;
        std::size_t First = 0;
    };
    Watch watches[] = {{ReadList, ReadableEvents, {}},
                       {WriteList, POLLOUT | POLLERR | POLLHUP, {}},
                       {ExceptList, POLLPRI, {}}};
    std::vector<pollfd> fds;
    for (Watch& watch : watches) {
        if (!watch.List)
            continue;
        watch.Handles = watch.List->Snapshot();
        watch.First = fds.size();
        // POLLHUP and POLLERR are left out of the request because poll reports them anyway; they
        // stay in watch.Events, so they still count when ready handles are picked. The exception
        // list asks for POLLPRI only, so a hang-up does not mark it ready.
        for (const TIdStackSocketHandle handle : watch.Handles)
            fds.push_back({handle, static_cast<short>(watch.Events & ~(POLLHUP | POLLERR)), 0});
    }
    const int result = PollRetrying(fds.data(), fds.size(), Timeout);
    // Raises on -1. This goes through GStack, so a stack must be acquired for any select.
    GStack().CheckSocketResult(result);
    // One closed descriptor anywhere aborts the whole select with 10038 (EIdNotASocket) before any
    // list is rewritten.
    for (const pollfd& fd : fds)
        if (fd.revents & POLLNVAL)
            GStack().RaiseSocketError(10038);
    for (Watch& watch : watches) {
        if (!watch.List)
            continue;
        std::vector<TIdStackSocketHandle> ready;
        for (std::size_t i = 0; i < watch.Handles.size(); ++i)
            if (fds[watch.First + i].revents & watch.Events)
                ready.push_back(watch.Handles[i]);
        watch.List->Keep(ready);
    }
    // A timeout gives false; otherwise this is true when poll reported an event on any descriptor.
    return result > 0;
}

// ---- TIdStack

std::int64_t TIdStack::CheckSocketResult(std::int64_t Result)
{
    // Only -1 counts as failure; the value is returned so a system call can be wrapped inline.
    if (Result == -1)
        RaiseSocketError(WSGetLastError());
    return Result;
}

// Any result other than -1 gives false. A -1 with 10035 (would block) gives true, and any other
// error on -1 is raised.
bool TIdStack::IsWouldBlock(std::int64_t Result)
{
    if (Result != -1)
        return false;
    const int code = WSGetLastError();
    if (code != 10035)
        RaiseSocketError(code);
    return true;
}

void TIdStack::RaiseSocketError(int Code)
{
    std::string text = SocketErrorText(Code);
    // A closed or foreign descriptor gets its own exception type, so callers can tell it apart
    // from other socket errors.
    if (Code == 10038)
        throw EIdNotASocket(Code, std::move(text));
    throw EIdSocketError(Code, std::move(text));
}

// An unknown code gives only the header, e.g. "Socket Error # 2\r\n".
std::string TIdStack::SocketErrorText(int Code)
{
    const char* text = "";
    for (const TSocketErrorEntry& entry : SocketErrors)
        if (entry.Code == Code)
            text = entry.Text;
    return "Socket Error # " + std::to_string(Code) + "\r\n" + text;
}

// ---- TIdStackLinux

namespace {

int Family(TIdIPVersion IPVersion)
{
    switch (IPVersion) {
    case Id_IPv4:
        return AF_INET;
    case Id_IPv6:
        return AF_INET6;
    }
    // Reached for any IPVersion value outside the two cases.
    throw EIdIPVersionUnsupported();
}

// IPv6 as eight upper-case groups without leading zeros and without "::" shortening.
std::string IPv6Text(const in6_addr& Address)
{
    std::string text;
    // Each group joins two bytes, high byte first: bytes 0x20,0x01 give "2001" and 0,0 give "0",
    // so the loopback address prints as 0:0:0:0:0:0:0:1.
    for (std::size_t group = 0; group < 8; ++group) {
        char part[8];
        std::snprintf(part, sizeof part, "%X",
                      (Address.s6_addr[2 * group] << 8) | Address.s6_addr[2 * group + 1]);
        if (group > 0)
            text += ':';
        text += part;
    }
    return text;
}

// Dotted decimal, written in place: every accepted connection has two addresses to name, and the
// C library's conversion prints each byte with a formatted print.
std::string IPv4Text(const in_addr& Address)
{
    // s_addr is in network order, so byte 0 is the first octet.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&Address.s_addr);
    char text[INET_ADDRSTRLEN];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *out++ = '.';
        // Digit by digit rather than std::to_chars, whose bound the optimiser cannot see: it
        // then warns of a write past the buffer that cannot happen.
        const unsigned byte = bytes[i];
        // Three digits only from 100 up; the tens digit uses % 10, so 105 gives 1, 0, 5 and 10
        // gives 1, 0.
        if (byte >= 100)
            *out++ = static_cast<char>('0' + byte / 100);
        if (byte >= 10)
            *out++ = static_cast<char>('0' + byte / 10 % 10);
        *out++ = static_cast<char>('0' + byte % 10);
    }
    return std::string(text, out);
}

// Any family other than IPv4 or IPv6 raises EIdIPVersionUnsupported and leaves IP and Port
// untouched.
void AddressText(const sockaddr_storage& Address, std::string& IP, int& Port)
{
    if (Address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(Address);
        IP = IPv4Text(v4.sin_addr);
        Port = ntohs(v4.sin_port);
    } else if (Address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(Address);
        IP = IPv6Text(v6.sin6_addr);
        Port = ntohs(v6.sin6_port);
    } else {
        throw EIdIPVersionUnsupported();
    }
}

// Sockets are written to with send(); a peer that has gone away must give EPIPE, not end the
// process. A server also needs more descriptors than the usual soft limit of 1024 allows.
void PrepareProcess()
{
    // Runs at most once per process, however many stacks are created.
    static std::once_flag done;
    std::call_once(done, [] {
        ::signal(SIGPIPE, SIG_IGN);
        rlimit limit{};
        // Raises only the soft limit, up to the hard limit; a failed setrlimit is ignored.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

}  // namespace

TIdStackLinux::TIdStackLinux()
{
    PrepareProcess();
    // The zeroed buffer and the size minus one keep the name terminated even if it is cut short;
    // on failure HostName is left as it was.
    char name[250] = {};
    if (::gethostname(name, sizeof name - 1) == 0)
        HostName = name;
}

// SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
TIdStackSocketHandle TIdStackLinux::CreateSocketHandle(TIdIPVersion IPVersion, int SocketType, int Protocol)
{
    const int family = Family(IPVersion);
    const int handle =
        static_cast<int>(CheckSocketResult(::socket(family, SocketType | SOCK_CLOEXEC, Protocol)));
    if (family == AF_INET6) {
        // The IPv4 and IPv6 bindings of one port must coexist, each with its own socket.
        const int on = 1;
        if (::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            // The error is read before close, which may change errno.
            const int code = WSGetLastError();
            ::close(handle);
            RaiseSocketError(code);
        }
    }
    return handle;
}

void TIdStackLinux::BindSocket(TIdStackSocketHandle Handle, const std::string& IP, int Port,
                               TIdIPVersion IPVersion)
{
    // An out-of-range port is rejected as 10022 (invalid argument) before the address is built.
    if (Port < 0 || Port > 65535)
        RaiseSocketError(10022);
    sockaddr_storage address{};
    socklen_t length;
    if (Family(IPVersion) == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(Port));
        // An empty IP skips parsing and keeps the zero-filled address, the wildcard for the
        // family. inet_pton returns 0 for bad text and -1 for a bad family, and both become 10049.
        if (!IP.empty() && ::inet_pton(AF_INET, IP.c_str(), &v4.sin_addr) != 1)
            RaiseSocketError(10049);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(Port));
        if (!IP.empty() && ::inet_pton(AF_INET6, IP.c_str(), &v6.sin6_addr) != 1)
            RaiseSocketError(10049);
        length = sizeof v6;
    }
    CheckSocketResult(::bind(Handle, reinterpret_cast<sockaddr*>(&address), length));
}

void TIdStackLinux::ListenSocket(TIdStackSocketHandle Handle, int Backlog)
{
    CheckSocketResult(::listen(Handle, Backlog));
    // An accept never waits: the listener waits in poll, and a connection thread that looks for
    // a waiting connection must not wait for one that another thread took first.
    const int flags = ::fcntl(Handle, F_GETFL);
    // A failed F_GETFL hands its -1 to CheckSocketResult, so that errno is raised.
    CheckSocketResult(flags < 0 ? flags : ::fcntl(Handle, F_SETFL, flags | O_NONBLOCK));
}

// EINTR is retried. Other failures, including nothing waiting (EAGAIN on the non-blocking
// listener), return Id_INVALID_SOCKET without raising and leave errno for the caller. IP and Port
// are written only for IPv4 or IPv6 peers.
TIdStackSocketHandle TIdStackLinux::AcceptSocket(TIdStackSocketHandle Handle, std::string& IP, int& Port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int result;
    do
        result = ::accept4(Handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    while (result < 0 && errno == EINTR);
    if (result >= 0 && (address.ss_family == AF_INET || address.ss_family == AF_INET6))
        AddressText(address, IP, Port);
    return result < 0 ? Id_INVALID_SOCKET : result;
}

// SHUT_WR sends the peer the end of the stream before close; errors of both calls are ignored.
void TIdStackLinux::ShutdownAndClose(TIdStackSocketHandle Handle)
{
    ::shutdown(Handle, SHUT_WR);
    ::close(Handle);
}

// Reads and discards what the peer sends, up to DrainBytes or DrainTime. With WaitForPeer, each
// round polls for the time that is left and stops on a timeout, on the peer's close or on an
// error. Without it, only data already queued is read: for example, 40000 waiting bytes are read
// as 16384, 16384 and 7232, and then EAGAIN ends the drain.
void TIdStackLinux::ShutdownAndDrain(TIdStackSocketHandle Handle, bool WaitForPeer)
{
    // A socket that is not connected (any more) has nothing to drain.
    if (::shutdown(Handle, SHUT_WR) != 0)
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(DrainTime);
    char scratch[16384];
    for (int drained = 0; drained < DrainBytes;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{Handle, POLLIN, 0};
        // left is recomputed every round, so all polls together stay within DrainTime.
        if (WaitForPeer && (left <= 0 || PollRetrying(&fd, 1, static_cast<int>(left)) <= 0))
            return;
        const auto received = ::recv(Handle, scratch, sizeof scratch, MSG_DONTWAIT);
        // EINTR on recv simply goes round again, adding nothing to drained.
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR) ||
            (received < 0 && errno == EAGAIN && !WaitForPeer))
            return;
        drained += static_cast<int>(std::max<ssize_t>(received, 0));
    }
}

// Shutting down both directions wakes threads blocked in recv or poll on this socket without
// closing it, so the descriptor number is not freed for reuse.
void TIdStackLinux::Interrupt(TIdStackSocketHandle Handle)
{
    ::shutdown(Handle, SHUT_RDWR);
}

// Returns the send-queue bytes the peer has not yet acknowledged (SIOCOUTQ), or -1 when the
// connection has ended or either query fails.
int TIdStackLinux::UnacknowledgedBytes(TIdStackSocketHandle Handle)
{
    // A connection that has ended (reset, or closed by both sides) acknowledges nothing more,
    // whatever the count left behind says.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(Handle, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE)
        return -1;
    int unacknowledged = 0;
    return ::ioctl(Handle, SIOCOUTQ, &unacknowledged) == 0 ? unacknowledged : -1;
}

int TIdStackLinux::ReceiveInto(TIdStackSocketHandle Handle, void* Buffer, int Length)
{
    ssize_t result;
    do
        result = ::recv(Handle, Buffer, static_cast<std::size_t>(Length), 0);
    while (result < 0 && errno == EINTR);
    // A receive timeout (SO_RCVTIMEO) or a non-blocking socket with nothing queued gives -1
    // instead of raising; 0 still means the peer has closed.
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return -1;
    return static_cast<int>(CheckSocketResult(result));
}

int TIdStackLinux::SendFrom(TIdStackSocketHandle Handle, const void* Buffer, int Size, bool MoreFollows)
{
    // MSG_NOSIGNAL turns a send to a vanished peer into EPIPE, which is reported as 10054.
    // MSG_MORE lets the kernel hold a partial segment for the next send.
    const int flags = MSG_NOSIGNAL | (MoreFollows ? MSG_MORE : 0);
    ssize_t result;
    do
        result = ::send(Handle, Buffer, static_cast<std::size_t>(Size), flags);
    while (result < 0 && errno == EINTR);
    return static_cast<int>(CheckSocketResult(result));
}

std::int64_t TIdStackLinux::SendFile(TIdStackSocketHandle Handle, int FileHandle, std::int64_t Offset,
                                     std::int64_t Count)
{
    // One call moves at most this many bytes; asking for more is fine on 64-bit systems but
    // not everywhere, so a larger count is sent by the caller's loop in pieces.
    constexpr std::int64_t MaxPiece = 0x7ffff000;
    // sendfile advances only this local copy; the caller's Offset is unchanged, and the result,
    // possibly smaller than Count, tells how far to move it.
    off_t offset = Offset;
    ssize_t result;
    do
        result = ::sendfile(Handle, FileHandle, &offset, static_cast<std::size_t>(std::min(Count, MaxPiece)));
    while (result < 0 && errno == EINTR);
    return CheckSocketResult(result);
}

// A timeout gives false; a descriptor that is not open raises 10038.
bool TIdStackLinux::WaitReadable(TIdStackSocketHandle Handle, int Timeout)
{
    pollfd fd{Handle, POLLIN, 0};
    CheckSocketResult(PollRetrying(&fd, 1, Timeout));
    if (fd.revents & POLLNVAL)
        RaiseSocketError(10038);
    return (fd.revents & ReadableEvents) != 0;
}

// Returns flag bits, e.g. IdReadableSocket | IdReadableOther when both are readable. Only Handle's
// hang-up or error counts as readable and only Handle's POLLNVAL raises; OtherHandle counts only
// on POLLIN.
int TIdStackLinux::WaitReadableOr(TIdStackSocketHandle Handle, int OtherHandle, int Timeout)
{
    pollfd fds[2] = {{Handle, POLLIN, 0}, {OtherHandle, POLLIN, 0}};
    CheckSocketResult(PollRetrying(fds, 2, Timeout));
    if (fds[0].revents & POLLNVAL)
        RaiseSocketError(10038);
    return ((fds[0].revents & ReadableEvents) != 0 ? IdReadableSocket : 0) |
           ((fds[1].revents & POLLIN) != 0 ? IdReadableOther : 0);
}

void TIdStackLinux::LocalAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    CheckSocketResult(::getsockname(Handle, reinterpret_cast<sockaddr*>(&address), &length));
    AddressText(address, IP, Port);
}

void TIdStackLinux::PeerAddress(TIdStackSocketHandle Handle, std::string& IP, int& Port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    CheckSocketResult(::getpeername(Handle, reinterpret_cast<sockaddr*>(&address), &length));
    AddressText(address, IP, Port);
}

void TIdStackLinux::SetIntOption(TIdStackSocketHandle Handle, int Level, int Name, int Value)
{
    CheckSocketResult(::setsockopt(Handle, Level, Name, &Value, sizeof Value));
}

void TIdStackLinux::SetSendTimeout(TIdStackSocketHandle Handle, int Timeout)
{
    // Milliseconds split into a timeval: 2500 becomes 2 s and 500000 µs; 0 means no send timeout.
    const timeval limit{Timeout / 1000, suseconds_t{Timeout % 1000} * 1000};
    CheckSocketResult(::setsockopt(Handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit));
}

void TIdStackLinux::SetReceiveTimeout(TIdStackSocketHandle Handle, int Timeout)
{
    const timeval limit{Timeout / 1000, suseconds_t{Timeout % 1000} * 1000};
    CheckSocketResult(::setsockopt(Handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

void TIdStackLinux::ResetOnClose(TIdStackSocketHandle Handle)
{
    // Linger on with zero time makes close discard unsent data and reset the connection.
    const linger immediate{1, 0};
    CheckSocketResult(::setsockopt(Handle, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate));
}

void TIdStackLinux::SetBlockingMode(TIdStackSocketHandle Handle, bool Blocking)
{
    const int flags = static_cast<int>(CheckSocketResult(::fcntl(Handle, F_GETFL)));
    // Read-modify-write keeps the descriptor's other status flags.
    CheckSocketResult(::fcntl(Handle, F_SETFL, Blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK));
}

// Opens and closes a throwaway IPv6 socket; failing to create one is the only test.
bool TIdStackLinux::SupportsIPv6()
{
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

int TIdStackLinux::WSGetLastError()
{
    // Reads errno as it stands now, so it must come before any call that can change errno.
    return SocketErrorFromErrno(errno);
}

// ---- The process-wide stack

namespace {

std::unique_ptr<TIdStack> MakeLinuxStack()
{
    return std::make_unique<TIdStackLinux>();
}

std::mutex StackLock;
std::unique_ptr<TIdStack> StackInstance;  // guarded by StackLock
int UsageCount = 0;                       // guarded by StackLock

}  // namespace

// The factory AcquireStack calls; it can be replaced before the first acquire.
TIdStackClass StackClass = MakeLinuxStack;

// The first acquire creates the stack. If the factory is null or throws, the count stays 0, so the
// next acquire tries again. Each acquire needs one ReleaseStack.
void AcquireStack()
{
    std::lock_guard lock(StackLock);
    if (UsageCount == 0) {
        if (!StackClass)
            throw EIdException("Stack Class is undefined.");
        StackInstance = StackClass();
    }
    ++UsageCount;
}

void ReleaseStack()
{
    std::lock_guard lock(StackLock);
    // The last release destroys the stack, invalidating references taken from GStack.
    if (--UsageCount == 0)
        StackInstance.reset();
}

// Reads StackInstance without StackLock, so the reference is valid only while some acquire is
// held.
TIdStack& GStack()
{
    Assert(StackInstance != nullptr, "Stack is not created", "net/IdStack", __LINE__);
    return *StackInstance;
}

int StackUsageCount()
{
    std::lock_guard lock(StackLock);
    return UsageCount;
}

}  // namespace vorbel
