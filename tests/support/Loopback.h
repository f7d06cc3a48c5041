#pragma once

#include "net/IdCustomTCPServer.h"

#include <gtest/gtest.h>

namespace vorbel::test {

// Binds Server to 127.0.0.1 (and ::1 with IPv6) at ephemeral ports, for a start that follows.
inline void BindLoopback(TIdCustomTCPServer& Server, bool IPv6 = false)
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
}

// The IPv4 port Server serves on after its loopback start.
inline int LoopbackPort(TIdCustomTCPServer& Server)
{
    const int port = Server.Bindings()[0].Port;
    EXPECT_GT(port, 0);
    return port;
}

// Serves Server on loopback (BindLoopback) and answers the IPv4 port; the ports actually bound
// are in its bindings. Its other settings are the caller's, made before.
inline int ServeOnLoopback(TIdCustomTCPServer& Server, bool IPv6 = false)
{
    BindLoopback(Server, IPv6);
    Server.SetActive(true);
    return LoopbackPort(Server);
}

// The same for a server that switches a TCP server of its own (GetServer), such as the site
// server: it is switched through its own SetActive, which does its own part of the start.
template <class TOuterServer>
requires requires(TOuterServer& Outer)
{
    Outer.GetServer().Bindings();
}
int ServeOnLoopback(TOuterServer& Server)
{
    BindLoopback(Server.GetServer());
    Server.SetActive(true);
    return LoopbackPort(Server.GetServer());
}

}  // namespace vorbel::test
