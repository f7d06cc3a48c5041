#include "app/SiteAddress.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TInterfaceAddress V4(const char* IP, const char* Interface, bool Loopback = false)
{
    return {.IPv6 = false, .IP = IP, .Interface = Interface, .Loopback = Loopback, .LinkLocal = false};
}

TInterfaceAddress V6(const char* IP, const char* Interface, bool Loopback = false, bool LinkLocal = false)
{
    return {.IPv6 = true, .IP = IP, .Interface = Interface, .Loopback = Loopback, .LinkLocal = LinkLocal};
}

const std::vector<TInterfaceAddress> Machine = {
    V4("127.0.0.1", "lo", true), V6("::1", "lo", true), V6("fe80::fc:ff:fe00:1", "eth0", false, true),
    V4("192.0.2.2", "eth0"),     V6("fd00::2", "eth0"), V4("10.8.0.3", "tun0"),
};

TEST(SiteAddressTest, TheAddressToOpenIsTheFirstNonLoopbackIPv4AndTheListHoldsEveryAddressServed)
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
        {"port 80 on every address, IPv6 listed after IPv4 and link-local with its zone",
         Machine,
         {{true, "0:0:0:0:0:0:0:0", 80}, {false, "0.0.0.0", 80}},
         "http://192.0.2.2",
         {"http://127.0.0.1", "http://192.0.2.2", "http://10.8.0.3", "http://[::1]",
          "http://[fe80::fc:ff:fe00:1%25eth0]", "http://[fd00::2]"}},
        {"another port is named",
         Machine,
         {{false, "", 8080}},
         "http://192.0.2.2:8080",
         {"http://127.0.0.1:8080", "http://192.0.2.2:8080", "http://10.8.0.3:8080"}},
        {"only loopback: localhost",
         {V4("127.0.0.1", "lo", true), V6("::1", "lo", true), V6("fd00::2", "eth0")},
         {{false, "0.0.0.0", 80}, {true, "::", 80}},
         "http://localhost",
         {"http://127.0.0.1", "http://[::1]", "http://[fd00::2]"}},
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
    for (const auto& c : cases) {
        const TSiteAddresses addresses = SiteAddresses(c.Interfaces, c.Listening);
        EXPECT_EQ(c.Open, addresses.Open) << c.What;
        EXPECT_EQ(c.All, addresses.All) << c.What;
    }
}

}  // namespace
}  // namespace vorbel
