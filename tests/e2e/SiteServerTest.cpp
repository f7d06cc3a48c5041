/*
 * Runs a home web server end to end on loopback and checks, byte by byte, what clients receive and
 * what the server writes to its log. Each test builds a small site in a temporary directory
 * through the fixture's SetUp, changes server options, then calls Start to bind an ephemeral port.
 * It sends raw HTTP through test helpers and compares status lines, header blocks and bodies. The
 * fixture keeps the path of each file the server reports as served, under a mutex, because that
 * callback runs on server threads while the test reads the list. Log tests switch logging on
 * before Start and read the file afterwards, most of them once the server is stopped; a derived
 * fixture adds a sparse 5 GiB file for offsets beyond 32 bits.
 */
#include "server/HomeServer.h"

#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "platform/Classes.h"
#include "support/ChildProcess.h"
#include "support/DateLine.h"
#include "support/HttpClient.h"
#include "support/IdleConnections.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/Sockets.h"
#include "support/TempDir.h"
#include "support/ThreadlessScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorbel {
namespace {

using test::ParseReply;
using test::TempDir;
using test::TestSocket;
using test::TReply;

// The header block without its "ETag" and "Last-Modified" lines, which change from run to run;
// each must be there.
std::string WithoutValidators(std::string Head)
{
    // Each name is handled in turn on the block already stripped of the one before, so the order
    // of the two fields in the reply does not matter.
    for (const char* name : {"ETag", "Last-Modified"}) {
        // Searching for the CRLF before the name and the colon after it matches only a whole field
        // name at the start of a line, never text inside another field's value.
        const std::size_t at = Head.find(std::string("\r\n") + name + ": ");
        // A missing validator turns the block into text that can never equal an expected head, and
        // the appended note says which one was absent.
        if (at == std::string::npos)
            return Head + "(no " + name + ")";
        // Erases from the CRLF before the field up to, not including, the CRLF that ends it, so
        // the neighbours keep one line break between them: "A\r\nETag: x\r\nB\r\n" becomes
        // "A\r\nB\r\n".
        Head.erase(at, Head.find("\r\n", at + 2) - at);
    }
    return Head;
}

// A site served by a THomeServer on 127.0.0.1 and an ephemeral port, with files beside the root
// that must never be served.
class SiteServerTest : public ::testing::Test {
protected:
    // Builds the site before each test: files of several types at the root, a folder with an
    // index, a folder whose name needs a percent escape, and an empty folder with no index.
    // secret.txt and site2 lie beside the root and hold the marker TOP-SECRET, so the traversal
    // tests can look for it in any reply. The log also goes beside the root, so it is never one of
    // the site's files.
    void SetUp() override
    {
        // Several tests compare the server's own messages as English text, so the language is
        // fixed before any server is built.
        SelectEnglish();
        Tmp.Write("site/index.html", "<p>home</p>");
        Tmp.Write("site/style.css", "p { color: red }");
        Tmp.Write("site/app.mjs", "export const x = 1;");
        Tmp.Write("site/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
        Tmp.Write("site/data.unknownext", "?");
        Tmp.Write("site/empty.txt", "");
        Tmp.Write("site/docs/index.html", "<p>docs</p>");
        Tmp.Write("site/my docs/index.html", "<p>spaced</p>");
        // An empty folder with no index.html, which NothingOutsideTheRootIsEverServed expects to
        // be answered 404 with or without its slash.
        Tmp.MakeDir("site/bare");
        Tmp.Write("secret.txt", "TOP-SECRET");
        Tmp.Write("site2/a.html", "TOP-SECRET");
        // The log path is given at construction; tests that read the log still switch it on with
        // SetLogEnabled.
        Server = std::make_unique<THomeServer>(Tmp.Path + "/vorbel.log");
        Server->SetSiteRoot(Tmp.Path + "/site");
        // The callback runs on the server's connection threads, hence the lock; tests take the
        // same lock before they read Served.
        Server->SetOnFileServed([this](const std::string& FileName) {
            std::lock_guard lock(ServedLock);
            Served.push_back(FileName);
        });
    }

    // Members are destroyed in reverse order, so Served and ServedLock would go before Server
    // while its threads could still call the callback that uses them; resetting here stops the
    // server first.
    void TearDown() override { Server.reset(); }

    // Tests change server options such as limits, timeouts and the log size before calling this,
    // and a few call it only after writing more files.
    void Start() { Port = test::ServeOnLoopback(*Server); }

    // Everything the server answers to Request, but for the current "Date" line.
    std::string Exchange(const std::string& Request) const
    {
        // Removing the Date line lets whole replies be compared as fixed text;
        // EveryResponseIsDated calls test::Exchange directly to keep it.
        return test::WithoutDateLine(test::Exchange(Port, Request).Raw);
    }

    TReply Get(const std::string& Target, const std::string& Method = "GET") const
    {
        // Every request carries a Host line, since an HTTP/1.1 request without one is answered
        // 400, as EveryRequestWhoseLineArrivedIsLoggedWhateverItsAnswer shows.
        return ParseReply(Exchange(Method + " " + Target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }

    TempDir Tmp;
    std::unique_ptr<THomeServer> Server;
    // Zero until Start sets the port the server was bound to.
    int Port = 0;
    std::mutex ServedLock;
    // File names in the order the server reported them, as full paths on disk.
    std::vector<std::string> Served;
};

// "/" and "/docs/" are answered with the folder's index.html, "/my%20docs/" with the one in "my
// docs", and each Content-Length is the byte count of the body, e.g. 11 for "<p>home</p>". The
// heads are compared in full but for ETag and Last-Modified, so the order of the fields is fixed
// too.
TEST_F(SiteServerTest, ServesFilesWithTheirTypeAndLength)
{
    Start();
    struct Case {
        const char* Target;
        const char* Head;
        const char* Body;
    };
    const Case cases[] = {
        {"/",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html; "
         "charset=utf-8\r\nContent-Length: 11\r\n"
         "Cache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
         "nosniff\r\n",
         "<p>home</p>"},
        {"/style.css",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/css; "
         "charset=utf-8\r\nContent-Length: 16\r\n"
         "Cache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
         "nosniff\r\n",
         "p { color: red }"},
        {"/app.mjs",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/javascript; charset=utf-8\r\n"
         "Content-Length: 19\r\nCache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: "
         "Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n",
         "export const x = 1;"},
        {"/pic.svg",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: image/svg+xml; charset=utf-8\r\n"
         "Content-Length: 41\r\nCache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: "
         "Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n",
         "<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"/data.unknownext",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: application/octet-stream\r\n"
         "Content-Length: 1\r\nCache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: "
         "Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n",
         "?"},
        {"/empty.txt",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nContent-Length: 0\r\n"
         "Cache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
         "nosniff\r\n",
         ""},
        {"/docs/",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html; "
         "charset=utf-8\r\nContent-Length: 11\r\n"
         "Cache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
         "nosniff\r\n",
         "<p>docs</p>"},
        {"/my%20docs/",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html; "
         "charset=utf-8\r\nContent-Length: 13\r\n"
         "Cache-control: no-cache\r\nAccept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: "
         "nosniff\r\n",
         "<p>spaced</p>"},
    };
    for (const auto& c : cases) {
        const TReply reply = Get(c.Target);
        EXPECT_EQ(c.Head, WithoutValidators(reply.Head)) << c.Target;
        EXPECT_EQ(c.Body, reply.Body) << c.Target;
    }
    std::lock_guard lock(ServedLock);
    ASSERT_FALSE(Served.empty());
    // The first request is "/", so the first report must be the root's index.html by its full
    // path: the callback gets the file on disk, not the target asked for.
    EXPECT_EQ(Tmp.Path + "/site/index.html", Served.front());
}

// A browser is told a file's text is UTF-8 where its first bytes are, and nothing where a page names
// its own encoding or the bytes are another's; it never has a type to guess.
TEST_F(SiteServerTest, TextIsUtf8WhereItsFirstBytesAreAndAnUnknownTypeIsOctets)
{
    // Bytes for files whose type and charset depend on their content; privet is taken as UTF-8,
    // and privetCp1251 is sent in a page whose meta names windows-1251.
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const std::string privetCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Type;
    };
    // latin1.txt has a byte that is invalid as UTF-8 and gets no charset; late.txt has its invalid
    // byte only after 4096 ASCII bytes and is still called UTF-8, so only a leading part of a file
    // is examined. LICENSE, with no extension, is octet-stream though it holds a script, and a
    // page naming its own charset in a meta element gets none added.
    const Case cases[] = {
        {"utf8.txt", privet + "\n", "text/plain; charset=utf-8"},
        {"ascii.txt", "plain words\n", "text/plain; charset=utf-8"},
        {"latin1.txt", "caf\xE9\n", "text/plain"},
        {"cp1251.html",
         "<html><head><meta charset=\"windows-1251\"></head><body>" + privetCp1251 + "</body></html>",
         "text/html"},
        {"bom.html", "\xEF\xBB\xBF<p>" + privet + "</p>", "text/html; charset=utf-8"},
        {"plain.html", "<p>" + privet + "</p>", "text/html; charset=utf-8"},
        {"title.svg", "<svg xmlns='http://www.w3.org/2000/svg'><title>" + privet + "</title></svg>",
         "image/svg+xml; charset=utf-8"},
        {"data.json", "{\"word\": \"" + privet + "\"}", "application/json; charset=utf-8"},
        {"late.txt", std::string(4096, 'a') + "\xE9", "text/plain; charset=utf-8"},
        {"LICENSE", "<script>document.title = 'ran'</script>", "application/octet-stream"},
        {"page.unknownext", "<p>page</p>", "application/octet-stream"},
        {"pic.png", "\x89PNG\r\n", "image/png"},
    };
    // The files are written before Start, into a subfolder of the root.
    for (const auto& c : cases)
        Tmp.Write(std::string("site/text/") + c.Name, c.Bytes);
    // With a 404.html at the root, a missing file's reply is typed as UTF-8 HTML; without one, as
    // in NothingOutsideTheRootIsEverServed, the 404 has an empty body and plain text/html.
    Tmp.Write("site/404.html", "<p>" + privet + "</p>");
    Start();
    for (const auto& c : cases) {
        const TReply reply = Get(std::string("/text/") + c.Name);
        // X-Content-Type-Options: nosniff is checked on every type, octet-stream included, so a
        // browser never falls back to guessing.
        EXPECT_EQ(200, reply.Status()) << c.Name;
        EXPECT_EQ(c.Type, reply.Field("Content-Type")) << c.Name;
        EXPECT_EQ("nosniff", reply.Field("X-Content-Type-Options")) << c.Name;
        EXPECT_EQ(c.Bytes, reply.Body) << c.Name;
    }
    const TReply missing = Get("/text/missing.txt");
    EXPECT_EQ(404, missing.Status());
    EXPECT_EQ("text/html; charset=utf-8", missing.Field("Content-Type"));
    EXPECT_EQ("nosniff", missing.Field("X-Content-Type-Options"));
}

// HEAD must give the very head GET gives, Content-Length included, with no body. The POST carries
// a three-byte body, which the server reads past, and is answered with the file just as GET is.
TEST_F(SiteServerTest, HeadGivesTheHeadersAndPostIsServedLikeGet)
{
    Start();
    const TReply get = Get("/style.css");
    const TReply head = Get("/style.css", "HEAD");
    EXPECT_EQ(get.Head, head.Head);
    EXPECT_EQ("", head.Body);

    const TReply post =
        ParseReply(Exchange("POST /style.css HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na=b"));
    EXPECT_EQ(get.Head, post.Head);
    EXPECT_EQ(get.Body, post.Body);
    std::lock_guard lock(ServedLock);
    // GET, HEAD and POST each report the file, so HEAD counts as served though no body is sent.
    EXPECT_EQ(3u, Served.size());
}

// A "%" that starts no escape is the character itself, so a file named with one is found.
TEST_F(SiteServerTest, APercentSignThatStartsNoEscapeIsServedAsItIsNamed)
{
    // The name holds "%of", which is no escape since 'o' is not a hex digit.
    Tmp.Write("site/50%off.html", "sale");
    Start();
    struct Case {
        const char* Target;
        int Status;
    };
    // "%25" decodes to the '%' of the name and "%6C" to 'l', giving "/index.html"; a trailing "%"
    // or the incomplete "%2" keeps its characters, so the names sought do not exist and the answer
    // is 404.
    const Case cases[] = {
        {"/50%off.html", 200},  {"/50%25off.html", 200}, {"/index.html%", 404},
        {"/index.html%2", 404}, {"/index.htm%6C", 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Status, Get(c.Target).Status()) << c.Target;
    EXPECT_EQ("sale", Get("/50%off.html").Body);
}

// Dot segments, escaped dots and slashes, backslashes, NUL bytes, overlong UTF-8 sequences, an
// absolute URL and a name in the wrong case must all end in 404, and none may let out the text of
// secret.txt, site2 or the system's password file.
TEST_F(SiteServerTest, NothingOutsideTheRootIsEverServed)
{
    Start();
    const char* const targets[] = {
        "/missing.html",
        "/bare",
        "/bare/",
        "/../secret.txt",
        "/docs/../../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/..%2fsecret.txt",
        "/..\\secret.txt",
        "/%5c..%5csecret.txt",
        "//../secret.txt",
        "/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/index.html%00.txt",
        "/%00",
        "/%c0%ae%c0%ae/secret.txt",
        "/%c0%ae%c0%ae%c0%afsecret.txt",
        "/../site2/a.html",
        "/docs/../../../../../../../../../../../../../../../../../../../../../../etc/passwd",
        "http://localhost/../secret.txt",
        "/INDEX.HTML",
    };
    for (const char* target : targets) {
        const std::string reply = Exchange(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // rfind with position 0 looks only at the start, so it returns 0 exactly when the reply
        // begins with the 404 status line.
        EXPECT_EQ(0u, reply.rfind("HTTP/1.1 404 Not Found\r\n", 0)) << target << "\n" << reply;
        EXPECT_EQ(std::string::npos, reply.find("TOP-SECRET")) << target;
        // "root:" is how the first line of /etc/passwd starts, so finding it would mean the deep
        // traversal reached that file.
        EXPECT_EQ(std::string::npos, reply.find("root:")) << target;
    }
    const TReply missing = Get("/missing.html");
    // The 404 head is given in full: no validators, Cache-control or Accept-Ranges, and a body of
    // zero bytes, here where the site has no 404.html.
    EXPECT_EQ(
        "HTTP/1.1 404 Not Found\r\nConnection: keep-alive\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
        "Server: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n",
        missing.Head);
    EXPECT_EQ("", missing.Body);
}

// A folder named without its trailing slash gets 301 with a Location on this same host. Leading
// slashes collapse to one, since a Location of "//docs/" would name a host called docs. The query
// is kept; a quote, angle brackets and non-ASCII bytes in it are percent-encoded byte by byte,
// while an escape already there, such as "%41", stays as it is.
TEST_F(SiteServerTest, FolderWithoutItsSlashIsRedirectedOnThisSite)
{
    Start();
    struct Case {
        const char* Target;
        const char* Location;
    };
    const Case cases[] = {
        {"/docs", "/docs/"},         {"//docs", "/docs/"},
        {"///docs", "/docs/"},       {"/my%20docs", "/my%20docs/"},
        {"/docs?x=1", "/docs/?x=1"}, {"/docs?a\"b<c>\xC3\xA9=%41", "/docs/?a%22b%3Cc%3E%C3%A9=%41"},
    };
    for (const auto& c : cases) {
        const TReply reply = Get(c.Target);
        EXPECT_EQ(0u, reply.Head.rfind("HTTP/1.1 301 Moved Permanently\r\n", 0)) << c.Target;
        EXPECT_NE(std::string::npos, reply.Head.find(std::string("\r\nLocation: ") + c.Location + "\r\n"))
            << c.Target << "\n"
            << reply.Head;
    }
}

TEST_F(SiteServerTest, LogHoldsMarkersStateLinesAndOneEntryPerRequest)
{
    test::ScopedLocale c("C");
    Server->SetLogEnabled(true);
    Start();
    Exchange("GET / HTTP/1.1\r\nHost: t\r\nReferer: http://a/\r\nUser-Agent: probe \"1\"\r\n\r\n");
    Exchange("GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n");
    // An HTTP/1.0 request, sent without Host, is logged with its version as sent.
    Exchange("HEAD /style.css HTTP/1.0\r\nUser-Agent: x\r\n\r\n");
    // Stopping before switching the log off puts the SERVER STOP line in the log ahead of the LOG
    // STOP marker.
    Server->SetActive(false);
    Server->SetLogEnabled(false);

    // A date in two-digit groups split by slashes, optionally followed by a time.
    const std::string when = R"((\d\d/\d\d/\d\d)( \d\d:\d\d:\d\d)?)";
    const std::string root = Tmp.Path + "/site";
    // Each request entry reads: client address, "-", the bracketed date, then the quoted request
    // line, referrer and agent separated by " - "; an absent field is "". A quote inside a value
    // is written as \x22, as in the agent probe "1". The log ends with the stop marker and an
    // empty line.
    const std::regex expected(
        "=== LOG START === " + when + "\r\n" + "--- SERVER START --- " + when + "  " + root + "\r\n" +
        R"(127\.0\.0\.1 - \[)" + when + R"(\] "GET / HTTP/1\.1" - "http://a/" - "probe \\x221\\x22"\r\n)" +
        R"(127\.0\.0\.1 - \[)" + when + R"(\] "GET /nothing HTTP/1\.1" - "" - ""\r\n)" +
        R"(127\.0\.0\.1 - \[)" + when + R"(\] "HEAD /style\.css HTTP/1\.0" - "" - "x"\r\n)" +
        "--- SERVER STOP ---- " + when + "  " + root + "\r\n" + "=== LOG STOP ==== " + when + "\r\n\r\n");
    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;

    // Switching on again appends after what is there.
    Server->SetLogEnabled(true);
    Server->SetLogEnabled(false);
    // A position of 0 for rfind means the file still begins with the whole earlier log: switching
    // on and off again only added lines after it.
    EXPECT_EQ(0u, test::ReadFile(Tmp.Path + "/vorbel.log").rfind(log, 0));
}

TEST_F(SiteServerTest, LogValuesAreEscapedAndCutSoThatEachEntryIsOneLine)
{
    using namespace std::string_literals;
    Server->SetLogEnabled(true);
    Start();
    struct Case {
        const char* Name;
        std::string Request;
        std::string Entry;  // what follows the date in the entry
    };
    // Nearly as long as a header line may be; a longer one is refused before anything is logged.
    const std::string longAgent(16000, 'u');
    // Cases in the order sent, each entry matched from the quote after the date. A 16000-byte
    // agent keeps 2008 bytes and notes "[13992 bytes cut]", since 16000 - 2008 = 13992, while one
    // of 2048 bytes is kept whole. In the last case the agent is "<", 1000 escape bytes and ">":
    // "<" and 501 escapes are kept, and the count is of raw bytes left out, 1002 - 502 = 500, with
    // no escape split.
    const Case cases[] = {
        {"control bytes, quotes and backslashes",
         "GET /a\rb\x1B[2J\0\"q\\ HTTP/1.1\r\nHost: t\r\nReferer: r\x1B]0;title\x07\\\r\nUser-Agent: ua\x01\"x\x7F\r\n\r\n"s,
         R"("GET /a\x0Db\x1B[2J\x00\x22q\\ HTTP/1.1" - "r\x1B]0;title\x07\\" - "ua\x01\x22x\x7F")"},
        {"a forged field", "GET / HTTP/1.1\r\nHost: t\r\nUser-Agent: x\" - \"forged\r\n\r\n",
         R"("GET / HTTP/1.1" - "" - "x\x22 - \x22forged")"},
        {"Cyrillic stays; misleading characters and bytes that are no UTF-8 are escaped",
         "GET /документ.html HTTP/1.1\r\nHost: t\r\n"
         "Referer: a\xC2\x9B"
         "31mb\xE2\x80\xAE"
         "c\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6"
         "\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9\xC2\x80\xC2\x9F\xC2\xA0\r\n"
         "User-Agent: Браузер \xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 \xE2\x82\xAC \xF0\x9F\x98\x80 "
         "\xD0\r\n\r\n",
         R"("GET /документ.html HTTP/1.1" - "a\u{009B}31mb\u{202E}c\u{061C}\u{200E}\u{200F}\u{202A}\u{2066})"
         R"(\u{2069}\u{2028}\u{2029}\u{0080}\u{009F} " - )"
         R"("Браузер \xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 € 😀 \xD0")"},
        {"a User-Agent of 16000 bytes", "GET / HTTP/1.1\r\nHost: t\r\nUser-Agent: " + longAgent + "\r\n\r\n",
         R"("GET / HTTP/1.1" - "" - ")" + longAgent.substr(0, 2008) + "...[" +
             std::to_string(longAgent.size() - 2008) + " bytes cut]\""},
        {"a value that fits exactly",
         "GET / HTTP/1.1\r\nHost: t\r\nUser-Agent: " + longAgent.substr(0, 2048) + "\r\n\r\n",
         R"("GET / HTTP/1.1" - "" - ")" + longAgent.substr(0, 2048) + "\""},
        {"escapes cut whole",
         "GET / HTTP/1.1\r\nHost: t\r\nUser-Agent: <" + std::string(1000, '\x1B') + ">\r\n\r\n",
         R"("GET / HTTP/1.1" - "" - "<)" +
             [] {
                 std::string kept;
                 for (int i = 0; i < 501; ++i)
                     kept += "\\x1B";
                 return kept;
             }() +
             "...[500 bytes cut]\""},
    };
    // Waiting for each reply before the next request keeps the log entries in case order for the
    // comparison below.
    for (const auto& c : cases)
        EXPECT_EQ(0u, ParseReply(Exchange(c.Request)).Head.rfind("HTTP/1.1 ", 0)) << c.Name;
    Server->SetActive(false);
    Server->SetLogEnabled(false);

    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    std::vector<std::string> entries;
    // Splits the log at each CRLF and keeps only lines that start with the client address, so
    // markers and state lines are skipped.
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (log.compare(at, 10, "127.0.0.1 ") == 0)
            entries.push_back(log.substr(at, end - at));
    // Exactly one entry per request; a raw CR or LF left in an entry would split it and change
    // this count.
    ASSERT_EQ(std::size(cases), entries.size()) << log.substr(0, 4000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        // The date varies, so each entry is compared from the "] " after it.
        EXPECT_EQ(cases[i].Entry, entry.substr(entry.find("] ") + 2)) << cases[i].Name;
        // No byte of an entry may be a control byte below 0x20 or DEL; bytes of 0x80 and above
        // pass, so UTF-8 text may stay.
        for (const char c : entry)
            ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << cases[i].Name;
    }
}

// The request entries of Log (the lines from Client), in order.
std::vector<std::string> RequestEntries(const std::string& Log, const std::string& Client = "127.0.0.1 ")
{
    std::vector<std::string> entries;
    // Lines start after each CRLF, and a final line without its CRLF is not taken.
    for (std::size_t at = 0, end; (end = Log.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (Log.compare(at, Client.size(), Client) == 0)
            entries.push_back(Log.substr(at, end - at));
    return entries;
}

TEST_F(SiteServerTest, EveryRequestWhoseLineArrivedIsLoggedWhateverItsAnswer)
{
    using namespace std::string_literals;
    // A head timeout of 300 lets the last case, whose head never ends, be given up on without a
    // long wait.
    Server->GetServer().HeadTimeout = 300;
    Server->SetLogEnabled(true);
    Start();
    // Seventy padding lines of about a kilobyte each make a head too large, so the answer is 431;
    // the agent comes before the padding and is still logged.
    std::string bigHead = "GET /big HTTP/1.1\r\nHost: t\r\nUser-Agent: big\r\n";
    for (int i = 0; i < 70; ++i)
        bigHead += "X-Pad: " + std::string(1000, 'p') + "\r\n";
    struct Case {
        std::string Request;
        const char* Answer;  // the start of the reply; "" for none
        std::string Logged;  // the entry's request line, referrer and agent
    };
    const std::string longTarget = "/" + std::string(9000, 'l');
    // Every request whose line arrived is logged, whether refused for a bad line, a missing Host,
    // its method, body size, target length, head size, transfer coding or version. The 9000-byte
    // target is logged cut, "GET " and 2004 bytes of it making the 2008 kept bytes. The last head
    // never ends and gets no reply.
    const Case cases[] = {
        {"GET\r\n\r\n", "HTTP/1.1 400 ", R"("GET" - "" - "")"},
        {"GET / HTTP/1.1\r\nUser-Agent: no host\r\n\r\n", "HTTP/1.1 400 ",
         R"("GET / HTTP/1.1" - "" - "no host")"},
        {"PUT /x HTTP/1.1\r\nHost: t\r\nReferer: r\r\n\r\n", "HTTP/1.1 405 ",
         R"("PUT /x HTTP/1.1" - "r" - "")"},
        {"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 204 ", R"("OPTIONS * HTTP/1.1" - "" - "")"},
        {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9999999\r\n\r\n", "HTTP/1.1 413 ",
         R"("POST / HTTP/1.1" - "" - "")"},
        {"GET " + longTarget + " HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 414 ",
         "\"GET " + longTarget.substr(0, 2004) + "...["},
        {bigHead + "\r\n", "HTTP/1.1 431 ", R"("GET /big HTTP/1.1" - "" - "big")"},
        {"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "HTTP/1.1 501 ",
         R"("POST / HTTP/1.1" - "" - "")"},
        {"GET / HTTP/2.0\r\nHost: t\r\n\r\n", "HTTP/1.1 505 ", R"("GET / HTTP/2.0" - "" - "")"},
        {"GET /cut HTTP/1.1\r\nHost: t\r\nUser-Agent: slow\r\n", "", R"("GET /cut HTTP/1.1" - "" - "slow")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(0u, test::Exchange(Port, c.Request).Raw.rfind(c.Answer, 0)) << c.Logged;
    Server->SetActive(false);

    const std::vector<std::string> entries = RequestEntries(test::ReadFile(Tmp.Path + "/vorbel.log"));
    ASSERT_EQ(std::size(cases), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string fields = entries[i].substr(entries[i].find("] ") + 2);
        EXPECT_EQ(0u, fields.rfind(cases[i].Logged, 0)) << fields.substr(0, 200);
    }
}

TEST_F(SiteServerTest, ALogPastItsBoundStartsAnewAndKeepsOneEarlierFile)
{
    // Bound on the log file's size, in bytes, past which it starts anew.
    constexpr std::int64_t bound = 4096;
    Server->SetMaxLogSize(bound);
    Server->SetLogEnabled(true);
    Start();
    const std::string agent(300, 'a');
    // Each entry carries a 300-byte agent, so 40 of them make far more than 4096 bytes and the log
    // turns over several times, while only the file ending in .1 is kept of the earlier ones.
    for (int i = 0; i < 40; ++i)
        Exchange("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\nUser-Agent: " + agent + "\r\n\r\n");

    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    const std::string earlier = test::ReadFile(Tmp.Path + "/vorbel.log.1");
    // Each file, new or earlier, begins with the log and server start lines naming the root,
    // followed only by request entries.
    const std::regex start("=== LOG START === [^\r]*\r\n--- SERVER START --- [^\r]*  " + Tmp.Path +
                           "/site\r\n" + R"((127\.0\.0\.1 - [^\r]*\r\n)*)");
    for (const std::string* file : {&log, &earlier}) {
        EXPECT_TRUE(std::regex_match(*file, start)) << file->substr(0, 300);
        // The allowance of 400 bytes, a little more than one entry with its 300-byte agent, lets a
        // file pass the bound by one entry.
        EXPECT_LE(file->size(), bound + 400u);
    }
    // Every request is in one of the two, the last ones in the newer.
    const std::vector<std::string> entries = RequestEntries(log);
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(std::string::npos, entries.back().find("\"GET /39 HTTP/1.1\""));
    const std::vector<std::string> older = RequestEntries(earlier);
    ASSERT_FALSE(older.empty());
    // The earlier file must end just before the newer one begins: if the newer holds 7 entries,
    // /33 to /39, the earlier ends with /32, as 39 - 7 = 32. The space after the number stops "/3"
    // from matching "/32".
    EXPECT_NE(std::string::npos, older.back().find("\"GET /" + std::to_string(39 - entries.size()) + " "));
}

TEST_F(SiteServerTest, TheLogNamesTheRootBeingServedWhileTheWindowChoosesAnother)
{
    // Every line starts a new log, whose start lines name the root served, while the window
    // chooses other roots on its own thread.
    Server->SetMaxLogSize(1);
    Server->SetLogEnabled(true);
    Start();
    std::atomic<bool> requesting = true;
    // Alternates between site2 and a path that was never created, as fast as the thread can, while
    // requests are served.
    std::thread window([&] {
        for (int i = 0; requesting; ++i) {
            Server->SetSiteRoot(Tmp.Path +
                                (i % 2 == 0 ? "/site2" : "/a-root-too-long-for-the-string-itself"));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i)
        Get("/");
    requesting = false;
    window.join();
    // Chosen again just before the stop, so the stop line is written while another root is set.
    Server->SetSiteRoot(Tmp.Path + "/site2");
    Server->SetActive(false);

    // The stop line rotates the log too: it stands in the earlier file.
    const std::string logs =
        test::ReadFile(Tmp.Path + "/vorbel.log.1") + test::ReadFile(Tmp.Path + "/vorbel.log");
    // Group 1 tells a start from a stop, group 2 is the root the line names.
    const std::regex stateLine("--- SERVER (START ---|STOP ----) [^\r]*  ([^\r]*)\r\n");
    std::vector<std::string> states;
    for (auto at = std::sregex_iterator(logs.begin(), logs.end(), stateLine); at != std::sregex_iterator();
         ++at) {
        states.push_back((*at)[1]);
        // A root chosen while serving takes effect only from the next start, so every start and
        // stop line must name the root served.
        EXPECT_EQ(Tmp.Path + "/site", (*at)[2]) << at->str();
    }
    ASSERT_FALSE(states.empty()) << logs;
    EXPECT_EQ("START ---", states.front());
    EXPECT_EQ("STOP ----", states.back());
}

TEST_F(SiteServerTest, ALogEmptiedFromOutsideWhileServingHasNoHole)
{
    Server->SetLogEnabled(true);
    Start();
    for (int i = 0; i < 5; ++i)
        Get("/");
    // What a copying log rotation does after its copy.
    std::filesystem::resize_file(Tmp.Path + "/vorbel.log", 0);
    Get("/style.css");
    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    // A write at the old offset would leave a run of zero bytes before the entry.
    EXPECT_EQ(std::string::npos, log.find('\0'));
    // The next entry must land at the start of the emptied file, with no markers written again.
    EXPECT_EQ(0u, log.rfind("127.0.0.1 - [", 0)) << log;
    EXPECT_EQ(1u, RequestEntries(log).size());
}

// Lowers a resource limit of this process for its lifetime; the old one comes back after.
class ScopedLimit {
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor may raise it
    // back without privilege.
    ScopedLimit(int AResource, rlim_t Soft) : Resource(AResource)
    {
        ::getrlimit(Resource, &Old);
        rlimit lowered = Old;
        lowered.rlim_cur = Soft;
        ::setrlimit(Resource, &lowered);
    }
    // Puts back the whole limit read in the constructor, soft and hard.
    ~ScopedLimit() { ::setrlimit(Resource, &Old); }
    // Copies are deleted so the old limit is put back once only.
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    int Resource;
    rlimit Old{};
};

TEST_F(SiteServerTest, ALogThatCannotBeWrittenSwitchesOffAndTheRequestsAreServed)
{
    std::mutex failuresLock;
    std::vector<std::string> failures;
    Server->SetOnLogFailed([&](const std::string& Message) {
        std::lock_guard lock(failuresLock);
        failures.push_back(Message);
    });
    Server->SetLogEnabled(true);
    Start();
    {
        // The log may grow by a few bytes more: the next entry finds the disk full.
        const auto ignoreLimitSignal = std::signal(SIGXFSZ, SIG_IGN);
        // Room for only 16 more bytes, fewer than one entry, so the first request's entry cannot
        // be written.
        const ScopedLimit fileSize(RLIMIT_FSIZE, std::filesystem::file_size(Tmp.Path + "/vorbel.log") + 16);
        // The requests must still be served whole while the log fails.
        for (int i = 0; i < 3; ++i) {
            const TReply reply = Get("/");
            EXPECT_EQ(0u, reply.Head.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply.Head;
            EXPECT_EQ("<p>home</p>", reply.Body);
        }
        // The handler is put back before the scope ends and the limit is raised again.
        std::signal(SIGXFSZ, ignoreLimitSignal);
    }
    // The failed write switched logging off by itself.
    EXPECT_FALSE(Server->GetLogEnabled());
    // The entry that did not fit is not there even in part.
    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    // The last CRLF ends the file: no part of the failed entry stays behind.
    EXPECT_EQ(log.size() - 2, log.rfind("\r\n")) << log;
    EXPECT_EQ(0u, RequestEntries(log).size()) << log;
    std::lock_guard lock(failuresLock);
    // One message for the failed write, though three requests were served.
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::string::npos, failures[0].find("File too large")) << failures[0];
}

// CPU time this process has used, all threads together.
std::chrono::nanoseconds ProcessCpuTime()
{
    // CLOCK_PROCESS_CPUTIME_ID sums the CPU time of every thread of this process.
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(SiteServerTest, WithoutDescriptorsTheServerWaitsAnswers503AndRecoversByItself)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer checks a virtual call's object through a pipe: without
    // descriptors it takes every object for a broken one.
    GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
    Start();
    // Both connections are opened before the descriptors run out; with accept deferred until data
    // arrives, they wait in the queue until they send.
    TestSocket waiting(Port);
    TestSocket later(Port);
    std::vector<int> spent;
    {
        // Below the soft limit of 256, dup of standard input takes every free descriptor until it
        // fails.
        const ScopedLimit descriptors(RLIMIT_NOFILE, 256);
        for (int fd; (fd = ::dup(0)) >= 0;)
            spent.push_back(fd);
        ASSERT_FALSE(spent.empty());
        // The request waits in the queue: the listener can accept nothing, and must not spin.
        ASSERT_TRUE(waiting.Send("GET /index.html HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
        const auto cpuBefore = ProcessCpuTime();
        pollfd fd{waiting.Fd, POLLIN, 0};
        // No reply within 2 s while the listener cannot accept.
        EXPECT_EQ(0, ::poll(&fd, 1, 2000));
        // Under 200 ms of CPU in those 2 s, so the listener is not retrying accept in a tight
        // loop.
        EXPECT_LT(ProcessCpuTime() - cpuBefore, std::chrono::milliseconds(200));
        // One descriptor free: the connection is taken, but its file cannot be opened.
        ::close(spent.back());
        spent.pop_back();
        EXPECT_EQ(0u, ParseReply(waiting.ReadAll()).Head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0));
        for (const int spentFd : spent)
            ::close(spentFd);
    }
    // Once the descriptors are closed and the limit restored, the server serves again with no
    // restart.
    ASSERT_TRUE(later.Send("GET /index.html HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    const TReply reply = ParseReply(later.ReadAll());
    EXPECT_EQ(0u, reply.Head.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply.Head;
    EXPECT_EQ("<p>home</p>", reply.Body);
}

// A fifo blocks its opener until a writer comes, and /dev/zero never ends, so each must be
// answered 404 without being read.
TEST_F(SiteServerTest, AFifoOrDeviceIsNotFoundAndNeverHoldsAConnectionOrTheStop)
{
    ASSERT_EQ(0, ::mkfifo((Tmp.Path + "/site/pipe.html").c_str(), 0644));
    Tmp.MakeDir("site/fifo");
    ASSERT_EQ(0, ::mkfifo((Tmp.Path + "/site/fifo/index.html").c_str(), 0644));
    std::filesystem::create_symlink("/dev/zero", Tmp.Path + "/site/zero.html");
    Start();
    for (const char* target : {"/pipe.html", "/fifo/", "/zero.html"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(0u, Get(target).Head.rfind("HTTP/1.1 404 Not Found\r\n", 0)) << target;
        // A 404 within 5 s shows no connection thread waited on the open.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << target;
    }
    // A thread blocked in opening a fifo would hold the stop for good.
    const auto stopping = std::chrono::steady_clock::now();
    Server->SetActive(false);
    // The stop waits for connection threads, so one stuck in an open would hold it.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
}

TEST_F(SiteServerTest, TheRootChosenWhileServingIsServedFromTheNextStart)
{
    Start();
    // Chosen while serving: the running server keeps the root it started with.
    Server->SetSiteRoot(Tmp.Path + "/site2");
    EXPECT_EQ("<p>home</p>", Get("/").Body);
    EXPECT_EQ(0u, Get("/a.html").Head.rfind("HTTP/1.1 404 Not Found\r\n", 0));
    Server->SetActive(false);
    Server->SetActive(true);
    // The port is read again from the first binding after the restart instead of kept from Start.
    Port = Server->GetServer().Bindings()[0].Port;
    EXPECT_EQ("TOP-SECRET", Get("/a.html").Body);
}

TEST_F(SiteServerTest, LogHeldByAnotherProcessIsASharingViolation)
{
    Tmp.Write("vorbel.log", "kept\r\n");
    // Held by another process with an exclusive share, so the server cannot open the log.
    test::LockHolder holder(Tmp.Path + "/vorbel.log", fmShareExclusive);
    try {
        Server->SetLogEnabled(true);
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        // Reported as a sharing violation, the exception escaping SetLogEnabled.
        EXPECT_EQ(ErrorSharingViolation, e.ErrorCode);
    }
    EXPECT_FALSE(Server->GetLogEnabled());
    // Nothing was appended or truncated: the held file keeps its one line.
    EXPECT_EQ("kept\r\n", test::ReadFile(Tmp.Path + "/vorbel.log"));
}

// Only a switch from one state to the other writes a line; repeating a state writes nothing.
TEST_F(SiteServerTest, SwitchingToTheSameStateWritesNothing)
{
    // Switching the log on writes its start marker; SetActive(false) on a stopped server writes
    // nothing.
    Server->SetLogEnabled(true);
    Server->SetActive(false);
    Start();
    // Start already made the server active, so this adds nothing; the first SetActive(false)
    // writes the stop line and the second nothing.
    Server->SetActive(true);
    Server->SetActive(false);
    Server->SetActive(false);
    Server->SetLogEnabled(false);
    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    std::size_t lines = 0;
    // Counts CRLFs, each ending one line.
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(5u, lines) << log;  // start marker, start, stop, stop marker, empty line
}

TEST_F(SiteServerTest, AClientIsServedAtOnceWhileOthersFillTheBoundAndTheLogNotesEachBurstOnce)
{
    // Fills the bound of 8 connections, then checks that a new client is still served promptly
    // because the server closes the oldest stalled connection of the client holding the most.
    // Connections past a client's share are refused with 503, and each kind of event is noted once
    // in the log though it happens several times.
    TIdHTTPServer& http = Server->GetServer();
    http.MaxConnections = 8;
    http.MaxConnectionsPerClient = 6;
    Server->SetLogEnabled(true);
    Start();
    // One host holds its share with heads it never finishes, another the rest of the bound with
    // connections kept for their next request.
    std::vector<TestSocket> slow(6);
    for (std::size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(slow[i].ConnectFrom("127.0.0.1", Port));
        ASSERT_TRUE(slow[i].Send("GET / HTTP/1.1\r\nHo"));
        ASSERT_TRUE(test::WaitForIdleConnections(http, i + 1, TIdContext::TWait::Request));
        test::LetTheWaitsAge();
    }
    std::vector<TestSocket> idle(2);
    for (std::size_t i = 0; i < idle.size(); ++i) {
        std::string pending;
        ASSERT_TRUE(idle[i].ConnectFrom("127.0.0.3", Port));
        ASSERT_TRUE(idle[i].Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_TRUE(test::ReadReply(idle[i], pending).Complete);
        ASSERT_TRUE(test::WaitForIdleConnections(http, i + 1));
        test::LetTheWaitsAge();
    }
    for (int i = 0; i < 5; ++i) {
        TestSocket more;
        ASSERT_TRUE(more.ConnectFrom("127.0.0.1", Port));
        ASSERT_TRUE(more.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_EQ(0u, more.ReadAll().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0)) << i;
    }
    for (int i = 0; i < 8; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        TestSocket client;
        ASSERT_TRUE(client.ConnectFrom("127.0.0.2", Port));
        ASSERT_TRUE(client.Send("GET /style.css HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ("p { color: red }", ParseReply(client.ReadAll()).Body) << i;
        // Not after a kept connection's 15 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << i;
    }
    EXPECT_TRUE(slow[0].WaitClosed()) << "the oldest head of the client holding the most made room";
    Server->SetActive(false);

    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    std::vector<std::string> notes;
    // Collects each connection note; the search goes on from one past the last found.
    for (std::size_t at = 0; (at = log.find("--- CONNECTION ----- ", at)) != std::string::npos; ++at)
        notes.push_back(log.substr(at, log.find("\r\n", at) - at));
    // Five refusals and eight closes give just two notes, one per burst, each counting "1 so far"
    // when written.
    ASSERT_EQ(2u, notes.size()) << log;
    EXPECT_NE(
        std::string::npos,
        notes[0].find("a connection of 127.0.0.1 was refused: that client holds its share of 6 (1 so far"))
        << notes[0];
    EXPECT_NE(std::string::npos,
              notes[1].find("a connection of 127.0.0.1 was closed to make room at the bound of 8 (1 so far"))
        << notes[1];
}

TEST_F(SiteServerTest, ListenerFailuresAreAnswered503AndToldToTheLogAndTheWindowOncePerBurst)
{
    // The scheduler from test support cannot create threads, so each accepted connection fails
    // with "Thread creation error".
    test::TThreadlessScheduler scheduler;
    Server->GetServer().SetScheduler(&scheduler);
    std::mutex toldLock;
    std::vector<std::string> told;
    Server->SetOnListenFailed([&](const std::string& Message) {
        std::lock_guard lock(toldLock);
        told.push_back(Message);
    });
    Server->SetLogEnabled(true);
    Start();
    // Each of the three failing connections is still answered 503.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u,
                  test::Exchange(Port, "GET / HTTP/1.1\r\nHost: t\r\n\r\n").Raw.rfind("HTTP/1.1 503 ", 0));
    Server->SetActive(false);

    const std::string log = test::ReadFile(Tmp.Path + "/vorbel.log");
    const std::size_t note = log.find("--- LISTEN FAILED -- ");
    ASSERT_NE(std::string::npos, note) << log;
    // Searching again from just after the first note finds no second one: the three failures count
    // as one burst.
    EXPECT_EQ(std::string::npos, log.find("--- LISTEN FAILED -- ", note + 1)) << log;
    EXPECT_NE(std::string::npos,
              log.find("  Accepting a connection failed: Thread creation error\r\n", note));
    std::lock_guard lock(toldLock);
    // The window callback gets the message once, without the log's prefix or line break.
    EXPECT_EQ(std::vector<std::string>{"Accepting a connection failed: Thread creation error"}, told);
}

TEST_F(SiteServerTest, ConnectionsAreHeldBackUntilTheirRequestArrives)
{
    Start();
    // TCP_DEFER_ACCEPT is set on every bound socket with a hold above zero seconds, so the kernel
    // holds back a connection until data arrives.
    for (int i = 0; i < Server->GetServer().Bindings().Count(); ++i) {
        int seconds = 0;
        socklen_t length = sizeof seconds;
        ASSERT_EQ(0, ::getsockopt(Server->GetServer().Bindings()[i].SocketHandle(), IPPROTO_TCP,
                                  TCP_DEFER_ACCEPT, &seconds, &length));
        EXPECT_GT(seconds, 0);
    }
}

TEST_F(SiteServerTest, ClientSilentPastTheHoldIsStillServed)
{
    // Held back past the second the system waits for its first data, the connection must still
    // reach the server, neither closed nor reset, and be held like any other.
    Start();
    TestSocket client(Port);
    pollfd quiet{client.Fd, POLLIN, 0};
    // No data for 1.5 s, past the one second the hold lasts; the client sends nothing either.
    ASSERT_EQ(0, ::poll(&quiet, 1, 1500));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 s until the server lists the connection, which it must take
    // even though no data came.
    while (Server->GetServer().ContextList.Count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, Server->GetServer().ContextList.Count());
    client.Send("GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const TReply reply = ParseReply(client.ReadAll());
    EXPECT_TRUE(reply.Head.starts_with("HTTP/1.1 200 OK\r\n")) << reply.Head;
    EXPECT_EQ("<p>home</p>", reply.Body);
}

TEST_F(SiteServerTest, ClientStillHeldBackWhenServingStopsLearnsItOnItsNextSend)
{
    // The stop neither waits for such a connection nor leaves it open: the request it sends
    // afterwards is refused, not lost in silence.
    Start();
    TestSocket client(Port);
    const auto stopStarted = std::chrono::steady_clock::now();
    // The stop must not wait for the client's idle timeout.
    Server->SetActive(false);
    // Not after the connection's 30 s idle timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, std::chrono::seconds(5));
    client.Send("GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The request sent after the stop finds the connection closed, rather than no answer at all.
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(SiteServerTest, ClientAskingToCloseIsLetGoWithoutWaitingForItsClose)
{
    // The client keeps its end open after the reply. Having asked to close, it sends nothing more,
    // so the server ends the connection at once; otherwise it reads on until the client closes.
    std::promise<void> ended;
    // Fires when the server ends the connection; only one connection is made here, so the promise
    // is set once.
    Server->GetServer().OnDisconnect = [&ended](TIdContext&) { ended.set_value(); };
    Start();
    TestSocket client(Port);
    client.Send("GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ("<p>home</p>", ParseReply(client.ReadAll()).Body);
    // The client keeps its end open, so only the server's own close can set the promise within 5
    // s.
    EXPECT_EQ(std::future_status::ready, ended.get_future().wait_for(std::chrono::seconds(5)));
}

TEST_F(SiteServerTest, ConnectionsStayOpenForTheNextRequestUnlessKeepAliveIsOff)
{
    EXPECT_TRUE(Server->GetKeepAlive());
    Start();
    {
        TestSocket client(Port);
        std::string pending;
        // Four requests on one connection, a 404 and a 301 among them; pending carries bytes read
        // past one reply into the next read.
        for (const char* target : {"/index.html", "/missing.html", "/docs", "/style.css"}) {
            ASSERT_TRUE(client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            const TReply reply = test::ReadReply(client, pending);
            EXPECT_TRUE(reply.Complete) << target;
            EXPECT_EQ("keep-alive", reply.Field("Connection")) << target;
        }
    }
    // Set while serving, it waits for the next start.
    Server->SetKeepAlive(false);
    EXPECT_TRUE(Server->GetKeepAlive());
    Server->SetActive(false);
    Server->SetKeepAlive(false);
    EXPECT_FALSE(Server->GetKeepAlive());
    Start();
    TestSocket client(Port);
    // Two requests sent together: with keep-alive off the first reply says close and the
    // connection ends after it.
    ASSERT_TRUE(client.Send("GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\nGET /style.css HTTP/1.1\r\n"
                            "Host: localhost\r\n\r\n"));
    const TReply reply = ParseReply(client.ReadAll());
    EXPECT_EQ("close", reply.Field("Connection"));
    EXPECT_EQ("<p>home</p>", reply.Body);
}

TEST_F(SiteServerTest, BusyPortIsReportedWithItsOwnText)
{
    Start();
    // A second server bound to the port the first already holds.
    THomeServer second(Tmp.Path + "/second.log");
    TIdSocketHandle& binding = second.GetServer().Bindings().Add();
    binding.IP = "127.0.0.1";
    binding.Port = Port;
    try {
        second.SetActive(true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The message names the port, and the exception is of the base class, not a subclass.
        EXPECT_EQ("Port " + std::to_string(Port) + " is currently busy in another program (possibly Skype)",
                  e.Message);
        EXPECT_EQ("Exception", e.ClassName());
    }
    // The failed start leaves the second server inactive.
    EXPECT_FALSE(second.GetActive());
}

TEST_F(SiteServerTest, PortNeedingPrivilegeIsReportedAsDenied)
{
    // Skipped where the system lets any user bind port 80, since no refusal could happen there.
    if (std::stoi(test::ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start")) <= 80)
        GTEST_SKIP() << "this system lets everybody bind port 80";
    const std::string logName = Tmp.Path + "/denied.log";
    // Runs in a child process so dropping privilege leaves this process untouched; the exit code
    // tells what happened: 0 the expected message, 2 privilege not dropped, 3 another message, 4
    // no exception.
    const int code = test::RunInChild([&] {
        if (!test::BecomeUnprivileged())
            return 2;
        SelectEnglish();
        THomeServer server(logName);
        TIdSocketHandle& binding = server.GetServer().Bindings().Add();
        binding.IP = "127.0.0.1";
        binding.Port = 80;
        try {
            server.SetActive(true);
        } catch (const Exception& e) {
            return e.Message == "Port 80 needs root: use setcap, or -p with a port over 1023" ? 0 : 3;
        }
        return 4;
    });
    EXPECT_EQ(0, code);
}

TEST_F(SiteServerTest, AFileTheServerMayNotReadIsNotFoundAndItsPathStaysHidden)
{
    Tmp.Write("site/unreadable.html", "TOP-SECRET");
    // No permission bits at all, so an unprivileged reader cannot open the file.
    std::filesystem::permissions(Tmp.Path + "/site/unreadable.html", std::filesystem::perms::none);
    // Others may pass through the temporary folder but not list it, so the child can reach the
    // site.
    std::filesystem::permissions(Tmp.Path,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Else the whole site would be out of the child's reach, not only the one file.
    if (const std::string why = test::UnreachableWhenUnprivileged(Tmp.Path); !why.empty())
        GTEST_SKIP() << why;
    const std::string root = Tmp.Path + "/site";
    // Exit codes: 0 a 404 that does not name the root, 2 privilege not dropped, 3 another status,
    // 4 the root's path in the reply.
    const int code = test::RunInChild([&] {
        if (!test::BecomeUnprivileged())
            return 2;
        THomeServer server(Tmp.Path + "/child.log");
        server.SetSiteRoot(root);
        TestSocket client(test::ServeOnLoopback(server));
        client.Send("GET /unreadable.html HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        const std::string reply = client.ReadAll();
        if (reply.rfind("HTTP/1.1 404 Not Found\r\n", 0) != 0)
            return 3;
        return reply.find(root) == std::string::npos ? 0 : 4;
    });
    EXPECT_EQ(0, code);
}

TEST_F(SiteServerTest, TwoClientsGetTheSameLargeFileAtOnce)
{
    // 64 MiB whose bytes vary with their position, so a piece sent twice or out of place changes
    // the body.
    std::string content(64 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    Tmp.Write("site/big.bin", content);
    Start();
    // Two threads fetch the same file at the same time, and each must get it whole.
    std::string replies[2];
    std::thread first([&] { replies[0] = Exchange("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n"); });
    std::thread second([&] { replies[1] = Exchange("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n"); });
    first.join();
    second.join();
    for (const auto& reply : replies) {
        const TReply parts = ParseReply(reply);
        EXPECT_EQ(0u, parts.Head.rfind("HTTP/1.1 200 OK\r\n", 0));
        EXPECT_TRUE(parts.Body == content) << "body of " << parts.Body.size() << " bytes differs";
    }
}

TEST_F(SiteServerTest, AReaderThatStopsReadingIsDroppedWithinTheWriteTimeout)
{
    Tmp.Write("site/big.bin", std::string(32 << 20, 'b'));
    std::promise<void> ended;
    Server->GetServer().OnDisconnect = [&ended](TIdContext&) { ended.set_value(); };
    // The time a write may wait on a peer that takes no bytes; the test expects the drop within
    // 3300 ms.
    Server->GetServer().WriteTimeout = 2000;
    Start();
    // A small receive buffer, fixed before connecting, so that the kernel does not go on taking
    // bytes for the reader by growing it.
    TestSocket reader;
    // The socket is made by hand so SO_RCVBUF can be set before connect, which fixes the buffer
    // the connection gets.
    reader.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ASSERT_EQ(0, ::setsockopt(reader.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(reader.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(std::future_status::ready, ended.get_future().wait_for(std::chrono::seconds(10)));
    // The kernel goes on taking bytes for a while, as it grows the server's send buffer; each
    // piece it takes would start a send call's wait anew, and two such waits took twice the
    // limit before the connection's own limit for a peer that takes nothing.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(3300));
}

TEST_F(SiteServerTest, CurlFetchesFilesByteForByte)
{
    // Skipped where curl is not on the PATH.
    if (std::system("command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "curl is missing";
    std::string content(300000, 'v');
    content += "\r\nend";
    Tmp.Write("site/with space.bin", content);
    Start();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port);
    const std::string out = Tmp.Path + "/fetched.bin";
    // -f makes curl fail on an HTTP error status, -m 10 bounds it at 10 s, and the space in the
    // name is sent escaped.
    ASSERT_EQ(0, std::system(("curl -sf -m 10 -o '" + out + "' '" + url + "/with%20space.bin'").c_str()));
    EXPECT_TRUE(test::ReadFile(out) == content);
    // -I sends HEAD; the head must give 300005 bytes, the 300000 'v's and the five of "\r\nend".
    ASSERT_EQ(0, std::system(("curl -sf -m 10 -I -o '" + out + "' '" + url + "/with%20space.bin'").c_str()));
    EXPECT_NE(std::string::npos, test::ReadFile(out).find("Content-Length: 300005\r\n"));
    // --path-as-is keeps curl from removing the "..", so the server itself must refuse it and curl
    // exits with an error.
    EXPECT_NE(0,
              std::system(("curl -sf -m 10 -o /dev/null '" + url + "/../secret.txt' --path-as-is").c_str()));
}

// A file of 1000 bytes whose every byte tells its place.
std::string Digits()
{
    // Byte i is the digit (i * 7 + i / 10) % 10: position 0 gives '0', 1 gives '7', 2 gives '4',
    // 10 gives '1', so a range taken from the wrong offset shows.
    std::string digits;
    for (int i = 0; i < 1000; ++i)
        digits += static_cast<char>('0' + (i * 7 + i / 10) % 10);
    return digits;
}

TEST_F(SiteServerTest, ByteRangesOfAFile)
{
    const std::string digits = Digits();
    Tmp.Write("site/digits.txt", digits);
    Start();
    // The validators of the file, read once, for the If-Range cases.
    const std::string tag = Get("/digits.txt").Field("ETag");
    const std::string modified = Get("/digits.txt").Field("Last-Modified");
    ASSERT_FALSE(tag.empty());
    struct Case {
        std::string Headers;
        const char* Status;
        const char* ContentRange;  // "" when there is none
        std::string Body;
    };
    const Case cases[] = {
        {"Range: bytes=0-9", "206 Partial Content", "bytes 0-9/1000", digits.substr(0, 10)},
        {"Range: bytes=400-599", "206 Partial Content", "bytes 400-599/1000", digits.substr(400, 200)},
        {"Range: bytes=990-", "206 Partial Content", "bytes 990-999/1000", digits.substr(990)},
        {"Range: bytes=-5", "206 Partial Content", "bytes 995-999/1000", digits.substr(995)},
        {"Range: bytes=999-999", "206 Partial Content", "bytes 999-999/1000", digits.substr(999)},
        {"Range: bytes=0-0", "206 Partial Content", "bytes 0-0/1000", digits.substr(0, 1)},
        {"Range: bytes=995-2000", "206 Partial Content", "bytes 995-999/1000", digits.substr(995)},
        {"Range: bytes=1000-", "416 Range Not Satisfiable", "bytes */1000", ""},
        {"Range: bytes=5000-6000", "416 Range Not Satisfiable", "bytes */1000", ""},
        {"Range: bytes=9-3", "200 OK", "", digits},
        {"Range: bytes=garbage", "200 OK", "", digits},
        {"Range: lines=1-2", "200 OK", "", digits},
        {"Range: bytes=0-1,5-6", "200 OK", "", digits},
        {"Range: bytes=0-9\r\nIf-Range: " + tag, "206 Partial Content", "bytes 0-9/1000",
         digits.substr(0, 10)},
        {"Range: bytes=0-9\r\nIf-Range: \"stale\"", "200 OK", "", digits},
        {"Range: bytes=0-9\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT", "200 OK", "", digits},
    };
    for (const auto& c : cases) {
        const TReply reply =
            ParseReply(Exchange("GET /digits.txt HTTP/1.1\r\nHost: localhost\r\n" + c.Headers + "\r\n\r\n"));
        EXPECT_TRUE(reply.Head.starts_with(std::string("HTTP/1.1 ") + c.Status + "\r\n")) << c.Headers << "\n"
                                                                                          << reply.Head;
        EXPECT_EQ(c.ContentRange, reply.Field("Content-Range")) << c.Headers;
        // Content-Length is the size of the part sent: 10 for bytes 0 to 9, 0 for a 416.
        EXPECT_EQ(std::to_string(c.Body.size()), reply.Field("Content-Length")) << c.Headers;
        EXPECT_EQ("bytes", reply.Field("Accept-Ranges")) << c.Headers;
        EXPECT_TRUE(reply.Body == c.Body) << c.Headers << "\n" << reply.Body;
        // HEAD answers as GET would, without the body.
        const TReply head =
            ParseReply(Exchange("HEAD /digits.txt HTTP/1.1\r\nHost: localhost\r\n" + c.Headers + "\r\n\r\n"));
        EXPECT_EQ(reply.Head, head.Head) << c.Headers;
        EXPECT_EQ("", head.Body) << c.Headers;
    }
    EXPECT_FALSE(modified.empty());
}

TEST_F(SiteServerTest, UnchangedFilesAreNotSentAgainAndChangedOnesAreAtOnce)
{
    Start();
    const TReply first = Get("/style.css");
    const std::string tag = first.Field("ETag");
    const std::string modified = first.Field("Last-Modified");
    // no-cache lets a browser keep the file but makes it ask again each time, through the
    // validators checked below.
    EXPECT_EQ("no-cache", first.Field("Cache-control"));
    std::int64_t modifiedSeconds = 0;
    ASSERT_TRUE(TryParseHttpDateUTC(modified, modifiedSeconds)) << modified;
    struct Case {
        std::string Headers;
        bool NotModified;
    };
    // If-Modified-Since at or after Last-Modified gives 304, while one second before or an
    // unparsable date gives 200. If-None-Match matches the tag alone, in a list, or "*". Where
    // both are sent, If-None-Match decides, whichever way If-Modified-Since would go.
    const Case cases[] = {
        {"If-Modified-Since: " + modified, true},
        {"If-Modified-Since: " + FormatHttpDateUTC(modifiedSeconds - 1), false},
        {"If-Modified-Since: " + FormatHttpDateUTC(modifiedSeconds + 60), true},
        {"If-Modified-Since: not a date", false},
        {"If-None-Match: " + tag, true},
        {"If-None-Match: \"other\", " + tag, true},
        {"If-None-Match: \"other\"", false},
        {"If-None-Match: *", true},
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified, false},
        {"If-None-Match: " + tag + "\r\nIf-Modified-Since: " + FormatHttpDateUTC(modifiedSeconds - 1), true},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            const TReply reply =
                ParseReply(Exchange(std::string(method) + " /style.css HTTP/1.1\r\nHost: localhost\r\n" +
                                    c.Headers + "\r\n\r\n"));
            if (c.NotModified) {
                // A 304 carries no Content-Type or Content-Length but the same ETag as the full
                // reply.
                EXPECT_EQ("HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\nCache-control: no-cache\r\n"
                          "Accept-Ranges: bytes\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n",
                          WithoutValidators(reply.Head))
                    << method << " " << c.Headers;
                EXPECT_EQ(tag, reply.Field("ETag"));
                EXPECT_EQ("", reply.Body);
            } else {
                EXPECT_TRUE(reply.Head.starts_with("HTTP/1.1 200 OK\r\n")) << method << " " << c.Headers;
                // HEAD gets no body in either case.
                EXPECT_EQ(method == std::string("GET") ? first.Body : "", reply.Body);
            }
        }
    }

    // Rewritten with the same size within the same second, the file is still a new version.
    Tmp.Write("site/style.css", "p { color: tan }");
    const TReply edited = ParseReply(
        Exchange("GET /style.css HTTP/1.1\r\nHost: localhost\r\nIf-None-Match: " + tag + "\r\n\r\n"));
    EXPECT_TRUE(edited.Head.starts_with("HTTP/1.1 200 OK\r\n")) << edited.Head;
    EXPECT_EQ("p { color: tan }", edited.Body);
    // The tag must change on a rewrite though the size and the Last-Modified second can be the
    // same as before.
    EXPECT_NE(tag, edited.Field("ETag"));
}

TEST_F(SiteServerTest, EveryResponseIsDated)
{
    Start();
    // A 200, a 404, a 301, a 405 and a 400 for a bad Content-Length; test::Exchange keeps the Date
    // line that the fixture's Exchange strips.
    for (const char* request :
         {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", "GET /missing HTTP/1.1\r\nHost: t\r\n\r\n",
          "GET /docs HTTP/1.1\r\nHost: t\r\n\r\n", "PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n",
          "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n"}) {
        const TReply reply = test::Exchange(Port, request);
        EXPECT_TRUE(test::IsCurrentHttpDate(reply.Field("Date"))) << request << "\n" << reply.Head;
    }
}

TEST_F(SiteServerTest, MethodsOtherThanGetHeadAndPostAreRefused)
{
    Start();
    struct Case {
        const char* Request;
        const char* Status;
    };
    // Methods that would change files get 405; OPTIONS, on a file or on "*", gets 204. Each reply
    // lists the methods allowed and has no body.
    const Case cases[] = {
        {"PUT /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nnew", "405 Method not allowed"},
        {"PUT /created.html HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", "405 Method not allowed"},
        {"DELETE /index.html HTTP/1.1\r\nHost: t\r\n\r\n", "405 Method not allowed"},
        {"TRACE / HTTP/1.1\r\nHost: t\r\n\r\n", "405 Method not allowed"},
        {"PATCH /index.html HTTP/1.1\r\nHost: t\r\n\r\n", "405 Method not allowed"},
        {"OPTIONS /index.html HTTP/1.1\r\nHost: t\r\n\r\n", "204 No Content"},
        {"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", "204 No Content"},
    };
    for (const auto& c : cases) {
        const TReply reply = ParseReply(Exchange(c.Request));
        EXPECT_TRUE(reply.Head.starts_with(std::string("HTTP/1.1 ") + c.Status + "\r\n"))
            << c.Request << reply.Head;
        EXPECT_EQ("GET, HEAD, POST", reply.Field("Allow")) << c.Request;
        EXPECT_EQ("", reply.Body) << c.Request;
    }
    EXPECT_EQ("<p>home</p>", Get("/index.html").Body);
    // The refused PUT created nothing.
    EXPECT_FALSE(std::filesystem::exists(Tmp.Path + "/site/created.html"));
    std::lock_guard lock(ServedLock);
    // Only the final GET reported a file; none of the refused requests did.
    EXPECT_EQ(1u, Served.size());
}

TEST_F(SiteServerTest, AClientExpectingContinueIsAnsweredAtOnce)
{
    Start();
    const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    // POST and PUT alike get "100 Continue" before sending the body; only after the body does the
    // PUT get its refusal.
    for (const char* method : {"POST", "PUT"}) {
        TestSocket client(Port);
        client.Send(
            std::string(method) +
            " /style.css HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
        // The client holds its body back until told to go on; the wait is bounded by the socket.
        EXPECT_EQ(proceed, client.Read(proceed.size())) << method;
        client.Send("a=b");
        // Shutting the write side tells the server no more requests come, so ReadAll can end when
        // the server closes.
        client.ShutdownWrite();
        const TReply reply = ParseReply(test::WithoutDateLine(client.ReadAll()));
        EXPECT_TRUE(reply.Head.starts_with(
            method == std::string("POST") ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 405 Method not allowed\r\n"))
            << reply.Head;
    }
    // A request the server refuses before its body is answered with the refusal, not "100".
    TestSocket refused(Port);
    // A Content-Length too large to accept is refused at once with 413, without the "100".
    refused.Send(
        "POST /style.css HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 99999999999\r\n\r\n");
    EXPECT_TRUE(refused.ReadAll().starts_with("HTTP/1.1 413 ")) << "too large";
    // An HTTP/1.0 client never gets "100" (it would not understand it).
    const std::string old =
        Exchange("POST /style.css HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\na=b");
    // Without the Expect answer, the reply begins at once with the status of the file.
    EXPECT_TRUE(old.starts_with("HTTP/1.1 200 OK\r\n")) << old;
}

// Receives a response of any length, keeping only its head and the last bytes of its body.
struct TLongReply {
    // Header lines up to the last CRLF, without the empty line.
    std::string Head;
    // Every body byte received, counted though not kept.
    std::int64_t BodyLength = 0;
    // The last TailSize bytes of the body.
    std::string Tail;
};

// Reads until the server closes, an error, or no data within TestSocket::WaitLimit. Until the
// blank line after the head arrives, bytes collect in pending; after that each read is counted and
// only the tail is kept, so a body of gigabytes needs no more memory than the 1 MiB buffer and the
// tail.
TLongReply ReceiveLong(TestSocket& Client, std::size_t TailSize)
{
    TLongReply reply;
    std::string pending;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        pollfd ready{Client.Fd, POLLIN, 0};
        if (::poll(&ready, 1, TestSocket::WaitLimit) <= 0)
            break;
        const auto n = ::recv(Client.Fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (reply.Head.empty()) {
            pending.append(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            // Keeps the CRLF of the last field, end + 2, and drops the blank line with end + 4, so
            // the rest of pending is the first piece of the body.
            reply.Head = pending.substr(0, end + 2);
            pending.erase(0, end + 4);
        } else {
            pending.append(buffer.data(), static_cast<std::size_t>(n));
        }
        reply.BodyLength += static_cast<std::int64_t>(pending.size());
        reply.Tail += pending;
        // Trims from the front so Tail keeps only the last TailSize bytes.
        if (reply.Tail.size() > TailSize)
            reply.Tail.erase(0, reply.Tail.size() - TailSize);
        pending.clear();
    }
    return reply;
}

// A site whose huge.bin is 5 GiB, sparse: the holes read as zeros and take no room on the disk.
// A marker stands at 4.5 GiB, another at the very end.
class SiteServerHugeFileTest : public SiteServerTest {
protected:
    // 5 GiB, 5368709120 bytes, past what 32 bits can count.
    static constexpr std::int64_t Size = 5LL << 30;
    // 4831838208, above 4 GiB.
    static constexpr std::int64_t MarkerAt = 9LL << 29;  // 4.5 GiB
    const std::string Marker = "MARKER-AT-4.5GiB";
    const std::string Tail = "THE-LAST-BYTES";

    // Setting the size without writing the space between leaves holes, so the file takes little
    // disk. A file system that refuses the size skips the test; the server is started here, so the
    // tests do not call Start.
    void SetUp() override
    {
        SiteServerTest::SetUp();
        try {
            TFileStream file(Tmp.Path + "/site/huge.bin", fmCreate | fmShareExclusive);
            file.SetSize(Size);
            file.SetPosition(MarkerAt);
            file.WriteBuffer(Marker.data(), static_cast<std::int64_t>(Marker.size()));
            file.SetPosition(Size - static_cast<std::int64_t>(Tail.size()));
            file.WriteBuffer(Tail.data(), static_cast<std::int64_t>(Tail.size()));
        } catch (const EStreamError& e) {
            GTEST_SKIP() << "the file system of " << Tmp.Path << " cannot hold a 5 GiB file: " << e.Message;
        }
        Start();
    }

    // Range(4831838208, 4831838223) gives "4831838208-4831838223", the 16 bytes of the marker.
    std::string Range(std::int64_t First, std::int64_t Last) const
    {
        return std::to_string(First) + "-" + std::to_string(Last);
    }
};

TEST_F(SiteServerHugeFileTest, RangesBeyondFourGibibytesAreServed)
{
    struct Case {
        std::int64_t First;
        std::string Body;
    };
    // The marker, 16 bytes at 4831838208, and the tail, 14 bytes from 5368709106 to 5368709119:
    // both offsets are above 4 GiB and would wrap if held in 32 bits.
    const Case cases[] = {{MarkerAt, Marker}, {Size - static_cast<std::int64_t>(Tail.size()), Tail}};
    for (const Case& c : cases) {
        const std::string range = Range(c.First, c.First + static_cast<std::int64_t>(c.Body.size()) - 1);
        const TReply part = ParseReply(
            Exchange("GET /huge.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=" + range + "\r\n\r\n"));
        EXPECT_TRUE(part.Head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part.Head;
        EXPECT_EQ("bytes " + range + "/" + std::to_string(Size), part.Field("Content-Range"));
        EXPECT_EQ(c.Body, part.Body) << range;
    }
    const TReply head = Get("/huge.bin", "HEAD");
    EXPECT_TRUE(head.Head.starts_with("HTTP/1.1 200 OK\r\n")) << head.Head;
    // HEAD gives the full 5368709120 bytes as its length.
    EXPECT_EQ(std::to_string(Size), head.Field("Content-Length"));
}

// Streams all 5 GiB, so it runs with the slow tests (ctest -L slow).
class SiteServerSlowTest : public SiteServerHugeFileTest {};

TEST_F(SiteServerSlowTest, AFileBeyondFourGibibytesIsServedWhole)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the whole 5 GiB take too long under the sanitizer";
#endif
    TestSocket client(Port);
    client.Send("GET /huge.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Only as many last bytes as the tail marker are kept, so the whole body is counted without
    // being held in memory.
    const TLongReply whole = ReceiveLong(client, Tail.size());
    EXPECT_TRUE(whole.Head.starts_with("HTTP/1.1 200 OK\r\n")) << whole.Head;
    // ReceiveLong keeps the head without its empty line, so one CRLF is added back for ParseReply.
    EXPECT_EQ(std::to_string(Size), ParseReply(whole.Head + "\r\n").Field("Content-Length"));
    EXPECT_EQ(Size, whole.BodyLength);
    // The last bytes received must be the tail written at the end, so nothing was lost or cut
    // short.
    EXPECT_EQ(Tail, whole.Tail);
}

}  // namespace
}  // namespace vorbel
