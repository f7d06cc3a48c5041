/*
 * Checks InterfaceAddresses against the addresses that iproute2's ip lists, and checks
 * DefaultRouteInterfaces against fixed copies of the kernel's IPv4 and IPv6 routing tables.
 * Addresses are compared as sets of (IPv6, IP, interface, link-local) tuples, so their order does
 * not matter. The address test is skipped where ip cannot be run.
 */
#include "platform/NetInterfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vorbel {
namespace {

using TKey = std::tuple<bool, std::string, std::string, bool>;  // IPv6, IP, interface, link-local

// What iproute2 lists for the interfaces that are up; nothing when it cannot be run.
std::set<TKey> AddressesByIp(bool& Ran)
{
    std::set<TKey> keys;
    // With -o each address fills one line of index, interface name, family and address/prefix;
    // error output is dropped so it is never parsed as an address.
    FILE* pipe = ::popen("ip -o addr show up 2>/dev/null", "r");
    Ran = false;
    if (pipe == nullptr)
        return keys;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string index, name, family, address;
        fields >> index >> name >> family >> address;
        // Names shown as name@parent lose the suffix and addresses lose their prefix length, to
        // compare with the bare names and addresses listed.
        name = name.substr(0, name.find('@'));
        address = address.substr(0, address.find('/'));
        // Link-local is read from the scope shown on the same line.
        const bool linkLocal = std::string(line).find(" scope link ") != std::string::npos;
        if (family == "inet" || family == "inet6")
            keys.insert({family == "inet6", address, name, linkLocal});
    }
    // Only a clean exit of ip counts as a run; anything else makes the caller skip.
    Ran = ::pclose(pipe) == 0;
    return keys;
}

TEST(NetInterfacesTest, EveryAddressOfEveryInterfaceThatIsUpIsListed)
{
    bool ran = false;
    const std::set<TKey> expected = AddressesByIp(ran);
    if (!ran)
        GTEST_SKIP() << "iproute2's ip is needed";
    std::set<TKey> listed;
    for (const TInterfaceAddress& address : InterfaceAddresses()) {
        listed.insert({address.IPv6, address.IP, address.Interface, address.LinkLocal});
        // Only the interface named lo counts as loopback.
        EXPECT_EQ(address.Interface == "lo", address.Loopback) << address.IP;
    }
    EXPECT_EQ(expected, listed);
    EXPECT_TRUE(listed.contains({false, "127.0.0.1", "lo", false})) << "loopback is up in every test run";
}

TEST(NetInterfacesTest, DefaultRoutesAreFoundInBothTablesButNotLoopbacksPlaceholder)
{
    // The header row must be skipped. Only the wlan0 row with destination and mask both zero is a
    // default route; the docker0 row and the second wlan0 row are subnet routes.
    const std::string route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";
    // Columns are destination, prefix length, source, source length, next hop, metric, reference
    // count, use, flags and interface. eth1's ::/0 row is its default route. The lo row, also ::/0
    // but with the highest metric, is the placeholder that must not count.
    const std::string ipv6Route =
        "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth1\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000003 00000000 00000003     eth1\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    // IPv4 defaults come before IPv6 ones.
    EXPECT_EQ((std::vector<std::string>{"wlan0", "eth1"}), DefaultRouteInterfaces(route, ipv6Route));
    EXPECT_EQ(std::vector<std::string>{}, DefaultRouteInterfaces("", ""));
}

}  // namespace
}  // namespace vorbel
