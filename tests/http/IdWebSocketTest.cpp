/*
 * Checks the WebSocket parts of the HTTP server: the accept key derived from a client key, the key
 * and Origin checks, the handshake answer written into a response, and the frame encoder and
 * decoder. ClientFrame builds masked frames the way a client sends them, so the decoder is fed
 * realistic input. Handshake parses a request line and headers and returns the status and custom
 * header lines of the answer. The decoder works only from the bytes received so far and a size
 * limit. It answers NeedMore, or Decoded with the number of bytes used, or Refused with a close
 * code.
 */
#include "http/IdWebSocket.h"

#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbel {
namespace {

// A frame as a client sends it: masked with Mask.
std::string ClientFrame(std::uint8_t First, const std::string& Payload,
                        const std::string& Mask = "\x11\x22\x33\x44")
{
    // The first byte is taken as given, FIN, reserved bits and opcode alike, so cases can build
    // invalid frames on purpose.
    std::string frame(1, static_cast<char>(First));
    const std::size_t length = Payload.size();
    // The length takes the shortest form: 7 bits up to 125, then the 126 marker with 16 bits
    // big-endian, then 127 with 64 bits. 0x80 sets the mask bit a client frame carries, so 300
    // gives 0xFE, 0x01, 0x2C.
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>(static_cast<std::uint64_t>(length) >> shift);
    }
    frame += Mask;
    // Each payload byte is XORed with the mask byte at its index mod 4.
    for (std::size_t i = 0; i < length; ++i)
        frame += static_cast<char>(Payload[i] ^ Mask[i % 4]);
    return frame;
}

TEST(IdWebSocketTest, TheAcceptKeyIsTheOneOfTheRfcExample)
{
    // RFC 6455 section 1.3.
    EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="));
}

