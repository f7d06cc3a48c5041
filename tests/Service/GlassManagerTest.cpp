/*
 * Tests TGlassManager, whose Enabled flag gates ExtendFrame and SetColorKey; both throw
 * EAssertionFailed while it is false. Enabled is filled from the composition library's answer at
 * construction and again by Refresh. Layering is recorded as the translucent-background attribute
 * plus the colour-key property, and ClearLayered removes both. Tests that need the library load a
 * fake through ScopedDwm and AcquireDwm before the manager is made, and read the frame extension
 * back from the fake.
 */
#include "Service/GlassManager.h"

#include "FakeDwm.h"
#include "platform/SysUtils.h"
#include "support/QtApplication.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace vorbel {
namespace {

using test::FakeDwmFile;
using test::FakeDwmWithoutOrdinalFile;
using test::ScopedDwm;
using test::SetFakeComposition;

bool Layered(const QWidget& Window)
{
    return Window.testAttribute(Qt::WA_TranslucentBackground);
}

TEST(GlassManagerTest, WindowOperationsNeedGlassEnabled)
{
    struct Case {
        const char* Operation;
        // Each operation is wrapped in a function so one loop can check both the message and that
        // the window stayed unlayered.
        std::function<void(TGlassManager&, QWidget&)> Call;
        const char* Message;
    };
    const Case cases[] = {
        {"ExtendFrame", [](TGlassManager& m, QWidget& w) { m.ExtendFrame(&w, 40); },
         "Glass must be Enabled (Service/GlassManager, line 74)"},
        {"SetColorKey", [](TGlassManager& m, QWidget& w) { m.SetColorKey(&w, 0x197510); },
         "Glass must be Enabled (Service/GlassManager, line 91)"},
    };
    for (const auto& c : cases) {
        TGlassManager manager;
        ASSERT_FALSE(manager.Enabled);
        QWidget window;
        try {
            c.Call(manager, window);
            ADD_FAILURE() << c.Operation << " did not fail";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(c.Message, e.Message) << c.Operation;
        }
        // The assertion fires before the window is touched, so no layering is left behind.
        EXPECT_FALSE(Layered(window)) << c.Operation;
    }
}

TEST(GlassManagerTest, ColorKeyLayersTheWindowUntilCleared)
{
    TGlassManager manager;
    manager.Enabled = true;
    QWidget window;
    // TColor keeps red in the low byte, so 0x197510 becomes QColor(16, 117, 25).
    manager.SetColorKey(&window, 0x197510);
    EXPECT_TRUE(Layered(window));
    EXPECT_EQ(QColor(16, 117, 25), window.property(ColorKeyProperty).value<QColor>());

    manager.ClearLayered(&window);
    EXPECT_FALSE(Layered(window));
    // Clearing removes the property itself, not just its value.
    EXPECT_FALSE(window.property(ColorKeyProperty).isValid());

    // Clearing works whatever Enabled says, and leaves a window that is not layered alone.
    manager.Enabled = false;
    manager.ClearLayered(&window);
    EXPECT_FALSE(Layered(window));
}

TEST(GlassManagerTest, CompositionIsTheReadyLibrarysAnswer)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    // The fake answers with a failure code; only the answer itself counts.
    SetFakeComposition(FakeDwmFile, true);
    // Enabled is taken at construction; afterwards only Refresh updates it, and it also returns
    // the new state.
    TGlassManager manager;
    EXPECT_TRUE(manager.Enabled);

    SetFakeComposition(FakeDwmFile, false);
    EXPECT_FALSE(manager.Refresh());
    EXPECT_FALSE(manager.Enabled);
    SetFakeComposition(FakeDwmFile, true);
    EXPECT_TRUE(manager.Refresh());
}

TEST(GlassManagerTest, CompositionIsOffWithoutAReadyLibrary)
{
    {
        // A fake library lacking the expected entry counts as not ready, so composition is off
        // even though the fake would answer on.
        const ScopedDwm dwm(FakeDwmWithoutOrdinalFile, wvWin10);
        AcquireDwm();
        SetFakeComposition(FakeDwmWithoutOrdinalFile, true);
        EXPECT_FALSE(TGlassManager().Enabled);
    }
    // The inner block has already ended the first ScopedDwm. Under DwmLibraryName and wvOther,
    // both Enabled and IsCompositionEnabled report off.
    const ScopedDwm dwm(DwmLibraryName, wvOther);
    AcquireDwm();
    TGlassManager manager;
    EXPECT_FALSE(manager.Enabled);
    EXPECT_FALSE(manager.IsCompositionEnabled());
}

TEST(GlassManagerTest, ExtendFrameCoversTheBottomOfTheWindow)
{
    const ScopedDwm dwm(FakeDwmFile, wvWin7);
    AcquireDwm();
    SetFakeComposition(FakeDwmFile, true);
    TGlassManager manager;
    QWidget window;
    // Only the bottom margin takes the given height; the other three margins stay zero.
    manager.ExtendFrame(&window, 40);

    TDwmWindow extended = 0;
    TMargins margins{};
    test::FakeLastExtend(extended, margins);
    EXPECT_EQ(static_cast<TDwmWindow>(window.winId()), extended);
    EXPECT_EQ(0, margins.Left);
    EXPECT_EQ(0, margins.Right);
    EXPECT_EQ(0, margins.Top);
    EXPECT_EQ(40, margins.Bottom);
}

}  // namespace
}  // namespace vorbel
