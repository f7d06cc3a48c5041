// The HTTP server's connection loop fed from raw bytes. The bytes go into one end of a socket
// pair whose sending side is then shut; ServeConnection reads them from the other end through a
// socket I/O handler (for most inputs a few bytes per receive, as a network may deliver them),
// derives each request and hands it to a handler that answers GET and HEAD with the request line,
// POST with its body, FAIL by failing (a 500) and every other method with nothing. Keep-alive is
// on for most inputs, so that pipelined requests are read one after another; session cookies are
// looked up (no session exists).
//
// A model cuts the same bytes the way the loop must: up to eight empty lines skipped, lines up to
// LF with a CR before it dropped and at most 16384 bytes before the LF (a longer request line is
// refused with 414), the request line (400 without a blank), header lines up to the first empty
// one (at most 1025, a leading ".." losing a dot, 431 beyond or for a longer line), the head's
// checks of CheckRequestHead on the target between the line's first and last blank, the version
// and the header lines (tested case by case on their own: among them 400 for a blank or control
// byte in the target, an invalid Host and a Content-Length of anything but digits), then a body of
// Content-Length bytes or of chunks, each line of the chunked framing refused with 400 when it
// ends with a bare LF. Invariants: the handler sees exactly the model's requests, in order and
// byte for byte; what ends the connection is what the model says (a response that closes, a
// refusal, or the client gone mid-request); the bytes written back are one well-formed response
// per request (after a "100 Continue" where the client waits for it: status line, "Name: value"
// lines, empty line, exactly the body Content-Length announces, none for HEAD) and the refusal,
// nothing more; the connection and its socket are closed when the loop returns.

