/*
 * Checks the locale-dependent text helpers: the code page reported for the current code set,
 * lower-casing of multibyte letters and the collation order used by AnsiCompareStr. ScopedLocale
 * switches the process locale for one scope, and the tests that need C.UTF-8 stop if it is not
 * Active.
 */
#include "platform/Locale.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::ScopedLocale;

TEST(LocaleTest, CodePageFollowsTheLocaleCodeSet)
{
    {
        ScopedLocale c("C");
        // The C locale and C.UTF-8 each report their own fixed code page number.
        EXPECT_EQ(20127, AnsiCodePage());
    }
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    EXPECT_EQ(65001, AnsiCodePage());
}

TEST(LocaleTest, LowerCaseFollowsTheLocaleLetters)
{
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Active);
    // "ПУТЬ/Ёж" lowers to "путь/ёж"; a stray byte that is no UTF-8 stays as it is.
    EXPECT_EQ("/\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C/\xD1\x91\xD0\xB6",
              AnsiLowerCase("/\xD0\x9F\xD0\xA3\xD0\xA2\xD0\xAC/\xD0\x81\xD0\xB6"));
    EXPECT_EQ("abc\xFF"
              "d",
              AnsiLowerCase("ABC\xFF"
                            "D"));
    // The embedded NUL is kept, so the text is handled by its length, not as a C string.
    EXPECT_EQ(std::string("a\0b", 3), AnsiLowerCase(std::string("A\0B", 3)));
}

TEST(LocaleTest, LowerCaseInTheCLocaleTouchesOnlyAsciiLetters)
{
    ScopedLocale c("C");
    // Under C the two bytes of a Cyrillic capital letter are left alone.
    EXPECT_EQ("abc\xD0\x9F", AnsiLowerCase("ABC\xD0\x9F"));
}

TEST(LocaleTest, CompareOrdersByCollation)
{
    ScopedLocale c("C");
    EXPECT_EQ(0, AnsiCompareStr("abc", "abc"));
    EXPECT_LT(AnsiCompareStr("abc", "abd"), 0);
    EXPECT_GT(AnsiCompareStr("b", "a"), 0);
}

}  // namespace
}  // namespace vorbel
