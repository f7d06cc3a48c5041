#include "net/IdIOHandler.h"

#include "net/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/WakeEvent.h"
#include "support/Sockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace vorbel {
namespace {

using test::TempDir;
using test::TestSocket;

// A connection over loopback: Handler reads and writes the server side, Client is the peer.
class IdIOHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Listener.IP = "127.0.0.1";
        Listener.OpenSocket();
        Listener.BindLocal();
        // A backlog of one is enough, because Reconnect accepts each connection before the next
        // one is made.
        Listener.StartListening(1);
        Reconnect();
    }

    // The client goes first, so that the server side's close finds it gone.
    void TearDown() override
    {
        Client.Close();
        Handler.reset();
    }

    // A fresh connection, for each case of a table.
    void Reconnect()
    {
        ASSERT_TRUE(Client.Connect(Listener.Port));
        // Assigning the new handler destroys the previous row's handler, so a table row never
        // reads bytes left over from an earlier row.
        Handler = std::make_unique<TIdIOHandlerStack>();
        Handler->OpenHandler();
        // The accept does not wait for the connection to arrive.
        ASSERT_TRUE(Listener.WaitReadable(TimeoutInfinite));
        // The binding takes over the accepted socket; the assert ends the case if nothing was
        // accepted.
        ASSERT_TRUE(Handler->Binding()->AcceptFrom(Listener));
    }

    // Sends Bytes from the client and closes its sending side.
    void SendAndClose(const std::string& Bytes)
    {
        ASSERT_TRUE(Client.Send(Bytes));
        // Half-closing lets the handler read the bytes and then meet the end of input, which the
        // cases use to reach EIdConnClosedGracefully.
        Client.ShutdownWrite();
    }

    // Ends the server side and returns all the client received; the client reads while the
    // server closes, and closes too, as a real client does.
    std::string Received()
    {
        std::string received;
        // The client reads on its own thread, so it drains what the handler sends while
        // CloseHandler runs on this one.
        std::thread reader([this, &received] {
            received = Client.ReadAll();
            Client.Close();
        });
        Handler->CloseHandler();
        // The join must come before the return, so that received is complete and the thread no
        // longer refers to the local.
        reader.join();
        return received;
    }

    TIdComponent StackHolder;  // holds the stack for the listener below
    TIdSocketHandle Listener;
    TestSocket Client;
    std::unique_ptr<TIdIOHandlerStack> Handler;
};

TEST_F(IdIOHandlerTest, ReadLineCutsTheTerminator)
{
    // A trace: LF ends a line and one CR just before it is cut. "inner\rCR" keeps its inner CR,
    // "\r\n" then "\n" give two empty lines, and "last\r\r\n" loses only its last CR.
    SendAndClose("CR LF\r\nLF only\ninner\rCR\r\n\r\n\nlast\r\r\n");
    const char* expected[] = {"CR LF", "LF only", "inner\rCR", "", "", "last\r"};
    for (const char* line : expected)
        EXPECT_EQ(line, Handler->ReadLine());
}

TEST_F(IdIOHandlerTest, ReadLineLengthCountsEveryByteBeforeTheLineFeed)
{
    struct Case {
        std::string Line;
        bool Accepted;
    };
    // Every byte before the LF counts, the CR included: 16384 'a' then LF passes, and 16383 'a'
    // plus CR then LF passes, but 16384 plus CR or plus 'a' fails.
    const std::string full(16384, 'a');
    const Case cases[] = {
        {full + "\n", true}, {full.substr(1) + "\r\n", true}, {full + "\r\n", false}, {full + "a\n", false},
        {full + "a", false},  // refused before any line feed arrives
    };
    for (const Case& c : cases) {
        Reconnect();
        SendAndClose(c.Line);
        if (c.Accepted) {
            // The expected line is the text before the first CR or LF.
            EXPECT_EQ(c.Line.substr(0, c.Line.find_first_of("\r\n")), Handler->ReadLine()) << c.Line.size();
            continue;
        }
        try {
            Handler->ReadLine();
            ADD_FAILURE() << "accepted a line of " << c.Line.size();
        } catch (const EIdReadLnMaxLineLengthExceeded& e) {
            EXPECT_EQ("Max line length exceeded.", e.Message);
        }
    }
}

TEST_F(IdIOHandlerTest, SplitModeCutsLongLines)
{
    // In split mode a line longer than the maximum of 5 gives its first five bytes and sets
    // ReadLnSplit; the next read gives the rest "fgh" and clears the flag.
    Handler->MaxLineAction = maSplit;
    SendAndClose("abcdefgh\n");
    EXPECT_EQ("abcde", Handler->ReadLine("\n", TimeoutDefault, 5));
    EXPECT_TRUE(Handler->ReadLnSplit());
    EXPECT_EQ("fgh", Handler->ReadLine());
    EXPECT_FALSE(Handler->ReadLnSplit());
}

