/*
 * Tests the socket handle against real loopback sockets. It covers binding to port 0 and reading
 * back the port the system chose, the exception classes and codes raised by failed binds and by a
 * client port range, accepting over IPv4 and IPv6, and the listen backlog under a burst of
 * connections. ConnectedHandleTest builds a connected pair in SetUp, in the order listener,
 * client, accepted handle, and frees the handles before the stack is released. Its tests check
 * that ReleaseSocket from another thread ends a blocked wait, that ReceiveWithin bounds only its
 * own call, and that closing drains unread input so a large reply arrives whole.
 */
#include "net/IdSocketHandle.h"

#include "support/Sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace vorbel {
namespace {

using test::TestSocket;

// Holds the stack for one test.
class IdSocketHandleTest : public ::testing::Test {
protected:
    // Each test acquires the stack before any handle is used and releases it afterwards.
    void SetUp() override { AcquireStack(); }
    void TearDown() override { ReleaseStack(); }

    // Opens, binds and starts Handle listening on loopback, port 0.
    static void Listen(TIdSocketHandle& Handle, TIdIPVersion IPVersion = Id_IPv4, int Backlog = 15)
    {
        Handle.SetIPVersion(IPVersion);
        // The loopback address of the chosen family keeps the listener off any outside network.
        Handle.IP = IPVersion == Id_IPv4 ? "127.0.0.1" : "::1";
        Handle.OpenSocket();
        // Port is still 0 here, so the bind takes a port the system picks and writes it back into
        // Port, which the tests then connect to.
        Handle.BindLocal();
        Handle.StartListening(Backlog);
    }
};

TEST_F(IdSocketHandleTest, PortZeroBindsAnEphemeralPort)
{
    TIdSocketHandle handle;
    Listen(handle);
    EXPECT_TRUE(handle.HasSocket());
    // Port was 0 before the bind; a value above 0 shows that BindLocal read back the chosen port.
    EXPECT_GT(handle.Port, 0);
    EXPECT_EQ("127.0.0.1", handle.IP);
}

TEST_F(IdSocketHandleTest, BindingATakenPortRaisesCouldNotBind)
{
    TIdSocketHandle holder;
    Listen(holder);
    TIdSocketHandle second;
    second.IP = "127.0.0.1";
    // holder is still listening, so a bind to the same address and port must fail.
    second.Port = holder.Port;
    second.OpenSocket();
    try {
        second.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_EQ("Could not bind socket. Address and port are already in use.", e.Message);
        // The exception carries the translated code, 10048, beside its text.
        EXPECT_EQ(10048, e.LastError);
    }
}

TEST_F(IdSocketHandleTest, EveryBindFailureIsTheOneBindError)
{
    struct Case {
        const char* IP;
        int Port;
        int LastError;
    };
    // Each case gives an IP, a port and the LastError the bind must report; port 70000 lies beyond
    // the 16-bit port range. All three failures raise the same EIdCouldNotBindSocket class.
    const Case cases[] = {
        {"256.1.1.1", 0, 10049},  // not an address
        {"127.0.0.1", 70000, 10022},
        {"192.0.2.1", 0, 10049},  // not a local address
    };
    for (const Case& c : cases) {
        TIdSocketHandle handle;
        handle.IP = c.IP;
        handle.Port = c.Port;
        handle.OpenSocket();
        try {
            handle.BindLocal();
            FAIL() << "no exception for " << c.IP;
        } catch (const EIdCouldNotBindSocket& e) {
            EXPECT_EQ(c.LastError, e.LastError) << c.IP;
        }
    }
}

TEST_F(IdSocketHandleTest, ClientPortRange)
{
    TIdSocketHandle holder;
    Listen(holder);

    TIdSocketHandle reversed;
    reversed.ClientPortMin = 10;
    // A minimum above the maximum is refused by BindLocal, and the message quotes the range as
    // given.
    reversed.ClientPortMax = 5;
    reversed.OpenSocket();
    try {
        reversed.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdInvalidPortRange& e) {
        EXPECT_EQ("Invalid Port Range (10 - 5)", e.Message);
    }

    TIdSocketHandle busy;
    busy.IP = "127.0.0.1";
    // A range of the single port that holder already binds leaves no port to try.
    busy.ClientPortMin = holder.Port;
    busy.ClientPortMax = holder.Port;
    busy.OpenSocket();
    try {
        busy.BindLocal();
        FAIL() << "no exception";
    } catch (const EIdCanNotBindPortInRange& e) {
        const std::string port = std::to_string(holder.Port);
        EXPECT_EQ("Can not bind in port range (" + port + " - " + port + ")", e.Message);
    }
}

TEST_F(IdSocketHandleTest, IPv4AndIPv6BindingsOfOnePortCoexist)
{
    TIdSocketHandle v4;
    v4.OpenSocket();
    v4.BindLocal();
    TIdSocketHandle v6;
    v6.SetIPVersion(Id_IPv6);
    v6.Port = v4.Port;
    v6.OpenSocket();
    // The test expects the IPv6 bind to take the very port the IPv4 socket already holds.
    EXPECT_NO_THROW(v6.BindLocal());
    EXPECT_EQ(v4.Port, v6.Port);
}

TEST_F(IdSocketHandleTest, AcceptReadsBothAddressesInTheirTextForm)
{
    for (const TIdIPVersion version : {Id_IPv4, Id_IPv6}) {
        TIdSocketHandle listener;
        Listen(listener, version);
        TestSocket client(listener.Port, version == Id_IPv6);
        TIdSocketHandle accepted;
        // The listener is waited on first so that the client's connection is queued before
        // AcceptFrom runs.
        ASSERT_TRUE(listener.WaitReadable(TimeoutInfinite));
        ASSERT_TRUE(accepted.AcceptFrom(listener));
        // The IPv6 loopback address is expected in its full uncompressed text, not as "::1".
        const char* loopback = version == Id_IPv4 ? "127.0.0.1" : "0:0:0:0:0:0:0:1";
        EXPECT_EQ(loopback, accepted.RemoteIP);
        EXPECT_EQ(loopback, accepted.IP);
        // The accepted socket shares the listener's local port; the remote port is the client's
        // own.
        EXPECT_EQ(listener.Port, accepted.Port);
        EXPECT_GT(accepted.RemotePort, 0);
    }
}

TEST_F(IdSocketHandleTest, LongestQueueHoldsABurstOfConnectionsNotYetAccepted)
{
    // A connection beyond the queue would have its SYN dropped and retry only after a second;
    // every one of the burst completes its handshake well before that.
    constexpr int Burst = 200;
    TIdSocketHandle listener;
    // Id_SOMAXCONN asks for the largest backlog.
    Listen(listener, Id_IPv4, Id_SOMAXCONN);
    std::vector<int> clients;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < Burst; ++i) {
        // Nonblocking sockets make connect return at once, so all Burst handshakes start before
        // any of them is checked.
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // 900 ms stays under the one-second SYN retry, so a dropped SYN shows up as a missing
    // connection rather than a slow one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    int connected = 0;
    for (const int fd : clients) {
        // All the polls share one deadline, so the whole loop ends by it. A negative remainder is
        // clamped to 0, which makes the later polls return without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        // A socket counts as connected only if it turns writable and SO_ERROR reads 0, because a
        // failed connect also raises POLLOUT but leaves an error behind.
        if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            ++connected;
    }
    EXPECT_EQ(Burst, connected);
    for (const int fd : clients)
        ::close(fd);
}

TEST_F(IdSocketHandleTest, IPVersionIsFixedWhileASocketIsOpen)
{
    TIdSocketHandle handle;
    handle.OpenSocket();
    // Setting the version the open socket already has is allowed; only a change throws.
    EXPECT_NO_THROW(handle.SetIPVersion(Id_IPv4));
    try {
        handle.SetIPVersion(Id_IPv6);
        FAIL() << "no exception";
    } catch (const EIdCannotSetIPVersionWhenConnected& e) {
        EXPECT_EQ("Cannot change IPVersion when connected", e.Message);
    }
    handle.ReleaseSocket();
    EXPECT_FALSE(handle.HasSocket());
    // Once released, the handle reports Id_INVALID_SOCKET and accepts a version change again.
    EXPECT_EQ(Id_INVALID_SOCKET, handle.SocketHandle());
    EXPECT_NO_THROW(handle.SetIPVersion(Id_IPv6));
    // Without a socket, a wait raises EIdConnClosedGracefully and a receive raises EIdNotASocket,
    // and a second release raises nothing.
    EXPECT_THROW(handle.WaitReadable(0), EIdConnClosedGracefully);
    EXPECT_THROW(handle.Receive(nullptr, 0), EIdNotASocket);
    EXPECT_NO_THROW(handle.ReleaseSocket());
}

TEST_F(IdSocketHandleTest, HandlesTakeTheDefaultPortAndCopyAsAddresses)
{
    TIdSocketHandles bindings;
    bindings.DefaultPort = 8080;
    // AddBinding gives the new handle DefaultPort, and so does Add for the second handle, as
    // copy[1] shows.
    TIdSocketHandle& first = bindings.AddBinding();
    EXPECT_EQ(8080, first.Port);
    first.IP = "10.0.0.1";
    bindings.Add().SetIPVersion(Id_IPv6);
    TIdSocketHandles copy;
    // Assign copies each handle's IP, IP version and port.
    copy.Assign(bindings);
    ASSERT_EQ(2, copy.Count());
    EXPECT_EQ("10.0.0.1", copy[0].IP);
    EXPECT_EQ(Id_IPv6, copy[1].GetIPVersion());
    EXPECT_EQ(8080, copy[1].Port);
}

// A connected pair: Accepted is the server side of Client.
class ConnectedHandleTest : public IdSocketHandleTest {
protected:
    void SetUp() override
    {
        // The base SetUp acquires the stack first, because every handle below needs it.
        IdSocketHandleTest::SetUp();
        Listener = std::make_unique<TIdSocketHandle>();
        Listen(*Listener);
        // The client connects to the port the listener was given.
        Client.Connect(Listener->Port);
        Accepted = std::make_unique<TIdSocketHandle>();
        // The accept does not wait for the connection to arrive.
        ASSERT_TRUE(Listener->WaitReadable(TimeoutInfinite));
        ASSERT_TRUE(Accepted->AcceptFrom(*Listener));
    }
    void TearDown() override
    {
        // The handles are freed before the base TearDown releases the stack they use.
        Accepted.reset();
        Listener.reset();
        IdSocketHandleTest::TearDown();
    }

