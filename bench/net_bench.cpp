// Measures the connection server over loopback: file transfer with and without sendfile,
// connections per second with and without the parked-thread cache, the memory of idle
// connections, and a stop under open connections. Run: build/bench/net_bench

#include "net/IdCustomTCPServer.h"
#include "platform/Classes.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <time.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace vorbel;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration Elapsed)
{
    return std::chrono::duration<double>(Elapsed).count();
}

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time, so timing inside
// ServeConnection charges just the connection thread that sends. For example, 2 s and 5 ns give
// 2000000005.
std::int64_t ThreadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A stream that reads through another one, so that the I/O handler cannot send it with sendfile.
class PlainStream : public TStream {
public:
    // Every call is forwarded to Source by reference, so the source stream must outlive the
    // wrapper; ServeConnection declares the file before the wrapper for this reason.
    explicit PlainStream(TStream& ASource) : Source(ASource) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override { return Source.Read(Buffer, Count); }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        return Source.Write(Buffer, Count);
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        return Source.Seek(Offset, Origin);
    }
    std::int64_t GetSize() override { return Source.GetSize(); }
    void SetSize(std::int64_t NewSize) override { Source.SetSize(NewSize); }

private:
    TStream& Source;
};

// "ping" answers one line; "file" and "plain" send the file (sendfile, chunked) and close;
// "http" answers with a header and a 2 KiB body in two writes and closes; "big" sends 16 MiB.
class BenchServer : public TIdCustomTCPServer {
public:
    std::string FileName;
    bool NoDelay = false;
    // This is atomic because with four clients several connection threads add to it at once.
    // TransferRun sets it back to zero before each run.
    std::atomic<std::int64_t> SendCpuNanoseconds = 0;  // spent by the server sending files

    // The hooks below run on connection threads: they must have ended before this part goes.
    ~BenchServer() override { SetActive(false); }

protected:
    void HandleConnect(TIdContext& AContext) override
    {
        // TCP_NODELAY is set on each accepted socket before the first line is read; the "http"
        // comparison uses it to turn Nagle's delay off.
        if (NoDelay)
            AContext.Connection->Socket()->Binding()->SetIntOption(IPPROTO_TCP, TCP_NODELAY, 1);
    }

    // "ping" returns true and leaves the connection open, so the same thread reads the next line.
    // Every other line, an unknown or empty one included, closes the connection and returns false.
    bool ServeConnection(TIdContext& AContext) override
    {
        TIdIOHandler& io = *AContext.Connection->IOHandler;
        const std::string line = io.ReadLine();
        if (line == "ping") {
            io.WriteLine("pong");
            return true;
        }
        if (line == "file" || line == "plain") {
            // The file is opened anew for each request, so concurrent transfers each have their
            // own position.
            TFileStream file(FileName, fmOpenRead | fmShareDenyNone);
            PlainStream plain(file);
            const std::int64_t before = ThreadCpuNanoseconds();
            // The cast is needed because the two branches of the conditional have different types.
            // With "plain" the handler sees only a generic stream.
            io.WriteStream(line == "file" ? static_cast<TStream&>(file) : plain, 0, false);
            SendCpuNanoseconds += ThreadCpuNanoseconds() - before;
        } else if (line == "http") {
            static const std::string body(2048, 'h');
            // The status line and headers are buffered into one write, and the body goes out as a
            // second write. This two-write pattern is what the comparison with and without Nagle
            // measures.
            io.BeginWriteBuffering();
            io.WriteLine("HTTP/1.1 200 OK");
            io.WriteLine("Content-Length: 2048");
            io.WriteLine();
            io.EndWriteBuffering();
            io.WriteText(body);
        } else if (line == "big") {
            // 16 << 20 is 16777216 bytes, enough to fill the socket buffers of a client that does
            // not read.
            io.WriteText(std::string(16 << 20, 'b'));
        }
        AContext.Connection->CloseConnection(false);
        return false;
    }
};

