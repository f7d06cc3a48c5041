#include "net/IdCustomTCPServer.h"

#include "support/GatedIOHandler.h"
#include "support/Loopback.h"
#include "support/Sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace vorbel {
namespace {

using test::GatedIOHandler;
using test::OpenDescriptorCount;
using test::ServeOnLoopback;
using test::TestSocket;

// Answers each line with "echo <line> from <peer address>" until the line "quit", which ends the
// connection's work and leaves the connection for its context to close; "bye" closes it first.
// "boom" makes the work raise, "big" answers with 16 MiB, "thread" names the OS thread serving.
class LineServer : public TIdCustomTCPServer {
public:
    std::atomic<int> Connects = 0;
    std::atomic<int> Disconnects = 0;

protected:
    void HandleConnect(TIdContext&) override { ++Connects; }
    void HandleDisconnect(TIdContext&) override { ++Disconnects; }
    bool ServeConnection(TIdContext& AContext) override
    {
        TIdIOHandler& io = *AContext.Connection->IOHandler;
        const std::string line = io.ReadLine();
        if (line == "boom")
            throw EIdException("boom");
        if (line == "quit")
            return false;
        if (line == "bye") {
            AContext.Connection->CloseConnection(false);
            return false;
        }
        if (line == "thread") {
            io.WriteLine("thread " + std::to_string(::gettid()));
            return true;
        }
        if (line == "big")
            io.WriteText(std::string(16 << 20, 'b'));
        io.WriteLine("echo " + line + " from " + AContext.Connection->Socket()->Binding()->RemoteIP);
        return true;
    }
};

class IdCustomTCPServerTest : public ::testing::Test {
protected:
    void SetUp() override { Server.Name = "Test"; }
    void TearDown() override { StopGated(); }

    int Port(int Binding = 0) { return Server.Bindings()[Binding].Port; }

    // Serves with the listener accepting one connection only; the next is left for a take.
    void StartGated()
    {
        Server.SetIOHandler(&Gate);
        Gate.AllowAccepts(1);
        ServeOnLoopback(Server);
    }
    void StopGated()
    {
        Gate.Open();
        Server.SetActive(false);
    }

    // Serves with the listener held back; a first connection ends while a second waits, which the
    // first's thread then takes. Gives the OS threads that served the first and the second.
    std::pair<std::string, std::string> ThreadsAcrossATake()
    {
        StartGated();
        TestSocket first(Port());
        const std::string firstThread = Ask(first, "thread");
        TestSocket waiting(Port());
        EXPECT_TRUE(first.Send("bye\r\n"));
        EXPECT_TRUE(first.WaitClosed());
        first.Close();
        return {firstThread, Ask(waiting, "thread")};
    }

    // Sends Line and reads the one-line answer.
    static std::string Ask(TestSocket& Client, const std::string& Line)
    {
        if (!Client.Send(Line + "\r\n"))
            return "(send failed)";
        std::string answer;
        while (answer.find('\n') == std::string::npos) {
            const std::string more = Client.Read(1);
            if (more.empty())
                return answer + "(closed)";
            answer += more;
        }
        return answer;
    }

