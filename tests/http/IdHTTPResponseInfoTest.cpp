/*
 * Unit tests for TIdHTTPResponseInfo: default field values, status-code reason texts, the order
 * and content of built header lines, Content-Range formatting, the 401 challenge made from
 * AuthRealm, and ownership of the content stream. Most tests build a response with no connection
 * and inspect RawHeaders through BuiltLines. IdHTTPResponseInfoSendTest then runs a real server
 * whose OnCommandGet handler sends headers, default pages and files, and compares the exact bytes
 * that come back.
 */
#include "http/IdHTTPResponseInfo.h"

#include "http/HTTPServerFixture.h"
#include "http/IdHTTPDate.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace vorbel {
namespace {

using test::ResponseHead;

// The header lines built, but for the line with the current date that every response carries.
std::vector<std::string> BuiltLines(TIdHTTPResponseInfo& Response)
{
    // BuildRawHeaders fills RawHeaders again from the fields. The filter drops only a Date line
    // whose value is the current time, so a Date set on purpose, as in the 1994 test, stays in the
    // expected list.
    Response.BuildRawHeaders();
    std::vector<std::string> lines;
    for (const std::string& line : Response.RawHeaders)
        if (!line.starts_with("Date: ") || !test::IsCurrentHttpDate(line.substr(6)))
            lines.push_back(line);
    return lines;
}

// A stream that reports when it is freed.
class TWatchedStream : public TMemoryStream {
public:
    // Holds a reference to the caller's flag, so that bool must outlive the stream; the tests keep
    // it in an outer scope.
    explicit TWatchedStream(bool& AFreed) : Freed(AFreed) {}
    ~TWatchedStream() override { Freed = true; }

private:
    bool& Freed;
};

TEST(IdHTTPResponseInfoTest, NewResponseIsAnEmpty200Page)
{
    // Both constructor arguments are null in the unit tests; SendHeader on such a response throws
    // "Not Connected".
    TIdHTTPResponseInfo response(nullptr, nullptr);
    EXPECT_EQ(200, response.GetResponseNo());
    EXPECT_EQ("OK", response.ResponseText);
    EXPECT_EQ("text/html", response.ContentType);
    EXPECT_EQ("Vorbel/1.0", response.Server);
    EXPECT_EQ(-1, response.GetContentLength());
    EXPECT_FALSE(response.GetCloseAfterResponse());
    EXPECT_FALSE(response.HeaderHasBeenWritten);
    EXPECT_EQ("", response.ContentText);
    EXPECT_EQ(nullptr, response.GetContentStream());
    EXPECT_EQ("", response.Connection);
    EXPECT_EQ(0, response.Cookies.Count());
    EXPECT_FALSE(response.RawHeaders.FoldLines);
}

TEST(IdHTTPResponseInfoTest, StatusCodesSetTheirReasonText)
{
    struct Case {
        int Code;
        const char* Text;
    };
    // Codes without their own text, including 299 inside the 2xx range, 0 and 600, all get
    // "Unknown Response Code".
    const Case cases[] = {
        {100, "Continue"},
        {200, "OK"},
        {203, "Non-authoritative Information"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Moved Temporarily"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method not allowed"},
        {413, "Request Entity To Long"},
        {414, "URI Too Long"},
        {500, "Internal Server Error"},
        {504, "Gateway timeout"},
        {505, "HTTP version not supported"},
        {299, "Unknown Response Code"},
        {0, "Unknown Response Code"},
        {600, "Unknown Response Code"},
    };
    for (const auto& c : cases) {
        TIdHTTPResponseInfo response(nullptr, nullptr);
        response.SetResponseNo(c.Code);
        EXPECT_EQ(c.Code, response.GetResponseNo());
        EXPECT_EQ(c.Text, response.ResponseText) << c.Code;
        // Setting any code, error codes included, leaves close-after-response off.
        EXPECT_FALSE(response.GetCloseAfterResponse()) << c.Code;
    }
}

TEST(IdHTTPResponseInfoTest, NotFoundKeepsAKeptConnection)
{
    TIdHTTPResponseInfo response(nullptr, nullptr);
    // Turning close-after-response off writes "keep-alive" into Connection; a later
    // SetResponseNo(404) changes neither.
    response.SetCloseAfterResponse(false);
    EXPECT_EQ("keep-alive", response.Connection);
    response.SetResponseNo(404);
    EXPECT_FALSE(response.GetCloseAfterResponse());
    EXPECT_EQ("keep-alive", response.Connection);
}

TEST(IdHTTPResponseInfoTest, HeaderLinesForWhatTheSiteServerProduces)
{
    struct Case {
        const char* Name;
        const char* ContentType;
        std::int64_t ContentLength;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"file",
         "",
         1234,
         {"Connection: close", "Content-Length: 1234", "Server: Vorbel/1.0",
          "X-Content-Type-Options: nosniff"}},
        {"empty file",
         "",
         0,
         {"Connection: close", "Content-Length: 0", "Server: Vorbel/1.0", "X-Content-Type-Options: nosniff"}},
        {"nothing found",
         "text/html",
         -1,
         {"Connection: close", "Content-Type: text/html", "Server: Vorbel/1.0",
          "X-Content-Type-Options: nosniff"}},
        {"handler error",
         "text/html",
         5,
         {"Connection: close", "Content-Type: text/html", "Content-Length: 5", "Server: Vorbel/1.0",
          "X-Content-Type-Options: nosniff"}},
    };
    for (const auto& c : cases) {
        TIdHTTPResponseInfo response(nullptr, nullptr);
        // Every case closes, so each list starts with "Connection: close". An empty ContentType
        // writes no Content-Type line, and a length of -1 writes no Content-Length line, while 0
        // still writes one.
        response.SetCloseAfterResponse(true);
        response.ContentType = c.ContentType;
        response.SetContentLength(c.ContentLength);
        EXPECT_EQ(c.Lines, BuiltLines(response)) << c.Name;
    }
}

