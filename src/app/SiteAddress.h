#pragma once

#include "platform/NetInterfaces.h"

#include <functional>
#include <string>
#include <vector>

namespace vorbel {

class TIdCustomTCPServer;

// One socket a server listens on.
struct TListeningSocket {
    bool IPv6 = false;
    // The address it is bound to; empty or all zeros for every address of its family.
    std::string IP;
    int Port = 0;
};

// Where a site being served can be reached.
struct TSiteAddresses {
    // The address to open: "http://" and the first non-loopback IPv4 address served, or
    // "localhost" when there is none, with ":port" when the port is not 80.
    std::string Open;
    // Every address served, IPv4 first, in the order of the interfaces.
    std::vector<std::string> All;
};

// The addresses at which Listening serves, given this machine's interface addresses.
TSiteAddresses SiteAddresses(const std::vector<TInterfaceAddress>& Interfaces,
                             const std::vector<TListeningSocket>& Listening);

// The sockets Server listens on while it is active.
std::vector<TListeningSocket> ListeningSockets(TIdCustomTCPServer& Server);

// Lists this machine's interface addresses. Tests put their own list here.
extern std::function<std::vector<TInterfaceAddress>()> InterfaceLister;

}  // namespace vorbel