    GatedIOHandler Gate;
    LineServer Server;
};

TEST_F(IdCustomTCPServerTest, ServesStopsAndServesAgainOnTheSamePort)
{
    ServeOnLoopback(Server);
    EXPECT_TRUE(Server.GetActive());
    const int port = Port();
    ASSERT_GT(port, 0);
    {
        TestSocket client(port);
        EXPECT_EQ("echo hello from 127.0.0.1\r\n", Ask(client, "hello"));
        EXPECT_EQ("echo again from 127.0.0.1\r\n", Ask(client, "again"));
        ASSERT_TRUE(client.Send("quit\r\n"));
        EXPECT_TRUE(client.WaitClosed());
    }
    Server.SetActive(false);
    EXPECT_FALSE(Server.GetActive());
    EXPECT_EQ(nullptr, Server.GetScheduler());  // the one the server made is gone
    TestSocket refused;
    EXPECT_FALSE(refused.Connect(port));

    Server.SetActive(true);
    EXPECT_EQ(port, Port());
    TestSocket client(port);
    EXPECT_EQ("echo back from 127.0.0.1\r\n", Ask(client, "back"));
    Server.SetActive(false);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(2, Server.Connects);
    EXPECT_EQ(2, Server.Disconnects);
    EXPECT_EQ(0, Server.ContextList.Count());
}

TEST_F(IdCustomTCPServerTest, ABusyPortFailsTheStartAndLeavesItInactive)
{
    TIdComponent stack;
    auto holder = std::make_unique<TIdSocketHandle>();
    holder->IP = "127.0.0.1";
    holder->OpenSocket();
    holder->BindLocal();
    holder->StartListening(1);
    // The first binding binds, the second finds its port taken.
    TIdSocketHandle& v6 = Server.Bindings().Add();
    v6.SetIPVersion(Id_IPv6);
    v6.IP = "::1";
    v6.Port = 0;
    TIdSocketHandle& taken = Server.Bindings().Add();
    taken.IP = "127.0.0.1";
    taken.Port = holder->Port;
    const int descriptors = OpenDescriptorCount();
    try {
        Server.SetActive(true);
        FAIL() << "no exception";
    } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_EQ("Could not bind socket. Address and port are already in use.", e.Message);
        EXPECT_EQ(10048, e.LastError);
    }
    EXPECT_FALSE(Server.GetActive());
    EXPECT_EQ(nullptr, Server.GetScheduler());
    EXPECT_EQ(descriptors, OpenDescriptorCount());  // neither binding's socket is left open

    holder.reset();
    Server.SetActive(true);
    TestSocket client(Port(1));
    EXPECT_EQ("echo free from 127.0.0.1\r\n", Ask(client, "free"));
}

TEST_F(IdCustomTCPServerTest, AFailingAfterBindHookLeavesNothingBoundOrRunning)
{
    TIdComponent stack;
    const int descriptors = OpenDescriptorCount();
    Server.OnAfterBind = [](TIdCustomTCPServer&) { throw EIdException("no"); };
    EXPECT_THROW(ServeOnLoopback(Server), EIdException);
    EXPECT_FALSE(Server.GetActive());
    EXPECT_EQ(nullptr, Server.GetScheduler());
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

TEST_F(IdCustomTCPServerTest, AnIPv6ClientIsServedWithItsAddressText)
{
    ServeOnLoopback(Server, true);
    TestSocket client(Port(1), true);
    EXPECT_EQ("echo six from 0:0:0:0:0:0:0:1\r\n", Ask(client, "six"));
}

TEST_F(IdCustomTCPServerTest, EmptyBindingsListenOnEveryAddressOfTheDefaultPort)
{
    TIdComponent stack;
    Server.SetDefaultPort(0);
    Server.SetActive(true);
    const int expected = GStack().SupportsIPv6() ? 2 : 1;
    ASSERT_EQ(expected, Server.Bindings().Count());
    EXPECT_EQ("0.0.0.0", Server.Bindings()[0].IP);
    if (expected == 2) {
        EXPECT_EQ(Id_IPv6, Server.Bindings()[1].GetIPVersion());
    }
    TestSocket client(Port());
    EXPECT_EQ("echo any from 127.0.0.1\r\n", Ask(client, "any"));
    Server.SetActive(false);
    Server.SetActive(true);  // the bindings made by the first start serve the second
    EXPECT_EQ(expected, Server.Bindings().Count());
}

TEST_F(IdCustomTCPServerTest, AnExceptionInTheWorkEndsOnlyItsConnection)
{
    ServeOnLoopback(Server);
    TestSocket steady(Port());
    EXPECT_EQ("echo one from 127.0.0.1\r\n", Ask(steady, "one"));
    TestSocket failing(Port());
    ASSERT_TRUE(failing.Send("boom\r\n"));
    EXPECT_TRUE(failing.WaitClosed());
    EXPECT_EQ("echo two from 127.0.0.1\r\n", Ask(steady, "two"));
    ASSERT_TRUE(steady.Send("quit\r\n"));
    EXPECT_TRUE(steady.WaitClosed());
    Server.SetActive(false);
    EXPECT_EQ(2, Server.Disconnects);  // the failed connection's disconnect handling ran too
    EXPECT_EQ(0, Server.ContextList.Count());
}

TEST_F(IdCustomTCPServerTest, MaxConnectionsClosesTheConnectionBeyondIt)
{
    Server.MaxConnections = 1;
    ServeOnLoopback(Server);
    TestSocket first(Port());
    EXPECT_EQ("echo first from 127.0.0.1\r\n", Ask(first, "first"));
    TestSocket second(Port());
    EXPECT_EQ("", second.ReadAll());
    EXPECT_EQ("echo still from 127.0.0.1\r\n", Ask(first, "still"));
    EXPECT_EQ(1, Server.Connects);
}

// The server's side of the connection from ClientPort to ServerPort as the system lists it: its
// TCP state, the bytes its peer has not acknowledged, and whether a process holds it (an orphan
// has no inode). None once the system has let it go.
struct TServerSide {
    int State = 0;
    long Unacknowledged = 0;
    bool Held = false;
};
std::optional<TServerSide> ServerSide(int ServerPort, int ClientPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != ServerPort ||
            std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != ClientPort)
            continue;
        return TServerSide{std::stoi(state, nullptr, 16),
                           std::stol(queues.substr(0, queues.find(':')), nullptr, 16), inode != "0"};
    }
    return std::nullopt;
}

