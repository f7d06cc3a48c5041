#include "http/IdURI.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(IdURITest, SplitsTargetsIntoTheirParts)
{
    struct Case {
        const char* Text;
        const char* Protocol;
        const char* Username;
        const char* Password;
        const char* Host;
        const char* Port;
        const char* Path;
        const char* Document;
        const char* Params;
        const char* Bookmark;
    };
    const Case cases[] = {
        {"/dir/page.html", "", "", "", "", "", "/dir/", "page.html", "", ""},
        {"/", "", "", "", "", "", "/", "", "", ""},
        {"", "", "", "", "", "", "", "", "", ""},
        {"page.html", "", "", "", "", "", "", "page.html", "", ""},
        {"/dir/", "", "", "", "", "", "/dir/", "", "", ""},
        {"\\dir\\page.html", "", "", "", "", "", "/dir/", "page.html", "", ""},
        {"/a=b%20c", "", "", "", "", "", "/", "a", "=b%20c", ""},
        {"/x/y=1/z", "", "", "", "", "", "/x/", "y", "=1/z", ""},
        {"/p?q=1", "", "", "", "", "", "/", "p", "?q=1", ""},
        {"/p=1#top", "", "", "", "", "", "/", "p", "=1", "top"},
        {"http://host.test/dir/x.html", "http", "", "", "host.test", "", "/dir/", "x.html", "", ""},
        {"http://user:pw@host.test:8080/x", "http", "user", "pw", "host.test", "8080", "/", "x", "", ""},
        {"http://:pw@host.test/x", "http", "", "", "host.test", "", "/", "x", "", ""},
        {"http://[::1]:8080/x", "http", "", "", "::1", "8080", "/", "x", "", ""},
        {"http://[::1]/", "http", "", "", "::1", "", "/", "", "", ""},
        {"http://host.test", "http", "", "", "host.test", "", "/", "", "", ""},
        {"http://host.test/d/x.html#part", "http", "", "", "host.test", "", "/d/", "x.html", "", "part"},
        {"http://host.test/d/x=1#part", "http", "", "", "host.test", "", "/d/", "x", "=1", "part"},
    };
    for (const auto& c : cases) {
        TIdURI uri;
        uri.Host = "stale";
        uri.SplitUri(c.Text);
        EXPECT_EQ(c.Protocol, uri.Protocol) << c.Text;
        EXPECT_EQ(c.Username, uri.Username) << c.Text;
        EXPECT_EQ(c.Password, uri.Password) << c.Text;
        EXPECT_EQ(c.Host, uri.Host) << c.Text;
        EXPECT_EQ(c.Port, uri.Port) << c.Text;
        EXPECT_EQ(c.Path, uri.Path) << c.Text;
        EXPECT_EQ(c.Document, uri.Document) << c.Text;
        EXPECT_EQ(c.Params, uri.Params) << c.Text;
        EXPECT_EQ(c.Bookmark, uri.Bookmark) << c.Text;
    }
}

TEST(IdURITest, DecodePercentDecodesHexPairsAndKeepsBrokenOnesLiteral)
{
    struct Case {
        const char* Text;
        std::string Decoded;
    };
    const Case cases[] = {
        {"/a%20b.html", "/a b.html"},
        {"%41%42", "AB"},
        {"%4a%4A", "JJ"},
        {"/a%zzb", "/a%zzb"},
        {"%4z-", "%4z-"},
        {"50%off.html", "50%off.html"},
        {"/index.html%", "/index.html%"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%4", "%4"},
        {"a+b%2B", "a+b+"},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"/%2e%2e/x", "/../x"},
        {"%00x", std::string("\0x", 2)},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Decoded, DecodePercent(c.Text)) << c.Text;
}

}  // namespace
}  // namespace vorbel
