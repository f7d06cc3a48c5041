/*
 * Checks TIdConnectionBound, which admits connections against a limit in all and a share per
 * client. It hands out TPlace objects that hold a place until they are released or destroyed.
 * Clients are keyed by IdClientKey, and IPv6 addresses are grouped by their /64 prefix through
 * IdClientGroup. The tests cover keying, counting and release, the rule that one /64 holds at most
 * half the bound, and the fair-share answer and room order once the bound is full.
 */
#include "net/IdConnectionBound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbel {
namespace {

using TAdmission = TIdConnectionBound::TAdmission;
using TPlace = TIdConnectionBound::TPlace;

TEST(IdConnectionBoundTest, AClientIsAnIPv4AddressOrAnIPv6AddressInTheGroupOfItsPrefix)
{
    struct Case {
        const char* A;
        const char* B;
        bool SameClient;
        bool SameGroup;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", true, true},
        {"192.0.2.1", "192.0.2.2", false, false},
        {"2001:db8:0:1::1", "2001:db8:0:1::1", true, true},
        {"2001:db8:0:1::1", "2001:db8:0:1:ffff:ffff:ffff:ffff", false, true},  // one /64
        {"fe80::1", "fe80::2", false, true},                                   // every link-local one
        {"2001:db8:0:1::1", "2001:db8:0:2::1", false, false},
        {"::ffff:192.0.2.1", "192.0.2.1", true, true},
        {"0.0.0.0", "::", false, false},
    };
    for (const Case& c : cases) {
        const std::string a = IdClientKey(c.A);
        const std::string b = IdClientKey(c.B);
        EXPECT_FALSE(a.empty()) << c.A;
        EXPECT_EQ(c.SameClient, a == b) << c.A << " " << c.B;
        EXPECT_EQ(c.SameGroup, IdClientGroup(a) == IdClientGroup(b)) << c.A << " " << c.B;
    }
    // An unparsable address yields an empty key; the loop above asserts that no real address does.
    EXPECT_EQ("", IdClientKey("not an address"));
}

TEST(IdConnectionBoundTest, PlacesAreCountedInAllAndPerClientAndGivenBackOnce)
{
    TIdConnectionBound bound;
    // A bound of 3 in all and 2 per client.
    bound.SetLimits(3, 2);
    const std::string a = IdClientKey("192.0.2.1");
    const std::string b = IdClientKey("192.0.2.2");
    TPlace a1, a2, a3, b1, b2;
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(a, a1));
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(a, a2));
    // A third place for a is refused as ShareHeld and leaves a3 empty; once b takes the third
    // place in all, its next request is told Full.
    EXPECT_EQ(TAdmission::ShareHeld, bound.Admit(a, a3));
    EXPECT_FALSE(a3);
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(b, b1));
    EXPECT_EQ(TAdmission::Full, bound.Admit(b, b2));
    EXPECT_EQ(a, a1.Client());

    // A place closed for room goes to the new connection, whatever the limits, and only once.
    EXPECT_TRUE(bound.PassOn(a1, b, b2));
    // a1 has already been passed on, so a second pass finds nothing to give.
    EXPECT_FALSE(bound.PassOn(a1, b, b2));
    EXPECT_EQ(1, bound.CountOf(a));
    EXPECT_EQ(2, bound.CountOf(b));
    EXPECT_EQ(3, bound.Count());

    // a1 no longer holds a place after passing it on, and releasing a2 twice counts once, so a
    // drops to zero.
    a1.Release();
    a2.Release();
    a2.Release();
    EXPECT_EQ(0, bound.CountOf(a));
    EXPECT_EQ(2, bound.Count());
    {
        // Moving a place moves its hold: b keeps 2 while moved lives and drops to 1 when it goes
        // out of scope, and the emptied b1 gives nothing back.
        const TPlace moved = std::move(b1);
        EXPECT_EQ(2, bound.CountOf(b));
    }
    EXPECT_EQ(1, bound.CountOf(b));
}

TEST(IdConnectionBoundTest, AnIPv6PrefixHoldsHalfTheBoundAndEachOfItsAddressesItsShare)
{
    TIdConnectionBound bound;
    // With a bound of 8 a /64 may hold 4 places in all, and each address 3.
    bound.SetLimits(8, 3);
    std::vector<TPlace> places(16);
    std::size_t next = 0;
    const auto admit = [&](const char* Address) { return bound.Admit(IdClientKey(Address), places[next++]); };
    for (const char* address : {"fd00::2", "fd00::2", "fd00::2"})
        EXPECT_EQ(TAdmission::Admitted, admit(address));
    EXPECT_EQ(TAdmission::ShareHeld, admit("fd00::2"));
    // Another host of the /64 is served beside it, up to half the bound for the two.
    EXPECT_EQ(TAdmission::Admitted, admit("fd00::3"));
    EXPECT_EQ(TAdmission::ShareHeld, admit("fd00::4"));
    // Other prefixes and IPv4 addresses are not held back by it.
    EXPECT_EQ(TAdmission::Admitted, admit("fd00:0:0:1::2"));
    EXPECT_EQ(TAdmission::Admitted, admit("192.0.2.1"));
    EXPECT_EQ(TAdmission::Admitted, admit("192.0.2.1"));
    EXPECT_EQ(TAdmission::Admitted, admit("192.0.2.1"));
}

TEST(IdConnectionBoundTest, AtAFullBoundAClientAtItsFairShareIsToldSoAndRoomIsTakenFromTheMostHolding)
{
    TIdConnectionBound bound;
    // Each client may hold the whole bound here, so the refusals below come from the fair share,
    // not from the per-client limit.
    bound.SetLimits(6, 6, 1);
    const std::string a = IdClientKey("192.0.2.1");
    const std::string b = IdClientKey("192.0.2.2");
    const std::string c = IdClientKey("192.0.2.3");
    const std::string prefix1 = IdClientKey("fd00::1");
    const std::string prefix2 = IdClientKey("fd00::2");
    std::vector<TPlace> places(8);
    std::size_t next = 0;
    for (const std::string* client : {&a, &a, &prefix1, &prefix1, &prefix2, &b})
        ASSERT_EQ(TAdmission::Admitted, bound.Admit(*client, places[next++]));
    // Four clients share the bound of 6: a fair share is 1 each (6 / 5 with a newcomer).
    EXPECT_EQ(TAdmission::FairShare, bound.Admit(a, places[next]));
    EXPECT_EQ(TAdmission::FairShare, bound.Admit(b, places[next]));
    // c holds nothing and is told Full rather than FairShare.
    EXPECT_EQ(TAdmission::Full, bound.Admit(c, places[next]));
    // The /64 holds 3, more than a's 2: its addresses come first, the one holding more first.
    EXPECT_EQ((std::vector<std::string>{prefix1, prefix2, a, b}), bound.RoomOrder());
}

}  // namespace
}  // namespace vorbel