TEST(IdHTTPResponseInfoTest, EveryFieldHasItsLineInLayerOrder)
{
    TIdHTTPResponseInfo response(nullptr, nullptr);
    response.SetCloseAfterResponse(false);
    response.ContentVersion = "1";
    response.ContentEncoding = "gzip";
    response.ContentLanguage = "en";
    response.SetContentLength(10);
    response.CacheControl = "no-cache";
    // TDateTime counts whole days, so date + 1 and date - 1 below are the next and the previous
    // midnight: 7 and 5 November.
    TDateTime date = 0;
    TryEncodeDate(1994, 11, 6, date);
    response.Date = date;
    response.Expires = date + 1;
    response.LastModified = date - 1;
    response.Pragma = "no-cache";
    response.CustomHeaders.Add("X-One: 1");
    response.CustomHeaders.Add("Pragma: again");
    response.ContentRangeStart = 0;
    response.ContentRangeEnd = 9;
    response.ContentRangeInstanceLength = 100;
    response.AcceptRanges = "bytes";
    response.Location = "/docs/";
    // An empty Server writes no Server line, which is why none appears in the expected list.
    response.Server = "";
    // Date is set explicitly here, so BuiltLines keeps its line; Last-Modified comes after
    // Location at the very end.
    EXPECT_EQ((std::vector<std::string>{
                  "Connection: keep-alive",
                  "Content-Version: 1",
                  "Content-Encoding: gzip",
                  "Content-Language: en",
                  "Content-Type: text/html",
                  "Content-Length: 10",
                  "Cache-control: no-cache",
                  "Date: Sun, 06 Nov 1994 00:00:00 GMT",
                  "Expires: Mon, 07 Nov 1994 00:00:00 GMT",
                  "Pragma: no-cache",
                  "X-One: 1",
                  "Pragma: again",
                  "Content-Range: bytes 0-9/100",
                  "Accept-Ranges: bytes",
                  "X-Content-Type-Options: nosniff",
                  "Location: /docs/",
                  "Last-Modified: Sat, 05 Nov 1994 00:00:00 GMT",
              }),
              BuiltLines(response));
}

