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
    // The address to open: "http://" and the first IPv4 address of Phone, or "localhost" when
    // there is none, with ":port" when the port is not 80.
    std::string Open;
    // Every address served that another machine can reach, IPv4 first, in the order of the
    // interfaces; the link-local ones only when there is no other, and loopback only when there
    // is nothing else at all.
    std::vector<std::string> All;
    // The addresses a phone on the same network reaches: those of All on the interfaces that
    // carry the default route, then those on the others, never a link-local one nor one of a
    // virtual bridge to containers or virtual machines.
    std::vector<std::string> Phone;
};

// True for the names Linux gives to bridges and links of containers and virtual machines
// (docker0, br-*, virbr*, veth*): no other machine reaches this one through them.
bool VirtualBridge(const std::string& Interface);

// The addresses at which Listening serves, given this machine's interface addresses.
TSiteAddresses SiteAddresses(const std::vector<TInterfaceAddress>& Interfaces,
                             const std::vector<TListeningSocket>& Listening);

// The sockets Server listens on while it is active.
std::vector<TListeningSocket> ListeningSockets(TIdCustomTCPServer& Server);

// Lists this machine's interface addresses. Tests put their own list here.
extern std::function<std::vector<TInterfaceAddress>()> InterfaceLister;

}  // namespace vorbel
