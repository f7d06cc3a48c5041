/*
 * End-to-end tests of live reload on a THomeServer that serves a temporary site on loopback. They
 * cover three things: pages get a script tag added, a WebSocket channel at
 * TLiveReload::ChannelPath tells open pages of each save, and the site's own 404 page is served.
 * Each test builds the site in SetUp, may change server settings, then calls Start, which serves
 * on a loopback port and, while live reload is on, waits until the site is watched. Requests go
 * through Get, which sends a raw HTTP/1.1 request and parses the reply; channels open through
 * OpenChannel and are read with NextFrame. Frames use WebSocket opcodes: 0x1 text, 0x8 close, 0x9
 * ping, 0xA pong.
 */
#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "server/LiveReload.h"
#include "server/LiveScript.h"
#include "support/DateLine.h"
#include "support/HttpClient.h"
#include "support/IdleConnections.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/WebSocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorbel {
namespace {

using namespace std::chrono_literals;
using test::ParseReply;
using test::ServerFrame;
using test::TestSocket;
using test::TReply;
using test::WebSocketClient;

// The home page as written to disk, with one "</body>" for the tag to go before.
constexpr const char* Page = "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\"></head>"
                             "<body><p>home</p></body></html>\n";
// Page as served with live reload on: the same bytes with the script tag placed just ahead of
// "</body>".
constexpr const char* Tagged =
    "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\"></head>"
    "<body><p>home</p><script src=\"/.vorbel/live.js\"></script></body></html>\n";

// The text frame a channel gets when a page must load again, as against the css frame that names
// one style sheet.
const ServerFrame Reload{0x1, "{\"reload\": true}"};

// True for a text frame whose payload begins with the generation field; the 16-byte prefix is
// followed by the generation, a closing quote and a brace.
bool NamesGeneration(const ServerFrame& Frame)
{
    return Frame.Opcode == 0x1 && Frame.Payload.starts_with("{\"generation\": \"");
}

// The next frame but those that name the site's generation.
ServerFrame NextFrame(WebSocketClient& Channel)
{
    ServerFrame frame;
    // Reads at least once and keeps reading while frames name the generation, since one comes
    // first on each channel and again after each batch of saves.
    do
        frame = Channel.ReadFrame();
    while (NamesGeneration(frame));
    return frame;
}

// A site served by a THomeServer on loopback with live reload on (unless a test switches it off).
class LiveReloadTest : public ::testing::Test {
protected:
    // Each test starts with three files: a page with a body end, a style sheet, and a page in docs
    // without one; nothing is served until Start.
    void SetUp() override
    {
        SelectEnglish();
        Tmp.Write("site/index.html", Page);
        Tmp.Write("site/style.css", "p { color: red }");
        Tmp.Write("site/docs/page.html", "<p>no body end");
        // The log lies beside the site folder, not inside the served root.
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        Server->SetSiteRoot(Tmp.Path + "/site");
        Server->SetLiveReload(true);
    }

    // The server is ended before the fixture goes, and with it the temporary folder holding its
    // site and log.
    void TearDown() override { Server.reset(); }

    void Start()
    {
        // Settings a test needs from the first connection, such as PingInterval, MaxWatches or
        // MaxConnections, must be made before this call.
        Port = test::ServeOnLoopback(*Server);
        // With live reload off nothing is watched, so there is no wait; tests that switch it on
        // later wait for themselves.
        if (Server->GetLiveReload()) {
            ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
        }
    }

    TReply Get(const std::string& Target, const std::string& Method = "GET",
               const std::string& Fields = "") const
    {
        // The date line is taken out before parsing, so tests can compare the whole heads of two
        // answers.
        return ParseReply(test::WithoutDateLine(
            test::Exchange(Port, Method + " " + Target + " HTTP/1.1\r\nHost: localhost\r\n" + Fields + "\r\n")
                .Raw));
    }

    // A channel of a page of this server; the test fails when it does not open.
    std::unique_ptr<WebSocketClient> OpenChannel(const std::string& SourceIP = "")
    {
        // The origin is this server's own address and port, which the server accepts, unlike the
        // origins in AForeignOriginGetsNoChannel; SourceIP lets tests open channels from different
        // loopback addresses.
        auto channel = std::make_unique<WebSocketClient>(
            Port, TLiveReload::ChannelPath, "http://127.0.0.1:" + std::to_string(Port), SourceIP);
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot stand in a function that returns
        // a value; callers check HasFailure where it matters.
        EXPECT_TRUE(channel->Opened()) << channel->Reply.Raw;
        return channel;
    }

