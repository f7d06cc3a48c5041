// WebSocket frames from a client: DecodeWebSocketFrame on any bytes, at every length.
//
// Invariants: a decoded frame takes no more bytes than there are and no more payload than allowed;
// every shorter prefix of a decoded frame's bytes needs more (or is refused for the same reason
// once the header that refuses it is whole); the same bytes decode the same way with bytes after
// them; a frame masked as a client masks it decodes to its own payload.

#include "FuzzCheck.h"
#include "http/IdWebSocket.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorbel::fuzz {
namespace {

constexpr std::size_t MaxPayload = 4096;

std::string Masked(std::uint8_t First, const std::string& Payload, const std::string& Mask)
{
    std::string frame(1, static_cast<char>(First));
    const std::size_t length = Payload.size();
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    }
    frame += Mask;
    for (std::size_t i = 0; i < length; ++i)
        frame += static_cast<char>(Payload[i] ^ Mask[i % 4]);
    return frame;
}

void CheckBytes(const std::string& Bytes)
{
    const TIdWebSocketDecoding whole = DecodeWebSocketFrame(Bytes, MaxPayload);
    if (whole.Kind == TIdWebSocketDecoding::Refused && whole.CloseCode != IdWebSocketProtocolError &&
        whole.CloseCode != IdWebSocketMessageTooBig)
        Fail("refused with an unknown code " + std::to_string(whole.CloseCode));
    if (whole.Kind != TIdWebSocketDecoding::Decoded)
        return;
    if (whole.Used > Bytes.size() || whole.Frame.Payload.size() > MaxPayload)
        Fail("decoded past its bytes or its limit: " + Shown(Bytes));
    for (std::size_t cut = 0; cut < whole.Used; ++cut) {
        const TIdWebSocketDecoding part = DecodeWebSocketFrame(Bytes.substr(0, cut), MaxPayload);
        if (part.Kind == TIdWebSocketDecoding::Decoded)
            Fail("a prefix of " + std::to_string(cut) + " bytes decodes: " + Shown(Bytes));
    }
    const TIdWebSocketDecoding longer = DecodeWebSocketFrame(Bytes + "tail", MaxPayload);
    if (longer.Kind != whole.Kind || longer.Used != whole.Used || longer.Frame.Payload != whole.Frame.Payload)
        Fail("bytes after the frame change it: " + Shown(Bytes));
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vorbel;
    using namespace vorbel::fuzz;
    FuzzedDataProvider provider(Data, Size);
    const auto first = provider.ConsumeIntegral<std::uint8_t>();
    const std::string mask = provider.ConsumeBytesAsString(4);
    const std::string payload = provider.ConsumeRandomLengthString(MaxPayload);
    CheckBytes(std::string(reinterpret_cast<const char*>(Data), Size));
    if (mask.size() == 4) {
        const std::string frame = Masked(first, payload, mask);
        CheckBytes(frame);
        const TIdWebSocketDecoding decoded = DecodeWebSocketFrame(frame, MaxPayload);
        if (decoded.Kind == TIdWebSocketDecoding::Decoded && decoded.Frame.Payload != payload)
            Fail("a masked frame decodes to another payload: " + Shown(frame));
    }
    return 0;
}
