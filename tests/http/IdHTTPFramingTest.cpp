/*
 * Checks the HTTP/1.x request-head rules. CheckRequestHead takes the target, version and header
 * lines and returns a TIdRequestFraming. Its Refusal field is 0 when the head is accepted, and
 * otherwise the status to answer with: 505 for a well-formed version outside 1.x, 501 when a
 * transfer coding other than chunked comes before chunked, and 400 for any other head that is
 * malformed or that two readers could frame differently. Body tells whether the body has no
 * framing, a Content-Length or chunked coding. ReadChunkSize parses chunk-size lines, and
 * ConnectionHasOption looks for a token in a Connection list.
 */
#include "http/IdHTTPFraming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbel {
namespace {

// Copies the lines into a TStringList. The target defaults to "/" for tests that only care about
// headers.
TIdRequestFraming Check(const std::string& Version, const std::vector<std::string>& Lines,
                        const std::string& Target = "/")
{
    TStringList headers;
    for (const std::string& line : Lines)
        headers.Add(line);
    return CheckRequestHead(Target, Version, headers);
}

// HTTP/1.0 needs no Host, and a minor version up to 9 is accepted. Header names match in any case.
// Transfer-Encoding items are trimmed, matched in any case and empty items are skipped. Values may
// hold tabs, escape bytes and 8-bit bytes, and a Content-Length may have leading zeros and
// surrounding blanks.
TEST(IdHTTPFramingTest, SoundHeadsTellHowTheirBodyIsFramed)
{
    using F = TIdBodyFraming;
    struct Case {
        const char* Version;
        std::vector<std::string> Lines;
        F Body;
    };
    const Case cases[] = {
        {"HTTP/1.1", {"Host: a"}, F::None},
        {"HTTP/1.0", {}, F::None},
        {"HTTP/1.9", {"host: a"}, F::None},
        {"HTTP/1.1", {"Host: a", "Content-Length: 12"}, F::Length},
        {"HTTP/1.1", {"Host: a", "transfer-encoding:  Chunked "}, F::Chunked},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: ,chunked,"}, F::Chunked},
        {"HTTP/1.1", {"Host: a", "X-Tab:\tvalue\twith tabs", "X-Esc: \x1B[31m", "X-Empty:"}, F::None},
        {"HTTP/1.1", {"Host: a", "X-Eight-Bit: caf\xC3\xA9"}, F::None},
        {"HTTP/1.1", {"Host: a", "Content-Length: \t007 "}, F::Length},
    };
    for (const auto& c : cases) {
        const TIdRequestFraming framing = Check(c.Version, c.Lines);
        EXPECT_EQ(0, framing.Refusal) << c.Version << ' ' << c.Lines.size();
        EXPECT_EQ(c.Body, framing.Body) << c.Version << ' ' << c.Lines.size();
    }
}

// HTTP/1.1 needs exactly one Host, and a repeated Host is refused in any version, whatever its
// case. Folded lines, a missing or empty name, a quote in a name, and NUL or CR in a value are
// refused. A repeated Content-Length is refused even when both copies match, as is a
// Content-Length together with chunked. Chunked must appear once and come last, counted across
// repeated headers. HTTP/1.0 may not use Transfer-Encoding.
TEST(IdHTTPFramingTest, HeadsThatCouldBeReadTwoWaysAreRefused)
{
    struct Case {
        const char* Version;
        std::vector<std::string> Lines;
        int Refusal;
    };
    const Case cases[] = {
        {"HTTP/2.0", {"Host: a"}, 505},
        {"HTTP/0.9", {"Host: a"}, 505},
        {"HTTP/1.10", {"Host: a"}, 400},
        {"HTTP/1", {"Host: a"}, 400},
        {"HTTPS/1.1", {"Host: a"}, 400},
        {"/", {}, 400},
        {"HTTP/1.1", {}, 400},
        {"HTTP/1.1", {"Host: a", "Host: a"}, 400},
        {"HTTP/1.0", {"Host: a", "HOST: b"}, 400},
        {"HTTP/1.1", {"Host: a", " folded"}, 400},
        {"HTTP/1.1", {"Host: a", "\tfolded"}, 400},
        {"HTTP/1.1", {"Host: a", ": no name"}, 400},
        {"HTTP/1.1", {"Host: a", "No-Colon"}, 400},
        {"HTTP/1.1", {"Host: a", "Bad\"Name: x"}, 400},
        {"HTTP/1.1", {"Host: a", std::string("X: a\0b", 6)}, 400},
        {"HTTP/1.1", {"Host: a", "X: a\rb"}, 400},
        {"HTTP/1.1", {"Host: a", "Content-Length: 1", "Content-Length: 1"}, 400},
        {"HTTP/1.1", {"Host: a", "Content-Length: 1", "Transfer-Encoding: chunked"}, 400},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: gzip"}, 400},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding:"}, 400},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: chunked", "Transfer-Encoding: gzip"}, 400},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: chunked, chunked"}, 400},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: gzip, chunked"}, 501},
        {"HTTP/1.1", {"Host: a", "Transfer-Encoding: gzip", "Transfer-Encoding: chunked"}, 501},
        {"HTTP/1.0", {"Transfer-Encoding: chunked"}, 400},
    };
    for (const auto& c : cases) {
        // Names each failure by its version and last header line, since the cases have no other
        // label.
        const std::string shown = std::string(c.Version) + " " + (c.Lines.empty() ? "" : c.Lines.back());
        EXPECT_EQ(c.Refusal, Check(c.Version, c.Lines).Refusal) << shown;
    }
}

