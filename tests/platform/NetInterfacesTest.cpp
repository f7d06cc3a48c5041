#include "platform/NetInterfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace vorbel {
namespace {

using TKey = std::tuple<bool, std::string, std::string, bool>;  // IPv6, IP, interface, link-local

// What iproute2 lists for the interfaces that are up; nothing when it cannot be run.
std::set<TKey> AddressesByIp(bool& Ran)
{
    std::set<TKey> keys;
    FILE* pipe = ::popen("ip -o addr show up 2>/dev/null", "r");
    Ran = false;
    if (pipe == nullptr)
        return keys;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string index, name, family, address;
        fields >> index >> name >> family >> address;
        name = name.substr(0, name.find('@'));
        address = address.substr(0, address.find('/'));
        const bool linkLocal = std::string(line).find(" scope link ") != std::string::npos;
        if (family == "inet" || family == "inet6")
            keys.insert({family == "inet6", address, name, family == "inet6" && linkLocal});
    }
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
        EXPECT_EQ(address.Interface == "lo", address.Loopback) << address.IP;
    }
    EXPECT_EQ(expected, listed);
    EXPECT_TRUE(listed.contains({false, "127.0.0.1", "lo", false})) << "loopback is up in every test run";
}

}  // namespace
}  // namespace vorbel
