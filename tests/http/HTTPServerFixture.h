#pragma once

#include "http/IdHTTPServer.h"
#include "support/DateLine.h"
#include "support/HttpClient.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <string>

namespace vorbel::test {

// A TIdHTTPServer on an ephemeral loopback port, stopped after each test; the test sets the
// handlers and settings, then calls Start.
class HTTPServerFixture : public ::testing::Test {
protected:
    void TearDown() override { Server.SetActive(false); }

    void Start() { Port = ServeOnLoopback(Server); }

    // Sends Request on a new connection and answers everything received until the server closes,
    // without the response's current "Date" line.
    std::string Exchange(const std::string& Request) const
    {
        return WithoutDateLine(test::Exchange(Port, Request).Raw);
    }

    // Reads one response off Client (ReadReply), without its current "Date" line; one cut short
    // by the close ends in "(closed)". AnswersHead: the response to HEAD, which has no body.
    static std::string ReadResponse(TestSocket& Client, std::string& Pending, bool AnswersHead = false)
    {
        const TReply reply = ReadReply(Client, Pending, AnswersHead);
        return reply.Complete ? WithoutDateLine(reply.Raw) : reply.Raw + "(closed)";
    }

    TIdHTTPServer Server;
    int Port = 0;
};

}  // namespace vorbel::test
