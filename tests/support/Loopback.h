#pragma once

#include "net/IdCustomTCPServer.h"

#include <gtest/gtest.h>

namespace vorbel::test {

// Serves Server on 127.0.0.1 (and ::1 with IPv6) at ephemeral ports and answers the IPv4 port;
// the ports actually bound are in its bindings. Its other settings are the caller's, made before.
inline int ServeOnLoopback(TIdCustomTCPServer& Server, bool IPv6 = false)
{
    // A new binding takes the server's default port (80 for HTTP): each is set to 0 here.
    TIdSocketHandle& v4 = Server.Bindings().Add();
    v4.IP = "127.0.0.1";
    v4.Port = 0;
    if (IPv6) {
        TIdSocketHandle& v6 = Server.Bindings().Add();
        v6.SetIPVersion(Id_IPv6);
        v6.IP = "::1";
        v6.Port = 0;
    }
    Server.SetActive(true);
    const int port = Server.Bindings()[0].Port;
    EXPECT_GT(port, 0);
    return port;
}

} // namespace vorbel::test