int Connect(int Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port and address must be in network byte order.
    address.sin_port = htons(static_cast<uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

void SendText(int Fd, const std::string& Text)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A partial send
    // counts as a failure and ends the program.
    if (::send(Fd, Text.data(), Text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Text.size())) {
        std::perror("send");
        std::exit(1);
    }
}

// Reads until the peer closes, or until Until bytes came; the byte count.
std::size_t Drain(int Fd, std::size_t Until = SIZE_MAX)
{
    // Each client thread gets its own 1 MiB buffer once and reuses it on every call.
    static thread_local std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    // The loop stops once the total reaches Until, so a reply to a connection the server keeps
    // open is read without waiting for a close. One recv may overshoot Until.
    while (total < Until) {
        const auto n = ::recv(Fd, buffer.data(), buffer.size(), 0);
        // A close (0) and an error (-1) both end the loop.
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

std::string ProcStatus(const char* Key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(Key, 0) == 0)
            return line.substr(line.find(':') + 1);
    return "?";
}

long RssKiB()
{
    // atol skips the leading blanks and stops at " kB", so the example gives 12345.
    return std::atol(ProcStatus("VmRSS").c_str());
}

int Descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    // The directory iterator holds one descriptor open itself, so it is subtracted.
    return count - 1;
}

// The thread count once threads that are still finishing (after their server let go of them)
// have gone: it no longer falls for 200 ms.
int SettledThreads()
{
    int threads = std::atoi(ProcStatus("Threads").c_str());
    // previous starts one above the count so the loop runs at least once. For example, 12 then 10
    // then 10 stops and returns 10.
    for (int previous = threads + 1; threads < previous;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        previous = threads;
        threads = std::atoi(ProcStatus("Threads").c_str());
    }
    return threads;
}

void StartServer(BenchServer& Server)
{
    Server.Bindings().Clear();
    Server.Bindings().Add().IP = "127.0.0.1";
    // A deep backlog lets bursts of connects queue up: up to 1000 at once in IdleConnections.
    Server.ListenQueue = 1024;
    Server.SetActive(true);
}

// One run of Rounds transfers of the file by Clients clients at once: MB/s and the server's
// CPU time per file in ms.
std::pair<double, double> TransferRun(BenchServer& Server, const char* Mode, int Clients, int Rounds)
{
    // The port is read back from the binding only after SetActive has started listening.
    const int port = Server.Bindings()[0].Port;
    const std::size_t size = std::filesystem::file_size(Server.FileName);
    Server.SendCpuNanoseconds = 0;
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([port, size, Mode, Clients, Rounds] {
            // Integer division: 40 rounds over 4 clients gives 10 connections each.
            for (int i = 0; i < Rounds / Clients; ++i) {
                const int fd = Connect(port);
                SendText(fd, std::string(Mode) + "\n");
                // The server closes after sending, so Drain ends on that close and must have
                // counted exactly the file's size.
                if (Drain(fd) != size) {
                    std::fprintf(stderr, "short transfer\n");
                    std::exit(1);
                }
                ::close(fd);
            }
        });
    for (std::thread& client : clients)
        client.join();
    const double seconds = Seconds(Clock::now() - started);
    // For example, 8388608 bytes × 40 over 2 s gives about 167.8 MB/s. The CPU nanoseconds divided
    // by Rounds and by 1e6 give milliseconds per file.
    return {static_cast<double>(size) * Rounds / seconds / 1e6,
            static_cast<double>(Server.SendCpuNanoseconds) / Rounds / 1e6};
}

// The median of five runs of each mode, the modes taking turns.
void FileTransfer(const std::string& FileName)
{
    BenchServer server;
    server.FileName = FileName;
    StartServer(server);
    for (const int clients : {1, 4}) {
        std::vector<std::pair<double, double>> runs[2];
        // The modes alternate within each run, so drift in machine load falls on both alike.
        for (int run = 0; run < 5; ++run)
            for (int mode = 0; mode < 2; ++mode)
                runs[mode].push_back(TransferRun(server, mode == 0 ? "file" : "plain", clients, 40));
        for (int mode = 0; mode < 2; ++mode) {
            std::vector<double> rates;
            std::vector<double> cpu;
            for (const auto& [rate, ms] : runs[mode]) {
                rates.push_back(rate);
                cpu.push_back(ms);
            }
            // Rates and CPU times are sorted separately. Each [2] is the median of its own five
            // values, which need not come from the same run.
            std::sort(rates.begin(), rates.end());
            std::sort(cpu.begin(), cpu.end());
            std::printf(
                "  8 MiB file, %d client(s), %-8s %6.0f MB/s, server CPU %.2f ms per file (medians)\n",
                clients, mode == 0 ? "sendfile" : "chunked", rates[2], cpu[2]);
        }
    }
}

// Connections per second: Clients threads each open, ask once and close Count connections.
double ConnectionRate(int Clients, int Count, const char* Request, bool NoDelay)
{
    // Each measurement builds, starts and stops its own server, so a rate never inherits the
    // connections or threads of another.
    BenchServer server;
    server.NoDelay = NoDelay;
    StartServer(server);
    const int port = server.Bindings()[0].Port;
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([port, Count, Request] {
            for (int i = 0; i < Count; ++i) {
                const int fd = Connect(port);
                SendText(fd, std::string(Request) + "\n");
                // A ping reply is read as 6 bytes because that connection stays open. For "http"
                // the read lasts until the server closes.
                Drain(fd, std::string(Request) == "ping" ? 6 : SIZE_MAX);
                ::close(fd);
            }
        });
    for (std::thread& client : clients)
        client.join();
    const double seconds = Seconds(Clock::now() - started);
    server.SetActive(false);
    // The rate is the total number of connections over the wall time of all clients.
    return Clients * Count / seconds;
}

void Connections()
{
    const int usual = TThread::ThreadCacheLimit();
    // Each rate is measured first with the usual cache of parked threads, then with none, so every
    // connection needs a new thread.
    for (const int limit : {usual, 0}) {
        TThread::SetThreadCacheLimit(limit);
        // The warm-up's rate is discarded.
        ConnectionRate(1, 200, "ping", false);  // warm up
        std::printf("  thread cache %-3d  1 client: %7.0f conn/s   4 clients: %7.0f conn/s\n", limit,
                    ConnectionRate(1, 4000, "ping", false), ConnectionRate(4, 2000, "ping", false));
    }
    // The usual limit is restored so the "http" runs and later sections use the normal cache.
    TThread::SetThreadCacheLimit(usual);
    std::printf("  header + 2 KiB body in two writes: %7.0f req/s with Nagle, %7.0f req/s without\n",
                ConnectionRate(4, 2000, "http", false), ConnectionRate(4, 2000, "http", true));
}

void IdleConnections()
{
    const long before = RssKiB();
    BenchServer server;
    StartServer(server);
    const int port = server.Bindings()[0].Port;
    // The memory of starting the server is measured apart, so the per-connection figure counts
    // only the 1000 connections.
    const long started = RssKiB();
    std::vector<int> clients;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(Connect(port));
        SendText(clients.back(), "ping\n");
        Drain(clients.back(), 6);  // served once: its thread now waits for the next line
    }
    const long held = RssKiB();
    std::printf("  RSS %ld KiB before, %ld KiB serving, %ld KiB with 1000 idle connections "
                "(%.1f KiB each), threads:%s\n",
                before, started, held, static_cast<double>(held - started) / 1000,
                ProcStatus("Threads").c_str());
    const auto stopping = Clock::now();
    // Client sockets are closed only after the stop, so the stop really faces 1000 open
    // connections.
    server.SetActive(false);
    std::printf("  stop with 1000 idle connections: %.0f ms\n", Seconds(Clock::now() - stopping) * 1000);
    for (const int fd : clients)
        ::close(fd);
}