constexpr int TcpLastAck = 9;

// A client that has sent its last request and its FIN, and takes its 16 MiB answer slowly: it
// reads until the server, its answer written, closes and waits for the client's acknowledgement.
class SlowReader {
public:
    explicit SlowReader(int AServerPort) : ServerPort(AServerPort), Client(AServerPort)
    {
        const int small = 64 << 10;
        ::setsockopt(Client.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(Client.Fd, reinterpret_cast<sockaddr*>(&local), &size);
        ClientPort = ntohs(local.sin_port);
        Client.Send("big\r\nbye\r\n");
        Client.ShutdownWrite();
    }

    // Reads until the server's side is closing with bytes unacknowledged, and gives that side as
    // the system lists it then; none when it never closes.
    std::optional<TServerSide> ReadUntilTheServerCloses()
    {
        for (int i = 0; i < 100000; ++i) {
            if (const auto side = ServerSide(ServerPort, ClientPort);
                side && side->State == TcpLastAck && side->Unacknowledged > 0)
                return side;
            Received += Client.Read(4096).size();
        }
        return std::nullopt;
    }

    const int ServerPort;
    int ClientPort = 0;
    TestSocket Client;
    std::size_t Received = 0;
};

TEST_F(IdCustomTCPServerTest, AClosingConnectionKeepsItsSocketUntilTheClientHasAcknowledgedTheAnswer)
{
    ServeOnLoopback(Server);
    SlowReader reader(Port());
    const auto side = reader.ReadUntilTheServerCloses();
    ASSERT_TRUE(side);
    // Still the server's, not an orphan that the system may reset when short of memory.
    EXPECT_TRUE(side->Held);
    const std::string echo = "echo big from 127.0.0.1\r\n";
    EXPECT_EQ((16u << 20) + echo.size(), reader.Received + reader.Client.ReadAll().size());
}

TEST_F(IdCustomTCPServerTest, TheStopDoesNotWaitForAClosingConnectionsAcknowledgement)
{
    ServeOnLoopback(Server);
    SlowReader reader(Port());
    ASSERT_TRUE(reader.ReadUntilTheServerCloses());
    const auto begun = std::chrono::steady_clock::now();
    Server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, TIdSocketHandle::AcknowledgementPatience / 2);
}

TEST_F(IdCustomTCPServerTest, StopClosesEveryConnectionAndEveryDescriptor)
{
    TIdComponent stack;
    const int descriptors = OpenDescriptorCount();
    Server.ListenQueue = 128;
    ServeOnLoopback(Server, true);
    std::vector<TestSocket> clients;
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back(Port(i % 2), i % 2 == 1);  // idle
        clients.emplace_back(Port()).Send("no line end yet");
        clients.emplace_back(Port()).Send("big\r\n");  // blocked writing what is not read
    }
    // Taking up 120 connections, each on a thread of its own, can outlast a client's wait limit
    // under ThreadSanitizer on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Server.ContextList.Count() < 120 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(120, Server.ContextList.Count());
    EXPECT_EQ("echo last from 127.0.0.1\r\n", Ask(clients.emplace_back(Port()), "last"));
    Server.SetActive(false);
    EXPECT_EQ(0, Server.ContextList.Count());
    for (TestSocket& client : clients)
        EXPECT_TRUE(client.WaitClosed());
    clients.clear();
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

