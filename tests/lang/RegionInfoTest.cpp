#include "lang/RegionInfo.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ScopedLocale;

TEST(RegionInfoTest, CyrillicLanguagesNeedACharacterSetThatShowsThem)
{
    struct Case {
        const char* Locale;
        bool Offered;
    };
    const Case cases[] = {
        {"C", false},          {"C.UTF-8", true}, {"ru_RU.CP1251", true}, {"ru_RU.KOI8-R", false},
        {"ru_RU.UTF-8", true},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.Locale);
        // Only C and C.UTF-8 exist everywhere; the others are checked where they are installed.
        if (locale.Active) {
            EXPECT_EQ(c.Offered, CyrillicLanguagesOffered()) << c.Locale;
        }
    }
}

}  // namespace
}  // namespace vorbel
