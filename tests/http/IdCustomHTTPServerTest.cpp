/*
 * Drives the HTTP server through real loopback sockets and checks the exact bytes it writes back:
 * how a handler's results become a response, which requests are refused before any handler runs,
 * when a connection stays open, which connection gives way when a connection bound is full, what
 * follows a 101 take-over, how slow or silent clients are cut off, and how sessions begin and end.
 * Each test sets handlers and limits on the fixture's Server, calls Start, then talks to Port, and
 * the fixture stops the server after each test. Most answers are compared without their Date line.
 * Several tests stop the server themselves so that the counters or callbacks they read afterwards
 * are final.
 */
#include "http/IdCustomHTTPServer.h"

#include "http/HTTPServerFixture.h"
#include "http/IdHTTPServer.h"
#include "support/IdleConnections.h"
#include "support/ThreadlessScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace vorbel {
namespace {

using test::ResponseHead;
using test::TestSocket;

// Built once from ResponseHead with no fields added and no body; tests use them as the answer to a
// request whose handler set nothing but, for the second, the 404 status.
const std::string OKHeader = ResponseHead("200 OK").Then();
const std::string NotFoundHeader = ResponseHead("404 Not Found").Then();

// The answer to a request that is refused before its handler sees it.
std::string Refusal(const std::string& Status)
{
    // Status is the whole status text, such as "400 Bad Request"; the head has Connection,
    // Content-Length, Server and X-Content-Type-Options in that order, no Content-Type and no
    // body, and a refused request's answer is compared against it byte for byte.
    return "HTTP/1.1 " + Status +
           "\r\nConnection: close\r\nContent-Length: 0\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
           "nosniff\r\n\r\n";
}

// A stream whose bytes are known and that reports when it is freed.
class TWatchedStream : public TMemoryStream {
public:
    // Writes Bytes into the memory stream at construction, so a response that reads it sees
    // exactly those bytes; AFreed is held by reference and must outlive every stream made with it.
    TWatchedStream(const std::string& Bytes, std::atomic<int>& AFreed) : Freed(AFreed)
    {
        WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    }
    // Counts the destruction, so a test can check that the server freed each stream it was handed,
    // including one it never sent.
    ~TWatchedStream() override { ++Freed; }

private:
    std::atomic<int>& Freed;
};

// Shares the fixture's loopback server; every test of this class answers with Handle as the GET
// handler unless it replaces OnCommandGet before Start.
class IdCustomHTTPServerTest : public test::HTTPServerFixture {
protected:
    // Answers by the document: the cases a handler can produce.
    void Handle(TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response)
    {
        // Each document below selects one case; any other document, such as "/" or "/nothing",
        // leaves the response as the server made it, which the tests expect as a bare 200 with no
        // body. "/echo" answers the command, a blank and FormParams, so a POST with body "abc"
        // gives "POST abc".
        const std::string& document = Request.Document;
        // Both throws leave Handle with no response set: the test expects the Exception's message
        // as a 500 body of 11 bytes, "Broken page", while the socket error ends the connection
        // with no answer at all.
        if (document == "/raise")
            throw Exception("Broken page");
        if (document == "/socket-error")
            throw EIdSocketError(10053, "Socket Error # 10053");
        // SetResponseNo alone gives no body; 299 has no text of its own, so the expected status
        // line reads "299 Unknown Response Code".
        if (document == "/missing")
            Response.SetResponseNo(404);
        else if (document == "/299")
            Response.SetResponseNo(299);
        else if (document == "/text")
            Response.ContentText = "Hello";
        else if (document == "/file") {
            // The stream's 10 bytes become the body with Content-Length: 10; ContentType is
            // cleared, which the tests expect through Type("").
            Response.SetContentStream(std::make_unique<TWatchedStream>("file bytes", StreamsFreed));
            Response.ContentType.clear();
        } else if (document == "/both") {
            // Text and a stream together: the test expects the 4-byte text to be sent, and the
            // stream is still freed, which makes it the third count of StreamsFreed.
            Response.ContentText = "text";
            Response.SetContentStream(std::make_unique<TWatchedStream>("stream", StreamsFreed));
        } else if (document == "/own-header") {
            // The handler calls SendHeader itself after setting the text; the expected answer is
            // still a single head with Content-Length: 5 followed by "after".
            Response.ContentText = "after";
            Response.SendHeader();
        } else if (document == "/own-length") {
            // The handler's length is set before the text; the expected head keeps Content-Length:
            // 3 while the body bytes are "12345".
            Response.SetContentLength(3);
            Response.ContentText = "12345";
        } else if (document == "/echo")
            Response.ContentText = Request.Command + ' ' + Request.FormParams;
    }

    // Handle answers unless the test sets another handler before it starts the server.
    void SetUp() override
    {
        // The lambda captures this so Handle can reach StreamsFreed; a test that assigns
        // OnCommandGet before Start replaces it.
        HTTPServerFixture::SetUp();
        Server.OnCommandGet = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) {
            Handle(c, q, r);
        };
    }

    // Counts TWatchedStream destructions over the whole test; the streams are freed on server
    // threads, hence the atomic.
    std::atomic<int> StreamsFreed = 0;
};