    std::unique_ptr<TIdSocketHandle> Listener;
    std::unique_ptr<TIdSocketHandle> Accepted;
    TestSocket Client;
};

TEST_F(ConnectedHandleTest, ReleaseFromAnotherThreadWakesABlockedWait)
{
    // The client stays silent: only the close can end the wait. When the close comes first, the
    // wait finds no socket, which ends it as well.
    std::thread closer([this] { Accepted->ReleaseSocket(); });
    try {
        EXPECT_TRUE(Accepted->WaitReadable(TimeoutInfinite));
    } catch (const EIdConnClosedGracefully&) {
    }
    closer.join();
    EXPECT_FALSE(Accepted->HasSocket());
    EXPECT_THROW(Accepted->Receive(nullptr, 0), EIdNotASocket);
    // The client sees the server side close.
    EXPECT_TRUE(Client.WaitClosed());
}

// A wait of its own bounds only ReceiveWithin: a plain Receive after it waits for its bytes.
TEST_F(ConnectedHandleTest, ReceiveWithinWaitsItsTimeoutAndAPlainReceiveAfterItWaitsWithoutOne)
{
    using Clock = std::chrono::steady_clock;
    char buffer[8];
    const auto started = Clock::now();
    // Nothing has been sent, so ReceiveWithin gives -1 after about 200 ms. The bounds of 170 and
    // 2000 ms allow for timer slack and a loaded machine.
    EXPECT_EQ(-1, Accepted->ReceiveWithin(buffer, sizeof buffer, 200));
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(170));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Client.Send("late");
    });
    // This plain Receive blocks through the 400 ms until "late" arrives and answers its 4 bytes,
    // so ReceiveWithin's 200 ms did not stay on the socket.
    EXPECT_EQ(4, Accepted->Receive(buffer, sizeof buffer));
    late.join();
    ASSERT_TRUE(Client.Send("now"));
    // Bytes already waiting come back at once: the 3 of "now".
    EXPECT_EQ(3, Accepted->ReceiveWithin(buffer, sizeof buffer, 200));
    Client.Close();
}

