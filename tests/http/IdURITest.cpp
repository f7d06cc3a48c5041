/*
 * Checks the URI helpers. SplitUri breaks a target into protocol, credentials, host, port, path,
 * document, params and bookmark. DecodePercent turns %XX pairs into bytes. Two checks tell whether
 * a request target or a Host value is well formed. Each test walks a table of cases and tags every
 * failure with its input text, so a broken row is named in the output.
 */
#include "http/IdURI.h"

#include <gtest/gtest.h>

#include <string>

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
    // The first '=' or '?' ends the path part: Path runs to the last slash before it, so in
    // /x/y=1/z Path is /x/, Document is y and the later slash stays in Params. A bookmark after
    // '#' is kept apart from Params. Backslashes count as slashes, bracketed IPv6 hosts lose their
    // brackets, and an authority with no path gets Path '/'.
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
        // Host is preset so each case shows that SplitUri clears a field left from earlier use
        // when the input has no host.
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
        // Decoded is a std::string so a row can hold an embedded NUL byte, which a C string would
        // cut short.
        std::string Decoded;
    };
    // Only '%' followed by two hex digits, of either case, is decoded. A broken or cut-off escape
    // is copied literally and the scan resumes just after the '%', which is why %%41 gives %A. '+'
    // is left as it is, and a decoded %2e%2e is not resolved as a path step.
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

TEST(IdURITest, ARequestTargetHasNoBlankAndNoControlByte)
{
    struct Case {
        // Target is a std::string so a row can carry an embedded NUL byte.
        std::string Target;
        bool Sound;
    };
    // A space, each control byte tried and 0x7F make a target unsound, while raw bytes from 0x80
    // up, as in UTF-8 text, pass, and so does the empty target. The literals after \x1F and \x7F
    // are split because a hex escape would otherwise swallow the following b.
    const Case cases[] = {
        {"/", true},
        {"*", true},
        {"/a%20b?q=%00", true},
        {"/\xD0\x9F\xD1\x80\xD0\xB8.html", true},
        {"http://host:8080/x?y#z", true},
        {"", true},
        {"/a b", false},
        {" /", false},
        {"/a\tb", false},
        {std::string("/a\0b", 4), false},
        {"/a\rb", false},
        {"/a\x0B", false},
        {"/a\x1F"
         "b",
         false},
        {"/a\x7F"
         "b",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Sound, IsSoundRequestTarget(c.Target)) << c.Target;
}

TEST(IdURITest, AHostIsANameOrAddressWithAnOptionalPort)
{
    struct Case {
        const char* Value;
        bool Sound;
    };
    // A sound host is either an unbracketed name of letters, digits, the listed punctuation and
    // complete %XX escapes, or a bracketed IPv6 or vN.x literal, and may end in ':' with digits or
    // an empty port. '@', '/', blanks, raw bytes over 0x7F, a second port, a broken escape and an
    // unbracketed ::1 are refused, while the empty value passes.
    const Case cases[] = {
        {"localhost", true},
        {"127.0.0.1:8080", true},
        {"xn--e1afmkfd.xn--p1ai", true},
        {"a_b-c~d.!$&'()*+,;=", true},
        {"caf%C3%A9.test", true},
        {"[::1]", true},
        {"[fe80::1:2]:80", true},
        {"[::ffff:192.0.2.1]", true},
        {"[v1.a:b]", true},
        {"example.test:", true},
        {"", true},
        {"a b", false},
        {"127.0.0.1/x", false},
        {"a\tb", false},
        {"user@host", false},
        {"host:8o", false},
        {"host:80:81", false},
        {"a%4", false},
        {"a%zz", false},
        {"h\x7F", false},
        {"caf\xC3\xA9.test", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[]", false},
        {"[g::1]", false},
        {"[v1]", false},
        {"[v.a]", false},
        {"::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Sound, IsSoundHost(c.Value)) << c.Value;
}

}  // namespace
}  // namespace vorbel
