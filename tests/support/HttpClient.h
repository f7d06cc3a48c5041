#pragma once

#include "support/Sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <strings.h>

namespace vorbel::test {

// One HTTP response as a test client received it.
struct TReply {
    // Every byte of the response as it came.
    std::string Raw;
    // The status line and the header lines, each ending in CR LF, without the blank line that
    // ends them; empty when no whole head came.
    std::string Head;
    std::string Body;
    // Whether the body has the length the head announced; without Content-Length, whether a head
    // came at all.
    bool Complete = false;

    // The status code; 0 without a head.
    int Status() const { return Head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(Head.c_str() + 9) : 0; }

    // The value of the first field named Name, letter case ignored; empty when there is none.
    std::string Field(const std::string& Name) const
    {
        for (std::size_t line = Head.find("\r\n"); line != std::string::npos && line + 2 < Head.size();
             line = Head.find("\r\n", line + 2)) {
            const std::size_t start = line + 2;
            if (Head.compare(start + Name.size(), 2, ": ") == 0 &&
                ::strncasecmp(Head.c_str() + start, Name.c_str(), Name.size()) == 0) {
                const std::size_t value = start + Name.size() + 2;
                return Head.substr(value, Head.find("\r\n", value) - value);
            }
        }
        return "";
    }
    bool HasField(const std::string& Name) const { return !Field(Name).empty(); }
};

// The announced length of a response whose Head is known; -1 without Content-Length.
inline std::int64_t AnnouncedLength(const TReply& Reply)
{
    const std::string length = Reply.Field("Content-Length");
    return length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10);
}

// Splits Bytes, all that a server sent on one connection, into one reply.
inline TReply ParseReply(const std::string& Bytes)
{
    TReply reply;
    reply.Raw = Bytes;
    const std::size_t end = Bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    reply.Head = Bytes.substr(0, end + 2);
    reply.Body = Bytes.substr(end + 4);
    const std::int64_t length = AnnouncedLength(reply);
    reply.Complete = length < 0 || static_cast<std::int64_t>(reply.Body.size()) == length;
    return reply;
}

// Reads one response off Client: its head and the body its Content-Length announces (none
// without one, or for the answer to HEAD, whose Content-Length is that of GET), so that the
// connection can carry the next. Bytes received beyond it stay in Pending for the next call. A
// connection that closes first gives an incomplete reply.
inline TReply ReadReply(TestSocket& Client, std::string& Pending, bool AnswersHead = false)
{
    std::size_t end;
    while ((end = Pending.find("\r\n\r\n")) == std::string::npos) {
        const std::string more = Client.Read(1);
        if (more.empty())
            return ParseReply(std::exchange(Pending, std::string()));
        Pending += more;
    }
    TReply reply = ParseReply(Pending.substr(0, end + 4));
    if (AnswersHead) {
        reply.Complete = true;
        Pending.erase(0, end + 4);
        return reply;
    }
    const std::size_t size =
        end + 4 + static_cast<std::size_t>(std::max<std::int64_t>(AnnouncedLength(reply), 0));
    while (Pending.size() < size) {
        const std::string more = Client.Read(size - Pending.size());
        if (more.empty())
            return ParseReply(std::exchange(Pending, std::string()));
        Pending += more;
    }
    reply = ParseReply(Pending.substr(0, size));
    Pending.erase(0, size);
    return reply;
}

// Sends Request on a new connection to 127.0.0.1 at Port, then ends its sending side, and parses
// all that comes back until the server closes: a server that keeps connections open closes this
// one once it has answered what was sent. A send that fails gives a reply whose Raw says so.
inline TReply Exchange(int Port, const std::string& Request)
{
    TestSocket client(Port);
    if (!client.Send(Request))
        return ParseReply("(send failed)");
    client.ShutdownWrite();
    return ParseReply(client.ReadAll());
}

// The head of a response as the engine writes it, to compare with a reply's Head (Text) or its
// Raw (Then): the status line, Connection, Content-Type, Content-Length, the Server field, then
// any further fields in the order given.
//   ResponseHead("200 OK").Length(5).Then("Hello")
class ResponseHead {
public:
    explicit ResponseHead(std::string AStatus) : Status(std::move(AStatus)) {}

    // The connection stays open after the response.
    ResponseHead& KeepAlive()
    {
        Connection = "keep-alive";
        return *this;
    }
    // "" leaves Content-Type out; text/html unless set.
    ResponseHead& Type(std::string Value)
    {
        ContentType = std::move(Value);
        return *this;
    }
    ResponseHead& Length(std::int64_t Value)
    {
        ContentLength = std::to_string(Value);
        return *this;
    }
    // A field after Server and X-Content-Type-Options, such as "Location: /docs/".
    ResponseHead& Field(const std::string& Line)
    {
        Further += Line + "\r\n";
        return *this;
    }

    std::string Text() const
    {
        std::string head = "HTTP/1.1 " + Status + "\r\nConnection: " + Connection + "\r\n";
        if (!ContentType.empty())
            head += "Content-Type: " + ContentType + "\r\n";
        if (!ContentLength.empty())
            head += "Content-Length: " + ContentLength + "\r\n";
        return head + "Server: Vorbel/1.0\r\nX-Content-Type-Options: nosniff\r\n" + Further;
    }
    // The whole response: this head, the blank line, then Body.
    std::string Then(const std::string& Body = "") const { return Text() + "\r\n" + Body; }

private:
    std::string Status;
    std::string Connection = "close";
    std::string ContentType = "text/html";
    std::string ContentLength;
    std::string Further;
};

}  // namespace vorbel::test
