#pragma once

#include "support/HttpClient.h"
#include "support/Sockets.h"

#include <cstdint>
#include <string>

namespace vorbel::test {

// One frame from a server; Opcode 0xFF when none came whole (the server closed, or the wait limit).
struct ServerFrame {
    std::uint8_t Opcode = 0xFF;
    std::string Payload;

    bool operator==(const ServerFrame&) const = default;
};

inline void PrintTo(const ServerFrame& Frame, std::ostream* Out)
{
    *Out << "{opcode " << static_cast<int>(Frame.Opcode) << ", \"" << Frame.Payload << "\"}";
}

// A browser's end of a WebSocket, on loopback: the handshake with the key of RFC 6455's example,
// then frames in and out over a raw socket.
class WebSocketClient {
public:
    static constexpr const char* Key = "dGhlIHNhbXBsZSBub25jZQ==";
    static constexpr const char* Accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

    // Connects to Port and asks for a WebSocket at Path, with Origin unless it is empty, and
    // reads the answer into Reply.
    // From SourceIP, a loopback address (any of 127.0.0.0/8), when it is not empty.
    WebSocketClient(int Port, const std::string& Path, const std::string& Origin,
                    const std::string& SourceIP = "")
    {
        const std::string host = "127.0.0.1:" + std::to_string(Port);
        if (SourceIP.empty())
            Socket.Connect(Port);
        else
            Socket.ConnectFrom(SourceIP.c_str(), Port);
        Socket.NoDelay();
        std::string request = "GET " + Path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + Key +
                              "\r\nSec-WebSocket-Version: 13\r\n";
        if (!Origin.empty())
            request += "Origin: " + Origin + "\r\n";
        Socket.Send(request + "\r\n");
        Reply = ReadReply(Socket, Pending, true);
    }
    // A WebSocket of a page of this server.
    WebSocketClient(int Port, const std::string& Path)
        : WebSocketClient(Port, Path, "http://127.0.0.1:" + std::to_string(Port))
    {
    }

    bool Opened() const { return Reply.Status() == 101 && Reply.Field("Sec-WebSocket-Accept") == Accept; }

    // The next frame, within the socket's wait limit.
    ServerFrame ReadFrame()
    {
        if (!Fill(2))
            return {};
        std::uint64_t length = static_cast<unsigned char>(Pending[1]) & 0x7F;
        std::size_t at = 2;
        if (length >= 126) {
            const std::size_t size = length == 126 ? 2 : 8;
            if (!Fill(at + size))
                return {};
            length = 0;
            for (std::size_t i = 0; i < size; ++i)
                length = (length << 8) | static_cast<unsigned char>(Pending[at + i]);
            at += size;
        }
        if (!Fill(at + length))
            return {};
        ServerFrame frame{static_cast<std::uint8_t>(Pending[0] & 0x0F), Pending.substr(at, length)};
        Pending.erase(0, at + length);
        return frame;
    }

    // Sends a final frame of Opcode, masked as a client must, or unmasked to break the rule.
    bool Send(std::uint8_t Opcode, const std::string& Payload, bool Masked = true)
    {
        const std::string mask = "\x37\xFA\x21\x3D";
        std::string frame(1, static_cast<char>(0x80 | Opcode));
        frame += static_cast<char>((Masked ? 0x80 : 0) | Payload.size());
        if (Masked)
            frame += mask;
        for (std::size_t i = 0; i < Payload.size(); ++i)
            frame += static_cast<char>(Masked ? Payload[i] ^ mask[i % 4] : Payload[i]);
        return Socket.Send(frame);
    }

    // The close frame's payload for Code.
    static std::string CloseBody(std::uint16_t Code)
    {
        return {static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF)};
    }

    TestSocket Socket;
    TReply Reply;
    // Bytes received and not read yet.
    std::string Pending;

private:
    bool Fill(std::size_t Size)
    {
        while (Pending.size() < Size) {
            const std::string more = Socket.Read(1);
            if (more.empty())
                return false;
            Pending += more;
        }
        return true;
    }
};

}  // namespace vorbel::test