// Shapes that one reader takes for the end of a field or of the line and another does not (the
// rules themselves are tested with IsSoundRequestTarget and IsSoundHost).
TEST(IdHTTPFramingTest, ATargetOrHostThatIsNoneIsRefused)
{
    struct Case {
        const char* Version;
        std::string Target;
        std::string Host;
        int Refusal;
    };
    // Escapes and a bracketed IPv6 host with a port are accepted, and blanks around the host are
    // trimmed. Space, NUL, CR or DEL in the target, and a space or slash in the host, give 400.
    // The version is checked first, so HTTP/2.0 with a bad target gives 505.
    const Case cases[] = {
        {"HTTP/1.1", "/a%20b", "Host: [::1]:8080", 0}, {"HTTP/1.1", "/", "Host: \t a \t", 0},
        {"HTTP/1.1", "/a b", "Host: a", 400},          {"HTTP/1.1", std::string("/a\0b", 4), "Host: a", 400},
        {"HTTP/1.1", "/a\rb", "Host: a", 400},         {"HTTP/1.1", "/a\x7F", "Host: a", 400},
        {"HTTP/1.1", "/", "Host: a b", 400},           {"HTTP/1.1", "/", "Host: 127.0.0.1/x", 400},
        {"HTTP/1.0", "/", "Host: 127.0.0.1/x", 400},   {"HTTP/2.0", "/a b", "Host: a", 505},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Refusal, Check(c.Version, {c.Host}, c.Target).Refusal) << c.Target << ' ' << c.Host;
}

TEST(IdHTTPFramingTest, ContentLengthIsDigitsAlone)
{
    // Only space and tab are trimmed, so a vertical tab or form feed next to the digits is
    // refused. Signs, lists, hex, an empty value and a trailing semicolon are refused too.
    const char* const refused[] = {"5\x0B",
                                   "5\x0C",
                                   "\x0B"
                                   "5",
                                   "+5",
                                   "-1",
                                   "5 5",
                                   "5,5",
                                   "0x5",
                                   "",
                                   "5;"};
    for (const char* value : refused)
        EXPECT_EQ(400, Check("HTTP/1.1", {"Host: a", std::string("Content-Length: ") + value}).Refusal)
            << value;
    // A 20-digit value beyond 64 bits is not refused here and still gives Length framing.
    const TIdRequestFraming sound = Check("HTTP/1.1", {"Host: a", "Content-Length: 99999999999999999999"});
    EXPECT_EQ(0, sound.Refusal);
    EXPECT_EQ(TIdBodyFraming::Length, sound.Body);
}

TEST(IdHTTPFramingTest, ChunkSizeLinesAreHexadecimalWithOptionalExtensions)
{
    struct Case {
        const char* Line;
        bool Read;
        std::int64_t Size;
    };
    // Hex digits in any case must start the line, and the size must be below 2^60: fifteen f
    // digits are read, while 0x1000000000000000 fails. Trailing blanks and ";" extensions are
    // allowed, and quoted extension values may hold tabs and UTF-8. CR, DEL, VT, a leading blank,
    // a sign, a 0x prefix and an inner space are refused.
    const Case cases[] = {
        {"0", true, 0},
        {"a", true, 10},
        {"1F", true, 31},
        {"10 ", true, 16},
        {"10;name=value", true, 16},
        {"10 ;name", true, 16},
        {"fffffffffffffff", true, 0xfffffffffffffff},
        {"1000000000000000", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"-1", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
        {"g", false, 0},
        {"10;name=\"a\tb\"", true, 16},
        {"10;name=\"caf\xC3\xA9\"", true, 16},
        {"10;a\rb", false, 0},
        {"10\r", false, 0},
        {"10;a\x7F", false, 0},
        {"10;a\x0B", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t size = -1;
        EXPECT_EQ(c.Read, ReadChunkSize(c.Line, size)) << c.Line;
        if (c.Read) {
            EXPECT_EQ(c.Size, size) << c.Line;
        }
    }
    std::int64_t size = -1;
    // The explicit length keeps the embedded NUL inside the view, where a C string would end at
    // it.
    EXPECT_FALSE(ReadChunkSize(std::string_view("10;a\0b", 6), size));
}

TEST(IdHTTPFramingTest, ConnectionOptionsAreTokensOfAList)
{
    // The value is split at commas, items are trimmed and compared whole in any case, and empty
    // items are skipped. "closed" and "not-close" therefore do not match.
    EXPECT_TRUE(ConnectionHasOption("close", "close"));
    EXPECT_TRUE(ConnectionHasOption("Keep-Alive, CLOSE", "close"));
    EXPECT_TRUE(ConnectionHasOption("upgrade,,close,", "close"));
    EXPECT_FALSE(ConnectionHasOption("closed", "close"));
    EXPECT_FALSE(ConnectionHasOption("not-close", "close"));
    EXPECT_FALSE(ConnectionHasOption("", "close"));
}

}  // namespace
}  // namespace vorbel
