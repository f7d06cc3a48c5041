/*
 * Tests the socket stack: the text and code of socket errors, the mapping from POSIX errno values
 * to those codes, the choice of exception class, blocking and timed receives, and the 64-entry
 * socket list with its select calls. Most tests use IdStackTest, which acquires the stack in SetUp
 * and releases it in TearDown so that GStack can be called. The usage test drives AcquireStack and
 * ReleaseStack itself and must start from a count of zero. SocketPair supplies two connected
 * Unix-domain sockets, so the reads and waits need no network.
 */
#include "net/IdStack.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace vorbel {
namespace {

// Holds the stack for one test.
class IdStackTest : public ::testing::Test {
protected:
    void SetUp() override { AcquireStack(); }
    void TearDown() override { ReleaseStack(); }
};

// Two connected sockets, closed at the end.
struct SocketPair {
    // SOCK_CLOEXEC keeps the descriptors out of any child processes.
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds); }
    ~SocketPair()
    {
        ::close(Fds[0]);
        ::close(Fds[1]);
    }
    int Fds[2] = {-1, -1};
};

TEST_F(IdStackTest, SocketErrorTextNumbersAndWordsTheCode)
{
    struct Case {
        int Code;
        const char* Text;
    };
    // Each text is "Socket Error # ", the code and CRLF, followed by the code's words; codes
    // without words, such as 12345 and 5, end right after the CRLF.
    const Case cases[] = {
        {10054, "Socket Error # 10054\r\nConnection reset by peer."},
        {10048, "Socket Error # 10048\r\nAddress already in use."},
        {10013, "Socket Error # 10013\r\nAccess denied."},
        {10066, "Socket Error # 10066\r\nDirectory not empty"},
        {11001, "Socket Error # 11001\r\nHost not found."},
        {12345, "Socket Error # 12345\r\n"},
        {5, "Socket Error # 5\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Text, TIdStack::SocketErrorText(c.Code)) << c.Code;
}

TEST_F(IdStackTest, PosixErrorsSpeakTheSocketVocabulary)
{
    struct Case {
        int Errno;
        int Code;
    };
    // Several errno values share one code, for instance ECONNRESET and EPIPE both give 10054; EIO
    // passes through unchanged and 0 stays 0.
    const Case cases[] = {
        {ECONNRESET, 10054},
        {EADDRINUSE, 10048},
        {EACCES, 10013},
        {ENOTSOCK, 10038},
        {EAGAIN, 10035},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EIO, EIO},
        // Second errno values of one code, and no error at all.
        {EPIPE, 10054},
        {EPERM, 10013},
        {ENFILE, 10024},
        {ENOMEM, 10055},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Code, SocketErrorFromErrno(c.Errno)) << c.Errno;
}

TEST_F(IdStackTest, RaiseSocketErrorPicksTheClassByCode)
{
    try {
        // 10038 has a class of its own, EIdNotASocket.
        GStack().RaiseSocketError(10038);
        FAIL() << "no exception";
    } catch (const EIdNotASocket& e) {
        EXPECT_EQ(10038, e.LastError);
        EXPECT_EQ("Socket Error # 10038\r\nSocket operation on non-socket.", e.Message);
    }
    try {
        GStack().RaiseSocketError(10054);
        FAIL() << "no exception";
    } catch (const EIdNotASocket&) {
        FAIL() << "wrong class";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(10054, e.LastError);
        EXPECT_EQ("EIdSocketError", e.ClassName());
    }
}

TEST_F(IdStackTest, FailedCallsThrowWithTheTranslatedCode)
{
    // A non-negative result passes through unchanged.
    EXPECT_EQ(7, GStack().CheckSocketResult(7));
    try {
        // Descriptor -1 makes setsockopt fail, and its errno arrives in the exception as 10009.
        GStack().SetIntOption(-1, SOL_SOCKET, SO_REUSEADDR, 1);
        FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(10009, e.LastError);
        EXPECT_EQ("Socket Error # 10009\r\nBad file number.", e.Message);
    }

    SocketPair pair;
    GStack().SetBlockingMode(pair.Fds[0], false);
    char byte;
    // Nothing was written, so the nonblocking recv fails with would-block, and IsWouldBlock
    // answers true.
    EXPECT_TRUE(GStack().IsWouldBlock(::recv(pair.Fds[0], &byte, 1, 0)));
    EXPECT_FALSE(GStack().IsWouldBlock(0));
    // A failure other than would-block is raised instead of answered.
    EXPECT_THROW(GStack().IsWouldBlock(::recv(-1, &byte, 1, 0)), EIdSocketError);
}

TEST_F(IdStackTest, AReceiveTakesWhatHasArrivedAndWaitsNoLongerThanItsTimeout)
{
    SocketPair pair;
    char buffer[16];
    using Clock = std::chrono::steady_clock;
    // With a 100 ms receive timeout and nothing queued, ReceiveInto returns -1 after about that
    // long.
    GStack().SetReceiveTimeout(pair.Fds[0], 100);
    auto started = Clock::now();
    EXPECT_EQ(-1, GStack().ReceiveInto(pair.Fds[0], buffer, sizeof buffer));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(90));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2000));

    ASSERT_EQ(3, ::write(pair.Fds[1], "abc", 3));
    // Bytes are already queued, so the receive returns at once despite the 60-second timeout.
    GStack().SetReceiveTimeout(pair.Fds[0], 60000);
    started = Clock::now();
    EXPECT_EQ(3, GStack().ReceiveInto(pair.Fds[0], buffer, sizeof buffer));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

    ::shutdown(pair.Fds[1], SHUT_WR);
    // After the peer shuts down its writing side, ReceiveInto returns 0.
    EXPECT_EQ(0, GStack().ReceiveInto(pair.Fds[0], buffer, sizeof buffer));
}

