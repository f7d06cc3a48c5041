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
    // An IPv6 link-local address (fe80::/10), reachable only with its interface named.
    bool LinkLocal = false;

    bool operator==(const TInterfaceAddress&) const = default;
};

// The IPv4 and IPv6 addresses of the interfaces that are up, in the system's order; empty when
// the system cannot list them.
std::vector<TInterfaceAddress> InterfaceAddresses();

}  // namespace vorbel
