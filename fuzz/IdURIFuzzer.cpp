// Request targets and parameters: percent-decoding, splitting a target, decoding a query.
//
// Invariants: decoding never lengthens a text and gives back any bytes that were percent-encoded
// (upper or lower case hex); a relative target is exactly its path, document, parameters and
// bookmark laid end to end, with the path ending at a "/", no "/" in the document and parameters
// that start at their "?" or "="; an absolute target's path starts with "/"; a list of parameters,
// encoded and joined with "&", decodes to the same list.

#include "FuzzCheck.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdURI.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbel::fuzz {
namespace {

bool IsUnreserved(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string("-._~").find(c) != std::string::npos;
}

// Every byte but the unreserved ones as "%hh"; a blank as "+" where PlusForBlank.
std::string Encoded(const std::string& Text, bool LowerHex, bool PlusForBlank)
{
    const char* hex = LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string encoded;
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(c)) {
            encoded += c;
        } else if (c == ' ' && PlusForBlank) {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

void CheckDecodePercent(const std::string& Text, bool LowerHex)
{
    const std::string decoded = DecodePercent(Text);
    if (decoded.size() > Text.size())
        Fail("DecodePercent lengthens " + Shown(Text));
    if (Text.find('%') == std::string::npos && decoded != Text)
        Fail("DecodePercent changes " + Shown(Text) + ", which has no %");
    if (DecodePercent(Encoded(Text, LowerHex, false)) != Text)
        Fail("DecodePercent does not undo the encoding of " + Shown(Text));
}

void CheckSplitUri(const std::string& Text)
{
    TIdURI uri;
    uri.SplitUri(Text);
    std::string target = Text;
    std::replace(target.begin(), target.end(), '\\', '/');
    const std::string what = "SplitUri(" + Shown(Text) + ")";
    if (uri.Document.find('/') != std::string::npos)
        Fail(what + " leaves a / in the document " + Shown(uri.Document));
    if (!uri.Params.empty() && uri.Params[0] != '?' && uri.Params[0] != '=')
        Fail(what + " starts the parameters " + Shown(uri.Params) + " elsewhere than at ? or =");
    if (target.find("://") != std::string::npos) {
        if (uri.Path.empty() || uri.Path[0] != '/')
            Fail(what + " gives the path " + Shown(uri.Path));
        return;
    }
    if (!uri.Path.empty() && uri.Path.back() != '/')
        Fail(what + " gives a path not ending at a /: " + Shown(uri.Path));
    const std::string joined = uri.Path + uri.Document + uri.Params;
    if (joined != target && joined + '#' + uri.Bookmark != target)
        Fail(what + " loses text: " + Shown(uri.Path) + " " + Shown(uri.Document) + " " + Shown(uri.Params) +
             " #" + Shown(uri.Bookmark));
}

void CheckDecodeParams(FuzzedDataProvider& Data)
{
    std::vector<std::string> params(Data.ConsumeIntegralInRange(0, 8));
    std::string query;
    for (std::size_t i = 0; i < params.size(); ++i) {
        params[i] = Data.ConsumeRandomLengthString(40);
        query += (i ? "&" : "") + Encoded(params[i], Data.ConsumeBool(), Data.ConsumeBool());
    }
    // A trailing "&" ends the list: an empty last parameter cannot be sent.
    if (!params.empty() && params.back().empty())
        params.pop_back();
    TIdHTTPRequestInfo request;
    request.DecodeParams(query);
    if (std::vector<std::string>(request.Params.begin(), request.Params.end()) != params)
        Fail("DecodeParams(" + Shown(query) + ") does not give back the encoded parameters");
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider data(Data, Size);
    const bool lowerHex = data.ConsumeBool();
    vorbel::fuzz::CheckDecodeParams(data);
    const std::string text = data.ConsumeRemainingBytesAsString();
    vorbel::fuzz::CheckDecodePercent(text, lowerHex);
    vorbel::fuzz::CheckSplitUri(text);
    vorbel::TIdHTTPRequestInfo request;
    request.DecodeParams(text);
    return 0;
}
