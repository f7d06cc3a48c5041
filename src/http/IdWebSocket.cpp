/*
 * Answers the WebSocket opening handshake on an HTTP request, and encodes and decodes single
 * frames. TIdWebSocket keeps a buffer of received bytes: Receive appends what the I/O handler has,
 * and TakeFrame decodes one frame at a time from the front of it. TakeFrame also tracks whether a
 * fragmented data message is open. Any refusal sends a Close frame and sets Closed, after which
 * Send writes nothing more.
 */
#include "http/IdWebSocket.h"

#include "http/IdHTTPFraming.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"
#include "platform/SysUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace vorbel {

namespace {

constexpr int SwitchingProtocols = 101;
constexpr int BadRequest = 400;
constexpr int Forbidden = 403;
constexpr int UpgradeRequired = 426;
constexpr const char* SpokenVersion = "13";
// The one key length: 16 bytes in base64 with its padding.
constexpr std::size_t KeyLength = 24;
// The largest payload a control frame may carry; SendPing and SendPong cut their payload to this
// length.
constexpr std::size_t MaxControlPayload = 125;

// Control opcodes have bit 3 set: Close 0x8, Ping 0x9, Pong 0xA.
bool IsControl(std::uint8_t Opcode)
{
    return (Opcode & 0x8) != 0;
}

bool IsKnownOpcode(std::uint8_t Opcode)
{
    // Continuation 0, Text 1, Binary 2, Close 8, Ping 9 and Pong A; the rest are reserved and
    // refused.
    return Opcode <= 0x2 || (Opcode >= 0x8 && Opcode <= 0xA);
}

std::string Lowered(std::string Text)
{
    // ASCII letters only, so bytes above 0x7F pass through unchanged.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return Text;
}

// A host and port as they stand in a Host field, without the default port of Scheme.
std::string WithoutDefaultPort(std::string Authority, const std::string& Scheme)
{
    // With "https", "example.com:443" becomes "example.com" while "example.com:8080" stays as it
    // is; any scheme other than https or wss loses ":80".
    const std::string port = Scheme == "https" || Scheme == "wss" ? ":443" : ":80";
    if (Authority.ends_with(port))
        Authority.resize(Authority.size() - port.size());
    return Authority;
}

}  // namespace

