/*
 * Checks the reference-counted loader of the composition library. AcquireDwm and ReleaseDwm count
 * users. The first acquire on a system newer than Vista loads the library and looks up its entry
 * points. The last release unloads it and clears them. DwmReady needs the library with every
 * entry, the numbered one included, and a current version newer than Vista. ScopedDwm points the
 * loader at a test library and version class, and undoes that after each test.
 */
#include "Service/DwmApi.h"

#include "FakeDwm.h"

#include <gtest/gtest.h>

namespace vorbel {
namespace {

using test::FakeDwmFile;
using test::FakeDwmWithoutOrdinalFile;
using test::LibraryLoaded;
using test::ScopedDwm;

// True when none of the six looked-up entry points is set, as after an unload or when loading was
// skipped.
bool NoEntryPoints()
{
    const TDwmEntryPoints entries = DwmEntryPoints();
    return entries.IsCompositionEnabled == nullptr && entries.ExtendFrameIntoClientArea == nullptr &&
           entries.GetColorizationColor == nullptr && entries.OrdinalEntry == nullptr &&
           entries.GetWindowAttribute == nullptr && entries.SetWindowAttribute == nullptr;
}

TEST(DwmApiTest, LastReleaseUnloadsAndClearsTheEntryPoints)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    AcquireDwm();
    EXPECT_EQ(2, DwmUsers());
    EXPECT_TRUE(DwmReady());

    ReleaseDwm();
    EXPECT_EQ(1, DwmUsers());
    EXPECT_TRUE(DwmReady());
    EXPECT_TRUE(LibraryLoaded(FakeDwmFile));

    ReleaseDwm();
    EXPECT_EQ(0, DwmUsers());
    EXPECT_FALSE(DwmReady());
    EXPECT_TRUE(NoEntryPoints());
    EXPECT_FALSE(LibraryLoaded(FakeDwmFile));
}

TEST(DwmApiTest, ReleaseWithoutUsersStaysAtZero)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    // A release with no users does nothing and leaves the count at zero, so a later acquire counts
    // up from zero again.
    ReleaseDwm();
    EXPECT_EQ(0, DwmUsers());

    AcquireDwm();
    ReleaseDwm();
    ReleaseDwm();
    EXPECT_EQ(0, DwmUsers());
    AcquireDwm();
    EXPECT_EQ(1, DwmUsers());
    EXPECT_TRUE(DwmReady());
}

TEST(DwmApiTest, OnlySystemsNewerThanVistaLoadTheLibrary)
{
    struct Case {
        TWindowsVersionClass Version;
        bool Loads;
    };
    // Vista and older systems neither count a user nor load the library. wvOther is treated as a
    // newer system.
    const Case cases[] = {
        {wvWin2000, false}, {wvWinXP, false}, {wvWinVista, false}, {wvWin7, true},
        {wvWin8, true},     {wvWin81, true},  {wvWin10, true},     {wvOther, true},
    };
    for (const auto& c : cases) {
        const ScopedDwm dwm(FakeDwmFile, c.Version);
        AcquireDwm();
        EXPECT_EQ(c.Loads ? 1 : 0, DwmUsers()) << int(c.Version);
        EXPECT_EQ(c.Loads, LibraryLoaded(FakeDwmFile)) << int(c.Version);
        EXPECT_EQ(c.Loads, DwmReady()) << int(c.Version);
        EXPECT_EQ(!c.Loads, NoEntryPoints()) << int(c.Version);
    }
}

TEST(DwmApiTest, NotReadyOnceTheSystemCountsAsVista)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    // DwmReady checks the version class each time it is asked, not only when the library is
    // loaded.
    CurrentWindowsVersion = wvWinVista;
    EXPECT_FALSE(DwmReady());
    // The release still unloads the library that was loaded under the earlier class.
    ReleaseDwm();
    EXPECT_FALSE(LibraryLoaded(FakeDwmFile));
}

TEST(DwmApiTest, LibraryWithoutTheNumberedEntryIsNotReady)
{
    // Without the numbered entry, the library stays loaded and the other five entries are found,
    // but DwmReady is false.
    const ScopedDwm dwm(FakeDwmWithoutOrdinalFile, wvWin10);
    AcquireDwm();
    EXPECT_TRUE(LibraryLoaded(FakeDwmWithoutOrdinalFile));
    const TDwmEntryPoints entries = DwmEntryPoints();
    EXPECT_NE(nullptr, entries.IsCompositionEnabled);
    EXPECT_NE(nullptr, entries.ExtendFrameIntoClientArea);
    EXPECT_NE(nullptr, entries.GetColorizationColor);
    EXPECT_EQ(nullptr, entries.OrdinalEntry);
    EXPECT_NE(nullptr, entries.GetWindowAttribute);
    EXPECT_NE(nullptr, entries.SetWindowAttribute);
    EXPECT_FALSE(DwmReady());
}

TEST(DwmApiTest, MissingLibraryIsTriedAgainByTheNextAcquire)
{
    const ScopedDwm dwm("/nonexistent/libdwmapi.so", wvWin7);
    // A failed load still counts the user, so after the retry the count is 2 and both releases are
    // needed.
    AcquireDwm();
    EXPECT_EQ(1, DwmUsers());
    EXPECT_FALSE(DwmReady());
    EXPECT_TRUE(NoEntryPoints());

    SetDwmLibraryFile(FakeDwmFile);
    AcquireDwm();
    EXPECT_EQ(2, DwmUsers());
    EXPECT_TRUE(DwmReady());
}

TEST(DwmApiTest, ThisSystemHasNoCompositionLibrary)
{
    // Here the library under its real name does not load. One user is counted and nothing is
    // ready.
    const ScopedDwm dwm(DwmLibraryName, wvOther);
    AcquireDwm();
    EXPECT_EQ(1, DwmUsers());
    EXPECT_FALSE(DwmReady());
}

TEST(DwmApiTest, ModuleEndUnloadsWhateverReferencesRemain)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    AcquireDwm();
    AcquireDwm();
    // DoneDwmApi drops all three references at once and unloads the library.
    DoneDwmApi();
    EXPECT_EQ(0, DwmUsers());
    EXPECT_TRUE(NoEntryPoints());
    EXPECT_FALSE(LibraryLoaded(FakeDwmFile));
}

}  // namespace
}  // namespace vorbel
