/*
 * Checks ParseRequest, which builds a TIdHTTPRequestInfo from a request line, header lines and a
 * body. It yields the command and its type, the version, a percent-decoded Document, the raw
 * QueryParams and the decoded Params list. It also fills the header fields, the cookies and Basic
 * credentials. A url-encoded form body is kept in PostStream and FormParams and joined ahead of
 * the query in UnparsedParams before decoding. Parse supplies empty headers and body and turns
 * parameter decoding on unless told otherwise.
 */
#include "http/IdHTTPRequestInfo.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

// Joins the items with "|" so a whole list compares as one string. An empty list gives "", and an
// empty item shows as nothing between two bars.
std::string Joined(const TStringList& List)
{
    std::string text;
    for (int i = 0; i < List.Count(); ++i)
        text += (i > 0 ? "|" : "") + List[i];
    return text;
}

std::unique_ptr<TIdHTTPRequestInfo> Parse(const std::string& Line,
                                          const std::vector<std::string>& Headers = {},
                                          const std::string& Body = {}, bool ParseParams = true)
{
    return ParseRequest(Line, Headers, Body, ParseParams);
}

// The command is upper-cased and mapped to a type, and any unlisted name, including "UNKNOWN", is
// Unknown. With a single space the second word is taken as the version, so "GET /" has Version "/"
// and an empty Document. Backslashes become slashes. Escapes are decoded with no path clean-up, so
// "%2e%2e" stays as "..", and an invalid escape is kept as written. An absolute target loses its
// scheme and host. The query starts at the first "?". In Params "+" becomes a space, empty items
// between "&" are kept, and a trailing "&" adds nothing.
TEST(IdHTTPRequestInfoTest, RequestLineGivesCommandDocumentAndQuery)
{
    struct Case {
        const char* Line;
        const char* Command;
        TIdCommandType Type;
        const char* Version;
        std::string Document;
        const char* QueryParams;
        const char* Params;
    };
    using T = TIdCommandType;
    const Case cases[] = {
        {"GET /a%20b.html HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/a b.html", "", ""},
        {"get /x HTTP/1.0", "GET", T::Get, "HTTP/1.0", "/x", "", ""},
        {"GET /", "GET", T::Get, "/", "", "", ""},
        {"GET /dir\\page.html HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/dir/page.html", "", ""},
        {"GET /p?a=1&b=x+y&c=%41 HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/p", "a=1&b=x+y&c=%41",
         "a=1|b=x y|c=A"},
        {"GET /p?a&&b& HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/p", "a&&b&", "a||b"},
        {"GET /p?x=1?y=2 HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/p", "x=1?y=2", "x=1?y=2"},
        {"GET /a%zzb HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/a%zzb", "", ""},
        {"GET /a=b%20c HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/a=b%20c", "", ""},
        {"GET /%2e%2e/x HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/../x", "", ""},
        {"GET /caf%C3%A9.html HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/caf\xC3\xA9.html", "", ""},
        {"GET /%00x HTTP/1.1", "GET", T::Get, "HTTP/1.1", std::string("/\0x", 3), "", ""},
        {"GET http://host.test/d/x.html HTTP/1.1", "GET", T::Get, "HTTP/1.1", "/d/x.html", "", ""},
        {"HEAD /index.html HTTP/1.1", "HEAD", T::Head, "HTTP/1.1", "/index.html", "", ""},
        {"POST /f HTTP/1.1", "POST", T::Post, "HTTP/1.1", "/f", "", ""},
        {"DELETE /x HTTP/1.1", "DELETE", T::Delete, "HTTP/1.1", "/x", "", ""},
        {"PUT /x HTTP/1.1", "PUT", T::Put, "HTTP/1.1", "/x", "", ""},
        {"TRACE / HTTP/1.1", "TRACE", T::Trace, "HTTP/1.1", "/", "", ""},
        {"OPTIONS * HTTP/1.1", "OPTIONS", T::Options, "HTTP/1.1", "*", "", ""},
        {"FOO / HTTP/1.1", "FOO", T::Unknown, "HTTP/1.1", "/", "", ""},
        {"UNKNOWN / HTTP/1.1", "UNKNOWN", T::Unknown, "HTTP/1.1", "/", "", ""},
        {" / HTTP/1.1", "", T::Unknown, "HTTP/1.1", "/", "", ""},
    };
    for (const auto& c : cases) {
        const auto request = Parse(c.Line);
        // RawHTTPCommand keeps the line exactly as given.
        EXPECT_EQ(c.Line, request->RawHTTPCommand);
        EXPECT_EQ(c.Command, request->Command) << c.Line;
        EXPECT_EQ(c.Type, request->CommandType) << c.Line;
        EXPECT_EQ(c.Version, request->Version) << c.Line;
        EXPECT_EQ(c.Document, request->Document) << c.Line;
        EXPECT_EQ(c.QueryParams, request->QueryParams) << c.Line;
        EXPECT_EQ(c.Params, Joined(request->Params)) << c.Line;
    }
}