std::string WebSocketAcceptKey(const std::string& Key)
{
    // RFC 6455 section 1.3.
    const std::string keyed = Key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // SHA-1 of the key with the fixed GUID appended; the 20-byte digest becomes 28 base64
    // characters.
    if (EVP_Digest(keyed.data(), keyed.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1)
        throw EIdException("SHA-1 is not available.");
    // Base64 takes four characters for every three bytes, and a NUL.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    // EVP_EncodeBlock writes a terminating NUL but returns the length without it.
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

bool IsWebSocketKey(const std::string& Key)
{
    // 16 bytes take 22 characters and two of padding; EVP_DecodeBlock counts the padding in.
    if (Key.size() != KeyLength || !Key.ends_with("==") || Key[KeyLength - 3] == '=')
        return false;
    unsigned char decoded[KeyLength];
    // Four characters decode to three bytes, so 24 characters give 18, and -1 comes back on a
    // character that is not base64.
    return EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(Key.data()),
                           static_cast<int>(Key.size())) == 18;
}

bool OriginNamesHost(const std::string& Origin, const std::string& Host)
{
    const std::string origin = Lowered(Trim(Origin));
    const std::size_t schemeEnd = origin.find("://");
    // An Origin of "null" has no "://" and fails, and so does "://host".
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return false;
    const std::string scheme = origin.substr(0, schemeEnd);
    const std::string authority = origin.substr(schemeEnd + 3);
    // An origin is only scheme and authority; a path, query, fragment, user part or blank means it
    // is something else.
    if (authority.empty() || authority.find_first_of("/?#@ ") != std::string::npos)
        return false;
    const std::string host = Lowered(Trim(Host));
    // A request with no Host, or an empty one, never matches.
    return !host.empty() && WithoutDefaultPort(authority, scheme) == WithoutDefaultPort(host, scheme);
}

bool AnswerWebSocketHandshake(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo)
{
    const TIdHeaderList& headers = ARequestInfo.RawHeaders;
    // Each refusal carries no body: no content type and a length of 0.
    const auto refuse = [&AResponseInfo](int Code) {
        AResponseInfo.SetResponseNo(Code);
        AResponseInfo.ContentType.clear();
        AResponseInfo.SetContentLength(0);
        return false;
    };
    TStringList values;
    // Every Upgrade line is collected, so the option is found even when a client splits the field
    // over several lines.
    headers.CollectValues("Upgrade", &values);
    const bool upgrade = std::any_of(values.begin(), values.end(), [](const std::string& v) {
        return ConnectionHasOption(v, "websocket");
    });
    values.Clear();
    headers.CollectValues("Connection", &values);
    const bool connection = std::any_of(
        values.begin(), values.end(), [](const std::string& v) { return ConnectionHasOption(v, "upgrade"); });
    const std::string key = Trim(headers.HeaderValue("Sec-WebSocket-Key"));
    // Malformed requests get 400 first; the version and origin checks below only run for otherwise
    // well-formed handshakes.
    if (ARequestInfo.CommandType != TIdCommandType::Get || ARequestInfo.Version != "HTTP/1.1" || !upgrade ||
        !connection || !IsWebSocketKey(key))
        return refuse(BadRequest);
    if (Trim(headers.HeaderValue("Sec-WebSocket-Version")) != SpokenVersion) {
        // 426 with the version this side speaks, so the client can retry with it.
        refuse(UpgradeRequired);
        AResponseInfo.CustomHeaders.Add("Upgrade: websocket");
        AResponseInfo.CustomHeaders.Add(std::string("Sec-WebSocket-Version: ") + SpokenVersion);
        return false;
    }
    // A request without Origin is refused as well as one whose Origin names another host.
    if (headers.FindHeader("Origin") < 0 ||
        !OriginNamesHost(headers.HeaderValue("Origin"), headers.HeaderValue("Host")))
        return refuse(Forbidden);
    AResponseInfo.SetResponseNo(SwitchingProtocols);
    AResponseInfo.ContentType.clear();
    AResponseInfo.Connection = "Upgrade";
    AResponseInfo.CustomHeaders.Add("Upgrade: websocket");
    // The caller still has to send this response; the return value of true is only reached here.
    AResponseInfo.CustomHeaders.Add("Sec-WebSocket-Accept: " + WebSocketAcceptKey(key));
    return true;
}

// Every frame is sent whole, with FIN set and without a mask. Example: 300 bytes of payload give
// the header bytes 0x81, 0x7E, 0x01, 0x2C for Text.
std::string EncodeWebSocketFrame(TIdWebSocketOpcode Opcode, std::string_view Payload)
{
    std::string frame;
    // Ten bytes cover the longest header: two bytes and an eight-byte length.
    frame.reserve(Payload.size() + 10);
    frame += static_cast<char>(0x80 | static_cast<std::uint8_t>(Opcode));
    const std::uint64_t length = Payload.size();
    if (length < 126) {
        frame += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>(length >> shift);
    }
    frame.append(Payload);
    return frame;
}

TIdWebSocketDecoding DecodeWebSocketFrame(std::string_view Bytes, std::size_t MaxPayload)
{
    TIdWebSocketDecoding result;
    const auto refuse = [&result](std::uint16_t Code) {
        result.Kind = TIdWebSocketDecoding::Refused;
        result.CloseCode = Code;
        return result;
    };
    const auto byte = [&Bytes](std::size_t Index) { return static_cast<std::uint8_t>(Bytes[Index]); };
    if (Bytes.size() < 2)
        return result;
    const std::uint8_t opcode = byte(0) & 0x0F;
    const bool final = (byte(0) & 0x80) != 0;
    // No extension was agreed on, so no reserved bit may be set (RFC 6455 section 5.2); a client
    // masks every frame (section 5.1).
    if ((byte(0) & 0x70) != 0 || !IsKnownOpcode(opcode) || (byte(1) & 0x80) == 0)
        return refuse(IdWebSocketProtocolError);
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t at = 2;
    // 126 means a 16-bit length follows, 127 a 64-bit one, both most significant byte first.
    if (length >= 126) {
        const std::size_t size = length == 126 ? 2 : 8;
        if (Bytes.size() < at + size)
            return result;
        length = 0;
        for (std::size_t i = 0; i < size; ++i)
            length = (length << 8) | byte(at + i);
        at += size;
        if (length >> 63)
            return refuse(IdWebSocketProtocolError);
    }
    // A control frame must be final and carry at most 125 bytes.
    if (IsControl(opcode) && (!final || length > MaxControlPayload))
        return refuse(IdWebSocketProtocolError);
    // One byte cannot hold a two-byte close code.
    if (static_cast<TIdWebSocketOpcode>(opcode) == TIdWebSocketOpcode::Close && length == 1)
        return refuse(IdWebSocketProtocolError);
    // Checked before the payload has arrived, so an oversized frame is refused without waiting for
    // its bytes.
    if (length > MaxPayload)
        return refuse(IdWebSocketMessageTooBig);
    if (Bytes.size() < at + 4 + length)
        return result;
    const std::string_view mask = Bytes.substr(at, 4);
    at += 4;
    result.Frame.Final = final;
    result.Frame.Opcode = static_cast<TIdWebSocketOpcode>(opcode);
    result.Frame.Payload.assign(Bytes.substr(at, static_cast<std::size_t>(length)));
    for (std::size_t i = 0; i < result.Frame.Payload.size(); ++i)
        result.Frame.Payload[i] = static_cast<char>(result.Frame.Payload[i] ^ mask[i % 4]);
    result.Kind = TIdWebSocketDecoding::Decoded;
    // Header, mask and payload: a 5-byte payload with a short length uses 2 + 4 + 5 = 11 bytes.
    result.Used = at + static_cast<std::size_t>(length);
    return result;
}

// ---- TIdWebSocket

TIdWebSocket::TIdWebSocket(TIdIOHandler& AIOHandler, std::size_t AMaxPayload)
    : IOHandler(AIOHandler), MaxPayload(AMaxPayload)
{
}

void TIdWebSocket::Send(TIdWebSocketOpcode Opcode, std::string_view Payload)
{
    // After SendClose nothing more goes out, including a second Close.
    if (!Closed)
        IOHandler.WriteText(EncodeWebSocketFrame(Opcode, Payload));
}

void TIdWebSocket::SendText(std::string_view Text)
{
    Send(TIdWebSocketOpcode::Text, Text);
}

void TIdWebSocket::SendPing(std::string_view Payload)
{
    Send(TIdWebSocketOpcode::Ping, Payload.substr(0, MaxControlPayload));
}

void TIdWebSocket::SendPong(std::string_view Payload)
{
    Send(TIdWebSocketOpcode::Pong, Payload.substr(0, MaxControlPayload));
}

void TIdWebSocket::SendClose(std::uint16_t Code)
{
    std::string body;
    if (Code != 0) {
        // The code goes out most significant byte first: 1002 becomes 0x03, 0xEA. A Code of 0
        // sends an empty body.
        body += static_cast<char>(Code >> 8);
        body += static_cast<char>(Code & 0xFF);
    }
    Send(TIdWebSocketOpcode::Close, body);
    // Set after the send, so this Close frame itself is still written.
    Closed = true;
}

TIdInputWait TIdWebSocket::Wait(int WakeHandle, int Timeout)
{
    return IOHandler.WaitForInputOr(WakeHandle, Timeout);
}

void TIdWebSocket::Receive()
{
    TIdBytes bytes;
    IOHandler.ReadAvailable(bytes);
    // Bytes stay in Received across calls until TakeFrame consumes a whole frame.
    Received.append(bytes.begin(), bytes.end());
}

TIdWebSocketRead TIdWebSocket::TakeFrame(TIdWebSocketFrame& Frame)
{
    TIdWebSocketDecoding decoding = DecodeWebSocketFrame(Received, MaxPayload);
    if (decoding.Kind == TIdWebSocketDecoding::NeedMore)
        return TIdWebSocketRead::Incomplete;
    std::uint16_t refusal = decoding.CloseCode;
    if (decoding.Kind == TIdWebSocketDecoding::Decoded) {
        Received.erase(0, decoding.Used);
        Frame = std::move(decoding.Frame);
        // Fragments of one message follow each other; control frames may come between them
        // (RFC 6455 section 5.4).
        if (!IsControl(static_cast<std::uint8_t>(Frame.Opcode))) {
            const bool continuation = Frame.Opcode == TIdWebSocketOpcode::Continuation;
            // A Continuation outside a message, or a new Text or Binary frame inside one, breaks
            // the order. A non-final Text opens a message, and a final Continuation closes it.
            if (continuation != InMessage)
                refusal = IdWebSocketProtocolError;
            else
                InMessage = !Frame.Final;
        }
        if (refusal == 0)
            return TIdWebSocketRead::Frame;
    }
    // After a refusal, any bytes left are dropped and the Close frame is sent with the refusal
    // code.
    Received.clear();
    SendClose(refusal);
    return TIdWebSocketRead::Refused;
}

}  // namespace vorbel
