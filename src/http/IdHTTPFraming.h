#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorbel {

// How the body of a request is delimited (RFC 9112 section 6.3).
enum class TIdBodyFraming { None, Length, Chunked };

// The verdict on a request's head: how its body is framed, or the status that refuses it.
struct TIdRequestFraming {
    int Refusal = 0;  // 0 when the head can be trusted
    TIdBodyFraming Body = TIdBodyFraming::None;
};

// Checks what a request head must satisfy before a connection that carries several requests can
// trust where this one ends (RFC 9112 sections 2.3, 3.2, 5 and 6), given the target and version
// of its request line and its header lines as they came:
// - 505 for a version of another major number, 400 for a version that is no HTTP version;
// - 400 for a target with a space or a control byte;
// - 400 for a continuation line (obs-fold), a field name that is no token or is followed by a
//   blank, and a value with a NUL or a CR;
// - 400 for an HTTP/1.1 request without Host, for any request with more than one, and for a Host
//   that is no host and port;
// - 400 for a Content-Length that is not decimal digits, for Content-Length together with
//   Transfer-Encoding, for more than one Content-Length, and for a Transfer-Encoding in HTTP/1.0
//   or whose last coding is not "chunked"; 501 for codings other than "chunked" before it.
TIdRequestFraming CheckRequestHead(const std::string& Target, const std::string& Version,
                                   const TStringList& HeaderLines);

// The size of a chunk from its size line, without its CR LF (RFC 9112 section 7.1): hexadecimal
// digits, then optional blanks and extensions after ";". False for a line that is no size line,
// one with a control byte other than a tab (a CR among them), or a size beyond 60 bits.
bool ReadChunkSize(std::string_view Line, std::int64_t& Size);

// Whether the Connection field values hold Option, a token compared without letter case.
bool ConnectionHasOption(std::string_view Values, std::string_view Option);

}  // namespace vorbel