TEST(IdHTTPResponseInfoTest, ContentRangeWritesStarsForUnknownParts)
{
    struct Case {
        std::int64_t Start;
        std::int64_t End;
        std::int64_t Length;
        const char* Line;  // "" when no line is written
    };
    // A range of 0-0 writes "*" in place of the range, an instance length of 0 writes "*" for the
    // total, and start 5 with end 0 and length 0 writes no line at all. Values above 32 bits are
    // printed in full.
    const Case cases[] = {
        {0, 99, 1000, "bytes 0-99/1000"},
        {0, 0, 1000, "bytes */1000"},
        {10, 99, 0, "bytes 10-99/*"},
        {5000000000LL, 5000000001LL, 6000000000LL, "bytes 5000000000-5000000001/6000000000"},
        {5, 0, 0, ""},
    };
    for (const auto& c : cases) {
        TIdHTTPResponseInfo response(nullptr, nullptr);
        response.ContentRangeStart = c.Start;
        response.ContentRangeEnd = c.End;
        response.ContentRangeInstanceLength = c.Length;
        response.BuildRawHeaders();
        EXPECT_EQ(c.Line, response.RawHeaders.HeaderValue("Content-Range")) << c.Line;
    }
}

TEST(IdHTTPResponseInfoTest, LongValuesAreNeverFolded)
{
    TIdHTTPResponseInfo response(nullptr, nullptr);
    // The value is more than 600 characters long with a blank in the middle. A new response has
    // RawHeaders.FoldLines off, so the value stays on one line. Its empty Connection field writes
    // no Connection line.
    response.Location = "/" + std::string(300, 'a') + " " + std::string(300, 'b');
    EXPECT_EQ((std::vector<std::string>{"Content-Type: text/html", "Server: Vorbel/1.0",
                                        "X-Content-Type-Options: nosniff", "Location: " + response.Location}),
              BuiltLines(response));
}

TEST(IdHTTPResponseInfoTest, AuthRealmTurnsTheResponseIntoAChallengeWithItsOwnLength)
{
    TIdHTTPResponseInfo response(nullptr, nullptr);
    response.SetCloseAfterResponse(false);
    response.ContentText = "secret page";
    // The 11 set for "secret page" does not survive: with AuthRealm set, BuildRawHeaders switches
    // to 401 and to the fixed page, and Content-Length becomes that page's size, 49.
    response.SetContentLength(static_cast<std::int64_t>(response.ContentText.size()));
    response.AuthRealm = "Site";
    const std::string page = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
    EXPECT_EQ((std::vector<std::string>{"Connection: keep-alive", "Content-Type: text/html",
                                        "Content-Length: " + std::to_string(page.size()),
                                        "Server: Vorbel/1.0", "X-Content-Type-Options: nosniff",
                                        "WWW-Authenticate: Basic realm=\"Site\""}),
              BuiltLines(response));
    EXPECT_EQ(401, response.GetResponseNo());
    EXPECT_EQ("Unauthorized", response.ResponseText);
    EXPECT_EQ(page, response.ContentText);

    // With no length set at all (-1), the challenge still gets a Content-Length line.
    TIdHTTPResponseInfo bare(nullptr, nullptr);
    bare.AuthRealm = "Site";
    bare.BuildRawHeaders();
    EXPECT_EQ(std::to_string(page.size()), bare.RawHeaders.HeaderValue("Content-Length"));
}

TEST(IdHTTPResponseInfoTest, TheContentStreamIsFreedWhenReleasedReplacedOrWithTheResponse)
{
    bool firstFreed = false;
    bool secondFreed = false;
    bool thirdFreed = false;
    {
        TIdHTTPResponseInfo response(nullptr, nullptr);
        // The response owns the stream it is given. ReleaseContent frees it and leaves null, a
        // replacement frees the stream before it, and the destructor frees whatever is left.
        response.SetContentStream(std::make_unique<TWatchedStream>(firstFreed));
        response.ReleaseContent();
        EXPECT_TRUE(firstFreed);
        EXPECT_EQ(nullptr, response.GetContentStream());
        response.SetContentStream(std::make_unique<TWatchedStream>(secondFreed));
        response.SetContentStream(std::make_unique<TWatchedStream>(thirdFreed));
        EXPECT_TRUE(secondFreed);
        EXPECT_FALSE(thirdFreed);
    }
    EXPECT_TRUE(thirdFreed);
}

TEST(IdHTTPResponseInfoTest, SendingWithoutAConnectionFails)
{
    TIdHTTPResponseInfo response(nullptr, nullptr);
    try {
        // With no connection, the first send already fails, before any header is marked as
        // written.
        response.SendHeader();
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ("Not Connected", e.Message);
    }
}

