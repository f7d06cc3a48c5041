#pragma once

#include <filesystem>
#include <string>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorbel::test {

// A plain client socket on loopback for tests, closed when the object goes. Every wait is
// bounded (WaitLimit ms), so a server that never answers fails the test instead of hanging it.
class TestSocket {
public:
    static constexpr int WaitLimit = 10000;
    static constexpr const char* TimedOut = "(no close within the wait limit)";

    TestSocket() = default;
    explicit TestSocket(int APort, bool IPv6 = false) { Connect(APort, IPv6); }
    ~TestSocket() { Close(); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    TestSocket(TestSocket&& Other) noexcept : Fd(Other.Fd) { Other.Fd = -1; }

    // Connects to 127.0.0.1 (or ::1) at Port; false when refused.
    bool Connect(int Port, bool IPv6 = false)
    {
        Close();
        Fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (IPv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<uint16_t>(Port));
            address.sin6_addr = in6addr_loopback;
            return ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Connects to 127.0.0.1 at Port from the loopback address SourceIP (any of 127.0.0.0/8), as
    // another client would; false when refused.
    bool ConnectFrom(const char* SourceIP, int Port)
    {
        Close();
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, SourceIP, &source.sin_addr);
        if (::bind(Fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool Send(const std::string& Bytes)
    {
        std::size_t sent = 0;
        while (sent < Bytes.size()) {
            const auto n = ::send(Fd, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything the peer sends until it closes or resets. A peer that keeps the connection open
    // past the wait limit gets TimedOut appended, so that no expected reply can match then.
    std::string ReadAll()
    {
        std::string all;
        int n;
        while ((n = ReadSome(all)) > 0) {
        }
        if (n < 0 && errno == ETIMEDOUT)
            all += TimedOut;
        return all;
    }

    // Reads until at least Count bytes have arrived in total, the peer closes, or the wait limit.
    std::string Read(std::size_t Count)
    {
        std::string bytes;
        while (bytes.size() < Count && ReadSome(bytes) > 0) {
        }
        return bytes;
    }

    // True when the peer closed (orderly or by reset) within the wait limit, reading what is left.
    bool WaitClosed()
    {
        std::string ignored;
        int n;
        while ((n = ReadSome(ignored)) > 0) {
        }
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    void ShutdownWrite() { ::shutdown(Fd, SHUT_WR); }

    // Sends every Send at once as its own segment, however small.
    void NoDelay()
    {
        const int on = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // Closes with a reset instead of an orderly close.
    void Reset()
    {
        const linger hard{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    void Close()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    int Fd = -1;

private:
    // Appends one receive to Bytes: the count, 0 when the peer closed, -1 on error or timeout.
    int ReadSome(std::string& Bytes)
    {
        pollfd fd{Fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&fd, 1, WaitLimit);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        char buffer[65536];
        const auto n = ::recv(Fd, buffer, sizeof buffer, 0);
        if (n > 0)
            Bytes.append(buffer, static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
};

// The number of open file descriptors of this process.
inline int OpenDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1;  // the descriptor of the listing itself
}

}  // namespace vorbel::test
