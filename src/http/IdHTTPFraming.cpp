#include "http/IdHTTPFraming.h"

#include "http/IdURI.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vorbel {

namespace {

constexpr int BadRequest = 400;
constexpr int NotImplemented = 501;
constexpr int VersionNotSupported = 505;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A character of a token (RFC 9110 section 5.6.2).
bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view Text)
{
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal, ignoring the letter case of ASCII letters only: names and tokens are ASCII.
bool SameLetters(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                              [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// The comma-separated elements of a list field, trimmed, without empty ones (RFC 9110 section 5.6.1).
std::vector<std::string_view> ListElements(std::string_view Values)
{
    std::vector<std::string_view> elements;
    while (!Values.empty()) {
        const std::size_t comma = Values.find(',');
        const std::string_view element = TrimBlanks(Values.substr(0, comma));
        if (!element.empty())
            elements.push_back(element);
        Values = comma == std::string_view::npos ? std::string_view() : Values.substr(comma + 1);
    }
    return elements;
}

// 0 for "HTTP/1.x", 505 for "HTTP/d.d" of another major version, 400 for anything else.
int VersionRefusal(const std::string& Version)
{
    const bool wellFormed = Version.size() == 8 && Version.starts_with("HTTP/") && IsDigit(Version[5]) &&
                            Version[6] == '.' && IsDigit(Version[7]);
    if (!wellFormed)
        return BadRequest;
    return Version[5] == '1' ? 0 : VersionNotSupported;
}

// Whether Line is a field line of the form "name: value" that can be read only one way.
bool IsSoundFieldLine(std::string_view Line)
{
    const std::size_t colon = Line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    const std::string_view name = Line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar))
        return false;
    // A NUL or CR in a value could end it early for another reader (RFC 9110 section 5.5); other
    // control bytes are kept, for the log to show them escaped.
    const std::string_view value = Line.substr(colon + 1);
    return value.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos;
}

// The value of a field line, without the blanks around it (RFC 9110 section 5.5).
std::string_view FieldValue(std::string_view Line)
{
    return TrimBlanks(Line.substr(Line.find(':') + 1));
}

// Whether a Content-Length value is one length: digits only (RFC 9110 section 8.6). Anything
// else, a vertical tab or form feed beside the digits among it, leaves the body's end unknown,
// and the request must be refused (RFC 9112 section 6.3).
bool IsSoundLength(std::string_view Value)
{
    return !Value.empty() && std::all_of(Value.begin(), Value.end(), IsDigit);
}

// Whether a control byte makes a chunk extension unreadable: a tab is a blank there, any other
// control byte, a bare CR or a NUL among them, is none of its characters (RFC 9112 section 7.1.1).
bool IsStrayControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The transfer codings of every Transfer-Encoding line, in order; Present tells whether there was one.
std::vector<std::string_view> TransferCodings(const TStringList& HeaderLines, bool& Present)
{
    std::vector<std::string_view> codings;
    Present = false;
    for (const std::string& line : HeaderLines) {
        const std::string_view text = line;
        const std::size_t colon = text.find(':');
        if (!SameLetters(text.substr(0, colon), "Transfer-Encoding"))
            continue;
        Present = true;
        for (const std::string_view coding : ListElements(text.substr(colon + 1)))
            codings.push_back(coding);
    }
    return codings;
}

// The framing that Transfer-Encoding gives a body: chunked as the last coding and only there.
TIdRequestFraming TransferFraming(const std::vector<std::string_view>& Codings, bool Http10)
{
    // A body whose end cannot be found would let its bytes pass for a request of their own.
    if (Http10 || Codings.empty() || !SameLetters(Codings.back(), "chunked"))
        return {BadRequest};
    for (std::size_t i = 0; i + 1 < Codings.size(); ++i)
        if (SameLetters(Codings[i], "chunked"))
            return {BadRequest};
    if (Codings.size() > 1)
        return {NotImplemented};
    return {0, TIdBodyFraming::Chunked};
}

}  // namespace

TIdRequestFraming CheckRequestHead(const std::string& Target, const std::string& Version,
                                   const TStringList& HeaderLines)
{
    if (const int refusal = VersionRefusal(Version))
        return {refusal};
    // A target with a space or control byte can be read more than one way (RFC 9112 section 3.2).
    if (!IsSoundRequestTarget(Target))
        return {BadRequest};
    int hosts = 0;
    int lengths = 0;
    for (const std::string& line : HeaderLines) {
        if (!IsSoundFieldLine(line))
            return {BadRequest};
        const std::string_view name = std::string_view(line).substr(0, line.find(':'));
        const bool host = SameLetters(name, "Host");
        const bool length = SameLetters(name, "Content-Length");
        // An invalid Host is refused like a missing one (RFC 9112 section 3.2); an invalid length
        // leaves the framing unknown (RFC 9112 section 6.3).
        if ((host && !IsSoundHost(FieldValue(line))) || (length && !IsSoundLength(FieldValue(line))))
            return {BadRequest};
        hosts += host ? 1 : 0;
        lengths += length ? 1 : 0;
    }
    const bool http10 = Version[7] == '0';
    if (hosts > 1 || (hosts == 0 && !http10) || lengths > 1)
        return {BadRequest};
    bool chunked = false;
    const std::vector<std::string_view> codings = TransferCodings(HeaderLines, chunked);
    if (!chunked)
        return {0, lengths == 1 ? TIdBodyFraming::Length : TIdBodyFraming::None};
    if (lengths > 0)
        return {BadRequest};
    return TransferFraming(codings, http10);
}

bool ReadChunkSize(std::string_view Line, std::int64_t& Size)
{
    constexpr std::size_t MaxDigits = 15;
    std::size_t digits = 0;
    Size = 0;
    for (; digits < Line.size() && std::isxdigit(static_cast<unsigned char>(Line[digits])); ++digits) {
        if (digits == MaxDigits)
            return false;
        const char c = Line[digits];
        Size = Size * 16 + (IsDigit(c) ? c - '0' : AsciiLower(c) - 'a' + 10);
    }
    const std::string_view rest = TrimBlanks(Line.substr(digits));
    return digits > 0 && (rest.empty() || rest.front() == ';') &&
           std::none_of(rest.begin(), rest.end(), IsStrayControl);
}

bool ConnectionHasOption(std::string_view Values, std::string_view Option)
{
    const std::vector<std::string_view> options = ListElements(Values);
    return std::any_of(options.begin(), options.end(),
                       [Option](std::string_view o) { return SameLetters(o, Option); });
}

}  // namespace vorbel
