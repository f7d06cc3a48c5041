/*
 * Checks the dynamic library wrappers: loading by name, looking up entries by name or by number,
 * and the null handle a failed load returns, which every call must accept.
 */
#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(SharedLibraryTest, LoadsALibraryAndFindsItsEntries)
{
    TLibHandle library = LoadLibrary("libm.so.6");
    ASSERT_NE(nullptr, library);
    auto* cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(library, "cos"));
    ASSERT_NE(nullptr, cosine);
    EXPECT_DOUBLE_EQ(1.0, cosine(0.0));
    EXPECT_EQ(nullptr, GetProcAddress(library, "NoSuchEntry"));
    // Lookup by number finds nothing here, even in a library that loaded.
    EXPECT_EQ(nullptr, GetProcAddress(library, 127u));
    FreeLibrary(library);
}

TEST(SharedLibraryTest, MissingLibraryIsNone)
{
    EXPECT_EQ(nullptr, LoadLibrary("libvorbel-no-such-library.so"));
    EXPECT_EQ(nullptr, LoadLibrary("/nonexistent/folder/libx.so"));
    EXPECT_EQ(nullptr, GetProcAddress(nullptr, "cos"));
    EXPECT_EQ(nullptr, GetProcAddress(nullptr, 1u));
    // Freeing the null handle must do nothing.
    FreeLibrary(nullptr);
}

}  // namespace
}  // namespace vorbel
