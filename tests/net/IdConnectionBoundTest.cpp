#include "net/IdConnectionBound.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(IdConnectionBoundTest, AClientIsAnIPv4AddressOrAnIPv6Prefix)
{
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"2001:db8:0:1::1", "2001:db8:0:1:ffff:ffff:ffff:ffff", true},  // one /64
        {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"0.0.0.0", "::", false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(IdClientKey(c.A).empty()) << c.A;
        EXPECT_EQ(c.Same, IdClientKey(c.A) == IdClientKey(c.B)) << c.A << " " << c.B;
    }
    EXPECT_EQ("", IdClientKey("not an address"));
}

TEST(IdConnectionBoundTest, PlacesAreCountedInAllAndPerClientAndGivenBack)
{
    using TAdmission = TIdConnectionBound::TAdmission;
    TIdConnectionBound bound;
    bound.SetLimits(3, 2);
    const std::string a = IdClientKey("192.0.2.1");
    const std::string b = IdClientKey("192.0.2.2");
    TIdConnectionBound::TPlace a1, a2, a3, b1, b2;
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(a, a1));
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(a, a2));
    EXPECT_EQ(TAdmission::ShareHeld, bound.Admit(a, a3));
    EXPECT_FALSE(a3);
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(b, b1));
    EXPECT_EQ(TAdmission::Full, bound.Admit(b, b2));
    // A connection that has been given room passes the bound, never the share.
    EXPECT_EQ(TAdmission::Admitted, bound.Admit(b, b2, true));
    EXPECT_EQ(TAdmission::ShareHeld, bound.Admit(a, a3, true));
    EXPECT_EQ(4, bound.Count());

    a1.Release();
    a2 = TIdConnectionBound::TPlace();
    EXPECT_EQ(0, bound.CountOf(a));
    EXPECT_EQ(2, bound.Count());
    {
        const TIdConnectionBound::TPlace moved = std::move(b1);
        EXPECT_EQ(2, bound.CountOf(b));
    }
    EXPECT_EQ(1, bound.CountOf(b));
}

}  // namespace
}  // namespace vorbel
