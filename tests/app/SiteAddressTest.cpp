/*
 * Checks how SiteAddresses turns a machine's interface addresses and the server's listening
 * sockets into three results: the address a browser on this machine opens, the list other machines
 * can reach, and the list a phone is shown. It also checks how VirtualBridge tells bridge
 * interfaces apart by name. The helpers build TInterfaceAddress values, and each table of cases is
 * run through SiteAddresses and compared field by field, with the case's What text naming any
 * failure.
 */
#include "app/SiteAddress.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

// An IPv4 address that is never link-local; DefaultRoute is left at its default, which Routed
// overrides.
TInterfaceAddress V4(const char* IP, const char* Interface, bool Loopback = false)
{
    return {.IPv6 = false, .IP = IP, .Interface = Interface, .Loopback = Loopback, .LinkLocal = false};
}

// An IPv4 address of an interface that carries the default route.
TInterfaceAddress Routed(const char* IP, const char* Interface)
{
    TInterfaceAddress address = V4(IP, Interface);
    address.DefaultRoute = true;
    return address;
}

// Loopback and LinkLocal are false unless named, so a plain call gives a routable IPv6 address.
TInterfaceAddress V6(const char* IP, const char* Interface, bool Loopback = false, bool LinkLocal = false)
{
    return {.IPv6 = true, .IP = IP, .Interface = Interface, .Loopback = Loopback, .LinkLocal = LinkLocal};
}

// One address of each kind in a fixed order: loopback in both families, a link-local IPv6, a LAN
// IPv4, a unique-local IPv6 and an IPv4 on a tunnel. The order decides which IPv4 comes first.
const std::vector<TInterfaceAddress> Machine = {
    V4("127.0.0.1", "lo", true), V6("::1", "lo", true), V6("fe80::fc:ff:fe00:1", "eth0", false, true),
    V4("192.0.2.2", "eth0"),     V6("fd00::2", "eth0"), V4("10.8.0.3", "tun0"),
};

TEST(SiteAddressTest, TheAddressToOpenIsTheFirstNonLoopbackIPv4AndTheListHoldsWhatOtherMachinesReach)
{
    struct Case {
        const char* What;
        std::vector<TInterfaceAddress> Interfaces;
        std::vector<TListeningSocket> Listening;
        std::string Open;
        std::vector<std::string> All;
    };
    const Case cases[] = {
        {"not serving", Machine, {}, "", {}},
        {"port 80 on every address, IPv6 listed after IPv4, neither loopback nor link-local",
         Machine,
         {{true, "0:0:0:0:0:0:0:0", 80}, {false, "0.0.0.0", 80}},
         "http://192.0.2.2",
         {"http://192.0.2.2", "http://10.8.0.3", "http://[fd00::2]"}},
        {"another port is named",
         Machine,
         {{false, "", 8080}},
         "http://192.0.2.2:8080",
         {"http://192.0.2.2:8080", "http://10.8.0.3:8080"}},
        {"no IPv4 beyond loopback: localhost",
         {V4("127.0.0.1", "lo", true), V6("::1", "lo", true), V6("fd00::2", "eth0")},
         {{false, "0.0.0.0", 80}, {true, "::", 80}},
         "http://localhost",
         {"http://[fd00::2]"}},
        {"link-local only when nothing else reaches this machine",
         {V4("127.0.0.1", "lo", true), V6("fe80::1", "eth0", false, true)},
         {{false, "0.0.0.0", 80}, {true, "::", 80}},
         "http://localhost",
         {"http://[fe80::1%25eth0]"}},
        {"loopback alone is listed as it is",
         {V4("127.0.0.1", "lo", true)},
         {{false, "0.0.0.0", 80}},
         "http://localhost",
         {"http://127.0.0.1"}},
        {"no interfaces known", {}, {{false, "0.0.0.0", 8081}}, "http://localhost:8081", {}},
        {"bound to one address",
         Machine,
         {{false, "127.0.0.1", 4000}},
         "http://localhost:4000",
         {"http://127.0.0.1:4000"}},
        {"bound to one LAN address",
         Machine,
         {{false, "10.8.0.3", 80}},
         "http://10.8.0.3",
         {"http://10.8.0.3"}},
    };
    // EXPECT rather than ASSERT, so every case is checked even after one fails.
    for (const auto& c : cases) {
        const TSiteAddresses addresses = SiteAddresses(c.Interfaces, c.Listening);
        EXPECT_EQ(c.Open, addresses.Open) << c.What;
        EXPECT_EQ(c.All, addresses.All) << c.What;
    }
}

TEST(SiteAddressTest, APhoneGetsTheDefaultRoutesInterfaceFirstAndNeverAVirtualBridge)
{
    struct Case {
        const char* What;
        std::vector<TInterfaceAddress> Interfaces;
        std::string Open;
        std::vector<std::string> Phone;
    };
    const TInterfaceAddress loopback = V4("127.0.0.1", "lo", true);
    const Case cases[] = {
        {"bridges listed first are passed over",
         {loopback, V4("172.17.0.1", "docker0"), V4("172.18.0.1", "br-5e2a9c"), V4("192.168.122.1", "virbr0"),
          V4("169.254.3.4", "veth1a2b"), Routed("192.168.1.20", "wlan0")},
         "http://192.168.1.20:8080",
         {"http://192.168.1.20:8080"}},
        {"the default route's interface before one listed earlier",
         {loopback, V4("10.8.0.3", "tun0"), Routed("192.168.1.20", "eth0")},
         "http://192.168.1.20:8080",
         {"http://192.168.1.20:8080", "http://10.8.0.3:8080"}},
        {"without a default route, the order of the interfaces",
         {loopback, V4("192.168.1.20", "eth0"), V4("192.168.50.7", "wlan0")},
         "http://192.168.1.20:8080",
         {"http://192.168.1.20:8080", "http://192.168.50.7:8080"}},
        {"only bridges: no address for a phone",
         {loopback, V4("172.17.0.1", "docker0")},
         "http://localhost:8080",
         {}},
    };
    for (const auto& c : cases) {
        // All phone cases share one socket on every address at port 8080, so only the interfaces
        // differ between them.
        const TSiteAddresses addresses = SiteAddresses(c.Interfaces, {{false, "0.0.0.0", 8080}});
        EXPECT_EQ(c.Open, addresses.Open) << c.What;
        EXPECT_EQ(c.Phone, addresses.Phone) << c.What;
    }
}

TEST(SiteAddressTest, VirtualBridgesAreKnownByTheirNames)
{
    // Below the bridge names come near misses such as "bridge" and "docker1", which must not count
    // as bridges.
    for (const char* name : {"docker0", "br-5e2a9c", "virbr0", "virbr0-nic", "veth1a2b"})
        EXPECT_TRUE(VirtualBridge(name)) << name;
    for (const char* name : {"eth0", "wlan0", "enp3s0", "wlp2s0", "tun0", "bridge", "docker1"})
        EXPECT_FALSE(VirtualBridge(name)) << name;
}

}  // namespace
}  // namespace vorbel