TEST_F(IdIOHandlerTest, QueuedLinesComeBeforeTheClose)
{
    // The unterminated tail comes back as no line at all: the read throws at the close, and the
    // handler lets go of its socket.
    SendAndClose("one\r\ntwo\r\nunterminated");
    EXPECT_EQ("one", Handler->ReadLine());
    EXPECT_EQ("two", Handler->ReadLine());
    EXPECT_THROW(Handler->ReadLine(), EIdConnClosedGracefully);
    EXPECT_FALSE(Handler->Binding()->HasSocket());
    EXPECT_TRUE(Client.WaitClosed());
}

TEST_F(IdIOHandlerTest, ReadLineTimesOutWithAnEmptyLine)
{
    ASSERT_TRUE(Client.Send("partial"));
    // A 30 ms wait gives an empty line, but "partial" stays queued, and the next read joins it
    // with " line".
    EXPECT_EQ("", Handler->ReadLine("\n", 30));
    EXPECT_TRUE(Handler->ReadLnTimedOut());
    ASSERT_TRUE(Client.Send(" line\n"));
    EXPECT_EQ("partial line", Handler->ReadLine("\n", 1000));
    EXPECT_FALSE(Handler->ReadLnTimedOut());
}

TEST_F(IdIOHandlerTest, MultiByteTerminatorSplitAcrossReceives)
{
    // The two sends may arrive as separate receives, so "!?" can be split across them; the handler
    // must match the terminator across that boundary.
    std::thread client([this] {
        Client.Send("abc!");
        Client.Send("?def!?");
    });
    EXPECT_EQ("abc", Handler->ReadLine("!?"));
    EXPECT_EQ("def", Handler->ReadLine("!?"));
    client.join();
}

TEST_F(IdIOHandlerTest, CaptureLinesStopsAtTheDelimiterAndHonoursTheLimit)
{
    // The first block has 1025 lines and passes with a limit of 1024; the second has 1026 and
    // throws once 1025 are already in the list.
    std::string headers;
    for (int i = 0; i < 1025; ++i)
        headers += "X-" + std::to_string(i) + ": v\r\n";
    SendAndClose(headers + "\r\n..dots\r\n.\r\n" + headers + "X-1026: v\r\n\r\n");
    Handler->CaptureLineLimit = 1024;
    TStringList lines;
    EXPECT_EQ(1025, Handler->CaptureLines(lines, "", true));
    EXPECT_EQ("X-1024: v", lines[1024]);
    TMemoryStream dotted;
    // Under the "." delimiter, "..dots" loses its leading dot, and the lone "." line ends the
    // capture after one line.
    EXPECT_EQ(1, Handler->CaptureLines(dotted, ".", true));
    EXPECT_EQ(".dots\r\n", dotted.DataString());
    TStringList tooMany;
    try {
        Handler->CaptureLines(tooMany, "", true);
        FAIL() << "no exception";
    } catch (const EIdMaxCaptureLineExceeded& e) {
        EXPECT_EQ("Maximum number of line allowed exceeded", e.Message);
    }
    EXPECT_EQ(1025, tooMany.Count());
}

TEST_F(IdIOHandlerTest, ReadIntoStreamTakesQueuedBytesFirst)
{
    SendAndClose("line\nbody bytes and more");
    EXPECT_EQ("line", Handler->ReadLine());
    TMemoryStream body;
    // The 10 bytes come from the input already queued by the ReadLine; the size -1 with true then
    // reads until the client's close.
    Handler->ReadIntoStream(body, 10, false);
    EXPECT_EQ("body bytes", body.DataString());
    TMemoryStream rest;
    Handler->ReadIntoStream(rest, -1, true);
    EXPECT_EQ(" and more", rest.DataString());
}

TEST_F(IdIOHandlerTest, ReadIntoStreamKeepsWhatArrivedBeforeTheClose)
{
    // An announced size is not trusted for memory: the stream holds only what came.
    SendAndClose("short");
    TMemoryStream body;
    // The announced size is 2^50 bytes, yet the read throws at the close with the five bytes that
    // came kept in the stream.
    EXPECT_THROW(Handler->ReadIntoStream(body, std::int64_t{1} << 50, false), EIdConnClosedGracefully);
    EXPECT_EQ("short", body.DataString());
}