#include "FuzzCheck.h"
#include "http/IdHTTPFraming.h"
#include "http/IdHTTPServer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorbel::fuzz {
namespace {

constexpr std::size_t MaxLineLength = 16384;
constexpr std::size_t MaxHeaderLines = 1025;
constexpr std::size_t MaxEmptyLines = 8;
constexpr std::size_t MaxChunkLine = 4096;
constexpr std::size_t MaxTrailerLines = 64;
// Larger inputs could fill the socket pair before the server reads; they add nothing.
constexpr std::size_t MaxInput = 1 << 16;

// How the model says the connection ends: a response that closes it, a refusal (its status in
// the model), or the client gone.
enum class TEnd { Close, Refused, Gone };

struct TModelRequest {
    std::string Line;
    std::vector<std::string> HeaderLines;
    std::string Body;
    std::string Command;
    bool Close = false;
    bool Continue = false;  // answered "100 Continue" before its body
};

struct TModel {
    std::vector<TModelRequest> Requests;
    TEnd End = TEnd::Gone;
    int Refusal = 0;             // the status of the refusal that ends the connection
    bool LastContinued = false;  // the unfinished request at the end was answered "100 Continue"
};

// The answer the handler gives, and so the response expected for a request.
struct TAnswer {
    int Status = 200;
    std::string Body;
    bool HeadersOnly = false;
};

TAnswer AnswerFor(const TModelRequest& Request)
{
    if (Request.Command == "GET")
        return {200, Request.Line, false};
    if (Request.Command == "HEAD")
        return {200, Request.Line, true};
    if (Request.Command == "POST")
        return {200, Request.Body, false};
    if (Request.Command == "FAIL")
        return {500, "handler failed", false};
    return {};
}

enum class TLine { Read, TooLong, Gone, BareLF };

TLine NextLine(const std::string& Input, std::size_t& Offset, std::string& Line,
               std::size_t MaxLength = MaxLineLength)
{
    const std::size_t lineFeed = Input.find('\n', Offset);
    if (lineFeed == std::string::npos)
        return Input.size() - Offset > MaxLength ? TLine::TooLong : TLine::Gone;
    if (lineFeed - Offset > MaxLength)
        return TLine::TooLong;
    Line = Input.substr(Offset, lineFeed - Offset);
    if (!Line.empty() && Line.back() == '\r')
        Line.pop_back();
    Offset = lineFeed + 1;
    return TLine::Read;
}

// How the server is set for one input.
struct TSettings {
    bool KeepAlive = true;
    // The body goes to a stream of the application's, which takes any length that fits 32 bits.
    bool SuppliedStream = false;
};

// What cutting a request ends in: the request is whole (Close), or the connection ends with a
// refusal of that status, or the client is gone first.
struct TCut {
    TEnd End = TEnd::Close;
    int Refusal = 0;
};

constexpr TCut Whole{TEnd::Close, 0};
constexpr TCut Gone{TEnd::Gone, 0};

TCut Refuse(int Status)
{
    return {TEnd::Refused, Status};
}

// The request line after the empty lines the loop skips.
TCut CutRequestLine(const std::string& Input, std::size_t& Offset, TModelRequest& Request)
{
    for (std::size_t empty = 0; Request.Line.empty() && empty <= MaxEmptyLines; ++empty)
        if (const TLine read = NextLine(Input, Offset, Request.Line); read != TLine::Read)
            return read == TLine::TooLong ? Refuse(414) : Gone;
    if (Request.Line.find(' ') == std::string::npos)
        return Refuse(400);
    Request.Command = UpperCase(Request.Line.substr(0, Request.Line.find(' ')));
    return Whole;
}

TCut CutHeaderLines(const std::string& Input, std::size_t& Offset, TModelRequest& Request)
{
    for (;;) {
        std::string line;
        if (const TLine read = NextLine(Input, Offset, line); read != TLine::Read)
            return read == TLine::TooLong ? Refuse(431) : Gone;
        if (line.empty())
            return Whole;
        if (Request.HeaderLines.size() == MaxHeaderLines)
            return Refuse(431);
        if (line.starts_with(".."))
            line.erase(0, 1);
        Request.HeaderLines.push_back(line);
    }
}

// A body of Content-Length bytes.
TCut CutLengthBody(const std::string& Input, std::size_t& Offset, const TIdHeaderList& Headers,
                   std::int64_t Limit, TModelRequest& Request)
{
    const std::string length = Headers.HeaderValue("Content-Length");
    const bool asked = Request.Continue;
    Request.Continue = false;
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(400);
    const std::size_t digits = length.find_first_not_of('0');
    if (digits != std::string::npos && (length.size() - digits > 10 || std::stoll(length) > Limit))
        return Refuse(413);
    const std::size_t size = digits == std::string::npos ? 0 : std::stoull(length);
    Request.Continue = asked && size > 0;
    if (Input.size() - Offset < size)
        return Gone;
    Request.Body = Input.substr(Offset, size);
    Offset += size;
    return Whole;
}

// A line of chunked framing, which must end with CR LF: its CR is a byte of the line itself,
// never the last byte of the data before it.
TLine NextFramingLine(const std::string& Input, std::size_t& Offset, std::string& Line, std::size_t MaxLength)
{
    const std::size_t start = Offset;
    const TLine read = NextLine(Input, Offset, Line, MaxLength);
    if (read == TLine::Read && (Offset - start < 2 || Input[Offset - 2] != '\r'))
        return TLine::BareLF;
    return read;
}

// How a chunked body ends when one of its lines is not read: 400 for a line too long or one
// that ends with a bare LF, the client gone for one cut short.
TCut FramingLineEnd(TLine Read)
{
    return Read == TLine::Gone ? Gone : Refuse(400);
}

// A chunked body: size lines, the data of each and its line end, then trailer lines.
TCut CutChunkedBody(const std::string& Input, std::size_t& Offset, std::int64_t Limit, TModelRequest& Request)
{
    std::string line;
    for (;;) {
        if (const TLine read = NextFramingLine(Input, Offset, line, MaxChunkLine); read != TLine::Read)
            return FramingLineEnd(read);
        std::int64_t size = 0;
        if (!ReadChunkSize(line, size))
            return Refuse(400);
        if (size == 0)
            break;
        if (size > Limit - static_cast<std::int64_t>(Request.Body.size()))
            return Refuse(413);
        if (Input.size() - Offset < static_cast<std::size_t>(size))
            return Gone;
        Request.Body += Input.substr(Offset, static_cast<std::size_t>(size));
        Offset += static_cast<std::size_t>(size);
        if (const TLine read = NextFramingLine(Input, Offset, line, 2); read != TLine::Read)
            return FramingLineEnd(read);
        if (!line.empty())
            return Refuse(400);
    }
    for (std::size_t trailers = 0;; ++trailers) {
        if (const TLine read = NextFramingLine(Input, Offset, line, MaxChunkLine); read != TLine::Read)
            return FramingLineEnd(read);
        if (line.empty())
            return Whole;
        if (trailers == MaxTrailerLines)
            return Refuse(400);
    }
}

// The request at Offset, or how the connection ends there.
TCut CutRequest(const std::string& Input, std::size_t& Offset, const TSettings& Settings,
                TModelRequest& Request)
{
    if (const TCut cut = CutRequestLine(Input, Offset, Request); cut.End != TEnd::Close)
        return cut;
    if (const TCut cut = CutHeaderLines(Input, Offset, Request); cut.End != TEnd::Close)
        return cut;
    TIdHeaderList headers;
    for (const std::string& line : Request.HeaderLines)
        headers.Add(line);
    const std::size_t firstBlank = Request.Line.find(' ');
    const std::size_t lastBlank = Request.Line.rfind(' ');
    const std::string target = firstBlank == lastBlank
                                   ? std::string()
                                   : Request.Line.substr(firstBlank + 1, lastBlank - firstBlank - 1);
    const std::string version = Request.Line.substr(lastBlank + 1);
    const TIdRequestFraming framing = CheckRequestHead(target, version, headers);
    if (framing.Refusal != 0)
        return Refuse(framing.Refusal);
    const std::int64_t limit = Settings.SuppliedStream ? INT32_MAX : TIdCustomHTTPServer::MaxInMemoryBodySize;
    Request.Continue = framing.Body != TIdBodyFraming::None && version == "HTTP/1.1" &&
                       SameText(Trim(headers.HeaderValue("Expect")), "100-continue");
    if (framing.Body == TIdBodyFraming::Length) {
        if (const TCut cut = CutLengthBody(Input, Offset, headers, limit, Request); cut.End != TEnd::Close)
            return cut;
    } else if (framing.Body == TIdBodyFraming::Chunked) {
        if (const TCut cut = CutChunkedBody(Input, Offset, limit, Request); cut.End != TEnd::Close)
            return cut;
    }
    TStringList connection;
    headers.CollectValues("Connection", &connection);
    std::string options;
    for (const std::string& value : connection)
        options += value + ",";
    const bool persists = ConnectionHasOption(options, "close")
                              ? false
                              : version != "HTTP/1.0" || ConnectionHasOption(options, "keep-alive");
    Request.Close = !(Settings.KeepAlive && persists);
    return Whole;
}

TModel Cut(const std::string& Input, const TSettings& Settings)
{
    TModel model;
    std::size_t offset = 0;
    for (;;) {
        TModelRequest request;
        const TCut cut = CutRequest(Input, offset, Settings, request);
        model.End = cut.End;
        if (cut.End != TEnd::Close) {
            model.Refusal = cut.Refusal;
            // A client that waits for "100 Continue" gets it before a body found wanting or cut short.
            model.LastContinued = request.Continue;
            return model;
        }
        model.Requests.push_back(std::move(request));
        if (model.Requests.back().Close)
            return model;
    }
}

// ---- The server side

// The HTTP server with its connection loop callable without a listener.
class TLoopServer : public TIdHTTPServer {
public:
    using TIdCustomHTTPServer::ServeConnection;
};

// What one input's run shares with the request handler.
struct TRun {
    const TModel* Model = nullptr;
    TSettings Settings;
    std::size_t Handled = 0;
    int Peer = -1;
    std::string Received;
};

TRun* CurrentRun = nullptr;

// Moves what the server has sent so far into Run.Received; answers false once the server has
// closed, true while it keeps the connection open.
bool TakeReceived(TRun& Run)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::recv(Run.Peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            Run.Received.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            Fail("the client cannot receive: errno " + std::to_string(errno));
        }
    }
}