    // Waits until Count channels are open (their threads have taken them up).
    bool ChannelsOpen(std::size_t Count) const { return Server->Reloader().WaitForChannels(Count, 10s); }

    // Relative begins with a slash, as in "/docs/page.html".
    std::string Site(const std::string& Relative) const { return Tmp.Path + "/site" + Relative; }

    test::TempDir Tmp;
    std::unique_ptr<THomeServer> Server;
    int Port = 0;
};

TEST_F(LiveReloadTest, AnHtmlAnswerCarriesTheTagWithALengthAndEntityTagOfItsOwn)
{
    // The plain page's ETag is taken first, with live reload off, to compare with the tagged one.
    Server->SetLiveReload(false);
    Start();
    const TReply plain = Get("/");
    Server->SetLiveReload(true);
    // Switching on is waited for as Start would, before the next request.
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    const TReply tagged = Get("/");
    EXPECT_EQ(200, tagged.Status());
    EXPECT_EQ(Tagged, tagged.Body);
    // The length counts the added tag: it is the size of Tagged, not of Page.
    EXPECT_EQ(std::to_string(std::string(Tagged).size()), tagged.Field("Content-Length"));
    EXPECT_EQ("text/html; charset=utf-8", tagged.Field("Content-Type"));
    EXPECT_EQ("no-cache", tagged.Field("Cache-Control"));
    ASSERT_TRUE(tagged.HasField("ETag"));
    EXPECT_NE(plain.Field("ETag"), tagged.Field("ETag")) << "no cache may mix the two";
    // The tagged page carries no date and no range support; the next test shows If-Modified-Since
    // and Range falling through to the whole page.
    EXPECT_FALSE(tagged.HasField("Last-Modified"));
    EXPECT_FALSE(tagged.HasField("Accept-Ranges"));
    // Without "</body>" the tag goes at the end.
    EXPECT_EQ("<p>no body end<script src=\"/.vorbel/live.js\"></script>", Get("/docs/page.html").Body);
}

TEST_F(LiveReloadTest, HeadIfNoneMatchAndRangeAnswerTheTaggedPage)
{
    Start();
    const TReply get = Get("/index.html");
    const std::string tag = get.Field("ETag");
    const TReply head = Get("/index.html", "HEAD");
    // With the date line gone, a HEAD answer has the same head as the GET, length included, and an
    // empty body.
    EXPECT_EQ(get.Head, head.Head);
    EXPECT_EQ("", head.Body);

    const TReply current = Get("/index.html", "GET", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(304, current.Status());
    EXPECT_EQ(tag, current.Field("ETag"));
    EXPECT_EQ("", current.Body);
    // A list of tags matches when any entry is the page's tag, and HEAD is answered 304 just as
    // GET is.
    EXPECT_EQ(304, Get("/index.html", "HEAD", "If-None-Match: \"other\", " + tag + "\r\n").Status());

    // The file's own tag names another variant.
    Server->SetLiveReload(false);
    const std::string fileTag = Get("/index.html").Field("ETag");
    Server->SetLiveReload(true);
    const TReply stale = Get("/index.html", "GET", "If-None-Match: " + fileTag + "\r\n");
    EXPECT_EQ(200, stale.Status());
    EXPECT_EQ(Tagged, stale.Body);
    // A date alone never stands for the tagged page, which has none.
    EXPECT_EQ(200,
              Get("/index.html", "GET", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n").Status());
    // A range of the tagged page is the whole page.
    const TReply ranged = Get("/index.html", "GET", "Range: bytes=0-9\r\n");
    EXPECT_EQ(200, ranged.Status());
    EXPECT_EQ(Tagged, ranged.Body);
    EXPECT_FALSE(ranged.HasField("Content-Range"));

    // Saved again, the page has a new tag.
    Tmp.Write("site/index.html", std::string(Page) + "<!-- edited -->");
    // The old tag no longer matches the edited page, so the full page comes back with 200 and a
    // different tag.
    const TReply edited = Get("/index.html", "GET", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(200, edited.Status());
    EXPECT_NE(tag, edited.Field("ETag"));
}

TEST_F(LiveReloadTest, ALargePageIsStreamedWithTheTagBeforeItsRealBodyEnd)
{
    // Larger than any piece the scanner or the transfer takes, with a body end in a script and
    // in a comment after the real one.
    const std::string head = "<html><body><script>var end = '</body>';</script>" + std::string(3 << 20, 'x');
    const std::string tail = "</body><!-- </body> --></html>";
    Tmp.Write("site/big.html", head + tail);
    // An XHTML page without a body element gets the XHTML form of the tag just before "</html>".
    Tmp.Write("site/page.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p></html>");
    Start();
    const TReply big = Get("/big.html");
    const std::string expected = head + TLiveReload::ScriptTag + tail;
    // The length is that of the page with the tag, sent in the head before the body is streamed.
    EXPECT_EQ(std::to_string(expected.size()), big.Field("Content-Length"));
    // EXPECT_TRUE rather than EXPECT_EQ, so that a failure does not print several megabytes of
    // both strings.
    EXPECT_TRUE(big.Body == expected) << "the tag goes before the real body end, every other byte as is";
    EXPECT_EQ(big.Head, Get("/big.html", "HEAD").Head);
    EXPECT_EQ(std::string("<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p>") +
                  TLiveReload::XhtmlScriptTag + "</html>",
              Get("/page.xhtml").Body);
}

TEST_F(LiveReloadTest, OtherTypesAndUtf16PagesGoAsTheirFiles)
{
    // The length 20 is given because the literal holds zero bytes, where construction from a C
    // string would stop at the first one; the page begins with the UTF-16 little-endian byte order
    // mark.
    const std::string utf16("\xFF\xFE<\0p\0>\0<\0/\0b\0o\0d\0y\0>\0", 20);
    Tmp.Write("site/wide.html", utf16);
    Start();
    const TReply style = Get("/style.css");
    EXPECT_EQ("p { color: red }", style.Body);
    // A style sheet keeps plain file serving: ranges, a modification date, and 206 for a one-byte
    // range.
    EXPECT_EQ("bytes", style.Field("Accept-Ranges"));
    EXPECT_TRUE(style.HasField("Last-Modified"));
    EXPECT_EQ(206, Get("/style.css", "GET", "Range: bytes=0-0\r\n").Status());
    // The wide page holds "</body>" only as two-byte characters and comes back byte for byte, with
    // no tag.
    EXPECT_EQ(utf16, Get("/wide.html").Body);
}

TEST_F(LiveReloadTest, SwitchedOffEveryByteIsTheFilesAndTheReservedPathIsTheSites)
{
    // The site owns a file at the reserved script path, which is served as the site's while live
    // reload is off.
    Tmp.Write("site/.vorbel/live.js", "// the site's own");
    Server->SetLiveReload(false);
    Start();
    for (const char* target : {"/", "/index.html", "/docs/page.html", "/style.css"}) {
        const TReply reply = Get(target);
        // A request for "/" is answered with index.html.
        const std::string file = std::string(target) == "/" ? "/index.html" : target;
        EXPECT_EQ(test::ReadFile(Site(file)), reply.Body) << target;
        EXPECT_EQ(std::to_string(reply.Body.size()), reply.Field("Content-Length")) << target;
        EXPECT_TRUE(reply.HasField("Last-Modified")) << target;
    }
    EXPECT_EQ("// the site's own", Get("/.vorbel/live.js").Body);
    // A plain GET of the channel path, with no upgrade, is a 404 while live reload is off.
    EXPECT_EQ(404, Get("/.vorbel/live").Status());
    // A page from before still finds its channel, so that it does not retry into a 404.
    const auto channel = OpenChannel();
    EXPECT_TRUE(ChannelsOpen(1));

    Server->SetLiveReload(true);
    // Once switched on, the reserved path gives the server's script in place of the site's file,
    // and other paths under the reserved folder are 404.
    EXPECT_NE(std::string::npos, Get("/.vorbel/live.js").Body.find("new WebSocket("));
    EXPECT_EQ(404, Get("/.vorbel/other").Status());
}

TEST_F(LiveReloadTest, TheScriptIsServedWithItsValidators)
{
    Start();
    const TReply script = Get("/.vorbel/live.js");
    EXPECT_EQ(200, script.Status());
    EXPECT_EQ("text/javascript; charset=utf-8", script.Field("Content-Type"));
    EXPECT_EQ("no-cache", script.Field("Cache-Control"));
    // The script names the state of the site its page was loaded under, as a channel does.
    const ServerFrame greeting = OpenChannel()->ReadFrame();
    ASSERT_TRUE(NamesGeneration(greeting)) << greeting.Payload;
    // Strips the 16-byte prefix {"generation": " and the closing quote and brace: for a payload of
    // 30 bytes that leaves 30 - 18 = 12 bytes of generation.
    const std::string generation = greeting.Payload.substr(16, greeting.Payload.size() - 18);
    // The script's body equals LiveReloadScript built with the generation the channel names, so
    // page and channel agree on the site's state.
    EXPECT_EQ(LiveReloadScript(generation), script.Body);
    EXPECT_NE(std::string::npos, script.Body.find("var generation = '" + generation + "';"));
    EXPECT_EQ(304,
              Get("/.vorbel/live.js", "GET", "If-None-Match: " + script.Field("ETag") + "\r\n").Status());
    EXPECT_EQ(script.Head, Get("/.vorbel/live.js", "HEAD").Head);
}

TEST_F(LiveReloadTest, AChannelOpensAndTellsEachSave)
{
    Start();
    const auto channel = OpenChannel();
    // The handshake answer names the upgrade and has no Content-Length, since no body follows.
    EXPECT_EQ("Upgrade", channel->Reply.Field("Connection"));
    EXPECT_EQ("websocket", channel->Reply.Field("Upgrade"));
    EXPECT_FALSE(channel->Reply.HasField("Content-Length"));
    ASSERT_TRUE(ChannelsOpen(1));

    Tmp.Write("site/index.html", "<p>saved</p>");
    EXPECT_EQ(Reload, NextFrame(*channel));
    Tmp.Write("site/style.css", "p { color: blue }");
    // A saved style sheet is told by its path in a css frame, not as a reload.
    EXPECT_EQ((ServerFrame{0x1, "{\"css\": \"/style.css\"}"}), NextFrame(*channel));
    // As editors save: a temporary file renamed over the page.
    Tmp.Write("site/docs/page.html.tmp", "<p>new</p>");
    std::filesystem::rename(Site("/docs/page.html.tmp"), Site("/docs/page.html"));
    EXPECT_EQ(Reload, NextFrame(*channel));
    // Removing a page counts as a save and gives a reload too.
    std::filesystem::remove(Site("/docs/page.html"));
    EXPECT_EQ(Reload, NextFrame(*channel));

    // A ping is answered with its payload; a close with its code, and the connection ends.
    ASSERT_TRUE(channel->Send(0x9, "are you there"));
    EXPECT_EQ((ServerFrame{0xA, "are you there"}), NextFrame(*channel));
    // Close code 1001 is sent back unchanged in the server's close frame.
    ASSERT_TRUE(channel->Send(0x8, WebSocketClient::CloseBody(1001)));
    EXPECT_EQ((ServerFrame{0x8, WebSocketClient::CloseBody(1001)}), NextFrame(*channel));
    EXPECT_TRUE(channel->Socket.WaitClosed());
    // Waits until the server has dropped the closed channel from its count.
    EXPECT_TRUE(ChannelsOpen(0));
}

TEST_F(LiveReloadTest, FiftyFilesSavedAtOnceAreOneReload)
{
    Start();
    const auto channel = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    // Fifty writes land close together; the test expects a single Reload for all of them.
    for (int i = 0; i < 50; ++i)
        Tmp.Write("site/gen/page" + std::to_string(i) + ".html", "<p>" + std::to_string(i) + "</p>");
    EXPECT_EQ(Reload, NextFrame(*channel));
    // Nothing more follows: a ping of our own comes back before anything else would.
    ASSERT_TRUE(channel->Send(0x9, "after"));
    EXPECT_EQ((ServerFrame{0xA, "after"}), NextFrame(*channel));
}

TEST_F(LiveReloadTest, AForeignOriginGetsNoChannel)
{
    Start();
    struct Case {
        const char* Name;
        std::string Origin;
    };
    // Each differs from the server's own origin in one way: the host, the port, or an opaque
    // origin written "null".
    const Case cases[] = {{"another site", "http://evil.test"},
                          {"another port", "http://127.0.0.1:" + std::to_string(Port + 1)},
                          {"an opaque origin", "null"}};
    for (const auto& c : cases) {
        WebSocketClient channel(Port, TLiveReload::ChannelPath, c.Origin);
        EXPECT_EQ(403, channel.Reply.Status()) << c.Name;
        EXPECT_FALSE(channel.Reply.HasField("Sec-WebSocket-Accept")) << c.Name;
        // Still an HTTP connection, open for the next request.
        ASSERT_TRUE(channel.Socket.Send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n")) << c.Name;
        // Pending holds any bytes already read past the 403 answer, so the next reply is parsed
        // from where it begins.
        EXPECT_EQ("p { color: red }", test::ReadReply(channel.Socket, channel.Pending).Body) << c.Name;
    }
    // A client that names no origin is no page of this server either.
    TestSocket bare(Port);
    // A raw handshake with every WebSocket field but Origin.
    ASSERT_TRUE(bare.Send("GET /.vorbel/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n"));
    std::string pending;
    EXPECT_EQ(403, test::ReadReply(bare, pending).Status());
    // None of the refused handshakes left a channel behind.
    EXPECT_EQ(0u, Server->Reloader().ChannelCount());
}

TEST_F(LiveReloadTest, AClientThatBreaksTheProtocolIsClosedWith1002)
{
    Start();
    const auto channel = OpenChannel();
    // The last argument sends the frame unmasked; a client's frames must be masked, so the server
    // closes with 1002, protocol error.
    ASSERT_TRUE(channel->Send(0x1, "unmasked", false));
    EXPECT_EQ((ServerFrame{0x8, WebSocketClient::CloseBody(1002)}), NextFrame(*channel));
    EXPECT_TRUE(channel->Socket.WaitClosed());
}

TEST_F(LiveReloadTest, ASilentBrowserIsPingedAndClosedWhenItNeverAnswers)
{
    // Set before Start, so the 100 ms interval holds from the first channel.
    Server->Reloader().PingInterval = 100ms;
    Start();
    const auto answering = OpenChannel();
    const auto silent = OpenChannel();
    // Only the answering channel returns pongs, each with its ping's payload, for four pings in a
    // row.
    for (int i = 0; i < 4; ++i) {
        const ServerFrame ping = NextFrame(*answering);
        ASSERT_EQ(0x9, ping.Opcode) << i;
        ASSERT_TRUE(answering->Send(0xA, ping.Payload));
    }
    EXPECT_EQ(0x9, NextFrame(*silent).Opcode);
    EXPECT_TRUE(silent->Socket.WaitClosed()) << "a browser that answers no ping is gone";
    Tmp.Write("site/index.html", "<p>saved</p>");
    ServerFrame next;
    // Pings may still arrive before the reload; each is answered, so this channel is never taken
    // for silent.
    while ((next = NextFrame(*answering)).Opcode == 0x9)
        ASSERT_TRUE(answering->Send(0xA, next.Payload));
    EXPECT_EQ(Reload, next);
}

TEST_F(LiveReloadTest, OneAddressMakesRoomFromItsOwnChannelsOnly)
{
    Start();
    const auto other = OpenChannel("127.0.0.2");
    ASSERT_TRUE(ChannelsOpen(1));
    // A channel joins after its handshake is answered, so two opened at once may join in either
    // order: each is waited for, so that the first one opened is the oldest.
    std::vector<std::unique_ptr<WebSocketClient>> channels;
    // Three more than one address may hold, so each of the last three opens must close the oldest
    // channel of 127.0.0.3.
    for (std::size_t i = 0; i < TLiveReload::MaxChannelsPerClient + 3; ++i) {
        channels.push_back(OpenChannel("127.0.0.3"));
        ASSERT_FALSE(HasFailure()) << i;
        // The other channel counts one, so after the i-th open there are i + 2 channels: i = 0
        // gives 2. The count stops at MaxChannelsPerClient + 1 once each new open closes an old
        // one.
        ASSERT_TRUE(ChannelsOpen(std::min(i + 2, TLiveReload::MaxChannelsPerClient + 1))) << i;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((ServerFrame{0x8, WebSocketClient::CloseBody(TLiveReload::MadeRoomCode)}),
                  NextFrame(*channels[i]))
            << i;
        EXPECT_TRUE(channels[i]->Socket.WaitClosed()) << i;
    }
    Tmp.Write("site/index.html", "<p>saved</p>");
    EXPECT_EQ(Reload, NextFrame(*other)) << "another address keeps its channel";
    // The newest channel of the crowded address stays and hears the save.
    EXPECT_EQ(Reload, NextFrame(*channels.back()));
}

TEST_F(LiveReloadTest, AtTheCapTheAddressHoldingMostMakesRoom)
{
    Start();
    std::vector<std::unique_ptr<WebSocketClient>> channels;
    // Opens a channel and waits until every channel opened so far is counted, so they join in the
    // order they were opened.
    const auto open = [&](const std::string& SourceIP) {
        channels.push_back(OpenChannel(SourceIP));
        return !::testing::Test::HasFailure() && ChannelsOpen(channels.size());
    };
    for (std::size_t i = 0; i < TLiveReload::MaxChannelsPerClient; ++i)
        ASSERT_TRUE(open("127.0.0.2")) << i;
    // The rest of the cap, four channels to an address.
    for (std::size_t i = 0; channels.size() < TLiveReload::MaxChannels; ++i)
        ASSERT_TRUE(open("127.0.1." + std::to_string(i / 4 + 1))) << i;
    // One more channel past MaxChannels: the oldest channel of the address holding the most,
    // channels[0], is closed and the count stays at MaxChannels.
    const auto newest = OpenChannel("127.0.0.9");
    EXPECT_EQ((ServerFrame{0x8, WebSocketClient::CloseBody(TLiveReload::MadeRoomCode)}),
              NextFrame(*channels[0]));
    EXPECT_TRUE(channels[0]->Socket.WaitClosed());
    EXPECT_TRUE(ChannelsOpen(TLiveReload::MaxChannels));
    Tmp.Write("site/index.html", "<p>saved</p>");
    EXPECT_EQ(Reload, NextFrame(*newest));
    // The rest of the crowded address and the last of the four-channel addresses still hear saves.
    EXPECT_EQ(Reload, NextFrame(*channels[1]));
    EXPECT_EQ(Reload, NextFrame(*channels.back()));
}

TEST_F(LiveReloadTest, AChannelNeverMakesRoomAtTheConnectionBound)
{
    // Set before Start so that the bound holds from the first connection.
    Server->GetServer().MaxConnections = 2;
    Start();
    const auto channel = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    // The channel stands outside the bound, which two kept connections fill.
    TestSocket idle[2];
    for (std::size_t i = 0; i < 2; ++i) {
        std::string pending;
        // Each connection is served once and left open. The test waits until it counts as idle,
        // and LetTheWaitsAge runs between them so that idle[0] is the one waiting longest.
        ASSERT_TRUE(idle[i].Connect(Port));
        ASSERT_TRUE(idle[i].Send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        ASSERT_TRUE(test::ReadReply(idle[i], pending).Complete);
        ASSERT_TRUE(test::WaitForIdleConnections(Server->GetServer(), i + 1));
        test::LetTheWaitsAge();
    }
    // The bound is reached: the connection that has waited longest for its next request goes, never
    // the channel.
    EXPECT_EQ("p { color: red }", Get("/style.css", "GET", "Connection: close\r\n").Body);
    EXPECT_TRUE(idle[0].WaitClosed());
    Tmp.Write("site/index.html", "<p>saved</p>");
    EXPECT_EQ(Reload, NextFrame(*channel));
}

TEST_F(LiveReloadTest, SwitchingOffPausesTheChannelsAndSwitchingOnResumesThem)
{
    Start();
    const auto channel = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    // Once switched off, pages are served plain at once, while the channel stays open.
    Server->SetLiveReload(false);
    EXPECT_EQ(Page, Get("/").Body);
    Tmp.Write("site/style.css", "p { color: blue }");
    // Paused: nothing comes, and the channel is still there, as a ping shows.
    ASSERT_TRUE(channel->Send(0x9, "paused"));
    EXPECT_EQ((ServerFrame{0xA, "paused"}), NextFrame(*channel));
    Server->SetLiveReload(true);
    // Waits for watching again, or the next save could come before the site is watched.
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    Tmp.Write("site/style.css", "p { color: green }");
    EXPECT_EQ((ServerFrame{0x1, "{\"css\": \"/style.css\"}"}), NextFrame(*channel));
}

TEST_F(LiveReloadTest, AHandshakeDuringASwitchEndsLikeEveryOtherChannel)
{
    Start();
    constexpr int Channels = 12;
    std::vector<std::unique_ptr<WebSocketClient>> channels(Channels);
    // Atomic, since the opener thread sets it while the test thread reads it in the loop.
    std::atomic<bool> opened = false;
    // Handshakes race the switch going off and on again.
    std::thread opener([&] {
        for (int i = 0; i < Channels; ++i)
            channels[static_cast<std::size_t>(i)] = std::make_unique<WebSocketClient>(
                Port, TLiveReload::ChannelPath, "http://127.0.0.1:" + std::to_string(Port),
                "127.0.0." + std::to_string(i + 2));
        opened = true;
    });
    // Switches off and on as fast as possible while the handshakes go on, so that some land
    // mid-switch.
    while (!opened) {
        Server->SetLiveReload(false);
        Server->SetLiveReload(true);
    }
    opener.join();
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    ASSERT_TRUE(ChannelsOpen(Channels));
    Tmp.Write("site/index.html", "<p>saved</p>");
    for (const auto& channel : channels) {
        // Every handshake that raced a switch is open and hears the save like any other channel.
        EXPECT_TRUE(channel->Opened());
        EXPECT_EQ(Reload, NextFrame(*channel));
    }
}

TEST_F(LiveReloadTest, TheFirstFrameNamesTheGenerationWhichEachBatchAndEachStartRenews)
{
    Start();
    auto channel = OpenChannel();
    // ReadFrame rather than NextFrame, to see the generation frame itself.
    const ServerFrame first = channel->ReadFrame();
    ASSERT_TRUE(NamesGeneration(first)) << first.Payload;
    Tmp.Write("site/index.html", "<p>saved</p>");
    // A save gives Reload first and then a new generation frame, different from the first.
    EXPECT_EQ(Reload, channel->ReadFrame());
    const ServerFrame after = channel->ReadFrame();
    ASSERT_TRUE(NamesGeneration(after)) << after.Payload;
    EXPECT_NE(first, after);
    EXPECT_EQ(after, OpenChannel()->ReadFrame()) << "a new channel hears the current one";
    // Stopped, saved and started again: a page coming back hears that something changed.
    Server->SetActive(false);
    Tmp.Write("site/index.html", "<p>saved while stopped</p>");
    Server->SetActive(true);
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    const ServerFrame restarted = OpenChannel()->ReadFrame();
    ASSERT_TRUE(NamesGeneration(restarted)) << restarted.Payload;
    EXPECT_NE(after, restarted);
    EXPECT_NE(first, restarted);
}

TEST_F(LiveReloadTest, AStopEndsTheChannelsAndAStartTakesThemAgain)
{
    Start();
    const auto channel = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    const auto stopping = std::chrono::steady_clock::now();
    Server->SetActive(false);
    // A stop with an open channel must end within five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_TRUE(channel->Socket.WaitClosed());
    EXPECT_EQ(0u, Server->Reloader().ChannelCount());
    // The same port again, as the script comes back to it.
    Server->SetActive(true);
    ASSERT_TRUE(Server->Reloader().WaitWatching(10s));
    const auto again = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    Tmp.Write("site/index.html", "<p>saved</p>");
    EXPECT_EQ(Reload, NextFrame(*again));
}

TEST_F(LiveReloadTest, AtTheWatchLimitItSaysSoOnceAndServingGoesOn)
{
    for (const char* folder : {"site/a", "site/b", "site/c"})
        Tmp.MakeDir(folder);
    // Atomics, since the callback stores into them and the test reads them.
    std::atomic<int> told = 0;
    std::atomic<std::size_t> unwatched = 0;
    Server->SetOnWatchLimit([&](std::size_t Unwatched) {
        unwatched = Unwatched;
        ++told;
    });
    // Only two watches for five folders: the root, docs, a, b and c.
    Server->Reloader().MaxWatches = 2;
    Start();
    EXPECT_EQ(1, told);
    // Two of the five folders are watched, so three go unwatched, and the callback is called once.
    EXPECT_EQ(3u, unwatched) << "the root and one more of five folders are watched";
    EXPECT_EQ(Tagged, Get("/").Body);
    const auto channel = OpenChannel();
    ASSERT_TRUE(ChannelsOpen(1));
    Tmp.Write("site/index.html", "<p>the root is watched</p>");
    EXPECT_EQ(Reload, NextFrame(*channel));
    // Later saves do not call it again.
    EXPECT_EQ(1, told);
}

// ---- The site's own 404 page, and the missing files the window shows

class NotFoundPageTest : public LiveReloadTest {
protected:
    void SetUp() override
    {
        LiveReloadTest::SetUp();
        Server->SetLiveReload(false);
        // Records each missing document the server reports, under the lock, since the test reads
        // the same list.
        Server->SetOnNotFound([this](const std::string& Document) {
            std::lock_guard lock(NotFoundLock);
            NotFound.push_back(Document);
        });
    }

    std::mutex NotFoundLock;
    std::vector<std::string> NotFound;
};

TEST_F(NotFoundPageTest, WithoutA404PageA404HasNoBody)
{
    Start();
    const TReply missing = Get("/missing.html");
    EXPECT_EQ(404, missing.Status());
    // With no 404 page, the answer says Content-Length 0.
    EXPECT_EQ("0", missing.Field("Content-Length"));
    EXPECT_EQ("", missing.Body);
}

TEST_F(NotFoundPageTest, TheSitesOwn404PageIsTheBodyOfEvery404)
{
    const std::string notFoundPage = "<html><body><h1>Lost?</h1></body></html>";
    Tmp.Write("site/404.html", notFoundPage);
    Start();
    // Missing files, a path that leaves the root, and a missing folder all get the same page.
    for (const char* target : {"/missing.html", "/docs/missing.png", "/../secret.txt", "/docs/none/"}) {
        const TReply missing = Get(target);
        EXPECT_EQ(404, missing.Status()) << target;
        EXPECT_EQ("text/html; charset=utf-8", missing.Field("Content-Type")) << target;
        EXPECT_EQ(std::to_string(notFoundPage.size()), missing.Field("Content-Length")) << target;
        EXPECT_EQ(notFoundPage, missing.Body) << target;
        // The 404 page is sent without an ETag.
        EXPECT_FALSE(missing.HasField("ETag")) << target;
    }
    const TReply head = Get("/missing.html", "HEAD");
    EXPECT_EQ(404, head.Status());
    EXPECT_EQ(std::to_string(notFoundPage.size()), head.Field("Content-Length"));
    EXPECT_EQ("", head.Body);
    // The page itself is served as any page is.
    EXPECT_EQ(200, Get("/404.html").Status());
    // With live reload on, the 404 page reloads too once the missing file is there.
    Server->SetLiveReload(true);
    // The tag goes before "</body>" of the 404 page, as on any page.
    EXPECT_EQ("<html><body><h1>Lost?</h1><script src=\"/.vorbel/live.js\"></script></body></html>",
              Get("/missing.html").Body);
}

TEST_F(NotFoundPageTest, WithoutA404PageANavigationGetsTheScriptWhileLiveReloadIsOn)
{
    Server->SetLiveReload(true);
    Start();
    struct Case {
        const char* Fields;
        const char* Body;
    };
    // Only a request that reads as a page navigation gets the bare script tag as its 404 body:
    // Sec-Fetch-Dest document, or Accept naming text/html with no Sec-Fetch-Dest. An image, an
    // iframe, or a request with neither field gets an empty body.
    const Case cases[] = {
        {"Sec-Fetch-Dest: document\r\nAccept: text/html\r\n", TLiveReload::ScriptTag},
        {"Accept: text/html,application/xhtml+xml;q=0.9\r\n", TLiveReload::ScriptTag},
        {"Sec-Fetch-Dest: image\r\nAccept: image/avif,*/*\r\n", ""},
        {"Sec-Fetch-Dest: iframe\r\nAccept: text/html\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const TReply missing = Get("/missing.html", "GET", c.Fields);
        EXPECT_EQ(404, missing.Status()) << c.Fields;
        EXPECT_EQ(c.Body, missing.Body) << c.Fields;
        // Only a body with the tag is checked for its type, plain text/html with no charset.
        if (*c.Body != '\0') {
            EXPECT_EQ("text/html", missing.Field("Content-Type")) << c.Fields;
        }
    }
    Server->SetLiveReload(false);
    // With live reload off, even a navigation gets an empty body.
    EXPECT_EQ("", Get("/missing.html", "GET", cases[0].Fields).Body);
}

TEST_F(NotFoundPageTest, EveryMissingDocumentIsToldButTheServersOwnPaths)
{
    Server->SetLiveReload(true);
    Start();
    // Two misses, a miss under the server's reserved folder, and a file that exists.
    Get("/missing.html");
    Get("/docs/gone/");
    Get("/.vorbel/nothing");
    Get("/index.html");
    std::lock_guard lock(NotFoundLock);
    // Only the two misses outside the reserved folder are told, in the order they were requested.
    EXPECT_EQ((std::vector<std::string>{"/missing.html", "/docs/gone/"}), NotFound);
}

}  // namespace
}  // namespace vorbel
