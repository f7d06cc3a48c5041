#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "platform/Thread.h"
#include "support/HttpClient.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

namespace vorbel {
namespace {

using test::OpenDescriptorCount;
using test::ParseReply;
using test::TempDir;
using test::TestSocket;
using test::TReply;

constexpr auto WaitLimit = std::chrono::seconds(10);

// The number of threads of this process, as the kernel counts them.
int ProcessThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// The threads of this process at idle: the main thread and the helpers that a sanitizer may
// start with the first thread, which a short-lived thread calls up here.
int IdleProcessThreads()
{
    static const int Count = [] {
        const std::string name = "idle-probe";
        std::thread([&] { ::pthread_setname_np(::pthread_self(), name.c_str()); }).join();
        // The joined thread may stay in the count for a moment after the join.
        const auto probeGone = [&] {
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
                if (test::ReadFile(task.path().string() + "/comm") == name + "\n")
                    return false;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
        while (!probeGone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ProcessThreadCount();
    }();
    return Count;
}

// A figure of this process's memory from /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
std::size_t MemoryFigure(const std::string& Name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(Name, 0) == 0)
            return std::stoull(line.substr(Name.size())) * 1024;
    return 0;
}

// Waits until the process has Count threads, and answers whether it came to that. The thread
// cache is emptied first, so that only threads still at work remain. An OS thread leaves the
// process a moment after its last work and the kernel gives nothing to wait on for that, so
// the count is read again until it fits or the wait limit passes.
bool ThreadsSettleAt(int Count)
{
    const int limit = TThread::ThreadCacheLimit();
    TThread::SetThreadCacheLimit(0);
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    while (ProcessThreadCount() != Count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    TThread::SetThreadCacheLimit(limit);
    return ProcessThreadCount() == Count;
}

// One GET of a test client, and how it ended. Its wait is long enough for a connect that the
// system had to retry because a flood filled the loopback's queue (1 s, then 3 s more, ...).
struct TFetch {
    std::string Target;
    TReply Reply;
    std::size_t Bytes = 0;
    const char* End = "EOF";  // or "reset", "timeout", "error", "no connection"

    std::string Text() const
    {
        return Target + ": status " + std::to_string(Reply.Status()) + ", " + std::to_string(Bytes) +
               " bytes, ended by " + End;
    }
};

constexpr auto FetchWaitLimit = std::chrono::seconds(30);

TFetch Fetch(int Port, const std::string& Target)
{
    TFetch fetch;
    fetch.Target = Target;
    TestSocket client;
    if (!client.Connect(Port) || !client.Send("GET " + Target + " HTTP/1.1\r\nHost: x\r\n\r\n")) {
        fetch.End = "no connection";
        return fetch;
    }
    client.ShutdownWrite();
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + FetchWaitLimit;
    for (char buffer[65536];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{client.Fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            fetch.End = "timeout";
            break;
        }
        const ssize_t received = ::recv(client.Fd, buffer, sizeof buffer, 0);
        if (received > 0) {
            raw.append(buffer, static_cast<std::size_t>(received));
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0)
            fetch.End = errno == ECONNRESET ? "reset" : "error";
        break;
    }
    fetch.Bytes = raw.size();
    fetch.Reply = ParseReply(raw);
    return fetch;
}

// The failures of client threads, each with what it tells of itself.
class TFailures {
public:
    void Note(const testing::AssertionResult& Result)
    {
        if (Result)
            return;
        std::lock_guard lock(Lock);
        Texts.emplace_back(Result.message());
    }

    bool None()
    {
        std::lock_guard lock(Lock);
        return Texts.empty();
    }

    std::string Text()
    {
        std::lock_guard lock(Lock);
        std::string text = std::to_string(Texts.size()) + " failures";
        for (const std::string& failure : Texts)
            text += "\n  " + failure;
        return text;
    }

private:
    std::mutex Lock;
    std::vector<std::string> Texts;
};

// Counts events of other threads, and waits until there have been a number of them.
class TCounter {
public:
    void Add()
    {
        std::lock_guard lock(Lock);
        ++Count;
        Changed.notify_all();
    }

    int Get()
    {
        std::lock_guard lock(Lock);
        return Count;
    }

    bool WaitFor(int Expected)
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, WaitLimit, [&] { return Count >= Expected; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
};

// Client threads that run until Join, also when a failed assertion leaves the test early.
class TClients {
public:
    TClients() = default;
    TClients(const TClients&) = delete;
    TClients& operator=(const TClients&) = delete;
    ~TClients() { Join(); }

    template <class TBody> void Add(TBody Body) { Threads.emplace_back(std::move(Body)); }

    // Asks looping clients to end (Done) and waits for every client.
    void Join()
    {
        Done = true;
        for (auto& thread : Threads)
            if (thread.joinable())
                thread.join();
    }

    std::atomic<bool> Done = false;

private:
    std::vector<std::thread> Threads;
};

// A site served on 127.0.0.1 and an ephemeral port by a THomeServer, with a small page and a
// file much larger than the socket buffers; the process's descriptors and threads at idle are
// noted first, so that a test can check that serving leaves none behind.
class LoadFaultTest : public ::testing::Test {
protected:
    static constexpr std::size_t BigSize = 32u << 20;

    void SetUp() override
    {
        SelectEnglish();
        Tmp.Write("site/index.html", Page);
        Big.resize(BigSize);
        for (std::size_t i = 0; i < Big.size(); ++i)
            Big[i] = static_cast<char>((i * 2654435761u) >> 13);
        Tmp.Write("site/big.bin", Big);
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        Server->SetSiteRoot(Tmp.Path + "/site");
        Server->GetServer().OnDisconnect = [this](TIdContext&) { Ended.Add(); };
        // Threads an earlier test of the same process left behind fail that test, not this one.
        IdleThreads = IdleProcessThreads();
        ThreadsSettleAt(IdleThreads);
        IdleDescriptors = OpenDescriptorCount();
    }

    void TearDown() override { Server.reset(); }

    void Start() { Port = test::ServeOnLoopback(*Server); }

    // Stops serving and checks that no connection, descriptor or thread of it is left.
    void StopAndCheckNothingLeft()
    {
        Server->SetActive(false);
        EXPECT_EQ(0, Server->GetServer().ContextList.Count());
        EXPECT_EQ(IdleDescriptors, OpenDescriptorCount());
        EXPECT_TRUE(ThreadsSettleAt(IdleThreads))
            << ProcessThreadCount() << " threads, " << IdleThreads << " at idle";
    }

    TReply Exchange(const std::string& Request) const { return test::Exchange(Port, Request); }

    // Fetches Target and answers whether the whole expected file came back with status 200; a
    // failure tells what came instead.
    testing::AssertionResult Fetches(const std::string& Target, const std::string& Expected) const
    {
        const TFetch fetch = Fetch(Port, Target);
        if (fetch.Reply.Status() == 200 && fetch.Reply.Body == Expected)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << fetch.Text();
    }

    // Opens Count connections that stop in the middle of a request line and stay so, and answers
    // once the server holds each on a connection thread of its own. Connections are accepted in
    // the order their first bytes came (a listening socket may hold one back until then), so
    // once a later one has been answered, every earlier one has been accepted. That answer is
    // awaited after every few connections, so that the listen queue never overflows, whatever
    // its length.
    std::vector<TestSocket> OpenIdle(int Count)
    {
        std::vector<TestSocket> idle;
        idle.reserve(static_cast<std::size_t>(Count));
        for (int i = 0; i < Count; ++i) {
            idle.emplace_back(Port).Send("GET /index.ht");
            if (i % 12 == 11 || i == Count - 1) {
                EXPECT_TRUE(Fetches("/", Page)) << "after " << i + 1 << " idle connections";
            }
        }
        return idle;
    }

    // Connections made by the test, so that it can wait for the server to end as many.
    void Made() { ++Connections; }

    const std::string Page = "<!doctype html><p>load</p>";
    TempDir Tmp;
    std::string Big;
    std::unique_ptr<THomeServer> Server;
    // Connections the server has finished with.
    TCounter Ended;
    int Connections = 0;
    int Port = 0;
    int IdleThreads = 0;
    int IdleDescriptors = 0;
};

TEST_F(LoadFaultTest, ThousandIdleConnectionsAreHeldWhileOthersAreServed)
{
    constexpr int IdleCount = 1000;
    Start();
    std::vector<TestSocket> idle = OpenIdle(IdleCount);
    EXPECT_LE(IdleCount, Server->GetServer().ContextList.Count());

    TFailures failures;
    TClients clients;
    for (int c = 0; c < 4; ++c)
        clients.Add([&] {
            for (int i = 0; i < 50; ++i)
                failures.Note(Fetches("/index.html", Page));
        });
    clients.Join();
    EXPECT_TRUE(failures.None()) << failures.Text();
    EXPECT_TRUE(Fetches("/big.bin", Big));

    Server->SetActive(false);
    for (TestSocket& client : idle)
        EXPECT_TRUE(client.WaitClosed());
    idle.clear();
    StopAndCheckNothingLeft();
}

TEST_F(LoadFaultTest, ClientsThatLeaveEarlyDoNotHurtOthers)
{
    enum TLeave { Close, Reset };
    struct Case {
        const char* Name;
        const char* Request;
        std::size_t ReadFirst;  // bytes of the response read before leaving
        TLeave Leave;
    };
    const char* const post = "POST /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\nab";
    const Case cases[] = {
        {"closes in the request line", "GET /big.b", 0, Close},
        {"resets in the request line", "GET /big.b", 0, Reset},
        {"closes in the headers", "GET /big.bin HTTP/1.1\r\nHost: x\r\nUser-Ag", 0, Close},
        {"closes in an announced body", post, 0, Close},
        {"resets in an announced body", post, 0, Reset},
        {"closes before reading", "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n", 0, Close},
        {"closes in the response", "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n", 256 << 10, Close},
        {"resets in the response", "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n", 256 << 10, Reset},
        {"resets after the headers", "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n", 1, Reset},
    };
    Start();
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) {
            TestSocket client(Port);
            Made();
            client.Send(c.Request);
            if (c.ReadFirst > 0) {
                ASSERT_LE(c.ReadFirst, client.Read(c.ReadFirst).size()) << c.Name;
            } else {
                // Connections are accepted in the order they came: once a later one has been
                // answered, this one is the server's, and it leaves in the middle of being read.
                EXPECT_TRUE(Fetches("/", Page)) << c.Name;
                Made();
            }
            if (c.Leave == Reset)
                client.Reset();
            else
                client.Close();
        }
        EXPECT_TRUE(Fetches("/", Page)) << c.Name;
        Made();
        // Each of those connections ends on its own, without a stop to cut it.
        EXPECT_TRUE(Ended.WaitFor(Connections)) << c.Name << ": " << Ended.Get() << " of " << Connections;
    }

    // One that sends its request and then shuts its sending side is still answered in full.
    TestSocket halfClosed(Port);
    halfClosed.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n");
    halfClosed.ShutdownWrite();
    EXPECT_TRUE(ParseReply(halfClosed.ReadAll()).Body == Big);
    halfClosed.Close();

    StopAndCheckNothingLeft();
}

TEST_F(LoadFaultTest, SlowReaderDoesNotHoldUpOthers)
{
    Start();
    TestSocket slow(Port);
    slow.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    // The response is on its way and waits for the reader, far from its end.
    std::string received = slow.Read(64 << 10);
    ASSERT_LE(64u << 10, received.size());

    TFailures failures;
    TClients clients;
    for (int c = 0; c < 4; ++c)
        clients.Add([&, c] {
            for (int i = 0; i < 10; ++i)
                failures.Note(Fetches("/index.html", Page));
            // The same large file too, while the slow reader holds it open.
            if (c == 0)
                failures.Note(Fetches("/big.bin", Big));
        });
    clients.Join();
    EXPECT_TRUE(failures.None()) << failures.Text();

    received += slow.ReadAll();
    EXPECT_TRUE(ParseReply(received).Body == Big) << received.size() << " bytes";
    slow.Close();
    StopAndCheckNothingLeft();
}

TEST_F(LoadFaultTest, StopUnderLoadReturnsAndStartServesAtOnce)
{
    Start();
    std::atomic<int> corrupt = 0;
    TCounter served;
    TClients clients;
    for (int c = 0; c < 6; ++c)
        clients.Add([&, c] {
            const bool big = c % 3 == 0;
            while (!clients.Done) {
                const TReply reply = Exchange(big ? "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n"
                                                  : "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
                // A stop may cut a response short, but what arrives whole must be right.
                if (!reply.Complete)
                    continue;
                if (reply.Body != (big ? Big : Page))
                    ++corrupt;
                served.Add();
            }
        });

    for (int round = 1; round <= 3; ++round) {
        std::vector<TestSocket> idle = OpenIdle(50);
        ASSERT_TRUE(served.WaitFor(served.Get() + 20)) << "round " << round;

        Server->SetActive(false);
        EXPECT_FALSE(Server->GetActive());
        EXPECT_EQ(0, Server->GetServer().ContextList.Count()) << "round " << round;
        for (TestSocket& client : idle)
            EXPECT_TRUE(client.WaitClosed()) << "round " << round;

        Server->SetActive(true);
        EXPECT_TRUE(Fetches("/", Page)) << "round " << round;
    }
    clients.Join();
    EXPECT_EQ(0, corrupt);
    StopAndCheckNothingLeft();
}

// The request log's entries, each as the identity of the request it records, and every line that
// is neither an entry nor a marker line.
struct TLogContent {
    std::vector<std::string> Entries;
    std::vector<std::string> Stray;
    int Starts = 0;
    int Stops = 0;
};

// Requests of the log tests carry their identity, "<client>.<number>", in the target, the
// referrer and the user agent, so that a cut or mixed line cannot pass as an entry.
std::string LoggedRequest(const std::string& Id)
{
    return "GET /index.html?id=" + Id + " HTTP/1.1\r\nHost: t\r\nReferer: http://r/" + Id +
           "\r\nUser-Agent: agent " + Id + "\r\n\r\n";
}

TLogContent ReadLog(const std::string& FileName)
{
    static const std::regex Entry(
        R"re(127\.0\.0\.1 - \[[^\]]+\] "GET /index\.html\?id=(\d+\.\d+) HTTP/1\.1" - "http://r/(\d+\.\d+)" - "agent (\d+\.\d+)")re");
    static const std::regex Start("=== LOG START === [^\r\n]+");
    static const std::regex Stop("=== LOG STOP ==== [^\r\n]+");
    const std::string text = test::ReadFile(FileName);
    TLogContent content;
    std::size_t at = 0;
    bool afterStop = false;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            content.Stray.push_back("unended: " + text.substr(at));
            break;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        std::smatch match;
        if (afterStop) {
            // The stop marker is followed by one empty line.
            if (!line.empty())
                content.Stray.push_back("after stop: " + line);
            afterStop = false;
        } else if (std::regex_match(line, match, Entry) && match[1] == match[2] && match[1] == match[3]) {
            content.Entries.push_back(match[1]);
        } else if (std::regex_match(line, Start)) {
            ++content.Starts;
        } else if (std::regex_match(line, Stop)) {
            ++content.Stops;
            afterStop = true;
        } else {
            content.Stray.push_back(line);
        }
    }
    return content;
}

TEST_F(LoadFaultTest, LogHoldsOneWholeLinePerRequestOfSixteenClients)
{
    constexpr int ClientCount = 16;
    constexpr int RequestsEach = 40;
    test::ScopedLocale c("C");
    Start();
    Server->SetLogEnabled(true);
    std::atomic<int> failures = 0;
    TClients clients;
    for (int client = 0; client < ClientCount; ++client)
        clients.Add([&, client] {
            for (int i = 0; i < RequestsEach; ++i) {
                const std::string id = std::to_string(client) + "." + std::to_string(i);
                if (Exchange(LoggedRequest(id)).Body != Page)
                    ++failures;
            }
        });
    clients.Join();
    EXPECT_EQ(0, failures);
    // Switched off while serving goes on: the last entry's line end, still buffered, is written.
    Server->SetLogEnabled(false);

    const TLogContent log = ReadLog(Server->GetLogFileName());
    EXPECT_TRUE(log.Stray.empty()) << log.Stray.size() << " stray lines, the first: " << log.Stray.front();
    EXPECT_EQ(1, log.Starts);
    EXPECT_EQ(1, log.Stops);
    std::set<std::string> expected;
    for (int client = 0; client < ClientCount; ++client)
        for (int i = 0; i < RequestsEach; ++i)
            expected.insert(std::to_string(client) + "." + std::to_string(i));
    EXPECT_EQ(expected.size(), log.Entries.size());
    EXPECT_EQ(expected, std::set<std::string>(log.Entries.begin(), log.Entries.end()));
    StopAndCheckNothingLeft();
}

TEST_F(LoadFaultTest, SwitchingTheLogWhileServingNeverCutsOrLosesALine)
{
    constexpr int ClientCount = 16;
    constexpr int Switches = 30;
    test::ScopedLocale c("C");
    Start();
    // Odd phases: the log is on for the whole phase. The phase changes after the log is switched
    // on and before it is switched off, so a request sent and answered within one odd phase was
    // handled while the log was on.
    std::atomic<int> phase = 0;
    TCounter sent;
    std::mutex mustLock;
    std::set<std::string> mustBeLogged;
    TClients clients;
    for (int client = 0; client < ClientCount; ++client)
        clients.Add([&, client] {
            for (int i = 0; !clients.Done; ++i) {
                const std::string id = std::to_string(client) + "." + std::to_string(i);
                const int before = phase;
                const bool answered = Exchange(LoggedRequest(id)).Body == Page;
                sent.Add();
                if (answered && before % 2 == 1 && phase == before) {
                    std::lock_guard lock(mustLock);
                    mustBeLogged.insert(id);
                }
            }
        });
    for (int i = 0; i < Switches; ++i) {
        Server->SetLogEnabled(true);
        ++phase;
        // A few requests in each state.
        ASSERT_TRUE(sent.WaitFor(sent.Get() + 8));
        ++phase;
        Server->SetLogEnabled(false);
        ASSERT_TRUE(sent.WaitFor(sent.Get() + 8));
    }
    clients.Join();

    const TLogContent log = ReadLog(Server->GetLogFileName());
    EXPECT_TRUE(log.Stray.empty()) << log.Stray.size() << " stray lines, the first: " << log.Stray.front();
    EXPECT_EQ(Switches, log.Starts);
    EXPECT_EQ(Switches, log.Stops);
    const std::set<std::string> logged(log.Entries.begin(), log.Entries.end());
    EXPECT_EQ(log.Entries.size(), logged.size()) << "an entry is written twice";
    for (const std::string& id : mustBeLogged)
        EXPECT_TRUE(logged.count(id)) << id << " was served while the log was on, but is missing";
    StopAndCheckNothingLeft();
}

// Bytes no browser sends. Each case either gets its answer or is closed without one; either way
// the server goes on serving, and nothing is left behind.
TEST_F(LoadFaultTest, BodyAndHeaderBombsTakeLittleMemoryAndGiveItBack)
{
    const std::string body(1 << 20, 'b');
    const std::string headerLine = "X-Bomb: " + std::string(16000, 'h') + "\r\n";
    struct Case {
        const char* Name;
        std::string Head;
        const std::string* Payload;  // sent again and again after the head, until the server closes
        int Repeat;
        const char* Status;
    };
    const Case cases[] = {
        {"64 MiB announced", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 67108864\r\n\r\n", &body, 1,
         "HTTP/1.1 413 "},
        {"1 MiB body", "POST /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n", &body, 1,
         "HTTP/1.1 200 OK"},
        {"16 MB of headers", "GET /index.html HTTP/1.1\r\nHost: t\r\n", &headerLine, 1000, "HTTP/1.1 431 "},
    };
    Start();
    ASSERT_TRUE(Fetches("/index.html", Page));
    const std::size_t before = MemoryFigure("VmRSS:");
    // From here VmHWM is the peak of the bombs.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::atomic<int> unexpected = 0;
    TClients clients;
    constexpr int PerCase = 20;
    for (const auto& c : cases)
        for (int i = 0; i < PerCase; ++i)
            clients.Add([&] {
                TestSocket client(Port);
                client.Send(c.Head);
                for (int r = 0; r < c.Repeat && client.Send(*c.Payload); ++r) {
                }
                client.ShutdownWrite();
                if (client.ReadAll().rfind(c.Status, 0) != 0)
                    ++unexpected;
            });
    clients.Join();
    EXPECT_EQ(0, unexpected);
    const std::size_t peak = MemoryFigure("VmHWM:");
    StopAndCheckNothingLeft();
    const std::size_t after = MemoryFigure("VmRSS:");
    std::printf("RSS before %zu KiB, peak %zu KiB, after %zu KiB\n", before >> 10, peak >> 10, after >> 10);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory swamps the figures";
#endif
    // Each connection holds at most its head and one receive: 60 of them stay far below this.
    EXPECT_LT(peak, before + (48u << 20));
    EXPECT_LT(after, before + (16u << 20));
}

TEST_F(LoadFaultTest, HostileInputIsAnsweredOrClosedAndServingGoesOn)
{
    using namespace std::string_literals;
    const auto headers = [](int Count) {
        std::string block;
        for (int i = 0; i < Count; ++i)
            block += "X-" + std::to_string(i) + ": v\r\n";
        return block;
    };
    // Every byte value but the blank, so the line never splits into a command, then CR LF.
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        if (const char b = static_cast<char>((i * 2654435761u) >> 11); b != ' ' && b != '\n')
            garbage += b;
    // Request lines whose length with CR LF is 16386, 8193 and 8192 bytes: the longest kept is
    // 8192 with its CR.
    const std::string target = "/" + std::string(16384 - 14, 'a');
    const std::string longest = "/" + std::string(8191 - 14, 'a');
    struct Case {
        const char* Name;
        std::string Request;
        bool CloseAfterSend;  // the client then shuts its sending side
        const char* Answer;   // the start of the answer; empty when the connection ends without one
        int Answers = 1;
    };
    const Case cases[] = {
        {"binary garbage ending a line", garbage + "\r\n", false, "HTTP/1.1 400 "},
        {"binary garbage without a line end", garbage, true, ""},
        {"request line of 16384 bytes and CR LF", "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n", false,
         "HTTP/1.1 414 "},
        {"request line of 8191 bytes and CR LF", "GET " + longest + "a HTTP/1.1\r\nHost: t\r\n\r\n", false,
         "HTTP/1.1 414 "},
        {"request line of 8190 bytes and CR LF", "GET " + longest + " HTTP/1.1\r\nHost: t\r\n\r\n", true,
         "HTTP/1.1 404 Not Found\r\n"},
        {"1025 header lines", "GET / HTTP/1.1\r\nHost: t\r\n" + headers(1024) + "\r\n", true,
         "HTTP/1.1 200 OK\r\n"},
        {"1026 header lines", "GET / HTTP/1.1\r\nHost: t\r\n" + headers(1025) + "\r\n", false,
         "HTTP/1.1 431 "},
        {"header line of 1 MiB", "GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(1 << 20, 'v') + "\r\n\r\n",
         false, "HTTP/1.1 431 "},
        {"invalid percent escapes", "GET /%zz%4%%G1/%ff% HTTP/1.1\r\nHost: t\r\n\r\n", true,
         "HTTP/1.1 404 Not Found\r\n"},
        {"NUL in the target", "GET /index.html\0.txt HTTP/1.1\r\nHost: t\r\n\r\n"s, false, "HTTP/1.1 400 "},
        {"NUL escaped in the target", "GET /index.html%00 HTTP/1.1\r\nHost: t\r\n\r\n", true,
         "HTTP/1.1 404 Not Found\r\n"},
        {"NUL in a header", "GET / HTTP/1.1\r\nHost: t\r\nX: a\0b\r\n\r\n"s, false, "HTTP/1.1 400 "},
        {"NUL alone", std::string(64, '\0'), true, ""},
        {"body of 2147483647 bytes announced, a few sent",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2147483647\r\n\r\nabc", true, "HTTP/1.1 413 "},
        {"body announced, fewer sent", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc", true,
         ""},
        {"negative body length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", false,
         "HTTP/1.1 400 "},
        {"smuggled body length",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\nGET /index.html HTTP/1.1\r\nHost: t\r\n\r\n",
         false, "HTTP/1.1 400 "},
        {"pipelined requests",
         "GET / HTTP/1.1\r\nHost: t\r\n\r\nGET /index.html HTTP/1.1\r\nHost: t\r\n\r\n"
         "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
         false, "HTTP/1.1 200 OK\r\n", 3},
    };
    Start();
    for (const auto& c : cases) {
        TestSocket client(Port);
        // A client the server refuses may find its sending cut short by the close.
        client.Send(c.Request);
        if (c.CloseAfterSend)
            client.ShutdownWrite();
        const std::string reply = client.ReadAll();
        EXPECT_TRUE(reply.rfind(c.Answer, 0) == 0) << c.Name << ": " << reply.substr(0, 200);
        if (*c.Answer == '\0') {
            EXPECT_TRUE(reply.empty()) << c.Name << ": " << reply.substr(0, 200);
        } else {
            // Its answers, the first complete where it gives its length, and the connection closed
            // after them.
            const TReply answer = ParseReply(reply.substr(0, reply.find("HTTP/1.1", 1)));
            EXPECT_TRUE(answer.Complete || answer.Head.find("Content-Length") == std::string::npos) << c.Name;
            int answers = 0;
            for (std::size_t at = 0; (at = reply.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
                ++answers;
            EXPECT_EQ(c.Answers, answers) << c.Name;
            EXPECT_EQ(std::string::npos, reply.find(TestSocket::TimedOut)) << c.Name;
        }
        EXPECT_TRUE(Fetches("/", Page)) << "after " << c.Name;
    }
    StopAndCheckNothingLeft();
}

}  // namespace
}  // namespace vorbel