TEST(IdWebSocketTest, AKeyIsSixteenBytesInBase64)
{
    struct Case {
        const char* Key;
        bool Valid;
    };
    // A valid key is exactly 24 base64 characters ending in '==', which decode to 16 bytes.
    // Shorter, longer, unpadded, over-padded, trailing or out-of-alphabet text is refused.
    const Case cases[] = {{"dGhlIHNhbXBsZSBub25jZQ==", true},     {"AAAAAAAAAAAAAAAAAAAAAA==", true},
                          {"dGhlIHNhbXBsZSBub25jZQ", false},      {"dGhlIHNhbXBsZSBub25jZQ=", false},
                          {"dGhlIHNhbXBsZSBub25jZWVl", false},    {"dGhlIHNhbXBsZSBub25j!Q==", false},
                          {"dGhlIHNhbXBsZSBub25jZ===", false},    {"", false},
                          {"dGhlIHNhbXBsZSBub25jZQ==dGhl", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.Valid, IsWebSocketKey(c.Key)) << c.Key;
}

TEST(IdWebSocketTest, AnOriginNamesTheHostOnlyWhenHostAndPortAreTheSame)
{
    struct Case {
        const char* Origin;
        const char* Host;
        bool Same;
    };
    // Host letters are compared without regard to case, and a missing port is read as the scheme's
    // default, 80 for http and 443 for https. Only an exact host matches, so localhost.evil.test
    // does not. An origin with a path, user info, no scheme or the value null never matches, nor
    // does an empty Host.
    const Case cases[] = {
        {"http://localhost:8080", "localhost:8080", true},
        {"http://LocalHost:8080", "localhost:8080", true},
        {"http://192.168.1.20", "192.168.1.20", true},
        {"http://192.168.1.20", "192.168.1.20:80", true},
        {"http://192.168.1.20:80", "192.168.1.20", true},
        {"https://site.test", "site.test:443", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://localhost:8081", "localhost:8080", false},
        {"http://evil.test", "localhost", false},
        {"http://localhost.evil.test", "localhost", false},
        {"https://site.test", "site.test:80", false},
        {"null", "localhost", false},
        {"localhost", "localhost", false},
        {"http://localhost/page", "localhost", false},
        {"http://user@localhost", "localhost", false},
        {"http://localhost", "", false},
        {"", "localhost", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Same, OriginNamesHost(c.Origin, c.Host)) << c.Origin << " / " << c.Host;
}

// The handshake's answer to a request of Line and Headers: its status and its custom header lines.
std::pair<int, std::vector<std::string>> Handshake(const std::string& Line,
                                                   const std::vector<std::string>& Headers)
{
    const auto request = ParseRequest(Line, Headers);
    TIdHTTPResponseInfo response(nullptr, nullptr);
    const bool accepted = AnswerWebSocketHandshake(*request, response);
    // Every call also checks that the returned flag agrees with a 101 status, so a refusal never
    // reports acceptance.
    EXPECT_EQ(accepted, response.GetResponseNo() == 101);
    return {response.GetResponseNo(),
            std::vector<std::string>(response.CustomHeaders.begin(), response.CustomHeaders.end())};
}

TEST(IdWebSocketTest, TheHandshakeIsAcceptedOnlyAsTheRfcHasIt)
{
    const std::string get = "GET /.vorbel/live HTTP/1.1";
    const std::vector<std::string> good = {"Host: localhost:8080",
                                           "Upgrade: websocket",
                                           "Connection: keep-alive, Upgrade",
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                           "Sec-WebSocket-Version: 13",
                                           "Origin: http://localhost:8080"};
    const auto accepted = Handshake(get, good);
    EXPECT_EQ(101, accepted.first);
    // An accepted handshake adds exactly the Upgrade line and the accept key derived from the
    // client key, in that order.
    EXPECT_EQ((std::vector<std::string>{"Upgrade: websocket",
                                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}),
              accepted.second);
    {
        const auto request = ParseRequest(get, good);
        TIdHTTPResponseInfo response(nullptr, nullptr);
        AnswerWebSocketHandshake(*request, response);
        // Connection is set through its own field rather than a custom line, and the 101 carries
        // no content type.
        EXPECT_EQ("Upgrade", response.Connection);
        EXPECT_EQ("", response.ContentType);
    }

    // Each case: one line of the good handshake replaced (or dropped, when empty), or another
    // request line.
    struct Case {
        const char* Line;
        std::size_t Replaced;
        const char* Header;
        int Status;
    };
    // The method must be GET at HTTP/1.1, and Upgrade must name websocket in any case. Connection
    // must list the Upgrade token, in any case. A bad or missing key gives 400, a wrong or missing
    // version 426, and a foreign, null or missing Origin 403.
    const Case cases[] = {
        {"POST /.vorbel/live HTTP/1.1", 0, "Host: localhost:8080", 400},
        {"GET /.vorbel/live HTTP/1.0", 0, "Host: localhost:8080", 400},
        {"", 1, "Upgrade: h2c", 400},
        {"", 1, "", 400},
        {"", 1, "Upgrade: WebSocket", 101},
        {"", 2, "Connection: keep-alive", 400},
        {"", 2, "Connection: upgrade", 101},
        {"", 3, "Sec-WebSocket-Key: short", 400},
        {"", 3, "", 400},
        {"", 4, "Sec-WebSocket-Version: 8", 426},
        {"", 4, "", 426},
        {"", 5, "Origin: http://evil.test", 403},
        {"", 5, "Origin: null", 403},
        {"", 5, "", 403},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers = good;
        // Setting a line to empty and then erasing empty lines drops it, so one table covers both
        // a wrong and a missing header.
        headers[c.Replaced] = c.Header;
        std::erase(headers, "");
        // An empty Line in the table stands for the good GET request line.
        const auto [status, fields] = Handshake(*c.Line ? c.Line : get, headers);
        EXPECT_EQ(c.Status, status) << c.Line << " " << c.Header;
        // A 426 answer must tell the client the version spoken, with the Upgrade line beside it.
        if (status == 426) {
            EXPECT_EQ((std::vector<std::string>{"Upgrade: websocket", "Sec-WebSocket-Version: 13"}), fields);
        }
    }
}

TEST(IdWebSocketTest, ServerFramesAreFinalUnmaskedAndTakeTheShortestLength)
{
    // 0x81 is a final text frame and 0x10 the unmasked length 16; server frames carry no mask.
    EXPECT_EQ(std::string("\x81\x10{\"reload\": true}"),
              EncodeWebSocketFrame(TIdWebSocketOpcode::Text, "{\"reload\": true}"));
    EXPECT_EQ(std::string("\x89\x00", 2), EncodeWebSocketFrame(TIdWebSocketOpcode::Ping, ""));
    EXPECT_EQ(std::string("\x88\x02\x03\xE8"), EncodeWebSocketFrame(TIdWebSocketOpcode::Close, "\x03\xE8"));
    struct Case {
        std::size_t Length;
        std::string Head;
    };
    // Lengths at the edges of each form: 125 fits in 7 bits, 126 and 65535 need the 16-bit form,
    // and 65536 the 64-bit one.
    const Case cases[] = {{125, std::string("\x81\x7D")},
                          {126, std::string("\x81\x7E\x00\x7E", 4)},
                          {65535, std::string("\x81\x7E\xFF\xFF")},
                          {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)}};
    for (const auto& c : cases) {
        const std::string frame = EncodeWebSocketFrame(TIdWebSocketOpcode::Text, std::string(c.Length, 'x'));
        EXPECT_EQ(c.Head, frame.substr(0, c.Head.size())) << c.Length;
        // The frame must be exactly header plus payload, so no mask key or padding follows.
        EXPECT_EQ(c.Head.size() + c.Length, frame.size()) << c.Length;
    }
}

TEST(IdWebSocketTest, AClientFrameDecodesTheSameWhereverItIsSplit)
{
    // These lengths reach every length form, and 0 gives a frame with no payload.
    for (const std::size_t length : {0u, 5u, 125u, 126u, 300u, 70000u}) {
        std::string payload(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = static_cast<char>('a' + i % 26);
        // Four trailing bytes stand for a next frame, so Used must stop before them.
        const std::string frame = ClientFrame(0x81, payload) + "next";
        // Every prefix short of the whole frame must ask for more. The 70000-byte case steps by
        // 997 to keep the loop short.
        const std::size_t step = length > 1000 ? 997 : 1;
        // The loop stops below frame.size() - 4, the length of the frame alone.
        for (std::size_t cut = 0; cut < frame.size() - 4; cut += step) {
            EXPECT_EQ(TIdWebSocketDecoding::NeedMore,
                      DecodeWebSocketFrame(frame.substr(0, cut), 1 << 20).Kind)
                << length << " cut at " << cut;
        }
        const TIdWebSocketDecoding whole = DecodeWebSocketFrame(frame, 1 << 20);
        ASSERT_EQ(TIdWebSocketDecoding::Decoded, whole.Kind) << length;
        EXPECT_EQ(frame.size() - 4, whole.Used);
        EXPECT_TRUE(whole.Frame.Final);
        EXPECT_EQ(TIdWebSocketOpcode::Text, whole.Frame.Opcode);
        EXPECT_EQ(payload, whole.Frame.Payload);
    }
}

TEST(IdWebSocketTest, FramesThatBreakTheProtocolAreRefusedWithTheirCode)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        std::uint16_t Code;
    };
    std::string unmasked = ClientFrame(0x81, "hi");
    // Clearing the top bit of the second byte drops the mask flag but keeps the mask bytes, so
    // only the flag is wrong.
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7F);
    // Frames that break the protocol are refused with 1002, and a payload over the 1024-byte limit
    // with 1009. The limit is checked from the header, so the first 10 bytes of a 70000-byte frame
    // are enough to refuse it. Control frames must be final and at most 125 bytes long, and a
    // close payload cannot be one byte.
    const Case cases[] = {
        {"unmasked", unmasked, 1002},
        {"reserved bit", ClientFrame(0xC1, "hi"), 1002},
        {"unknown opcode", ClientFrame(0x83, "hi"), 1002},
        {"unknown control opcode", ClientFrame(0x8B, ""), 1002},
        {"fragmented ping", ClientFrame(0x09, ""), 1002},
        {"long ping", ClientFrame(0x89, std::string(126, 'p')), 1002},
        {"one-byte close", ClientFrame(0x88, "x"), 1002},
        {"too big", ClientFrame(0x82, std::string(1025, 'b')), 1009},
        {"too big, told before its bytes", ClientFrame(0x82, std::string(70000, 'b')).substr(0, 10), 1009},
        {"64-bit length with its top bit", std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10), 1002},
    };
    for (const auto& c : cases) {
        const TIdWebSocketDecoding decoding = DecodeWebSocketFrame(c.Bytes, 1024);
        EXPECT_EQ(TIdWebSocketDecoding::Refused, decoding.Kind) << c.Name;
        EXPECT_EQ(c.Code, decoding.CloseCode) << c.Name;
    }
    // A two-byte close payload is accepted and kept byte for byte.
    const TIdWebSocketDecoding close = DecodeWebSocketFrame(ClientFrame(0x88, "\x03\xE8"), 1024);
    ASSERT_EQ(TIdWebSocketDecoding::Decoded, close.Kind);
    EXPECT_EQ(TIdWebSocketOpcode::Close, close.Frame.Opcode);
    EXPECT_EQ("\x03\xE8", close.Frame.Payload);
}

}  // namespace
}  // namespace vorbel