TEST_F(IdIOHandlerTest, ReadIntoStreamWithASizePrefix)
{
    // With no size given, a 4-byte big-endian prefix is read first; here it says 3, so "abc" is
    // taken and "def" is left.
    SendAndClose(std::string("\0\0\0\3", 4) + "abcdef");
    TMemoryStream body;
    Handler->ReadIntoStream(body);
    EXPECT_EQ("abc", body.DataString());
}

TEST_F(IdIOHandlerTest, WriteStreamSizes)
{
    struct Case {
        std::int64_t Position;
        std::int64_t Size;
        bool WriteByteCount;
        std::string Expected;
    };
    const Case cases[] = {
        {4, 0, false, "0123456789"},  // 0: the whole stream from its start
        {4, -1, false, "456789"},     // negative: from the position to the end
        {4, 3, false, "456"},
        {0, 2, true, std::string("\0\0\0\2", 4) + "01"},
    };
    for (const Case& c : cases) {
        Reconnect();
        TMemoryStream stream;
        stream.WriteBuffer("0123456789", 10);
        stream.SetPosition(c.Position);
        Handler->WriteStream(stream, c.Size, c.WriteByteCount);
        EXPECT_EQ(c.Expected, Received()) << c.Size;
    }
}

TEST_F(IdIOHandlerTest, FileStreamsGoOutWhole)
{
    TempDir tmp;
    std::string content;
    // The content is about 3 MiB of numbers. With the 1 MiB buffer threshold, the buffered case
    // flushes several times before EndWriteBuffering.
    for (int i = 0; content.size() < (3 << 20); ++i)
        content += std::to_string(i) + ",";
    const std::string path = tmp.Write("file.bin", content);
    for (const bool buffered : {false, true}) {
        Reconnect();
        std::string received;
        std::thread reader([this, &received] {
            received = Client.ReadAll();
            Client.Close();
        });
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        file.SetPosition(100);
        if (buffered)
            Handler->BeginWriteBuffering(1 << 20);
        Handler->WriteStream(file, 0, false);
        if (buffered)
            Handler->EndWriteBuffering();
        // A size of 0 sends the file from its start, despite the position of 100, and leaves the
        // position at the end.
        EXPECT_EQ(file.GetSize(), file.GetPosition());
        Handler->CloseHandler();
        reader.join();
        // Comparing with == keeps a failure from printing both 3 MiB strings.
        EXPECT_TRUE(received == content) << "buffered " << buffered << ", " << received.size() << " bytes";
    }
}

TEST_F(IdIOHandlerTest, WriteFileContentsSendsTheFileOrNamesTheMissingPath)
{
    TempDir tmp;
    const std::string path = tmp.Write("page.html", "<p>page</p>");
    // The result is the number of bytes sent, 11 for "<p>page</p>".
    EXPECT_EQ(11, Handler->WriteFileContents(path));
    try {
        Handler->WriteFileContents(tmp.Path + "/missing.html");
        FAIL() << "no exception";
    } catch (const EIdFileNotFound& e) {
        EXPECT_EQ("File \"" + tmp.Path + "/missing.html\" not found", e.Message);
    }
    // The failed call sent nothing, so only the first file's bytes reach the client.
    EXPECT_EQ("<p>page</p>", Received());
}

TEST_F(IdIOHandlerTest, WriteBuffering)
{
    Handler->BeginWriteBuffering();
    Handler->WriteLine("dropped");
    // Cancelling drops "dropped" unsent and ends buffering.
    Handler->CancelWriteBuffering();
    EXPECT_FALSE(Handler->WriteBufferingActive());

    Handler->BeginWriteBuffering();
    Handler->WriteLine("HTTP/1.1 200 OK");
    Handler->WriteLine();
    // Clearing empties the buffer but keeps buffering on, so only "kept" goes out at the end.
    Handler->ClearWriteBuffer();
    Handler->WriteText("kept");
    Handler->EndWriteBuffering();

    Handler->BeginWriteBuffering(4);
    Handler->WriteText("abcdef");  // reaches the threshold: four bytes go at once
    // With a threshold of 4, "abcdef" sends "abcd" and keeps "ef", which the clear then drops.
    Handler->ClearWriteBuffer();
    Handler->EndWriteBuffering();
    EXPECT_EQ("keptabcd", Received());
}

TEST_F(IdIOHandlerTest, EndWriteBufferingEndsEvenWhenSendingFails)
{
    Handler->BeginWriteBuffering();
    Handler->WriteText("header");
    // Releasing the socket makes the flush in EndWriteBuffering fail, and the test checks that
    // buffering still ends.
    Handler->Binding()->ReleaseSocket();
    EXPECT_THROW(Handler->EndWriteBuffering(), EIdException);
    EXPECT_FALSE(Handler->WriteBufferingActive());
}