// Responses written by a handler over a real connection.
class IdHTTPResponseInfoSendTest : public test::HTTPServerFixture {
protected:
    void SetUp() override
    {
        HTTPServerFixture::SetUp();
        // Handle runs inside the server's request handling, not on the test thread, so it touches
        // shared data only through Lock.
        Server.OnCommandGet = [this](TIdContext& AContext, TIdHTTPRequestInfo& Request,
                                     TIdHTTPResponseInfo& Response) { Handle(AContext, Request, Response); };
        // The handler is set before Start, so no request can arrive without it.
        Start();
    }

    void Handle(TIdContext& AContext, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response)
    {
        std::string document = Request.Document;
        // The second SendHeader throws EIdHTTPHeaderAlreadyWritten, and its message becomes the
        // body sent after the first header.
        if (document == "/twice") {
            Response.SendHeader();
            try {
                Response.SendHeader();
            } catch (const EIdHTTPHeaderAlreadyWritten& e) {
                Response.ContentText = e.Message;
            }
        } else if (document == "/default-page") {
            Response.SendContent();
        } else {
            // "/file/<name>[?type]": the file of Folder, with that content type ("" when none).
            const std::string name = document.substr(6);
            Response.ContentType = Request.QueryParams;
            // SendFile returns the number of body bytes it sent; the HEAD case expects 0.
            const std::int64_t sent = Response.SendFile(*AContext.Connection, Folder.Path + "/" + name);
            std::lock_guard guard(Lock);
            Sent.push_back(sent);
        }
    }

    test::TempDir Folder;
    std::mutex Lock;
    std::vector<std::int64_t> Sent;
};

TEST_F(IdHTTPResponseInfoSendTest, TheHeaderGoesOnce)
{
    EXPECT_EQ(ResponseHead("200 OK").Then("Header has already been written."),
              Exchange("GET /twice HTTP/1.1\r\nHost: t\r\n\r\n"));
}

TEST_F(IdHTTPResponseInfoSendTest, SendContentWithNothingSetSendsAStatusPage)
{
    EXPECT_EQ(ResponseHead("200 OK").Then("<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n"),
              Exchange("GET /default-page HTTP/1.1\r\nHost: t\r\n\r\n"));
    // HEAD gets the same status line and header but no page.
    EXPECT_EQ(ResponseHead("200 OK").Then(), Exchange("HEAD /default-page HTTP/1.1\r\nHost: t\r\n\r\n"));
}

TEST_F(IdHTTPResponseInfoSendTest, SendFileSendsTheFileWithTheTypeOfItsExtension)
{
    Folder.Write("site.CSS", "body{}");
    Folder.Write("data.unknownext", "12345");
    Folder.Write("empty.html", "");
    struct Case {
        std::string Request;
        std::string Response;
        std::int64_t Sent;
    };
    // The expected responses show the extension matched in any case (".CSS"). An unknown extension
    // gives application/octet-stream, and a type given in the query wins over the extension. An
    // empty file still sends "Content-Length: 0", and HEAD reports the file's length while sending
    // nothing.
    const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: ";
    const std::string server = "\r\nServer: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    const Case cases[] = {
        {"GET /file/site.CSS?", ok + "text/css\r\nContent-Length: 6" + server + "body{}", 6},
        {"GET /file/data.unknownext?",
         ok + "application/octet-stream\r\nContent-Length: 5" + server + "12345", 5},
        {"GET /file/site.CSS?text/plain", ok + "text/plain\r\nContent-Length: 6" + server + "body{}", 6},
        {"GET /file/empty.html?", ok + "text/html\r\nContent-Length: 0" + server, 0},
        {"HEAD /file/site.CSS?", ok + "text/css\r\nContent-Length: 6" + server, 0},
    };
    std::vector<std::int64_t> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(c.Response, Exchange(c.Request + " HTTP/1.1\r\nHost: t\r\n\r\n")) << c.Request;
        expected.push_back(c.Sent);
    }
    // Sent is read only after the server has been switched off, with no handler still running.
    Server.SetActive(false);
    EXPECT_EQ(expected, Sent);
}

TEST_F(IdHTTPResponseInfoSendTest, AMissingFileBecomesAServerError)
{
    const std::string response = Exchange("GET /file/none.html? HTTP/1.1\r\nHost: t\r\n\r\n");
    // rfind with position 0 can only match at the very start, so this asserts the response begins
    // with the 500 status line.
    EXPECT_EQ(0u, response.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0)) << response;
    EXPECT_NE(std::string::npos, response.find("Cannot open file")) << response;
}

}  // namespace
}  // namespace vorbel