void StopUnderLoad()
{
    BenchServer server;
    // Baselines are taken before starting, to show whether the stop gives back every descriptor
    // and thread.
    const int descriptors = Descriptors();
    const int threads = SettledThreads();
    StartServer(server);
    const int port = server.Bindings()[0].Port;
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(Connect(port));
        // The connections cycle through three states by i % 3: 0 sends nothing, 1 sends a line
        // without its end, and 2 asks for 16 MiB and never reads.
        if (i % 3 == 1)
            SendText(clients.back(), "pi");  // mid-request
        else if (i % 3 == 2)
            SendText(clients.back(), "big\n");  // mid-transfer: the client does not read
    }
    // A probe answered before the stop shows the server is accepting and serving while the 200
    // connections are open.
    const int probe = Connect(port);
    SendText(probe, "ping\n");
    Drain(probe, 6);
    const auto stopping = Clock::now();
    server.SetActive(false);
    const double ms = Seconds(Clock::now() - stopping) * 1000;
    for (const int fd : clients)
        ::close(fd);
    ::close(probe);
    std::printf("  stop with 200 open connections (idle, mid-request, mid-transfer): %.0f ms\n"
                "  descriptors %d before start, %d after stop; threads %d before, %d after\n",
                ms, descriptors, Descriptors(), threads, SettledThreads());
    // With a limit of 0 the parked threads are let go, so the last count shows the threads left
    // once none are cached.
    TThread::SetThreadCacheLimit(0);
    std::printf("  threads with the parked ones let go: %d\n", SettledThreads());
}

}  // namespace

int main()
{
    // The process id keeps concurrent runs from sharing a folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vorbel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "8MiB.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        for (int i = 0; i < 8; ++i)
            out << block;
    }
    std::printf("File transfer over loopback\n");
    FileTransfer(file);
    std::printf("Connections (connect, one line each way, close)\n");
    Connections();
    std::printf("Idle connections\n");
    IdleConnections();
    std::printf("Stop\n");
    StopUnderLoad();
    // The folder and its file are removed only after every section has finished with them.
    std::filesystem::remove_all(folder);
    return 0;
}