TEST(IdStackUsageTest, FirstUserCreatesTheStackAndLastFreesIt)
{
    // No fixture here, because the test needs the count at zero with no holder of the stack.
    ASSERT_EQ(0, StackUsageCount());
    EXPECT_THROW(GStack(), EAssertionFailed);
    AcquireStack();
    // Acquires are counted: the stack survives the first release and goes only when the count
    // reaches 0.
    AcquireStack();
    EXPECT_EQ(2, StackUsageCount());
    EXPECT_NO_THROW(GStack());
    ReleaseStack();
    EXPECT_NO_THROW(GStack());
    ReleaseStack();
    EXPECT_EQ(0, StackUsageCount());
    EXPECT_THROW(GStack(), EAssertionFailed);

    const TIdStackClass saved = StackClass;
    // With StackClass null the first acquire cannot create a stack and throws, leaving the count
    // at 0.
    StackClass = nullptr;
    try {
        AcquireStack();
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ("Stack Class is undefined.", e.Message);
    }
    // Restores the class so later tests can acquire the stack.
    StackClass = saved;
    EXPECT_EQ(0, StackUsageCount());
}

TEST_F(IdStackTest, SocketListHoldsAtMost64Handles)
{
    TIdSocketListLinux list;
    // Fills the list to SetSize, with the 64 handles 100 through 163.
    for (int handle = 100; handle < 100 + TIdSocketListLinux::SetSize; ++handle)
        list.AddSocket(handle);
    try {
        list.AddSocket(1000);
        FAIL() << "no exception";
    } catch (const EIdStackSetSizeExceeded& e) {
        EXPECT_EQ("Set Size Exceeded.", e.Message);
    }
    EXPECT_EQ(100, list.Item(0));
    // Index 64 is one past the last entry and -1 is one before the first.
    EXPECT_THROW(list.Item(64), EIdStackSetSizeExceeded);
    EXPECT_THROW(list.Item(-1), EIdStackSetSizeExceeded);
    EXPECT_TRUE(list.Contains(163));
    list.Remove(163);
    EXPECT_FALSE(list.Contains(163));
    // Clone copies the 63 handles left after the removal.
    EXPECT_EQ(63, list.Clone()->Count());
    list.Clear();
    EXPECT_EQ(0, list.Count());
}

TEST_F(IdStackTest, SelectWaitsForReadability)
{
    SocketPair pair;
    TIdSocketListLinux list;
    list.AddSocket(pair.Fds[0]);
    EXPECT_FALSE(list.SelectReadable(0));  // 0 ms polls
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(list.SelectReadable(50));
    // The lower bound of 45 ms allows for timer granularity below the 50 ms asked.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(45));
    ASSERT_EQ(1, ::send(pair.Fds[1], "x", 1, 0));
    EXPECT_TRUE(list.SelectReadable(TimeoutInfinite));
    EXPECT_TRUE(GStack().WaitReadable(pair.Fds[0], 0));
    // The byte went to Fds[0], so Fds[1] has nothing to read.
    EXPECT_FALSE(GStack().WaitReadable(pair.Fds[1], 0));
}

TEST_F(IdStackTest, SelectSetsKeepsOnlyTheReadyHandles)
{
    SocketPair a;
    SocketPair b;
    TIdSocketListLinux read;
    read.AddSocket(a.Fds[0]);
    read.AddSocket(b.Fds[0]);
    TIdSocketListLinux write;
    write.AddSocket(a.Fds[1]);
    ASSERT_EQ(1, ::send(b.Fds[1], "x", 1, 0));
    // Only b.Fds[0] has data, so read keeps just that handle; a.Fds[1] is writable, so write keeps
    // its single handle.
    EXPECT_TRUE(TIdSocketListLinux::SelectSets(&read, &write, nullptr, 1000));
    ASSERT_EQ(1, read.Count());
    EXPECT_EQ(b.Fds[0], read.Item(0));
    EXPECT_EQ(1, write.Count());
}

}  // namespace
}  // namespace vorbel
