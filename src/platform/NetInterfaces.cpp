#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vorbel {

namespace {

// The entry of an interface whose address is IPv4 or IPv6.
TInterfaceAddress AddressOf(const ifaddrs& Entry)
{
    TInterfaceAddress address;
    address.Interface = Entry.ifa_name != nullptr ? Entry.ifa_name : "";
    address.Loopback = (Entry.ifa_flags & IFF_LOOPBACK) != 0;
    char text[INET6_ADDRSTRLEN] = {};
    if (Entry.ifa_addr->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(*Entry.ifa_addr);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(*Entry.ifa_addr);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        address.IPv6 = true;
        address.LinkLocal = IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr);
    }
    address.IP = text;
    return address;
}

}  // namespace

std::vector<TInterfaceAddress> InterfaceAddresses()
{
    std::vector<TInterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6)
            addresses.push_back(AddressOf(*entry));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace vorbel