TEST_F(IdIOHandlerTest, DisconnectIsReportedAfterQueuedInput)
{
    SendAndClose("x");
    TIdBytes bytes;
    Handler->ReadBytes(bytes, 1);
    EXPECT_EQ("x", std::string(bytes.begin(), bytes.end()));
    // After "x" is read, the check does not report the close yet; the next read meets it, and only
    // then does the check throw.
    EXPECT_NO_THROW(Handler->CheckDisconnect(true, false));
    EXPECT_THROW(Handler->ReadBytes(bytes, 1), EIdConnClosedGracefully);
    EXPECT_FALSE(Handler->IsConnected());
    EXPECT_THROW(Handler->CheckDisconnect(true, false), EIdConnClosedGracefully);
}

TEST_F(IdIOHandlerTest, WaitForInputOrTellsInputAWakeOrTheTime)
{
    TWakeEvent wake;
    // Nothing arrives in 50 ms, so the wait times out; once signalled, the wake ends even an
    // infinite wait.
    EXPECT_EQ(TIdInputWait::TimedOut, Handler->WaitForInputOr(wake.Handle(), 50));
    wake.Signal();
    EXPECT_EQ(TIdInputWait::Woken, Handler->WaitForInputOr(wake.Handle(), TimeoutInfinite));
    // Input wins over a wake, and what came is taken in one piece.
    ASSERT_TRUE(Client.Send("abc"));
    // The wake is still signalled, yet the wait reports the input.
    EXPECT_EQ(TIdInputWait::Input, Handler->WaitForInputOr(wake.Handle(), TimeoutInfinite));
    TIdBytes bytes;
    Handler->ReadAvailable(bytes);
    EXPECT_EQ("abc", std::string(bytes.begin(), bytes.end()));
    // Clearing the wake keeps it from ending the later waits.
    wake.Clear();
    // Bytes queued already are input without a wait; the peer's close is input too, for the read
    // that tells it.
    SendAndClose("line\nrest");
    EXPECT_EQ("line", Handler->ReadLine());
    // With "rest" already queued after the ReadLine, a zero timeout still reports input.
    EXPECT_EQ(TIdInputWait::Input, Handler->WaitForInputOr(wake.Handle(), 0));
    bytes.clear();
    Handler->ReadAvailable(bytes);
    EXPECT_EQ("rest", std::string(bytes.begin(), bytes.end()));
    // The close is reported as input; the read that follows is what throws.
    EXPECT_EQ(TIdInputWait::Input, Handler->WaitForInputOr(wake.Handle(), TimeoutInfinite));
    EXPECT_THROW(Handler->ReadAvailable(bytes), EIdConnClosedGracefully);
}

TEST_F(IdIOHandlerTest, AWaitForInputOrEndsWhenAnotherThreadClosesTheSocket)
{
    // As a server's stop closes a connection whose thread waits: before the wait or during it.
    TWakeEvent wake;
    auto waiting = std::async(std::launch::async, [this, &wake] {
        TIdBytes bytes;
        if (Handler->WaitForInputOr(wake.Handle(), TimeoutInfinite) == TIdInputWait::Input)
            Handler->ReadAvailable(bytes);
    });
    // The release may come before the other thread's wait or during it; either way the wait
    // returns, and the read's exception reaches this thread through get().
    Handler->Binding()->ReleaseSocket();
    EXPECT_THROW(waiting.get(), EIdConnClosedGracefully);
}

TEST_F(IdIOHandlerTest, ConnectionCloseFiresOnDisconnectedOnce)
{
    TIdTCPConnection connection;
    // The connection now owns the handler, which leaves Handler null for TearDown's reset.
    connection.IOHandler = std::move(Handler);
    int disconnected = 0;
    connection.OnDisconnected = [&disconnected](TIdTCPConnection&) { ++disconnected; };
    EXPECT_TRUE(connection.IsConnected());
    ASSERT_NE(nullptr, connection.Socket());
    EXPECT_EQ("127.0.0.1", connection.Socket()->Binding()->RemoteIP);
    connection.CloseConnection();
    // The second close does not fire OnDisconnected again.
    connection.CloseConnection(false);
    EXPECT_EQ(1, disconnected);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(Client.WaitClosed());

    TIdTCPConnection bare;
    EXPECT_FALSE(bare.IsConnected());
    // A connection with no handler throws "Not Connected" from this check only when the argument
    // is left at its default.
    EXPECT_NO_THROW(bare.CheckForGracefulDisconnect(false));
    try {
        bare.CheckForGracefulDisconnect();
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ("Not Connected", e.Message);
    }
}

}  // namespace
}  // namespace vorbel