void CheckRequest(const TModelRequest& Expected, TIdHTTPRequestInfo& Request)
{
    const std::string what = "request " + Shown(Expected.Line);
    if (Request.RawHTTPCommand != Expected.Line || Request.Command != Expected.Command)
        Fail(what + " arrives as " + Shown(Request.RawHTTPCommand) + " with the command " +
             Shown(Request.Command));
    if (Request.RawHeaders.Count() != static_cast<int>(Expected.HeaderLines.size()))
        Fail(what + " has " + std::to_string(Request.RawHeaders.Count()) + " header lines, not " +
             std::to_string(Expected.HeaderLines.size()));
    for (int i = 0; i < Request.RawHeaders.Count(); ++i)
        if (Request.RawHeaders[i] != Expected.HeaderLines[static_cast<std::size_t>(i)])
            Fail(what + " has the header line " + Shown(Request.RawHeaders[i]) + " for " +
                 Shown(Expected.HeaderLines[static_cast<std::size_t>(i)]));
    TStream& body = *Request.PostStream;
    std::string bytes(static_cast<std::size_t>(body.GetSize()), '\0');
    const std::int64_t position = body.GetPosition();
    body.ReadBuffer(bytes.data(), body.GetSize());
    body.SetPosition(0);
    if (position != 0 || bytes != Expected.Body || Request.FormParams != Expected.Body)
        Fail(what + " has the body " + Shown(bytes) + " for " + Shown(Expected.Body));
}