// A line with no space throws EIdHTTPErrorParsingCommand with this fixed message, and ADD_FAILURE
// runs only if nothing was thrown.
TEST(IdHTTPRequestInfoTest, ALineWithoutASpaceIsNoRequest)
{
    for (const char* line : {"GET", "", "GET/index.html"}) {
        try {
            Parse(line);
            ADD_FAILURE() << "no error for '" << line << "'";
        } catch (const EIdHTTPErrorParsingCommand& e) {
            EXPECT_EQ("Error in parsing command.", e.Message);
        }
    }
}

TEST(IdHTTPRequestInfoTest, HeadersFillTheRequestFields)
{
    // A line starting with a space continues the header above it, so Accept-Language spans two
    // lines. Range loses its "bytes=" prefix.
    const auto request =
        Parse("GET / HTTP/1.1", {"Host: localhost:8080", "User-Agent: Test/1.0", "Accept: text/css",
                                 "Accept-Charset: utf-8", "Accept-Encoding: gzip, br",
                                 "Accept-Language: en-GB,", " en;q=0.8", "Referer: http://localhost/",
                                 "From: a@b.test", "Range: bytes=0-99", "Connection: keep-alive"});
    EXPECT_EQ("localhost:8080", request->Host);
    EXPECT_EQ("Test/1.0", request->UserAgent);
    EXPECT_EQ("text/css", request->Accept);
    EXPECT_EQ("utf-8", request->AcceptCharSet);
    EXPECT_EQ("gzip, br", request->AcceptEncoding);
    EXPECT_EQ("en-GB, en;q=0.8", request->AcceptLanguage);
    EXPECT_EQ("http://localhost/", request->Referer);
    EXPECT_EQ("a@b.test", request->From);
    EXPECT_EQ("0-99", request->Range);
    EXPECT_EQ("keep-alive", request->Connection);
}

TEST(IdHTTPRequestInfoTest, AbsentHeadersLeaveEmptyFieldsNotDefaults)
{
    // The defaults of a fresh object do not survive parsing. Accept becomes empty when absent,
    // "Range: bytes" without "=" gives an empty Range, and with no Authorization header there are
    // no credentials.
    TIdHTTPRequestInfo fresh;
    EXPECT_EQ("text/html, */*", fresh.Accept);
    EXPECT_EQ(-1, fresh.GetContentLength());
    EXPECT_EQ(TIdCommandType::Unknown, fresh.CommandType);

    const auto request = Parse("GET / HTTP/1.1", {"Range: bytes"});
    EXPECT_EQ("", request->Accept);
    EXPECT_EQ("", request->UserAgent);
    EXPECT_EQ("", request->Referer);
    EXPECT_EQ("", request->Host);
    EXPECT_EQ("", request->Range);
    EXPECT_FALSE(request->AuthExists);
    EXPECT_EQ(0, request->Cookies.Count());
}

TEST(IdHTTPRequestInfoTest, HostComesFromAnAbsoluteTargetOnlyWithoutAHostHeader)
{
    // The target's host is used only when no Host header is given. The port is dropped and IPv6
    // brackets are removed.
    EXPECT_EQ("host.test", Parse("GET http://host.test:81/x HTTP/1.1")->Host);
    EXPECT_EQ("header.test", Parse("GET http://host.test/x HTTP/1.1", {"Host: header.test"})->Host);
    EXPECT_EQ("::1", Parse("GET http://[::1]:81/x HTTP/1.1")->Host);
}

TEST(IdHTTPRequestInfoTest, FormBodiesJoinTheQueryWhenTheTypeIsExactlyUrlEncoded)
{
    struct Case {
        const char* ContentType;
        const char* Params;
    };
    // The body joins Params only when Content-Type is exactly the url-encoded type, in any case,
    // so even a charset parameter keeps it out. FormParams and UnparsedParams are filled either
    // way, and QueryParams stays the query alone.
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "x=1|y=2"},
        {"APPLICATION/X-WWW-FORM-URLENCODED", "x=1|y=2"},
        {"application/x-www-form-urlencoded; charset=UTF-8", "y=2"},
        {"text/plain", "y=2"},
    };
    for (const auto& c : cases) {
        const auto request =
            Parse("POST /f?y=2 HTTP/1.1",
                  {std::string("Content-Type: ") + c.ContentType, "Content-Length: 3"}, "x=1");
        EXPECT_EQ("x=1", request->FormParams) << c.ContentType;
        EXPECT_EQ("x=1&y=2", request->UnparsedParams) << c.ContentType;
        EXPECT_EQ("y=2", request->QueryParams) << c.ContentType;
        EXPECT_EQ(c.Params, Joined(request->Params)) << c.ContentType;
        EXPECT_EQ("/f", request->Document) << c.ContentType;
    }
}