// Each case opens its own connection through Exchange, so a refusal that closes one connection
// cannot affect the next; KeepAlive keeps its default of off.
TEST_F(IdCustomHTTPServerTest, RawRequestsGetExactlyTheseBytes)
{
    struct Case {
        std::string Request;
        std::string Response;
    };
    // With the Host line, 1025 header lines.
    const std::string header1025 = [] {
        std::string lines;
        for (int i = 0; i < 1024; ++i)
            lines += "X-" + std::to_string(i) + ": v\r\n";
        return lines;
    }();
    // For the long targets, "GET /" is 5 bytes and " HTTP/1.1" is 9, so 16383 - 14 letters make a
    // request line of 16383 bytes, which passes, and 16384 - 14 make one of 16384 bytes, which
    // gets 414; a 16385-letter target and a 16384-byte header value are past the limits as well.
    const Case cases[] = {
        // Other methods go to OnCommandOther, unset here: the defaults alone.
        {"OPTIONS / HTTP/1.1\r\nHost: t\r\n\r\n", OKHeader},
        {"PUT /x HTTP/1.1\r\nHost: t\r\n\r\n", OKHeader},
        {"FOO / HTTP/1.1\r\nHost: t\r\n\r\n", OKHeader},
        {"GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n", OKHeader},
        {"GET /text HTTP/1.0\r\n\r\n", ResponseHead("200 OK").Length(5).Then("Hello")},
        {"GET /file HTTP/1.1\r\nHost: t\r\n\r\n",
         ResponseHead("200 OK").Type("").Length(10).Then("file bytes")},
        {"GET /raise HTTP/1.1\r\nHost: t\r\n\r\n",
         ResponseHead("500 Internal Server Error").Length(11).Then("Broken page")},
        {"GET /missing HTTP/1.1\r\nHost: t\r\n\r\n", NotFoundHeader},
        {"GET /299 HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("299 Unknown Response Code").Then()},
        {"GET /both HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Length(4).Then("text")},
        {"GET /own-header HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Length(5).Then("after")},
        {"GET /own-length HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Length(3).Then("12345")},
        // HEAD: the status and headers of GET, Content-Length included, and no body.
        {"HEAD /text HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Length(5).Then()},
        {"HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Type("").Length(10).Then()},
        {"HEAD /raise HTTP/1.1\r\nHost: t\r\n\r\n",
         ResponseHead("500 Internal Server Error").Length(11).Then()},
        // The limits: 1025 header lines and a request line of 16383 bytes and CR LF pass.
        {"GET /text HTTP/1.1\r\nHost: t\r\n" + header1025 + "\r\n",
         ResponseHead("200 OK").Length(5).Then("Hello")},
        {"GET /" + std::string(16383 - 14, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", OKHeader},
        // Failures before the handler get their status, and the connection closes.
        {"GET\r\n\r\n", Refusal("400 Bad Request")},
        {"GET /text HTTP/1.1\r\nHost: t\r\n" + header1025 + "X-Last: v\r\n\r\n",
         Refusal("431 Request Header Fields Too Large")},
        {"GET /" + std::string(16384 - 14, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
         Refusal("414 URI Too Long")},
        {"GET /" + std::string(16385, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", Refusal("414 URI Too Long")},
        {"GET /text HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(16384, 'h') + "\r\n\r\n",
         Refusal("431 Request Header Fields Too Large")},
        // Empty lines before a request are skipped; a client that sends nothing more gets nothing.
        {"\r\n\r\nGET /text HTTP/1.1\r\nHost: t\r\n\r\n", ResponseHead("200 OK").Length(5).Then("Hello")},
        {"\r\n", ""},
        // Credentials of another scheme are no reason to refuse a request.
        {"GET /text HTTP/1.1\r\nHost: t\r\nAuthorization: Digest username=\"u\"\r\n\r\n",
         ResponseHead("200 OK").Length(5).Then("Hello")},
        {"GET /text HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer abc.def\r\n\r\n",
         ResponseHead("200 OK").Length(5).Then("Hello")},
        {"GET /socket-error HTTP/1.1\r\nHost: t\r\n\r\n", ""},
    };
    Start();
    // Only the first 60 bytes of a request label a failure, since the long cases would flood the
    // output.
    for (const auto& c : cases)
        EXPECT_EQ(c.Response, Exchange(c.Request)) << c.Request.substr(0, 60);
    // The server is stopped before the count is read, so the streams of every finished response
    // are counted by then.
    Server.SetActive(false);
    EXPECT_EQ(3, StreamsFreed);  // the two file responses and the stream that lost to the text
}

// ServerSoftware is changed only while the server is stopped, between SetActive(false) and
// SetActive(true); a value of blanks only brings back the default Server: Vorbel/1.0 that OKHeader
// holds.
TEST_F(IdCustomHTTPServerTest, ServerSoftwareReplacesTheServerHeaderWhenNotBlank)
{
    Server.ServerSoftware = "Test/2.0";
    Start();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nServer: Test/2.0\r\n"
              "X-Content-Type-Options: nosniff\r\n\r\n",
              Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    Server.SetActive(false);
    Server.ServerSoftware = "  ";
    Server.SetActive(true);
    EXPECT_EQ(OKHeader, Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
}

// OnCommandOther runs on server threads, so what it saw is kept under a lock; each answer is only
// checked to begin with the 405 status line, rfind at position 0 testing for a prefix.
TEST_F(IdCustomHTTPServerTest, OtherCommandsReachOnCommandOther)
{
    std::mutex lock;
    std::vector<std::string> seen;
    Server.OnCommandOther = [&](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response) {
        std::lock_guard guard(lock);
        // Records the command as the server reports it and CommandType as an integer: the request
        // sent as "delete" is expected as "DELETE 4", so the command arrives upper-cased, and the
        // unknown FOO as 0.
        seen.push_back(Request.Command + ' ' + std::to_string(static_cast<int>(Request.CommandType)));
        Response.SetResponseNo(405);
    };
    Start();
    for (const char* request : {"OPTIONS / HTTP/1.1\r\nHost: t\r\n\r\n",
                                "delete /x HTTP/1.1\r\nHost: t\r\n\r\n", "FOO / HTTP/1.1\r\nHost: t\r\n\r\n"})
        EXPECT_EQ(0u, Exchange(request).rfind("HTTP/1.1 405 Method not allowed\r\n", 0)) << request;
    // GET still reaches Handle through OnCommandGet: "/echo" with no form parameters answers the 4
    // bytes "GET " and adds nothing to seen.
    EXPECT_EQ(ResponseHead("200 OK").Length(4).Then("GET "),
              Exchange("GET /echo HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ((std::vector<std::string>{"OPTIONS 7", "DELETE 4", "FOO 0"}), seen);
}

// ---- Persistent connections

TEST_F(IdCustomHTTPServerTest, AKeptConnectionCarriesRequestsWhateverTheirAnswer)
{
    // One TestSocket carries all five requests; pending holds bytes read past one response, which
    // the next ReadResponse uses first.
    Server.KeepAlive = true;
    Start();
    TestSocket client(Port);
    std::string pending;
    ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then("Hello"), ReadResponse(client, pending));
    // An empty body on an open connection is announced, or the client would wait for the close.
    ASSERT_TRUE(client.Send("GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(0).Then(), ReadResponse(client, pending));
    ASSERT_TRUE(client.Send("GET /missing HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("404 Not Found").KeepAlive().Length(0).Then(), ReadResponse(client, pending));
    // HEAD of the failing page keeps the 500 status and the 11-byte length of "Broken page" but
    // sends no body, so ReadResponse is told to expect none; the connection still stays open.
    ASSERT_TRUE(client.Send("HEAD /raise HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("500 Internal Server Error").KeepAlive().Length(11).Then(),
              ReadResponse(client, pending, true));
    // Connection: close ends the kept connection after this answer: its head lacks the keep-alive
    // field and the server closes.
    ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").Length(5).Then("Hello"), ReadResponse(client, pending));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(IdCustomHTTPServerTest, TheVersionAndConnectionDecideWhetherTheConnectionStays)
{
    struct Case {
        const char* Request;
        bool Kept;
    };
    // A close token anywhere in a Connection list, or in any one of several Connection lines, wins
    // over keep-alive; HTTP/1.0 closes unless it asks for Keep-Alive.
    const Case cases[] = {
        {"GET /text HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"GET /text HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false},
        {"GET /text HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", false},
        {"GET /text HTTP/1.1\r\nHost: t\r\nConnection: upgrade\r\nConnection: close\r\n\r\n", false},
        {"GET /text HTTP/1.0\r\n\r\n", false},
        {"GET /text HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    };
    Server.KeepAlive = true;
    Start();
    for (const auto& c : cases) {
        // A fresh connection per case: a kept one must then answer a second request, and a closed
        // one must be closed by the server.
        TestSocket client(Port);
        std::string pending;
        ASSERT_TRUE(client.Send(c.Request));
        const test::TReply first = test::ReadReply(client, pending);
        // The response's Connection field is expected to read exactly "keep-alive" or "close".
        EXPECT_EQ(c.Kept ? "keep-alive" : "close", first.Field("Connection")) << c.Request;
        if (c.Kept) {
            ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
            EXPECT_EQ("Hello", test::ReadReply(client, pending).Body) << c.Request;
        } else {
            EXPECT_TRUE(client.WaitClosed()) << c.Request;
        }
    }
}

TEST_F(IdCustomHTTPServerTest, WithoutKeepAliveEveryConnectionCarriesOneRequest)
{
    // KeepAlive stays at its default of off: of two requests sent together only the first is
    // answered, though it asked for keep-alive, and the server then closes.
    Start();
    EXPECT_EQ(ResponseHead("200 OK").Length(5).Then("Hello"),
              Exchange("GET /text HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n"
                       "GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    TestSocket client(Port);
    ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string pending;
    EXPECT_EQ(ResponseHead("200 OK").Length(5).Then("Hello"), ReadResponse(client, pending));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(IdCustomHTTPServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    Server.KeepAlive = true;
    Start();
    TestSocket client(Port);
    std::string pending;
    // Five requests in one send: the POST's three-byte body "abc" must be taken by its
    // Content-Length and not read as the start of the next request, the HEAD gets no body, and the
    // last asks to close.
    ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"
                            "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
                            "GET /missing HTTP/1.1\r\nHost: t\r\n\r\n"
                            "HEAD /text HTTP/1.1\r\nHost: t\r\n\r\n"
                            "GET /echo HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then("Hello"), ReadResponse(client, pending));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(8).Then("POST abc"), ReadResponse(client, pending));
    EXPECT_EQ(ResponseHead("404 Not Found").KeepAlive().Length(0).Then(), ReadResponse(client, pending));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then(), ReadResponse(client, pending, true));
    EXPECT_EQ(ResponseHead("200 OK").Length(4).Then("GET "), ReadResponse(client, pending));
    EXPECT_TRUE(client.WaitClosed());
    // Nothing follows the last answer: pending, which holds bytes read past each response, ends
    // empty.
    EXPECT_EQ("", pending);
}

TEST_F(IdCustomHTTPServerTest, AKeptConnectionEndsAtTheRequestCapAndWhenIdle)
{
    using Clock = std::chrono::steady_clock;
    Server.KeepAlive = true;
    // The third request on a connection is its last: that answer says close and the fourth,
    // already sent, is never answered, which the empty pending confirms.
    Server.MaxRequestsPerConnection = 3;
    // A kept connection that waits for its next request is closed after 300, which the test
    // measures in milliseconds, allowing 250 ms to 5 s from the answer to the close.
    Server.KeepAliveTimeout = 300;
    Start();
    {
        TestSocket client(Port);
        std::string pending;
        const std::string request = "GET /text HTTP/1.1\r\nHost: t\r\n\r\n";
        ASSERT_TRUE(client.Send(request + request + request + request));
        EXPECT_EQ("keep-alive", test::ReadReply(client, pending).Field("Connection"));
        EXPECT_EQ("keep-alive", test::ReadReply(client, pending).Field("Connection"));
        EXPECT_EQ("close", test::ReadReply(client, pending).Field("Connection"));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_EQ("", pending);
    }
    TestSocket client(Port);
    std::string pending;
    ASSERT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ("Hello", test::ReadReply(client, pending).Body);
    const auto answered = Clock::now();
    EXPECT_TRUE(client.WaitClosed());
    const auto idle = Clock::now() - answered;
    EXPECT_GE(idle, std::chrono::milliseconds(250));
    EXPECT_LT(idle, std::chrono::milliseconds(5000));
}

// Each small answer on a kept connection leaves at once: none waits for the client's delayed
// acknowledgement of the one before.
TEST_F(IdCustomHTTPServerTest, SmallAnswersOnAKeptConnectionDoNotWait)
{
    using Clock = std::chrono::steady_clock;
    Server.KeepAlive = true;
    // Wraps Handle and gives "/file" a Content-Type of text/plain in place of the empty one Handle
    // leaves.
    Server.OnCommandGet = [this](TIdContext& c, TIdHTTPRequestInfo& q, TIdHTTPResponseInfo& r) {
        Handle(c, q, r);
        if (q.Document == "/file")
            r.ContentType = "text/plain";
    };
    Start();
    TestSocket client(Port);
    // NoDelay on the client side too, so its own small sends are not held back and only the
    // server's delays are measured.
    client.NoDelay();
    std::string pending;
    const auto started = Clock::now();
    // Fifty requests, alternating between the text answer and the stream answer, each sent only
    // after the one before was read in full; together they must take under one second.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(client.Send(i % 2 ? "GET /file HTTP/1.1\r\nHost: t\r\n\r\n"
                                      : "GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(test::ReadReply(client, pending).Complete) << i;
    }
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1000));
}

TEST_F(IdCustomHTTPServerTest, ConnectionTheBoundNeedsIsTakenFromTheLongestIdle)
{
    Server.KeepAlive = true;
    // Two kept connections fill the bound, so a third must get one of them closed.
    Server.MaxConnections = 2;
    Start();
    TestSocket older(Port);
    TestSocket newer(Port);
    std::string olderPending;
    std::string newerPending;
    ASSERT_TRUE(older.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(test::ReadReply(older, olderPending).Complete);
    // WaitForIdleConnections returns once the server counts that many connections waiting;
    // LetTheWaitsAge then spaces the next wait so that the two wait times differ.
    ASSERT_TRUE(test::WaitForIdleConnections(Server, 1));
    test::LetTheWaitsAge();
    ASSERT_TRUE(newer.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(test::ReadReply(newer, newerPending).Complete);
    // Both wait for their next request; the third connection takes the older one's place.
    ASSERT_TRUE(test::WaitForIdleConnections(Server, 2));
    EXPECT_EQ(ResponseHead("200 OK").Length(5).Then("Hello"),
              Exchange("GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    // The older idle connection is the one closed; the newer still answers below.
    EXPECT_TRUE(older.WaitClosed());
    ASSERT_TRUE(newer.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ("Hello", test::ReadReply(newer, newerPending).Body);
}

TEST_F(IdCustomHTTPServerTest, AtAFullBoundIdleConnectionsMakeRoomFirstThenTheOldestUnfinishedHead)
{
    enum TKind { Idle, Slow };
    struct Case {
        const char* Name;
        TKind First, Second;  // the connections that fill the bound, in the order they came
        int Closed;           // the one that makes room: 0 first, 1 second
    };
    const Case cases[] = {
        {"an idle one goes before an older slow one", Slow, Idle, 1},
        {"the older of two slow heads goes", Slow, Slow, 0},
        {"the longer idle goes", Idle, Idle, 0},
    };
    // Counts across all three cases on one Server object, since each case expects GetShedCount for
    // MadeRoom to be one higher than after the case before.
    std::uint64_t madeRoom = 0;
    for (const Case& c : cases) {
        Server.KeepAlive = true;
        Server.MaxConnections = 2;
        Start();
        TestSocket held[2];
        std::string pending[2];
        // Indexed by TKind, Idle 0 and Slow 1: how many connections of each kind the server must
        // report waiting before the next step.
        std::size_t waiting[2] = {0, 0};  // by kind
        for (int i = 0; i < 2; ++i) {
            const TKind kind = i == 0 ? c.First : c.Second;
            ASSERT_TRUE(held[i].Connect(Port));
            if (kind == Idle) {
                ASSERT_TRUE(held[i].Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
                ASSERT_TRUE(test::ReadReply(held[i], pending[i]).Complete) << c.Name;
            } else {
                // A Slow connection stops in the middle of its Host line; the rest, "st:
                // t\r\n\r\n", is sent later to finish it.
                ASSERT_TRUE(held[i].Send("GET /text HTTP/1.1\r\nHo"));
            }
            // An Idle connection is waited for as waiting for its next request, a Slow one as
            // waiting inside its request.
            const auto wait = kind == Idle ? TIdContext::TWait::NextRequest : TIdContext::TWait::Request;
            ASSERT_TRUE(test::WaitForIdleConnections(Server, ++waiting[kind], wait)) << c.Name;
            test::LetTheWaitsAge();
        }
        EXPECT_EQ(ResponseHead("200 OK").Length(5).Then("Hello"),
                  Exchange("GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"))
            << c.Name;
        EXPECT_TRUE(held[c.Closed].WaitClosed()) << c.Name;
        // The other one is served on, whatever it was doing.
        TestSocket& kept = held[1 - c.Closed];
        // The kind of the connection left open decides how it is served on: a Slow one finishes
        // its head, an Idle one sends a whole new request.
        const bool slow = (c.Closed == 0 ? c.Second : c.First) == Slow;
        ASSERT_TRUE(kept.Send(slow ? "st: t\r\n\r\n" : "GET /text HTTP/1.1\r\nHost: t\r\n\r\n")) << c.Name;
        EXPECT_EQ("Hello", test::ReadReply(kept, pending[1 - c.Closed]).Body) << c.Name;
        EXPECT_EQ(++madeRoom, Server.GetShedCount(TIdShedReason::MadeRoom)) << c.Name;
        // The server is stopped and its bindings cleared before the next case calls Start again on
        // the same Server.
        Server.SetActive(false);
        Server.Bindings().Clear();
    }
}

// Connections for the tests of the bound, each from its client's address and marked as it waits,
// one after the other, so that no two waits started in the same millisecond.
class IdCustomHTTPServerBoundTest : public IdCustomHTTPServerTest {
protected:
    // A connection from From that has been answered once and waits for its next request.
    void OpenIdle(TestSocket& Socket, const char* From)
    {
        std::string pending;
        ASSERT_TRUE(Socket.ConnectFrom(From, Port));
        ASSERT_TRUE(Socket.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(test::ReadReply(Socket, pending).Complete);
        // Idle counts this fixture's idle connections, so each call waits for one more than the
        // last; the connection stays open in Socket.
        ASSERT_TRUE(test::WaitForIdleConnections(Server, ++Idle));
        test::LetTheWaitsAge();
    }

    // A connection from From stopped in its request's head.
    void OpenHead(TestSocket& Socket, const char* From)
    {
        ASSERT_TRUE(Socket.ConnectFrom(From, Port));
        // The head stops inside "Host", so the server keeps waiting for the rest; Heads counts
        // such connections.
        ASSERT_TRUE(Socket.Send("GET /text HTTP/1.1\r\nHo"));
        ASSERT_TRUE(test::WaitForIdleConnections(Server, ++Heads, TIdContext::TWait::Request));
        test::LetTheWaitsAge();
    }

    // The answer to one request on a new connection from From.
    std::string Ask(const char* From)
    {
        TestSocket client;
        // A failed connect or send answers "(no connection)" rather than failing the test, so the
        // caller's comparison shows it.
        if (!client.ConnectFrom(From, Port) ||
            !client.Send("GET /text HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"))
            return "(no connection)";
        // ReadAll reads until the server closes, which the request's Connection: close asks for.
        return client.ReadAll();
    }

    // Whether Socket, stopped in its head, is still served.
    static bool FinishesItsHead(TestSocket& Socket)
    {
        std::string pending;
        // Sends the end of the Host line and the blank line that OpenHead left out; true only if
        // the finished request is answered with "Hello".
        return Socket.Send("st: t\r\n\r\n") && test::ReadReply(Socket, pending).Body == "Hello";
    }

    // The answer of a shed connection: unlike Refusal, Server and X-Content-Type-Options come
    // before Content-Length and Connection.
    const std::string Unavailable =
        "HTTP/1.1 503 Service Unavailable\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n";
    std::size_t Idle = 0;
    std::size_t Heads = 0;
};

TEST_F(IdCustomHTTPServerBoundTest, OneClientHoldsNoMoreThanItsShareAndOthersAreServed)
{
    Server.KeepAlive = true;
    Server.MaxConnections = 8;
    Server.MaxConnectionsPerClient = 2;
    std::mutex notesLock;
    std::vector<std::string> notes;
    // Records each reported shed as its reason's integer and the address; for the two refusals the
    // callback is expected only once.
    Server.OnConnectionShed = [&](TIdShedReason Reason, const std::string& RemoteIP) {
        std::lock_guard lock(notesLock);
        notes.push_back(std::to_string(static_cast<int>(Reason)) + " " + RemoteIP);
    };
    Start();
    TestSocket held[2];
    for (TestSocket& socket : held)
        OpenHead(socket, "127.0.0.1");
    // Two more from the same address are refused with a reason; a client elsewhere is served.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Unavailable, Ask("127.0.0.1")) << i;
    EXPECT_EQ("Hello", test::ParseReply(Ask("127.0.0.2")).Body);
    EXPECT_EQ(2u, Server.GetShedCount(TIdShedReason::ShareHeld));
    // A held connection keeps its place after the refusals and can still finish its request.
    EXPECT_TRUE(FinishesItsHead(held[0]));
    std::lock_guard lock(notesLock);
    EXPECT_EQ(std::vector<std::string>{"1 127.0.0.1"}, notes);  // the first of the burst only
}

// An office behind one address: a colleague's new connection is not refused while a machine of
// the same address holds the share with kept connections it does not use.
TEST_F(IdCustomHTTPServerBoundTest, AClientAtItsShareGivesUpItsOwnLongestIdleConnection)
{
    Server.KeepAlive = true;
    Server.MaxConnections = 8;
    Server.MaxConnectionsPerClient = 2;
    Start();
    TestSocket older, newer;
    OpenIdle(older, "127.0.0.1");
    OpenIdle(newer, "127.0.0.1");
    EXPECT_EQ("Hello", test::ParseReply(Ask("127.0.0.1")).Body);
    EXPECT_TRUE(older.WaitClosed());
    std::string pending;
    ASSERT_TRUE(newer.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ("Hello", test::ReadReply(newer, pending).Body);
    EXPECT_EQ(1u, Server.GetShedCount(TIdShedReason::MadeRoom));
    EXPECT_EQ(0u, Server.GetShedCount(TIdShedReason::ShareHeld));
}

// Max-min fairness: room comes from the client holding the most, though another client's
// connection has waited longer.
TEST_F(IdCustomHTTPServerBoundTest, AtAFullBoundRoomIsTakenFromTheClientHoldingTheMost)
{
    Server.KeepAlive = true;
    Server.MaxConnections = 3;
    Server.MinFairShare = 1;
    Start();
    TestSocket fewer, most[2];
    OpenIdle(fewer, "127.0.0.3");
    OpenIdle(most[0], "127.0.0.1");
    OpenIdle(most[1], "127.0.0.1");
    EXPECT_EQ("Hello", test::ParseReply(Ask("127.0.0.2")).Body);
    EXPECT_TRUE(most[0].WaitClosed());
    for (TestSocket* kept : {&fewer, &most[1]}) {
        std::string pending;
        ASSERT_TRUE(kept->Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_EQ("Hello", test::ReadReply(*kept, pending).Body);
    }
}

// A client holding its fair share of a full bound is refused before anything is closed for it;
// a newcomer still gets room from it.
TEST_F(IdCustomHTTPServerBoundTest, AClientAtItsFairShareOfAFullBoundIsRefusedAtOnce)
{
    // KeepAlive stays off; all four connections are heads stopped mid-request, which fill the
    // bound of 4.
    Server.MaxConnections = 4;
    Server.MinFairShare = 1;
    Start();
    TestSocket most[3], other;
    for (TestSocket& socket : most)
        OpenHead(socket, "127.0.0.1");
    OpenHead(other, "127.0.0.3");
    // Two clients share the bound of 4: 127.0.0.1 holds more than its 2.
    EXPECT_EQ(Unavailable, Ask("127.0.0.1"));
    // The refusal closes nothing: FairShare is counted once and MadeRoom not at all.
    EXPECT_EQ(1u, Server.GetShedCount(TIdShedReason::FairShare));
    EXPECT_EQ(0u, Server.GetShedCount(TIdShedReason::MadeRoom));
    // A newcomer from a third address is still let in, at the cost of a connection from 127.0.0.1.
    EXPECT_EQ("Hello", test::ParseReply(Ask("127.0.0.2")).Body);
    EXPECT_TRUE(most[0].WaitClosed()) << "the oldest head of the client holding the most made room";
    EXPECT_TRUE(FinishesItsHead(other));
    EXPECT_TRUE(FinishesItsHead(most[2]));
}

TEST_F(IdCustomHTTPServerTest, AConnectionThatGetsNoThreadIsAnswered503)
{
    test::TThreadlessScheduler scheduler;
    // The threadless scheduler is expected never to give the connection a thread, so the server
    // itself answers 503 and reports the failure through OnListenException.
    Server.SetScheduler(&scheduler);
    std::promise<std::string> reported;
    std::once_flag once;
    Server.OnListenException = [&](TIdThread&, const std::exception& E) {
        // call_once keeps a second report from setting the promise again, which would throw
        // std::future_error.
        std::call_once(once, [&] { reported.set_value(E.what()); });
    };
    Start();
    TestSocket client(Port);
    // The scheduler goes with this scope: no failure may leave before the stop.
    EXPECT_TRUE(client.Send("GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string reply = client.ReadAll();
    // Only the status line is compared: rfind at position 0 checks that the reply begins with it.
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0)) << reply;
    EXPECT_EQ("Thread creation error", reported.get_future().get());
    EXPECT_EQ(1u, Server.GetShedCount(TIdShedReason::NoThread));
    Server.SetActive(false);
}

// ---- A connection taken over after a 101

// The handler of "/switch" answers 101 and takes the connection over: it echoes lines until
// "bye"; "/not-switched" sets a take-over but answers 200, so none happens.
class IdCustomHTTPServerTakeOverTest : public test::HTTPServerFixture {
protected:
    void SetUp() override
    {
        HTTPServerFixture::SetUp();
        // KeepAlive on, so that after "/not-switched" the connection could carry more requests.
        Server.KeepAlive = true;
        Server.OnCommandGet = [this](TIdContext&, TIdHTTPRequestInfo& Request,
                                     TIdHTTPResponseInfo& Response) {
            // TakeOver is set on every response, but the test expects it run only after the 101
            // answer to "/switch"; it reads lines until "bye" and echoes each with the context's
            // OutsideBound value.
            Response.TakeOver = [this](TIdContext& AContext) {
                ++TakeOvers;
                TIdIOHandler& io = *AContext.Connection->IOHandler;
                for (std::string line; (line = io.ReadLine()) != "bye";)
                    io.WriteLine("echo " + line + " outside " + std::to_string(AContext.OutsideBound.load()));
            };
            // With ContentType cleared, the 101 head carries Connection: Upgrade and Upgrade: echo
            // and no Content-Type, as the expected head shows.
            if (Request.Document == "/switch") {
                Response.SetResponseNo(101);
                Response.ContentType.clear();
                Response.Connection = "Upgrade";
                Response.CustomHeaders.Add("Upgrade: echo");
            }
        };
    }

    // Counts take-over runs; atomic because the take-over runs on a server thread while the test
    // reads it.
    std::atomic<int> TakeOvers = 0;
};

TEST_F(IdCustomHTTPServerTakeOverTest, AfterA101TheHandlerOwnsTheConnectionUntilItEnds)
{
    Start();
    TestSocket client(Port);
    std::string pending;
    // What the client sends right behind its request is there for the new protocol.
    ASSERT_TRUE(client.Send("GET /switch HTTP/1.1\r\nHost: t\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\n"
                            "first\r\n"));
    // The head is read as one with no body; bytes already received past it stay in pending.
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: echo\r\n"
              "Server: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n\r\n",
              ReadResponse(client, pending, true));
    // "echo first outside 1\r\n" is 22 bytes and some of them may already sit in pending, so only
    // the rest is read; the 1 is the OutsideBound value after the take-over.
    EXPECT_EQ("echo first outside 1\r\n", pending + client.Read(22 - pending.size()));
    ASSERT_TRUE(client.Send("second\r\n"));
    EXPECT_EQ("echo second outside 1\r\n", client.Read(23));
    // After "bye" the take-over returns and the server closes; the GET behind it is never
    // answered.
    ASSERT_TRUE(client.Send("bye\r\nGET /not-switched HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_TRUE(client.WaitClosed()) << "the connection ends with its new owner";
    EXPECT_EQ(1, TakeOvers);
}

TEST_F(IdCustomHTTPServerTakeOverTest, WithoutA101NothingTakesTheConnectionOver)
{
    Start();
    TestSocket client(Port);
    std::string pending;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send("GET /not-switched HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(0).Then(), ReadResponse(client, pending)) << i;
    }
    EXPECT_EQ(0, TakeOvers);
}

TEST_F(IdCustomHTTPServerTakeOverTest, ATakenOverConnectionIsOutsideTheBoundAndNeverMakesRoom)
{
    // A bound of one: the switched connection leaves it, so a newcomer is served while the echo on
    // the first keeps running.
    Server.MaxConnections = 1;
    Start();
    TestSocket client(Port);
    std::string pending;
    ASSERT_TRUE(client.Send("GET /switch HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(101, test::ReadReply(client, pending, true).Status());
    // The taken-over connection has left the bound: a newcomer is served, and it stays.
    TestSocket newcomer(Port);
    ASSERT_TRUE(newcomer.Send("GET /not-switched HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(200, test::ParseReply(newcomer.ReadAll()).Status());
    ASSERT_TRUE(client.Send("still\r\n"));
    EXPECT_EQ("echo still outside 1\r\n", pending + client.Read(22 - pending.size()));
}

// ---- Framing that two readers could read two ways

TEST_F(IdCustomHTTPServerTest, AHeadThatCouldBeReadTwoWaysIsRefusedAndClosed)
{
    struct Case {
        const char* Name;
        std::string Request;
        const char* Status;
    };
    const std::string get = "GET /text HTTP/1.1\r\nHost: t\r\n";
    const std::string post = "POST /echo HTTP/1.1\r\nHost: t\r\n";
    // Each request below is expected to get exactly Refusal of its Status. The control-byte and
    // form-feed cases split their literals because "\x01A" and "\x0C5" would each be read as one
    // longer hex escape, and the NUL cases give the length explicitly so that the NUL does not end
    // the string.
    const Case cases[] = {
        {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400 Bad Request"},
        {"two equal lengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "400 Bad Request"},
        {"a list of lengths", post + "Content-Length: 3, 4\r\n\r\nabcd", "400 Bad Request"},
        {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "400 Bad Request"},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         "400 Bad Request"},
        {"another coding", post + "Transfer-Encoding: gzip\r\n\r\n", "400 Bad Request"},
        {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", "501 Not Implemented"},
        {"chunked in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"a folded line", get + "X-A: one\r\n two\r\n\r\n", "400 Bad Request"},
        {"a blank before the colon", get + "X-A : one\r\n\r\n", "400 Bad Request"},
        {"a blank in the name", get + "X A: one\r\n\r\n", "400 Bad Request"},
        {"no colon", get + "X-A one\r\n\r\n", "400 Bad Request"},
        {"a control byte in the name",
         get + "X\x01"
               "A: one\r\n\r\n",
         "400 Bad Request"},
        {"a NUL in the value", get + std::string("X-A: o\0e\r\n\r\n", 13), "400 Bad Request"},
        {"a bare CR in the value", get + "X-A: o\re\r\n\r\n", "400 Bad Request"},
        {"no Host in HTTP/1.1", "GET /text HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"two Hosts", get + "Host: u\r\n\r\n", "400 Bad Request"},
        {"HTTP/2.0", "GET /text HTTP/2.0\r\nHost: t\r\n\r\n", "505 HTTP version not supported"},
        {"HTTP/3.1", "GET /text HTTP/3.1\r\nHost: t\r\n\r\n", "505 HTTP version not supported"},
        {"no version", "GET /text\r\nHost: t\r\n\r\n", "400 Bad Request"},
        {"a version of letters", "GET /text HTTP/one\r\nHost: t\r\n\r\n", "400 Bad Request"},
        {"a lower-case version", "GET /text http/1.1\r\nHost: t\r\n\r\n", "400 Bad Request"},
        {"a vertical tab after the length", post + "Content-Length: 5\x0B\r\n\r\nhello", "400 Bad Request"},
        {"a form feed before the length",
         post + "Content-Length: \x0C"
                "5\r\n\r\nhello",
         "400 Bad Request"},
        {"a blank in the Host", "GET /text HTTP/1.1\r\nHost: a b\r\n\r\n", "400 Bad Request"},
        {"a path in the Host", "GET /text HTTP/1.1\r\nHost: 127.0.0.1/x\r\n\r\n", "400 Bad Request"},
        {"a path in an HTTP/1.0 Host", "GET /text HTTP/1.0\r\nHost: t/x\r\n\r\n", "400 Bad Request"},
        {"a space in the target", "GET /te xt HTTP/1.1\r\nHost: t\r\n\r\n", "400 Bad Request"},
        {"a NUL in the target", std::string("GET /te\0xt HTTP/1.1\r\nHost: t\r\n\r\n", 32),
         "400 Bad Request"},
        {"a DEL in the target", "GET /te\x7Fxt HTTP/1.1\r\nHost: t\r\n\r\n", "400 Bad Request"},
        {"a bare CR in the target", "GET /te\rxt HTTP/1.1\r\nHost: t\r\n\r\n", "400 Bad Request"},
    };
    Server.KeepAlive = true;
    Start();
    for (const auto& c : cases) {
        // The client keeps its side open and sends another request behind: the refusal closes
        // the connection all the same, and nothing behind it is answered.
        TestSocket client(Port);
        ASSERT_TRUE(client.Send(c.Request + "GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
        std::string pending;
        EXPECT_EQ(Refusal(c.Status), ReadResponse(client, pending)) << c.Name;
        // The appended GET is never answered: the connection closes after the refusal.
        EXPECT_TRUE(client.WaitClosed()) << c.Name;
    }
}

TEST_F(IdCustomHTTPServerTest, AChunkedBodyIsReadAndTheNextRequestFollows)
{
    Server.KeepAlive = true;
    // A body bound of 16 bytes: chunks of 3 and A (hex for 10) make 13 body bytes, within it,
    // echoed as the 18 bytes "POST abc0123456789"; the extension ";ext=1", the blank after "A" and
    // the trailer are accepted.
    Server.MaxBodySize = 16;
    Start();
    TestSocket client(Port);
    std::string pending;
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n"
                            "3;ext=1\r\nabc\r\nA \r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n"
                            "GET /text HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(18).Then("POST abc0123456789"),
              ReadResponse(client, pending));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then("Hello"), ReadResponse(client, pending));

    struct Case {
        const char* Name;
        std::string Chunks;
        const char* Status;
    };
    // Two chunks of 9 make 18 bytes, past the 16 allowed, so 413; "10000000000000000" has 17 hex
    // digits, one more than a 64-bit size can hold.
    const Case cases[] = {
        {"past the body bound", "9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n",
         "413 Request Entity To Long"},
        {"a size that is no number", "x\r\nabc\r\n0\r\n\r\n", "400 Bad Request"},
        {"a size beyond 64 bits", "10000000000000000\r\n", "400 Bad Request"},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", "400 Bad Request"},
        {"a bare LF after a size", "3\nabc\r\n0\r\n\r\n", "400 Bad Request"},
        {"a bare LF after the data", "3\r\nabc\n0\r\n\r\n", "400 Bad Request"},
        {"a bare LF after the last size", "0\n\r\n", "400 Bad Request"},
        {"a bare LF after a trailer", "0\r\nX-Trailer: t\n\r\n", "400 Bad Request"},
        {"a bare LF at the end", "0\r\n\n", "400 Bad Request"},
        {"a NUL in an extension", std::string("3;a\0b\r\nabc\r\n0\r\n\r\n", 17), "400 Bad Request"},
        {"a DEL in an extension", "3;a\x7F\r\nabc\r\n0\r\n\r\n", "400 Bad Request"},
        {"a bare CR in an extension", "3;a\rb\r\nabc\r\n0\r\n\r\n", "400 Bad Request"},
    };
    for (const auto& c : cases) {
        // Each refused case uses its own connection, which must close after the refusal.
        TestSocket refused(Port);
        ASSERT_TRUE(
            refused.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + c.Chunks));
        std::string rest;
        EXPECT_EQ(Refusal(c.Status), ReadResponse(refused, rest)) << c.Name;
        EXPECT_TRUE(refused.WaitClosed()) << c.Name;
    }
}

// A client still sending when it is refused reads the refusal, not a reset that would lose it.
TEST_F(IdCustomHTTPServerTest, ARefusedClientStillSendingReadsItsAnswer)
{
    Server.KeepAlive = true;
    // A request line bound of 8192: the 9000 bytes sent first already exceed it.
    Server.MaxRequestLineSize = 8192;
    Start();
    TestSocket client(Port);
    ASSERT_TRUE(client.Send("GET /" + std::string(9000, 'a')));
    // More of the line keeps coming after the refusal has gone out.
    ASSERT_TRUE(client.Send(std::string(200000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The client ends its side and only then reads; the whole refusal must still reach it.
    client.ShutdownWrite();
    std::string pending;
    EXPECT_EQ(Refusal("414 URI Too Long"), ReadResponse(client, pending));
}

TEST_F(IdCustomHTTPServerTest, APostBodyIsReadByItsContentLength)
{
    Server.KeepAlive = true;
    Start();
    TestSocket client(Port);
    std::string pending;
    // The bytes after the body are the next request.
    ASSERT_TRUE(
        client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n"
                    "a=1&bGET /echo HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The body is exactly the five bytes "a=1&b"; what follows is parsed as the next request,
    // whose empty FormParams echo as "GET ".
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(10).Then("POST a=1&b"),
              ReadResponse(client, pending));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(4).Then("GET "), ReadResponse(client, pending));
}

TEST_F(IdCustomHTTPServerTest, APostWithoutContentLengthHasNoBodyAndIsAnsweredAtOnce)
{
    Server.KeepAlive = true;
    Start();
    TestSocket client(Port);
    std::string pending;
    // The client keeps its side open: an answer proves the server did not wait for it to close.
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nConnection: keep-alive\r\n\r\n"));
    // No Content-Length means an empty body, so the echo is the five bytes "POST ".
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then("POST "), ReadResponse(client, pending));
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(ResponseHead("200 OK").KeepAlive().Length(5).Then("POST "), ReadResponse(client, pending));
}

TEST_F(IdCustomHTTPServerTest, AContentLengthThatCannotBeTrustedIsRefusedUnread)
{
    struct Case {
        const char* Length;
        const char* Status;
    };
    // 67108865 is one past 2^26 and is refused as too long, as are the larger values, including
    // one beyond 64 bits; a sign, letters, an exponent or an empty value get 400.
    const Case cases[] = {
        {"-1", "400 Bad Request"},
        {"abc", "400 Bad Request"},
        {"+5", "400 Bad Request"},
        {"1e3", "400 Bad Request"},
        {"", "400 Bad Request"},
        {"67108865", "413 Request Entity To Long"},
        {"2147483648", "413 Request Entity To Long"},
        {"99999999999999999999999", "413 Request Entity To Long"},
    };
    Start();
    for (const auto& c : cases) {
        // The client sends a little of the body and waits: the answer comes without the rest.
        TestSocket client(Port);
        const std::string length = c.Length;
        ASSERT_TRUE(
            client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + length + "\r\n\r\nabc"));
        std::string pending;
        const std::string status = c.Status;
        // Each refusal has an empty Content-Type and no body and closes the connection, though
        // "abc" of the body was sent and the rest never comes.
        EXPECT_EQ(ResponseHead(status).Type("").Length(0).Then(), ReadResponse(client, pending)) << length;
        EXPECT_TRUE(client.WaitClosed()) << c.Length;
    }
}

TEST_F(IdCustomHTTPServerTest, TheBodyLimitIsForTheServersOwnMemoryStream)
{
    std::atomic<int> freed = 0;
    // The body goes into the stream OnCreatePostStream returns, so a length that the server's own
    // stream would refuse is read instead; freed counts its destruction.
    Server.OnCreatePostStream = [&](TIdContext&) { return std::make_unique<TWatchedStream>("", freed); };
    Start();
    TestSocket client(Port);
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 67108865\r\n\r\nabc"));
    client.ShutdownWrite();
    // The server reads into the caller's stream until the client gives up: no answer.
    EXPECT_EQ("", client.ReadAll());
    // Stopping first ensures the stream has been freed before freed is read, and before the local
    // goes out of scope.
    Server.SetActive(false);
    EXPECT_EQ(1, freed);
}

TEST_F(IdCustomHTTPServerTest, TheRequestRecordHoldsWhatTheClientSent)
{
    std::mutex lock;
    std::string seen;
    Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo&) {
        std::lock_guard guard(lock);
        // Builds the whole record on the handler's thread under the lock, so the test reads one
        // consistent string.
        seen = Request.RemoteIP + '|' + Request.RawHTTPCommand + '|' + Request.Document + '|' +
               Request.Version + '|' + Request.Params.GetText() + '|' + Request.UserAgent + '|' +
               Request.AuthUsername + ':' + Request.AuthPassword;
    };
    Start();
    EXPECT_EQ(OKHeader, Exchange("GET /a%20b.html?x=1&y=2 HTTP/1.0\r\nUser-Agent: Test\r\n"
                                 "Authorization: Basic dXNlcjpwYXNz\r\n\r\n"));
    // Document is decoded, "%20" becoming a blank, while RawHTTPCommand keeps the request line as
    // sent; Params lists each query parameter on a line of its own.
    EXPECT_EQ("127.0.0.1|GET /a%20b.html?x=1&y=2 HTTP/1.0|/a b.html|HTTP/1.0|x=1\r\ny=2\r\n|Test|user:pass",
              seen);
}

// The same request, whatever the pieces it arrives in, is parsed the same.
TEST_F(IdCustomHTTPServerTest, ARequestSplitAnywhereParsesTheSame)
{
    // The handler answers with everything it parsed, so any difference in parsing shows in the
    // body.
    Server.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response) {
        Response.ContentText = Request.Command + '|' + Request.Document + '|' + Request.QueryParams + '|' +
                               Request.Params.GetText() + '|' + Request.FormParams + '|' + Request.Host +
                               '|' + Request.RawHeaders.GetText();
    };
    Start();
    const std::string request = "POST /form/p%41ge?x=1 HTTP/1.1\r\nHost: example\r\nCookie: c=1; d=2\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\nX-Spaced: one two\r\n"
                                "Content-Length: 7\r\n\r\nb=2&c=3";
    const std::string whole = Exchange(request);
    // Params holds the form fields b and c followed by the query's x, each ended by CR LF.
    ASSERT_NE(std::string::npos, whole.find("|b=2\r\nc=3\r\nx=1\r\n|b=2&c=3|example|")) << whole;

    // Every split point from 1 to one before the end, each on a fresh connection: the answer must
    // equal the unsplit one.
    for (std::size_t offset = 1; offset < request.size(); ++offset) {
        TestSocket client(Port);
        // NoDelay lets each piece leave as soon as it is sent, rather than being joined with the
        // next.
        client.NoDelay();
        ASSERT_TRUE(client.Send(request.substr(0, offset)));
        ASSERT_TRUE(client.Send(request.substr(offset)));
        EXPECT_EQ(whole, test::WithoutDateLine(client.ReadAll())) << "split at " << offset;
    }
    TestSocket client(Port);
    client.NoDelay();
    for (char byte : request)
        ASSERT_TRUE(client.Send(std::string(1, byte)));
    EXPECT_EQ(whole, test::WithoutDateLine(client.ReadAll())) << "one byte per send";
}

TEST_F(IdCustomHTTPServerTest, AClientThatLeavesEndsItsConnectionQuietly)
{
    Start();
    {
        // Four ways to leave: silent, a partial request line, a reset after an unfinished head,
        // and an unfinished head followed by a half-close, which gets no answer; all four close at
        // the end of the block.
        TestSocket silent(Port);
        TestSocket partial(Port);
        ASSERT_TRUE(partial.Send("GET / HT"));
        TestSocket reset(Port);
        ASSERT_TRUE(reset.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
        reset.Reset();
        TestSocket unfinished(Port);
        ASSERT_TRUE(unfinished.Send("GET /text HTTP/1.1\r\nHost: a"));
        unfinished.ShutdownWrite();
        EXPECT_EQ("", unfinished.ReadAll());
    }
    // The server still serves after them and, once stopped, holds no connection context.
    EXPECT_EQ(OKHeader, Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    Server.SetActive(false);
    EXPECT_EQ(0, Server.ContextList.Count());
}

// ---- Clients that would hold the server

using Clock = std::chrono::steady_clock;

// Sends Bytes one at a time, Gap ms apart, until the server closes or all are sent; answers
// whether the server closed and how long it took.
struct TDribbleResult {
    bool Closed = false;
    Clock::duration Elapsed{};
    std::string Received;
};

// Iterates one step past the last byte: that step sends nothing and polls for WaitLimit, so a
// server that has not yet closed gets the rest of the wait.
TDribbleResult Dribble(TestSocket& Client, const std::string& Bytes, int Gap)
{
    const auto started = Clock::now();
    TDribbleResult result;
    for (std::size_t i = 0; i <= Bytes.size(); ++i) {
        if (i < Bytes.size() && !Client.Send(Bytes.substr(i, 1)))
            break;
        // The gap is the client's pace; a close from the server ends it early.
        pollfd fd{Client.Fd, POLLIN, 0};
        // Readable input during the gap means the server wrote or closed; ReadAll then reads to
        // the end, and Closed holds unless its result contains the TimedOut marker.
        if (::poll(&fd, 1, i < Bytes.size() ? Gap : TestSocket::WaitLimit) > 0) {
            result.Received = Client.ReadAll();
            result.Closed = result.Received.find(TestSocket::TimedOut) == std::string::npos;
            break;
        }
    }
    result.Elapsed = Clock::now() - started;
    return result;
}

TEST_F(IdCustomHTTPServerTest, SlowClientsAreClosedSilentlyAtTheirTimeout)
{
    // 300 ms limits for the idle wait and for the head; bytes go 25 ms apart, so the 226-byte
    // endless head would take over 5.6 s and is cut off first.
    Server.IdleTimeout = 300;
    Server.HeadTimeout = 300;
    Start();
    const std::string endlessHead = "GET /text HTTP/1.1\r\nHost: " + std::string(200, 'a');
    struct Case {
        const char* Name;
        std::string Bytes;  // dribbled 25 ms apart after Prefix
        std::string Prefix;
    };
    const Case cases[] = {
        {"silent", "", ""},
        {"request line a byte at a time", endlessHead, ""},
        {"silent after its first bytes", "", "GET /te"},
        {"body a byte at a time", std::string(200, 'x'),
         "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 200\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TestSocket client(Port);
        client.NoDelay();
        ASSERT_TRUE(c.Prefix.empty() || client.Send(c.Prefix));
        const TDribbleResult result = Dribble(client, c.Bytes, 25);
        EXPECT_TRUE(result.Closed) << c.Name;
        // Each connection is closed with no bytes written to it, between 250 ms and 3 s after the
        // dribble began.
        EXPECT_EQ("", result.Received) << c.Name;
        EXPECT_GE(result.Elapsed, std::chrono::milliseconds(250)) << c.Name;
        EXPECT_LT(result.Elapsed, std::chrono::milliseconds(3000)) << c.Name;
    }
    // A client at a normal pace is served as before, and so is the next one.
    EXPECT_EQ(OKHeader, Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    Server.SetActive(false);
    // Once stopped the server holds no context, so none of the closed clients was left behind.
    EXPECT_EQ(0, Server.ContextList.Count());
}

TEST_F(IdCustomHTTPServerTest, AClientThatReadsNothingIsDroppedAfterTheWriteTimeout)
{
    // 32 MiB, far more than the socket buffers take, so the server's writes stall once the buffers
    // are full; the client never reads.
    const std::string big(32 << 20, 'b');
    Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& Response) {
        Response.ContentText = big;
    };
    std::promise<void> ended;
    // The end of the connection is seen through OnDisconnect; 10 s is the test's own limit.
    Server.OnDisconnect = [&](TIdContext&) { ended.set_value(); };
    Server.WriteTimeout = 1000;
    Start();
    TestSocket client(Port);
    const auto started = Clock::now();
    ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(std::future_status::ready, ended.get_future().wait_for(std::chrono::seconds(10)));
    // The send buffers fill at once; from then on the client takes nothing, and the timeout runs
    // from there, not from each send's partial progress. Filling them takes a while of its own
    // under a sanitizer or on a busy machine.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(5000));
}

TEST_F(IdCustomHTTPServerTest, TheStopReturnsAtOnceWhileSlowClientsAreHeld)
{
    const std::string big(32 << 20, 'b');
    Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& Response) {
        Response.ContentText = big;
    };
    std::atomic<int> started = 0;
    // OnConnect counts the connections the server has taken; the stop is timed only after all
    // three are in.
    Server.OnConnect = [&](TIdContext&) { ++started; };
    // Timeouts of 60 s, so no client is closed on its own during the test.
    Server.IdleTimeout = 60000;
    Server.HeadTimeout = 60000;
    Server.WriteTimeout = 60000;
    Start();
    TestSocket silent(Port);
    TestSocket partial(Port);
    ASSERT_TRUE(partial.Send("GET /big HTTP/1.1\r\nHost: a"));
    TestSocket reader(Port);
    ASSERT_TRUE(reader.Send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The stalled reader has its answer under way once its first bytes arrive.
    EXPECT_FALSE(reader.Read(1).empty());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Yields until all three connections are counted or 10 s pass.
    while (started < 3 && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(3, started);
    const auto stopping = Clock::now();
    Server.SetActive(false);
    // Far below the clients' 60 s, which a stop that waited for them would take.
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_EQ(0, Server.ContextList.Count());
}

TEST_F(IdCustomHTTPServerTest, AHeadOrBodyBeyondItsBoundIsRefusedAndClosed)
{
    // A 1024-byte bound on the head and a 100-byte bound on the body.
    Server.MaxHeaderSize = 1024;
    Server.MaxBodySize = 100;
    Start();
    const std::string line = "GET / HTTP/1.1\r\nHost: t\r\n";
    std::string headers;
    // Padding lines are 31 bytes for i below 10 and 32 after, until at least 1100 bytes; the first
    // 900 bytes end 14 bytes into "X-Pad-28: ", past its colon, so closing them with CR LF still
    // gives a valid header line.
    for (int i = 0; headers.size() < 1100; ++i)
        headers += "X-Pad-" + std::to_string(i) + ": " + std::string(20, 'p') + "\r\n";
    struct Case {
        const char* Name;
        std::string Request;
        std::string Reply;
    };
    const Case cases[] = {
        {"head within the bound", line + headers.substr(0, 900) + "\r\n\r\n", OKHeader},
        {"many headers past it", line + headers + "\r\n", Refusal("431 Request Header Fields Too Large")},
        {"one long header past it", line + "Cookie: " + std::string(5000, 'c') + "\r\n\r\n",
         Refusal("431 Request Header Fields Too Large")},
        {"body at the bound",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'), OKHeader},
        {"body past it", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'x'),
         Refusal("413 Request Entity To Long")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Reply, Exchange(c.Request)) << c.Name;
}

// ---- Settings and sessions

TEST_F(IdCustomHTTPServerTest, DefaultsAreThoseOfTheProgram)
{
    // A fresh server, not the fixture's, so nothing set by a test counts; every timeout and bound
    // starts at zero, which the tests above get whenever they leave a setting alone.
    TIdHTTPServer server;
    EXPECT_EQ(80, server.GetDefaultPort());
    EXPECT_FALSE(server.KeepAlive);
    EXPECT_TRUE(server.ParseParams);
    EXPECT_EQ("", server.ServerSoftware);
    EXPECT_EQ(1024, server.MaximumHeaderLineCount);
    EXPECT_EQ(0, server.IdleTimeout);
    EXPECT_EQ(0, server.HeadTimeout);
    EXPECT_EQ(0, server.WriteTimeout);
    EXPECT_EQ(0, server.MaxHeaderSize);
    EXPECT_EQ(0, server.MaxRequestLineSize);
    EXPECT_EQ(0, server.MaxRequestsPerConnection);
    EXPECT_EQ(0, server.KeepAliveTimeout);
    EXPECT_EQ(0, server.MaxBodySize);
    EXPECT_EQ(0, server.MaxConnections);
    EXPECT_FALSE(server.GetSessionState());
    EXPECT_EQ(0, server.SessionTimeOut);
    EXPECT_FALSE(server.AutoStartSession);
    EXPECT_EQ("text/css", server.GetMIMETable().GetMIMEType(".css"));
}

TEST_F(IdCustomHTTPServerTest, SessionStateCannotChangeWhileActive)
{
    Start();
    try {
        // Switching session state while the server is active throws
        // EIdHTTPCannotSwitchSessionStateWhenActive; after the stop the same call succeeds.
        Server.SetSessionState(true);
        FAIL() << "no exception";
    } catch (const EIdHTTPCannotSwitchSessionStateWhenActive& e) {
        EXPECT_EQ("Cannot change session state when the server is active.", e.Message);
    }
    Server.SetActive(false);
    Server.SetSessionState(true);
    EXPECT_TRUE(Server.GetSessionState());
}

TEST_F(IdCustomHTTPServerTest, ASessionTimeOutOfZeroSwitchesSessionsOffAtTheStart)
{
    // Sessions switched on with the default SessionTimeOut of 0 are found off once the server
    // starts, and no session is made for a request.
    Server.SetSessionState(true);
    Server.AutoStartSession = true;
    Start();
    EXPECT_FALSE(Server.GetSessionState());
    EXPECT_EQ(OKHeader, Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(0, Server.GetSessionList().Count());
}

class IdCustomHTTPServerSessionTest : public test::HTTPServerFixture {
protected:
    void SetUp() override
    {
        HTTPServerFixture::SetUp();
        Server.SetSessionState(true);
        // Sessions on, with a 600000 timeout and started automatically; the handler answers the
        // session's ID or "none", so each body shows which session the request had.
        Server.SessionTimeOut = 600000;
        Server.AutoStartSession = true;
        // Start and end events come from server threads, hence the lock in Note.
        Server.OnSessionStart = [this](TIdHTTPSession& Session) { Note("start " + Session.SessionID); };
        Server.OnSessionEnd = [this](TIdHTTPSession& Session) { Note("end " + Session.SessionID); };
        Server.OnCommandGet = [](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response) {
            Response.ContentText = Request.Session ? Request.Session->SessionID : "none";
        };
    }

    void Note(const std::string& Event)
    {
        std::lock_guard guard(Lock);
        Events.push_back(Event);
    }
    std::vector<std::string> TakeEvents()
    {
        std::lock_guard guard(Lock);
        // Returns the events noted so far by moving them out under the lock.
        return std::move(Events);
    }

    // The session ID of the cookie a response sets; empty when it sets none.
    static std::string CookieID(const std::string& Response)
    {
        const std::string prefix = "\r\nSet-Cookie: IDHTTPSESSIONID=";
        const std::size_t at = Response.find(prefix);
        // The 15 characters after the cookie name are taken as the ID, the length the session
        // tests expect.
        return at == std::string::npos ? std::string() : Response.substr(at + prefix.size(), 15);
    }

    std::mutex Lock;
    std::vector<std::string> Events;
};

TEST_F(IdCustomHTTPServerSessionTest, ANewClientGetsASessionCookieAndIsKnownByIt)
{
    Start();
    const std::string first = Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    const std::string id = CookieID(first);
    // A new client gets a 15-character ID in a Set-Cookie with Path=/, and the same ID as its
    // body.
    ASSERT_EQ(15u, id.size()) << first;
    EXPECT_EQ(
        ResponseHead("200 OK").Length(15).Field("Set-Cookie: IDHTTPSESSIONID=" + id + "; Path=/").Then(id),
        first);
    EXPECT_EQ((std::vector<std::string>{"start " + id}), TakeEvents());

    // Sent back among other cookies, the ID finds the same session: no new cookie, the body ends
    // with the ID, and the list holds only one session.
    const std::string again =
        Exchange("GET / HTTP/1.1\r\nHost: t\r\nCookie: other=1; IDHTTPSESSIONID=" + id + "\r\n\r\n");
    EXPECT_EQ("", CookieID(again));
    EXPECT_EQ(id, again.substr(again.size() - 15));
    EXPECT_EQ(1, Server.GetSessionList().Count());

    // The stop ends the session and empties the list.
    Server.SetActive(false);
    EXPECT_EQ((std::vector<std::string>{"end " + id}), TakeEvents());
    EXPECT_EQ(0, Server.GetSessionList().Count());
}

TEST_F(IdCustomHTTPServerSessionTest, AnUnknownSessionIsReportedAndMayStopTheRequest)
{
    std::mutex lock;
    std::string reported;
    // Reports the cookie's unknown ID, stops processing and sets 403; the response then has no
    // body, and no session is created.
    Server.OnInvalidSession = [&](TIdContext&, TIdHTTPRequestInfo&, TIdHTTPResponseInfo& Response,
                                  bool& VContinueProcessing, const std::string& AInvalidSessionID) {
        std::lock_guard guard(lock);
        reported = AInvalidSessionID;
        VContinueProcessing = false;
        Response.SetResponseNo(403);
    };
    Start();
    EXPECT_EQ(ResponseHead("403 Forbidden").Then(),
              Exchange("GET / HTTP/1.1\r\nHost: t\r\nCookie: IDHTTPSESSIONID=stale\r\n\r\n"));
    EXPECT_EQ("stale", reported);
    EXPECT_EQ(0, Server.GetSessionList().Count());
}

TEST_F(IdCustomHTTPServerSessionTest, OnCreateSessionMaySupplyTheSession)
{
    Server.OnCreateSession = [](TIdContext& AContext) {
        // The supplied session has an empty ID and the peer's address; the test expects it in the
        // list afterwards under a 15-character ID, with the list as its owner.
        return std::make_unique<TIdHTTPSession>("", AContext.Connection->Socket()->Binding()->RemoteIP);
    };
    Start();
    const std::string id = CookieID(Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(15u, id.size());
    TIdHTTPSession* session = Server.GetSessionList().GetSession(id, "127.0.0.1");
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(&Server.GetSessionList(), session->GetOwner());
}

TEST_F(IdCustomHTTPServerSessionTest, AStopEndsTheSessionsOnlyAfterTheRequestsUsingThem)
{
    // Three promises order the test: inHandler says the request is in the handler, release lets
    // the handler finish, and ended reports the session's end.
    std::promise<void> inHandler;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handling = false;
    std::atomic<bool> endedWhileHandling = false;
    std::promise<void> ended;
    Server.OnCommandGet = [&](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response) {
        handling = true;
        inHandler.set_value();
        released.wait();
        Response.ContentText = Request.Session ? Request.Session->SessionID : "none";
        handling = false;
    };
    Server.OnSessionEnd = [&](TIdHTTPSession&) {
        // Notes whether the end came while the handler still ran, which is what the test checks.
        endedWhileHandling = endedWhileHandling || handling;
        ended.set_value();
    };
    Start();
    test::TestSocket client(Port);
    client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(std::future_status::ready, inHandler.get_future().wait_for(std::chrono::seconds(10)));
    // The stop runs on its own thread because it is expected to wait for the held handler.
    auto stop = std::async(std::launch::async, [this] { Server.SetActive(false); });
    // The session must outlive the request: no end may come while the handler holds it.
    auto end = ended.get_future();
    // For 500 ms, while the handler is held, no end may arrive.
    EXPECT_EQ(std::future_status::timeout, end.wait_for(std::chrono::milliseconds(500)));
    release.set_value();
    // Once released, the handler finishes and the stop completes; only then is the end expected.
    stop.get();
    EXPECT_EQ(std::future_status::ready, end.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(endedWhileHandling);
}

}  // namespace
}  // namespace vorbel
