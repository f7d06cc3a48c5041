#pragma once

#include "net/IdIOHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorbel {

class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

// The frame opcodes of RFC 6455 section 5.2.
enum class TIdWebSocketOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA
};

// Status codes of a close frame (RFC 6455 section 7.4.1).
inline constexpr std::uint16_t IdWebSocketNormalClosure = 1000;
inline constexpr std::uint16_t IdWebSocketGoingAway = 1001;
inline constexpr std::uint16_t IdWebSocketProtocolError = 1002;
inline constexpr std::uint16_t IdWebSocketMessageTooBig = 1009;

// The value of Sec-WebSocket-Accept for a client's Sec-WebSocket-Key (RFC 6455 section 4.2.2):
// the base64 form of the SHA-1 digest of the key followed by the protocol's GUID, both from
// libcrypto.
std::string WebSocketAcceptKey(const std::string& Key);

// Whether Key is a Sec-WebSocket-Key a client may send: the base64 form of 16 bytes.
bool IsWebSocketKey(const std::string& Key);

// Whether Origin, an origin as a browser sends it ("http://host:port"), names the host and port
// of Host, the request's Host field, letters compared without case; the default port of the
// origin's scheme may be left out of either. "null", or an origin with a path or without
// "scheme://", names no host.
bool OriginNamesHost(const std::string& Origin, const std::string& Host);

// Answers a request to open a WebSocket (RFC 6455 section 4.2): 101 with the fields that accept
// it (true), or a refusal without body (false): 400 for a handshake that is not one (not GET, not
// HTTP/1.1, no Upgrade to "websocket" with Connection "upgrade", no key of 16 bytes), 426 naming
// version 13 for another version, 403 when the Origin field is missing or names another site than
// the Host field: only pages of this server may open one (no cross-site WebSocket hijacking).
bool AnswerWebSocketHandshake(const TIdHTTPRequestInfo& ARequestInfo, TIdHTTPResponseInfo& AResponseInfo);

// One frame as a server sends it: final and unmasked (RFC 6455 section 5.2).
std::string EncodeWebSocketFrame(TIdWebSocketOpcode Opcode, std::string_view Payload);

// A frame received from a client, unmasked.
struct TIdWebSocketFrame {
    bool Final = true;
    TIdWebSocketOpcode Opcode = TIdWebSocketOpcode::Text;
    std::string Payload;
};

// What DecodeWebSocketFrame found at the start of some bytes.
struct TIdWebSocketDecoding {
    enum TKind { NeedMore, Decoded, Refused };
    TKind Kind = NeedMore;
    // The bytes the frame took, for Decoded.
    std::size_t Used = 0;
    // Why the bytes are refused, for Refused: 1002 or 1009.
    std::uint16_t CloseCode = 0;
    TIdWebSocketFrame Frame;
};

// Decodes the frame at the start of Bytes as a server receives it (RFC 6455 section 5): masked,
// no extension bits, a known opcode, a control frame final and of at most 125 bytes, a close frame
// without a one-byte body; a length need not take its shortest form. A payload longer than
// MaxPayload is refused with 1009 as soon as its length has arrived.
TIdWebSocketDecoding DecodeWebSocketFrame(std::string_view Bytes, std::size_t MaxPayload);

// How TIdWebSocket::TakeFrame went.
enum class TIdWebSocketRead { Frame, Incomplete, Refused };

// The server's end of one WebSocket, on the connection whose handshake opened it: frames out, and
// the client's frames in, taken whole from what has arrived so that a client that stops halfway
// through a frame never holds the thread. For the connection's thread only.
class TIdWebSocket {
public:
    // A client frame with more payload than MaxPayload ends the WebSocket with 1009.
    TIdWebSocket(TIdIOHandler& AIOHandler, std::size_t AMaxPayload);

    void SendText(std::string_view Text);
    void SendPing(std::string_view Payload = {});
    void SendPong(std::string_view Payload);
    // Sends the close frame with Code (0: without a code), once; nothing is sent after it.
    void SendClose(std::uint16_t Code);

    // Waits up to Timeout ms for bytes from the client or for WakeHandle: as
    // TIdIOHandler::WaitForInputOr.
    TIdInputWait Wait(int WakeHandle, int Timeout);
    // Receives what has arrived, waiting for it when nothing has. Throws as reading does when the
    // connection has ended.
    void Receive();
    // The next whole frame received; Incomplete when none is whole yet. A frame that breaks the
    // protocol (see DecodeWebSocketFrame; also a continuation that continues nothing, or a new
    // message before the last one ended) is Refused: its close frame has gone already.
    TIdWebSocketRead TakeFrame(TIdWebSocketFrame& Frame);

private:
    void Send(TIdWebSocketOpcode Opcode, std::string_view Payload);

    TIdIOHandler& IOHandler;
    std::size_t MaxPayload;
    std::string Received;    // bytes of frames not taken yet
    bool InMessage = false;  // a fragmented message has begun and not ended
    bool Closed = false;
};

}  // namespace vorbel