TEST_F(ConnectedHandleTest, ClosingAfterAResetRaisesNothing)
{
    // Reset makes the client's close abort the connection.
    Client.Reset();
    char byte;
    // Receives until the reset surfaces as EIdSocketError.
    EXPECT_THROW(while (Accepted->Receive(&byte, 1) > 0){}, EIdSocketError);
    EXPECT_NO_THROW(Accepted->ReleaseSocket());
}

TEST_F(ConnectedHandleTest, ClosingDrainsUnreadInputSoTheReplyArrivesWhole)
{
    // The client sends more than the server reads, then reads a reply larger than the socket
    // buffers. A close with unread input would reset the connection and cut the reply short.
    const std::string reply(8 << 20, 'r');
    std::string received;
    std::thread reader([this, &received] {
        Client.Send(std::string(64 << 10, 'q'));
        received = Client.ReadAll();
        Client.Close();
    });
    char byte;
    ASSERT_EQ(1, Accepted->Receive(&byte, 1));
    // Send may take fewer bytes than asked, so the loop advances by each return until the whole
    // reply is written.
    for (std::size_t sent = 0; sent < reply.size();)
        sent += static_cast<std::size_t>(
            Accepted->Send(reply.data() + sent, static_cast<int>(reply.size() - sent)));
    // The unread 64 KiB minus one byte must be drained here before the socket closes.
    Accepted->ReleaseSocket();
    reader.join();
    // All 8 << 20 bytes arrive only if the close did not reset the connection.
    EXPECT_EQ(reply.size(), received.size());
}

}  // namespace
}  // namespace vorbel
