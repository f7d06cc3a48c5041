#pragma once

#include <string>
#include <vector>

namespace vorbel {

// One address of one of this machine's network interfaces.
struct TInterfaceAddress {
    bool IPv6 = false;
    // The numeric address in its usual text form, an IPv6 address without brackets or zone.
    std::string IP;
    // The interface's name, such as "eth0".
    std::string Interface;
    bool Loopback = false;
    // A link-local address (IPv6 fe80::/10, IPv4 169.254.0.0/16): no router passes it on, and an
    // IPv6 one is reachable only with its interface named.
    bool LinkLocal = false;
    // The interface carries a default route: the way this machine reaches the rest of the network.
    bool DefaultRoute = false;

    bool operator==(const TInterfaceAddress&) const = default;
};

// The IPv4 and IPv6 addresses of the interfaces that are up, in the system's order; empty when
// the system cannot list them.
std::vector<TInterfaceAddress> InterfaceAddresses();

// The interfaces that carry a default route in the kernel's IPv4 table (Route, as in
// /proc/net/route) and IPv6 table (Ipv6Route, as in /proc/net/ipv6_route); loopback's placeholder
// routes do not count.
std::vector<std::string> DefaultRouteInterfaces(const std::string& Route, const std::string& Ipv6Route);

}  // namespace vorbel
