/*
 * Checks that each reported major and minor version pair maps to its version class, and that after
 * InitWindowsVersion the composition library, given as a fake file, is acquired and reported
 * ready.
 */
#include "Service/WindowsVersion.h"

#include "FakeDwm.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

TEST(WindowsVersionTest, MapsReportedVersionsToClasses)
{
    struct Case {
        unsigned Major, Minor;
        TWindowsVersionClass Class;
    };
    // Pairs just past the known ones, 11.0 and 0.0 included, all fall to wvOther rather than to
    // the nearest class.
    const Case cases[] = {
        {5, 0, wvWin2000}, {5, 1, wvWinXP}, {5, 2, wvOther}, {6, 0, wvWinVista}, {6, 1, wvWin7},
        {6, 2, wvWin8},    {6, 3, wvWin81}, {6, 4, wvOther}, {10, 0, wvWin10},   {10, 1, wvOther},
        {11, 0, wvOther},  {4, 0, wvOther}, {0, 0, wvOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Class, GetWindowsVersionClass(c.Major, c.Minor)) << c.Major << "." << c.Minor;
}

TEST(WindowsVersionTest, ThisSystemCountsAsNewEnoughToTryComposition)
{
    // Whatever class was set before, the start-up's one lets the loader look for the library.
    const test::ScopedDwm dwm(test::FakeDwmFile, wvWinXP);
    InitWindowsVersion();
    AcquireDwm();
    EXPECT_TRUE(DwmReady());
    ReleaseDwm();
}

}  // namespace
}  // namespace vorbel