TEST(IdHTTPRequestInfoTest, BodyStaysInThePostStreamFromItsStart)
{
    // The body is taken even without a Content-Length. It keeps its NUL byte, and PostStream is
    // left at position 0 with all 7 bytes.
    const std::string body("a\0b=c&d", 7);
    const auto request = Parse("POST / HTTP/1.1", {"Content-Type: application/x-www-form-urlencoded"}, body);
    EXPECT_EQ(body, request->FormParams);
    EXPECT_EQ(body, request->UnparsedParams);
    ASSERT_NE(nullptr, request->PostStream);
    EXPECT_EQ(0, request->PostStream->GetPosition());
    EXPECT_EQ(7, request->PostStream->GetSize());
    EXPECT_EQ(std::string("a\0b=c|d", 7), Joined(request->Params));
}

TEST(IdHTTPRequestInfoTest, ParamsAreLeftAloneWhenParsingIsOff)
{
    // With decoding off, QueryParams is still filled but Params stays empty.
    const auto request = Parse("GET /p?a=1 HTTP/1.1", {}, {}, false);
    EXPECT_EQ("a=1", request->QueryParams);
    EXPECT_EQ(0, request->Params.Count());
}

TEST(IdHTTPRequestInfoTest, DecodeParamsReplacesTheList)
{
    // Old entries are removed first. A leading "&" gives an empty first item, while the trailing
    // one adds none, and an empty string leaves no items.
    TIdHTTPRequestInfo request;
    request.Params.Add("old");
    request.DecodeParams("&a=%41+b&");
    EXPECT_EQ("|a=A b", Joined(request.Params));
    EXPECT_EQ("A b", request.Params.Values("a"));
    request.DecodeParams("");
    EXPECT_EQ(0, request.Params.Count());
}

TEST(IdHTTPRequestInfoTest, CookieHeadersSplitAtSemicolons)
{
    struct Case {
        std::vector<std::string> Headers;
        const char* Cookies;  // name=value pairs joined by "|"
    };
    // Every Cookie header counts, whatever its case, and continuation lines belong to the header
    // above them. Items split at ";" and lose leading blanks but keep trailing ones. A leading or
    // doubled ";" gives an empty cookie, while a trailing ";" gives none. The value starts after
    // the first "=", and an item without "=" has an empty value.
    const Case cases[] = {
        {{"Cookie: a=1; b=2"}, "a=1|b=2"},
        {{"Cookie: a=1;b=2;"}, "a=1|b=2"},
        {{"Cookie: a=1", "Host: h", "cookie: b=2; c=x=y"}, "a=1|b=2|c=x=y"},
        {{"Cookie: lone"}, "lone="},
        {{"Cookie: a=1;; b=2"}, "a=1|=|b=2"},
        {{"Cookie:"}, ""},
        {{"Cookie: a=1 ;  \t b=2 ; "}, "a=1 |b=2 "},
        {{"Cookie: a=1;", " b=2", "Cookie: ;c"}, "a=1|b=2|=|c="},
    };
    for (const auto& c : cases) {
        const auto request = Parse("GET / HTTP/1.1", c.Headers);
        std::string cookies;
        for (int i = 0; i < request->Cookies.Count(); ++i)
            cookies += (i > 0 ? "|" : "") + request->Cookies[i].CookieName + "=" + request->Cookies[i].Value;
        EXPECT_EQ(c.Cookies, cookies) << c.Headers[0];
    }
}

TEST(IdHTTPRequestInfoTest, BasicCredentialsSplitAtTheFirstColon)
{
    struct Case {
        const char* Authorization;
        const char* Username;
        const char* Password;
    };
    // The scheme matches in any case, and the decoded text splits at the first colon. Without a
    // colon the password is empty, and "Basic" alone still sets AuthExists with empty credentials.
    const Case cases[] = {
        {"Basic dXNlcjpwYXNz", "user", "pass"},       // user:pass
        {"basic dXNlcjpwYTpzcw==", "user", "pa:ss"},  // user:pa:ss
        {"Basic bm9jb2xvbg==", "nocolon", ""},        // nocolon
        {"Basic OnNlY3JldA==", "", "secret"},         // :secret
        {"Basic", "", ""},
    };
    for (const auto& c : cases) {
        const auto request = Parse("GET / HTTP/1.1", {std::string("Authorization: ") + c.Authorization});
        EXPECT_TRUE(request->AuthExists) << c.Authorization;
        EXPECT_EQ(c.Username, request->AuthUsername) << c.Authorization;
        EXPECT_EQ(c.Password, request->AuthPassword) << c.Authorization;
    }
}

TEST(IdHTTPRequestInfoTest, OtherAuthorizationSchemesAreIgnored)
{
    // A page's script may send a token of its own with every fetch; the request stays answerable.
    for (const char* value : {"Bearer abc", "Digest username=x", "Basicx dXNlcjpwYXNz"}) {
        // Other schemes, and "Basicx", set AuthExists but leave both credentials empty. A value of
        // blanks alone counts as no Authorization at all.
        const auto request = Parse("GET / HTTP/1.1", {std::string("Authorization: ") + value});
        EXPECT_TRUE(request->AuthExists) << value;
        EXPECT_EQ("", request->AuthUsername) << value;
        EXPECT_EQ("", request->AuthPassword) << value;
    }
    EXPECT_FALSE(Parse("GET / HTTP/1.1", {"Authorization:  "})->AuthExists);
}

}  // namespace
}  // namespace vorbel