void Answer(TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response)
{
    TRun& run = *CurrentRun;
    // The previous response is complete by now; taking it keeps the socket pair from filling.
    if (!TakeReceived(run))
        Fail("the connection closed while a request is served");
    if (run.Handled == run.Model->Requests.size())
        Fail("a request is served that the bytes do not hold: " + Shown(Request.RawHTTPCommand));
    const TModelRequest& expected = run.Model->Requests[run.Handled++];
    CheckRequest(expected, Request);
    if (expected.Command == "GET" || expected.Command == "HEAD") {
        Response.ContentText = Request.RawHTTPCommand;
    } else if (expected.Command == "POST") {
        auto echo = std::make_unique<TMemoryStream>();
        echo->WriteBuffer(Request.FormParams.data(), static_cast<std::int64_t>(Request.FormParams.size()));
        Response.SetContentStream(std::move(echo));
    } else if (expected.Command == "FAIL") {
        throw Exception("handler failed");
    }
}

TLoopServer& Server()
{
    // Made once, with its MIME table, and kept for the whole run.
    static TLoopServer* server = [] {
        auto* made = new TLoopServer;
        made->SetSessionState(true);
        const auto handler = [](TIdContext&, TIdHTTPRequestInfo& Request, TIdHTTPResponseInfo& Response) {
            Answer(Request, Response);
        };
        made->OnCommandGet = handler;
        made->OnCommandOther = handler;
        made->OnCreatePostStream = [](TIdContext&) -> std::unique_ptr<TStream> {
            if (!CurrentRun->Settings.SuppliedStream)
                return nullptr;
            return std::make_unique<TMemoryStream>();
        };
        return made;
    }();
    return *server;
}

// A connection whose socket is the server end of a socket pair, receiving at most Receive bytes
// at a time. The handle's own socket is replaced by the pair's end, so that the handle reads,
// writes and closes it as it does an accepted connection.
std::unique_ptr<TIdTCPConnection> PairConnection(int ServerEnd, int Receive)
{
    auto handler = std::make_unique<TIdIOHandlerStack>();
    handler->RecvBufferSize = Receive;
    handler->OpenHandler();
    handler->Binding()->OpenSocket();
    if (::dup2(ServerEnd, handler->Binding()->SocketHandle()) < 0)
        Fail("cannot hand the socket pair to the handler");
    ::close(ServerEnd);
    auto connection = std::make_unique<TIdTCPConnection>();
    connection->IOHandler = std::move(handler);
    return connection;
}

void Send(int Peer, const std::string& Input)
{
    for (std::size_t sent = 0; sent < Input.size();) {
        const ssize_t count = ::send(Peer, Input.data() + sent, Input.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            Fail("cannot send the input: errno " + std::to_string(errno));
        sent += static_cast<std::size_t>(count);
    }
    ::shutdown(Peer, SHUT_WR);
}

TEnd EndOf(const std::exception& Error)
{
    if (dynamic_cast<const EIdConnClosedGracefully*>(&Error))
        return TEnd::Gone;
    Fail(std::string("an unexpected exception escapes the loop: ") + Error.what());
}

// Runs the loop over Input; answers how it ended.
TEnd Serve(TRun& Run, const std::string& Input, int Receive)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        Fail("cannot make a socket pair: errno " + std::to_string(errno));
    Run.Peer = ends[0];
    Send(Run.Peer, Input);
    TIdContext context(PairConnection(ends[1], Receive), nullptr, nullptr);
    const int descriptor = context.Connection->Socket()->Binding()->SocketHandle();
    TEnd end = TEnd::Close;
    CurrentRun = &Run;
    Server().KeepAlive = Run.Settings.KeepAlive;
    try {
        Server().ServeConnection(context);
    } catch (const std::exception& e) {
        end = EndOf(e);
    }
    CurrentRun = nullptr;
    // A socket only shut down would look closed to the client; the descriptor must be gone.
    if (::fcntl(descriptor, F_GETFD) != -1)
        Fail("the loop leaves the connection's socket open");
    const bool open = TakeReceived(Run);
    ::close(Run.Peer);
    if (open)
        Fail("the connection stays open after the loop");
    return end;
}

// ---- The bytes written back

bool IsToken(const std::string& Text)
{
    static const std::string Others = "!#$%&'*+-.^_`|~";
    if (Text.empty())
        return false;
    for (const char c : Text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && Others.find(c) == std::string::npos)
            return false;
    return true;
}

