/*
 * Checks the system helpers: Assert throwing EAssertionFailed with its text, source and line,
 * EInOutError built from an errno value with the system's message, and the ASCII-only trimming and
 * case helpers.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vorbel {
namespace {

TEST(SysUtilsTest, AssertionNamesTextSourceAndLine)
{
    EXPECT_NO_THROW(Assert(true, "never", "Service/GlassManager", 74));
    try {
        Assert(false, "Glass must be Enabled", "Service/GlassManager", 74);
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ("Glass must be Enabled (Service/GlassManager, line 74)", e.Message);
        EXPECT_EQ("EAssertionFailed", e.ClassName());
    }
}

TEST(SysUtilsTest, InOutErrorCarriesCodeAndSystemText)
{
    const EInOutError error = InOutErrorFromErrno(ENOENT);
    EXPECT_EQ(ENOENT, error.ErrorCode);
    // The expected text is the C library's English message for ENOENT.
    EXPECT_EQ("No such file or directory", error.Message);
    EXPECT_EQ("EInOutError", error.ClassName());
}

TEST(SysUtilsTest, TrimAndAsciiCase)
{
    // Trim strips control bytes such as \x01 as well as white space from both ends.
    EXPECT_EQ("a b", Trim(" \t\r\na b \x01"));
    EXPECT_EQ("a ", TrimLeft("  a "));
    EXPECT_EQ("  a", TrimRight("  a \r\n"));
    EXPECT_EQ("", Trim("   "));
    // Only ASCII letters change; the byte \xC0 is kept as it is.
    EXPECT_EQ("content-type\xC0", LowerCase("Content-TYPE\xC0"));
    EXPECT_TRUE(SameText("Host", "hOST"));
    EXPECT_FALSE(SameText("Host", "Hosts"));
}

}  // namespace
}  // namespace vorbel
