#pragma once

#include "http/IdHTTPServer.h"
#include "support/DateLine.h"
#include "support/Sockets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vorbel::test {

// A TIdHTTPServer on an ephemeral loopback port, stopped after each test; the test sets the
// handlers and settings, then calls Start.
class HTTPServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TIdSocketHandle& binding = Server.Bindings().Add();
        binding.IP = "127.0.0.1";
        binding.Port = 0;
    }
    void TearDown() override { Server.SetActive(false); }

    void Start()
    {
        Server.SetActive(true);
        Port = Server.Bindings()[0].Port;
        ASSERT_GT(Port, 0);
    }

    // Sends Request on a new connection and answers everything received until the server closes,
    // without the response's current "Date" line.
    std::string Exchange(const std::string& Request)
    {
        TestSocket client(Port);
        if (!client.Send(Request))
            return "(send failed)";
        return WithoutDateLine(client.ReadAll());
    }

    // Reads one response off Client: its header block and the body its Content-Length announces
    // (none without one), without its current "Date" line. Bytes received beyond it stay in Pending for the next call.
    static std::string ReadResponse(TestSocket& Client, std::string& Pending)
    {
        std::size_t end;
        while ((end = Pending.find("\r\n\r\n")) == std::string::npos) {
            const std::string more = Client.Read(1);
            if (more.empty())
                return Pending + "(closed)";
            Pending += more;
        }
        end += 4;
        std::size_t length = 0;
        const std::size_t field = Pending.find("\r\nContent-Length: ");
        if (field != std::string::npos && field < end)
            length = std::strtoull(Pending.c_str() + field + 18, nullptr, 10);
        while (Pending.size() < end + length) {
            const std::string more = Client.Read(1);
            if (more.empty())
                return Pending + "(closed)";
            Pending += more;
        }
        std::string response = Pending.substr(0, end + length);
        Pending.erase(0, end + length);
        return WithoutDateLine(response);
    }

    TIdHTTPServer Server;
    int Port = 0;
};

} // namespace vorbel::test