TEST_F(IdCustomTCPServerTest, AFinishingConnectionTakesAWaitingOneOnItsOwnOSThread)
{
    const auto [firstThread, takenThread] = ThreadsAcrossATake();
    // Started from the finishing body, it would run on another OS thread unless handed over.
    EXPECT_EQ(firstThread, takenThread);
    EXPECT_EQ(1, Gate.Takes());
}

TEST_F(IdCustomTCPServerTest, AtAFullBoundTheFinishingConnectionsPlaceGoesToTheOneItTakes)
{
    Server.MaxConnections = 1;
    const auto [firstThread, takenThread] = ThreadsAcrossATake();
    EXPECT_EQ(firstThread, takenThread);
    EXPECT_EQ(0u, Server.GetShedCount(TIdShedReason::Full));
    EXPECT_EQ(0u, Server.GetShedCount(TIdShedReason::MadeRoom));
}

TEST_F(IdCustomTCPServerTest, AListenerServesWhatItAcceptsAndANewListenerWaitsOnTheSocket)
{
    std::mutex lock;
    std::vector<std::string> listenerThreads;
    Server.OnBeforeListenerRun = [&](TIdThread&) {
        const std::lock_guard guard(lock);
        listenerThreads.push_back("thread " + std::to_string(::gettid()) + "\r\n");
    };
    ServeOnLoopback(Server);
    // Each client stays connected, so every one is accepted by the listener of its moment.
    std::vector<TestSocket> clients;
    std::vector<std::string> served;
    for (int i = 0; i < 3; ++i)
        served.push_back(Ask(clients.emplace_back(Port()), "thread"));
    {
        const std::lock_guard guard(lock);
        ASSERT_LE(3u, listenerThreads.size());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(listenerThreads[i], served[i]) << "client " << i;
    }
    Server.SetActive(false);
    for (TestSocket& client : clients)
        EXPECT_TRUE(client.WaitClosed());
    TestSocket refused;
    EXPECT_FALSE(refused.Connect(Port()));
    EXPECT_EQ(3, Server.Disconnects);
}

TEST_F(IdCustomTCPServerTest, ATakeBehindASlowCloseGetsAThreadOfItsOwn)
{
    StartGated();
    TestSocket first(Port());
    const std::string firstThread = Ask(first, "thread");
    TestSocket waiting(Port());
    // The first connection is left open: its context's close waits for a client that stays.
    ASSERT_TRUE(first.Send("quit\r\n"));
    const std::string takenThread = Ask(waiting, "thread");
    EXPECT_EQ(2, Server.ContextList.Count());  // the first close still waits, the taken one is served
    EXPECT_NE(firstThread, takenThread);
    EXPECT_EQ(1, Gate.Takes());
    first.Close();
    EXPECT_EQ("echo on from 127.0.0.1\r\n", Ask(waiting, "on"));
}

TEST_F(IdCustomTCPServerTest, AStopDuringATakeClosesTheTakenConnectionAndWaitsForIt)
{
    TIdComponent stack;
    const int descriptors = OpenDescriptorCount();
    Gate.HoldTakes();
    StartGated();
    TestSocket first(Port());
    EXPECT_EQ("echo one from 127.0.0.1\r\n", Ask(first, "one"));
    TestSocket waiting(Port());
    ASSERT_TRUE(first.Send("bye\r\n"));
    EXPECT_TRUE(first.WaitClosed());
    first.Close();
    ASSERT_TRUE(Gate.WaitTaken());
    // The take goes on a moment after the stop has begun, unless the stop is done before.
    Gate.Open(std::chrono::milliseconds(200));
    Server.SetActive(false);
    Gate.StopDone();
    EXPECT_FALSE(Gate.StopDidNotWaitForTake());
    EXPECT_TRUE(waiting.WaitClosed());
    EXPECT_EQ(0, Server.ContextList.Count());
    EXPECT_EQ(Server.Connects, Server.Disconnects);
    EXPECT_EQ(nullptr, Server.GetScheduler());  // every yarn ended
    waiting.Close();
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

}  // namespace
}  // namespace vorbel
