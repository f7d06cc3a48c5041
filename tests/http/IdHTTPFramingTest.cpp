#include "http/IdHTTPFraming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {
namespace {

TIdRequestFraming Check(const std::string& Version, const std::vector<std::string>& Lines)
{
    TStringList headers;
    for (const std::string& line : Lines)
        headers.Add(line);
    return CheckRequestHead(Version, headers);
}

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
    };
    for (const auto& c : cases) {
        const TIdRequestFraming framing = Check(c.Version, c.Lines);
        EXPECT_EQ(0, framing.Refusal) << c.Version << ' ' << c.Lines.size();
        EXPECT_EQ(c.Body, framing.Body) << c.Version << ' ' << c.Lines.size();
    }
}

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
        const std::string shown = std::string(c.Version) + " " + (c.Lines.empty() ? "" : c.Lines.back());
        EXPECT_EQ(c.Refusal, Check(c.Version, c.Lines).Refusal) << shown;
    }
}

TEST(IdHTTPFramingTest, ChunkSizeLinesAreHexadecimalWithOptionalExtensions)
{
    struct Case {
        const char* Line;
        bool Read;
        std::int64_t Size;
    };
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
    };
    for (const auto& c : cases) {
        std::int64_t size = -1;
        EXPECT_EQ(c.Read, ReadChunkSize(c.Line, size)) << c.Line;
        if (c.Read) {
            EXPECT_EQ(c.Size, size) << c.Line;
        }
    }
}

TEST(IdHTTPFramingTest, ConnectionOptionsAreTokensOfAList)
{
    EXPECT_TRUE(ConnectionHasOption("close", "close"));
    EXPECT_TRUE(ConnectionHasOption("Keep-Alive, CLOSE", "close"));
    EXPECT_TRUE(ConnectionHasOption("upgrade,,close,", "close"));
    EXPECT_FALSE(ConnectionHasOption("closed", "close"));
    EXPECT_FALSE(ConnectionHasOption("not-close", "close"));
    EXPECT_FALSE(ConnectionHasOption("", "close"));
}

}  // namespace
}  // namespace vorbel
