/*
 * Lists the machine's IPv4 and IPv6 addresses and marks the ones whose interface carries a default
 * route. InterfaceAddresses walks the getifaddrs list, turns each entry of either family on an
 * interface that is up into a TInterfaceAddress through AddressOf, and frees the list. It then
 * passes the text of the kernel's two route tables to DefaultRouteInterfaces, whose names set
 * DefaultRoute.
 */
#include "platform/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorbel {

namespace {

// The entry of an interface whose address is IPv4 or IPv6.
TInterfaceAddress AddressOf(const ifaddrs& Entry)
{
    TInterfaceAddress address;
    address.Interface = Entry.ifa_name != nullptr ? Entry.ifa_name : "";
    address.Loopback = (Entry.ifa_flags & IFF_LOOPBACK) != 0;
    char text[INET6_ADDRSTRLEN] = {};
    // Callers pass only AF_INET and AF_INET6 entries, so anything that is not IPv4 is read as IPv6
    // here.
    if (Entry.ifa_addr->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(*Entry.ifa_addr);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        // The address is put into host order before the shift, so its first two octets are
        // compared whatever the machine's byte order.
        address.LinkLocal = (ntohl(v4.sin_addr.s_addr) >> 16) == 0xA9FE;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(*Entry.ifa_addr);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        address.IPv6 = true;
        address.LinkLocal = IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr);
    }
    address.IP = text;
    return address;
}

std::string FileText(const char* Path)
{
    std::ifstream file(Path);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, which then gives no routes.
    text << file.rdbuf();
    return text.str();
}

bool AllZeros(const std::string& Hex)
{
    // True only for a non-empty run of '0' characters, such as "00000000".
    return !Hex.empty() && Hex.find_first_not_of('0') == std::string::npos;
}

void AddOnce(std::vector<std::string>& Names, const std::string& Name)
{
    if (std::find(Names.begin(), Names.end(), Name) == Names.end())
        Names.push_back(Name);
}

}  // namespace

std::vector<std::string> DefaultRouteInterfaces(const std::string& Route, const std::string& Ipv6Route)
{
    std::vector<std::string> names;
    std::istringstream v4(Route);
    std::string line;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line names the fields.
    std::getline(v4, line);
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, references, use, metric, mask;
        // A line with fewer than eight fields fails the extraction and is skipped. A default route
        // has an all-zero destination and mask, as in "eth0 00000000 ... 00000000".
        if (fields >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask &&
            AllZeros(destination) && AllZeros(mask))
            AddOnce(names, name);
    }
    // Destination, prefix length, source, its length, next hop, metric, references, use, flags,
    // device; no header line.
    std::istringstream v6(Ipv6Route);
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, hop, metric, references, use, flags, name;
        // The name is compared with "lo" literally, so a loopback interface with another name is
        // not left out.
        if (fields >> destination >> length >> source >> sourceLength >> hop >> metric >> references >> use >>
                flags >> name &&
            AllZeros(destination) && AllZeros(length) && name != "lo")
            AddOnce(names, name);
    }
    return names;
}

std::vector<TInterfaceAddress> InterfaceAddresses()
{
    std::vector<TInterfaceAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Some entries carry no address, which AddressOf would read through. Interfaces that are
        // down are left out.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6)
            addresses.push_back(AddressOf(*entry));
    }
    ::freeifaddrs(list);
    const std::vector<std::string> routed =
        DefaultRouteInterfaces(FileText("/proc/net/route"), FileText("/proc/net/ipv6_route"));
    // The match is by interface name, so every address of a routed interface gets DefaultRoute,
    // link-local and IPv6 ones included.
    for (TInterfaceAddress& address : addresses)
        address.DefaultRoute = std::find(routed.begin(), routed.end(), address.Interface) != routed.end();
    return addresses;
}

}  // namespace vorbel