// Reads one response off Received at Offset and checks it against the expected answer.
void CheckResponse(const std::string& Received, std::size_t& Offset, const TAnswer& Expected, bool Close)
{
    const std::string what =
        "response " + std::to_string(Expected.Status) + " at byte " + std::to_string(Offset);
    const auto line = [&]() {
        const std::size_t end = Received.find("\r\n", Offset);
        if (end == std::string::npos)
            Fail(what + " breaks off: " + Shown(Received.substr(Offset)));
        std::string text = Received.substr(Offset, end - Offset);
        if (text.find_first_of("\r\n") != std::string::npos)
            Fail(what + " holds a stray line end: " + Shown(text));
        Offset = end + 2;
        return text;
    };
    const std::string status = line();
    const std::string prefix = "HTTP/1.1 " + std::to_string(Expected.Status) + " ";
    if (!status.starts_with(prefix) || status.size() == prefix.size())
        Fail(what + " has the status line " + Shown(status));
    std::string length;
    std::string connection;
    for (std::string header = line(); !header.empty(); header = line()) {
        const std::size_t colon = header.find(": ");
        if (colon == std::string::npos || !IsToken(header.substr(0, colon)))
            Fail(what + " has the header line " + Shown(header));
        const std::string name = LowerCase(header.substr(0, colon));
        if (name != "content-length" && name != "connection")
            continue;
        std::string& field = name == "connection" ? connection : length;
        if (!field.empty())
            Fail(what + " repeats " + Shown(name));
        field = header.substr(colon + 2);
    }
    if (connection != (Close ? "close" : "keep-alive"))
        Fail(what + " says \"Connection: " + connection + "\"");
    if (length.empty() ? !(Close && Expected.Body.empty()) : length != std::to_string(Expected.Body.size()))
        Fail(what + " announces the length " + Shown(length) + " for " +
             std::to_string(Expected.Body.size()));
    if (Expected.HeadersOnly)
        return;
    if (Received.compare(Offset, Expected.Body.size(), Expected.Body) != 0)
        Fail(what + " has the body " + Shown(Received.substr(Offset)) + " for " + Shown(Expected.Body));
    Offset += Expected.Body.size();
}

// Reads the interim "100 Continue" off Received at Offset.
void CheckContinue(const std::string& Received, std::size_t& Offset)
{
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    if (Received.compare(Offset, interim.size(), interim) != 0)
        Fail("no \"100 Continue\" at byte " + std::to_string(Offset) + ": " + Shown(Received.substr(Offset)));
    Offset += interim.size();
}

void CheckResponses(const TModel& Model, const std::string& Received)
{
    std::size_t offset = 0;
    for (const TModelRequest& request : Model.Requests) {
        if (request.Continue)
            CheckContinue(Received, offset);
        CheckResponse(Received, offset, AnswerFor(request), request.Close);
    }
    if (Model.End != TEnd::Close && Model.LastContinued)
        CheckContinue(Received, offset);
    if (Model.End == TEnd::Refused)
        CheckResponse(Received, offset, {Model.Refusal, {}, false}, true);
    if (offset != Received.size())
        Fail("bytes follow the last response: " + Shown(Received.substr(offset)));
}

const char* NameOf(TEnd End)
{
    static const char* const Names[] = {"a close", "a refusal", "the client gone"};
    return Names[static_cast<int>(End)];
}

}  // namespace
}  // namespace vorbel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vorbel::fuzz::Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using namespace vorbel::fuzz;
    if (Size > MaxInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(Data), Size);
    // One input in three has its bodies read into a stream the application supplies; one in five
    // is served with keep-alive off, as the program serves.
    const TSettings settings{Size % 5 != 0, Size % 3 == 0};
    const TModel model = Cut(input, settings);
    // One input in four is received whole; the others arrive in pieces cut anywhere, terminators
    // and bodies included: of 1 to 61 bytes, or up to 4 KiB for inputs that would take thousands
    // of receives otherwise.
    const int receive = Size % 4 == 0 ? 32768 : 1 + static_cast<int>(Size % (Size < 4096 ? 61 : 4093));
    TRun run;
    run.Model = &model;
    run.Settings = settings;
    const TEnd end = Serve(run, input, receive);
    if (run.Handled != model.Requests.size())
        Fail(std::to_string(run.Handled) + " requests served of " + std::to_string(model.Requests.size()));
    if (end != (model.End == TEnd::Refused ? TEnd::Close : model.End))
        Fail(std::string("the loop ends with ") + NameOf(end) + ", not " + NameOf(model.End) + ", on " +
             Shown(input.substr(0, 200)));
    CheckResponses(model, run.Received);
    return 0;
}
